// SPDX-License-Identifier: Apache-2.0
// Helper for the device command tests: runs one device or network command
// in a fresh process (so the test can start it in a namespace of its own)
// and prints every page event as one JSON line:
//   {"name": ..., "data": {...}}
// followed by a line "mounts <JSON list>" with the mount points of this
// process, in the kernel's order.
//
//   device-commands-helper checkNetworkStatus|getMountedDevices|getUSBDevices [sysfsRoot]
#include "DeviceCommands.h"
#include "PageEventSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

class PrintingSink : public PageEventSink
{
public:
    void emitEvent(const QString& name, QVariantMap data) override
    {
        const QJsonObject event{{QStringLiteral("name"), name},
                                {QStringLiteral("data"), QJsonObject::fromVariantMap(data)}};
        std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
    }
};

// Mount points from /proc/self/mountinfo (field 5), octal escapes decoded.
QJsonArray mountPoints()
{
    QJsonArray points;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return points;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        QByteArray raw = fields.at(4), decoded;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                decoded.append(char(raw.mid(i + 1, 3).toInt(nullptr, 8)));
                i += 3;
            } else {
                decoded.append(raw.at(i));
            }
        }
        points.append(QString::fromLocal8Bit(decoded));
    }
    return points;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    PrintingSink sink;
    DeviceCommands commands(sink, args.size() > 2 ? args.at(2) : QStringLiteral("/sys"), nullptr);
    const QString command = args.at(1);
    if (command == QLatin1String("checkNetworkStatus"))
        commands.checkNetworkStatus(QStringLiteral("helper"));
    else if (command == QLatin1String("getMountedDevices"))
        commands.getMountedDevices(QStringLiteral("helper"));
    else if (command == QLatin1String("getUSBDevices"))
        commands.getUSBDevices(QStringLiteral("helper"));
    else
        return 2;
    std::printf("mounts %s\n", QJsonDocument(mountPoints()).toJson(QJsonDocument::Compact).constData());
    return 0;
}
