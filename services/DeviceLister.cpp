// SPDX-License-Identifier: Apache-2.0
#include "DeviceLister.h"

#include "UsbDevicePaths.h"

#include <QRegularExpression>
#include <QVariantMap>

namespace {

// The pattern is not anchored, so it may match anywhere in the path. The three groups are the
// vendor id, the product id and the instance part that lies between the next two "#".
const QRegularExpression& devicePathPattern()
{
    // Letter case counts: "vid_046D" does not match.
    static const QRegularExpression pattern(QStringLiteral("#vid_([a-z0-9]+)&pid_([a-z0-9]+)#([^#]+)#"));
    return pattern;
}

} // namespace

DeviceLister::DeviceLister(const QString& sysfsRoot)
    : m_sysfsRoot(sysfsRoot)
{
}

QVariantMap DeviceLister::deviceMap(const QString& devicePath)
{
    const QRegularExpressionMatch match = devicePathPattern().match(devicePath);
    if (!match.hasMatch())
        return {};
    QVariantMap device;
    device.insert(QStringLiteral("idVendor"), match.captured(1));
    device.insert(QStringLiteral("idProduct"), match.captured(2));
    device.insert(QStringLiteral("serialNumber"), match.captured(3));
    device.insert(QStringLiteral("product"), QString());
    device.insert(QStringLiteral("manufacturer"), QString());
    return device;
}

QPair<int, QVariantList> DeviceLister::listDevices() const
{
    QVariantList devices;
    // A path that does not match gives an empty map, and that path is skipped below.
    const QStringList paths = UsbDevicePaths(m_sysfsRoot).presentDevicePaths();
    for (const QString& path : paths) {
        const QVariantMap device = deviceMap(path);
        if (!device.isEmpty())
            devices.append(device);
    }
    // The code is fixed at 0, whatever the list holds.
    return qMakePair(0, devices);
}
