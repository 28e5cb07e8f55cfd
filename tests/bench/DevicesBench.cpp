// SPDX-License-Identifier: Apache-2.0
// Device command benchmark: time per call of getUSBDevices on a sysfs fixture
// tree of 200 USB devices (with their interfaces and four root hubs), and of
// getMountedDevices on this machine's mounts and, where the benchmark may
// make a private mount namespace, with 200 extra tmpfs volumes mounted there.
// Baselines in the same run: reading the same sysfs attributes with plain
// POSIX calls, and reading /proc/self/mountinfo plus one statvfs per mount.
// Goal: under 5 ms per call, so that a page can poll.
//
//   build/tests/bench/bench-devices [rounds]
#include "DeviceCommands.h"
#include "DeviceLister.h"
#include "PageEventSink.h"
#include "UsbDevicePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int DeviceCount = 200;
constexpr int ExtraMounts = 200;

class CountingSink : public PageEventSink
{
public:
    void emitEvent(const QString&, QVariantMap data) override
    {
        lastCount = data.value(QStringLiteral("devices")).toList().size();
    }
    int lastCount = -1;
};

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Median milliseconds per call of `work`, after a warm-up call.
double timePerCall(int rounds, const std::function<void()>& work)
{
    work();
    QVector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

// A sysfs-like tree: devices/usb/<name> folders linked from bus/usb/devices,
// buses 1-4 with their root hub, 200 devices (every third without serial),
// each with two interface entries.
void buildTree(const QString& root)
{
    QDir dir(root);
    dir.mkpath(QStringLiteral("bus/usb/devices"));
    auto add = [&](const QString& name, const QByteArray& vendor, const QByteArray& product, const QByteArray& serial) {
        const QString target = root + QStringLiteral("/devices/usb/") + name;
        dir.mkpath(target);
        QFile::link(target, root + QStringLiteral("/bus/usb/devices/") + name);
        if (!vendor.isEmpty()) {
            writeFile(target + QStringLiteral("/idVendor"), vendor + '\n');
            writeFile(target + QStringLiteral("/idProduct"), product + '\n');
        }
        if (!serial.isEmpty())
            writeFile(target + QStringLiteral("/serial"), serial + '\n');
        writeFile(target + QStringLiteral("/bInterfaceClass"), "09\n");
    };
    for (int bus = 1; bus <= 4; ++bus) {
        add(QStringLiteral("usb%1").arg(bus), "1d6b", "0002", "0000:00:14.0");
        add(QStringLiteral("%1-0:1.0").arg(bus), QByteArray(), QByteArray(), QByteArray());
    }
    for (int i = 0; i < DeviceCount; ++i) {
        const QString name = QStringLiteral("%1-%2.%3").arg(i % 4 + 1).arg(i / 40 + 1).arg(i % 40 + 1);
        add(name, QByteArray::number(0x1000 + i, 16), QByteArray::number(0x2000 + i, 16),
            i % 3 == 0 ? QByteArray() : "SN" + QByteArray::number(i * 7919));
        add(name + QStringLiteral(":1.0"), QByteArray(), QByteArray(), QByteArray());
        add(name + QStringLiteral(":1.1"), QByteArray(), QByteArray(), QByteArray());
    }
}

// Baseline: list the folder and read the three attributes of every entry
// whose name has no ':' and does not start with "usb".
int rawSysfsRead(const QByteArray& devicesDir)
{
    int found = 0;
    DIR* dir = ::opendir(devicesDir.constData());
    if (!dir)
        return 0;
    char buffer[4096];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::strchr(entry->d_name, ':') || std::strncmp(entry->d_name, "usb", 3) == 0)
            continue;
        for (const char* attribute : {"/idVendor", "/idProduct", "/serial"}) {
            const QByteArray path = devicesDir + entry->d_name + attribute;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::read(fd, buffer, sizeof buffer) > 0 && attribute[3] == 'V')
                ++found;
            ::close(fd);
        }
    }
    ::closedir(dir);
    return found;
}

// Baseline: read the mount table and ask statvfs about every mount point.
int rawMountRead()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        struct statvfs st;
        if (::statvfs(fields.at(4).constData(), &st) == 0)
            ++count;
    }
    return count;
}

void report(const char* what, double ms, double baseline)
{
    std::printf("  %-44s %8.3f ms per call  (%.1fx baseline)%s\n", what, ms, baseline > 0 ? ms / baseline : 0.0,
                ms < 5.0 ? "" : "  ABOVE the 5 ms goal");
}

void benchMounts(int rounds, const char* title)
{
    CountingSink sink;
    DeviceCommands commands(sink, nullptr);
    commands.getMountedDevices(QStringLiteral("b"));
    std::printf("getMountedDevices, %s: %d volumes listed, %d mounts in the table\n", title, sink.lastCount,
                rawMountRead());
    const double baseline = timePerCall(rounds, [] { rawMountRead(); });
    std::printf("  %-44s %8.3f ms per call\n", "baseline: mountinfo + statvfs per mount", baseline);
    report("QStorageInfo::mountedVolumes()", timePerCall(rounds, [] { QStorageInfo::mountedVolumes(); }), baseline);
    report("getMountedDevices (command, maps, event)",
           timePerCall(rounds, [&] { commands.getMountedDevices(QStringLiteral("b")); }), baseline);
}

// Inside a private mount namespace: mount the extra volumes, then measure.
int benchManyMounts(int rounds)
{
    QTemporaryDir dir;
    for (int i = 0; i < ExtraMounts; ++i) {
        const QString point = dir.filePath(QStringLiteral("v%1").arg(i));
        QDir().mkpath(point);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=64k"), QStringLiteral("bench%1").arg(i), point});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0) {
            std::fprintf(stderr, "mount failed: %s\n", mount.readAllStandardError().constData());
            return 1;
        }
    }
    benchMounts(rounds, "with 200 extra tmpfs volumes (private mount namespace)");
    // Unmount before the folder is removed (the mounts would also go with
    // the namespace, but only after the folder's removal was tried).
    for (int i = 0; i < ExtraMounts; ++i)
        ::umount2(QFile::encodeName(dir.filePath(QStringLiteral("v%1").arg(i))).constData(), MNT_DETACH);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool inNamespace = args.contains(QStringLiteral("--in-mount-namespace"));
    int rounds = 200;
    for (const QString& arg : args.mid(1)) {
        if (arg.toInt() > 0)
            rounds = arg.toInt();
    }
    if (inNamespace)
        return benchManyMounts(rounds);

    QTemporaryDir root;
    buildTree(root.path());
    const QByteArray devicesDir = QFile::encodeName(root.path()) + "/bus/usb/devices/";
    CountingSink sink;
    DeviceCommands commands(sink, root.path(), nullptr);
    commands.getUSBDevices(QStringLiteral("b"));
    std::printf("getUSBDevices on a fixture tree of %d devices (+ %d interfaces, 4 root hubs), %d rounds: %d listed\n",
                DeviceCount, DeviceCount * 2 + 4, rounds, sink.lastCount);
    const double baseline = timePerCall(rounds, [&] { rawSysfsRead(devicesDir); });
    std::printf("  %-44s %8.3f ms per call\n", "baseline: readdir + read 3 attributes (POSIX)", baseline);
    report("UsbDevicePaths (sysfs walk, device paths)",
           timePerCall(rounds, [&] { UsbDevicePaths(root.path()).presentDevicePaths(); }), baseline);
    report("DeviceLister (paths, pattern, maps)",
           timePerCall(rounds, [&] { DeviceLister(root.path()).listDevices(); }), baseline);
    report("getUSBDevices (command and event)",
           timePerCall(rounds, [&] { commands.getUSBDevices(QStringLiteral("b")); }), baseline);

    benchMounts(rounds, "this machine's mounts");

    std::fflush(stdout);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                            QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--in-mount-namespace"), QString::number(rounds)});
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        std::printf("getMountedDevices with 200 extra volumes: not measured (no private mount namespace here)\n");
    return 0;
}
