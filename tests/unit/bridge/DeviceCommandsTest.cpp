// SPDX-License-Identifier: Apache-2.0
// The device and network commands: the online state on request and as
// notifications after the Network plugin is initialised, the USB list and the
// mounted volumes, through the command family and through the dispatcher.
// Commands that need a namespace of their own (no network, a private
// read-only mount) run in the helper program under unshare.
#include "DeviceCommands.h"
#include "JSInterface.h"
#include "PageEventSink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One page event as the tests see it; whole events are compared with QCOMPARE on name and data.
struct Event
{
    QString name;
    QVariantMap data;
};

// Collects every event the commands emit, in emission order, so a test can check exactly what one
// call produced.
class RecordingSink : public PageEventSink
{
public:
    void emitEvent(const QString& name, QVariantMap data) override { events.append(Event{name, data}); }
    // Hands over the events recorded so far and empties the list, so the next check sees only what
    // came after this call.
    QList<Event> take()
    {
        QList<Event> taken = events;
        events.clear();
        return taken;
    }
    QList<Event> events;
};

// What the helper printed: its events and its mount points.
struct HelperRun
{
    // True only if the helper exited normally, with code 0, within the timeout; otherwise error
    // holds its standard error output for the failure message.
    bool ran = false;
    QString error;
    QList<Event> events;
    QStringList mounts;
};

// Starts program.first() with the rest as arguments and waits up to 30 s. A timeout, a crash or a
// nonzero exit returns ran false. Otherwise standard output is parsed line by line: the "mounts"
// line is a JSON array of strings, and every other non-empty line is one event object.
HelperRun runHelper(const QStringList& program)
{
    HelperRun run;
    QProcess process;
    process.start(program.first(), program.mid(1));
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        run.error = QString::fromLocal8Bit(process.readAllStandardError());
        // Kill and wait so that a helper that timed out does not outlive the test.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.ran = true;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("mounts ")) {
            // mid(7) skips the seven characters of "mounts " and leaves the JSON array.
            for (const QJsonValue& v : QJsonDocument::fromJson(line.mid(7)).array())
                run.mounts.append(v.toString());
        } else if (!line.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            run.events.append(Event{o.value(QStringLiteral("name")).toString(),
                                    o.value(QStringLiteral("data")).toObject().toVariantMap()});
        }
    }
    return run;
}

// Whether this process may make namespaces of the given kind ("-m", "-n").
bool unshareAllowed(const QString& flag, QString& why)
{
    // Runs "unshare <flag> true". A failure or a 10 s timeout fills why with the flag and
    // unshare's error text, which the tests pass to QSKIP.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {flag, QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        why = QStringLiteral("unshare %1 is not permitted here (%2)")
                  .arg(flag, QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// The mount options of the mount at `mountPoint`, from the kernel.
QStringList mountOptions(const QString& mountPoint)
{
    // Each mountinfo line has space-separated fields: index 4 is the mount point and index 5 the
    // per-mount options, such as "ro,nosuid". The first line whose mount point matches is used; an
    // unreadable file or no match gives an empty list.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 5 && QString::fromLocal8Bit(fields.at(4)) == mountPoint)
            return QString::fromLatin1(fields.at(5)).split(QLatin1Char(','));
    }
    return {};
}

// True when the items of part appear in whole in the same order, not necessarily next to each
// other. For each item, at moves to its next match and then past it. With whole {"/", "/b", "/a"}:
// part {"/", "/a"} stops at 0, then at 2, and is true; part {"/a", "/"} stops at 2, then runs off
// the end, and is false. An empty part is true.
bool isSubsequence(const QStringList& part, const QStringList& whole)
{
    int at = 0;
    for (const QString& item : part) {
        while (at < whole.size() && whole.at(at) != item)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// Path of the helper program, taken from the build definition.
const QString kHelper = QStringLiteral(DAVERI_DEVICE_COMMANDS_HELPER);

// Takes the list by value and sorts the copy, so key lists compare without depending on their
// order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class DeviceCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    // Before the plugin no change reaches the page; each initialisation adds
    // one more delivery of every change, without "uuid".
    void changesReachThePageOncePerInitialisation()
    {
        // Without initializePlugin, a status change emitted on the network object yields no page
        // event.
        RecordingSink sink;
        DeviceCommands commands(sink, nullptr);
        emit commands.network()->networkStatusChange(false);
        QCOMPARE(sink.take().size(), 0);

        commands.initializePlugin(QStringLiteral("n1"));
        QList<Event> events = sink.take();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        QCOMPARE(events.at(0).data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("n1")}}));

        emit commands.network()->networkStatusChange(false);
        events = sink.take();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("networkStatusChange"));
        QCOMPARE(events.at(0).data, (QVariantMap{{QStringLiteral("status"), QStringLiteral("offline")}}));

        // A second initialisation answers again with its own Done event; from then on each change
        // is delivered twice, once per initialisation.
        commands.initializePlugin(QStringLiteral("n2"));
        QCOMPARE(sink.take().size(), 1);
        emit commands.network()->networkStatusChange(true);
        events = sink.take();
        QCOMPARE(events.size(), 2);
        for (const Event& e : events) {
            QCOMPARE(e.name, QStringLiteral("networkStatusChange"));
            QCOMPARE(e.data, (QVariantMap{{QStringLiteral("status"), QStringLiteral("online")}}));
        }
    }

    // On request the answer carries "uuid", plugin or not; in a process
    // without network (its own empty network namespace) it is "offline".
    void checkNetworkStatusAnswersWithUuid()
    {
        RecordingSink sink;
        DeviceCommands commands(sink, nullptr);
        // The request works without the plugin; the answer has exactly the keys status and uuid.
        commands.checkNetworkStatus(QStringLiteral("c1"));
        QList<Event> events = sink.take();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("networkStatusChange"));
        QCOMPARE(sorted(events.at(0).data.keys()), (QStringList{QStringLiteral("status"), QStringLiteral("uuid")}));
        QCOMPARE(events.at(0).data.value(QStringLiteral("uuid")).toString(), QStringLiteral("c1"));

        QString why;
        // Without permission for network namespaces, the offline case cannot be built here and the
        // rest of the test is skipped.
        if (!unshareAllowed(QStringLiteral("-n"), why))
            QSKIP(qPrintable(why));
        // unshare -n gives the helper a new, empty network namespace, so the expected answer is
        // "offline", with the uuid "helper" that the helper always sends.
        const HelperRun run = runHelper({QStringLiteral("unshare"), QStringLiteral("-n"), kHelper,
                                         QStringLiteral("checkNetworkStatus")});
        QVERIFY2(run.ran, qPrintable(run.error));
        QCOMPARE(run.events.size(), 1);
        QCOMPARE(run.events.at(0).data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("helper")},
                                                      {QStringLiteral("status"), QStringLiteral("offline")}}));
    }

    void getUSBDevicesAnswersTheList()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A fake sysfs tree: one device directory under bus/usb/devices, with three attribute
        // files that each end in a newline.
        const QString dev = root.filePath(QStringLiteral("bus/usb/devices/1-1"));
        QVERIFY(QDir().mkpath(dev));
        const QMap<QString, QByteArray> attributes{{QStringLiteral("idVendor"), "0781\n"},
                                                   {QStringLiteral("idProduct"), "5567\n"},
                                                   {QStringLiteral("serial"), "4C5300011\n"}};
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            QFile f(dev + QLatin1Char('/') + it.key());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(it.value());
        }

        RecordingSink sink;
        // The second argument is the sysfs root. u1 reads the fake tree; u2 points at a directory
        // that does not exist.
        DeviceCommands withDevice(sink, root.path(), nullptr);
        withDevice.getUSBDevices(QStringLiteral("u1"));
        DeviceCommands withoutSysfs(sink, root.filePath(QStringLiteral("missing")), nullptr);
        withoutSysfs.getUSBDevices(QStringLiteral("u2"));

        const QList<Event> events = sink.take();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).name, QStringLiteral("getUSBDevicesDone"));
        // Expected mapping: the trailing newlines are trimmed, the "serial" file is reported as
        // serialNumber, and the product and manufacturer files, which were never written, give
        // empty strings.
        const QVariantMap device{{QStringLiteral("idVendor"), QStringLiteral("0781")},
                                 {QStringLiteral("idProduct"), QStringLiteral("5567")},
                                 {QStringLiteral("serialNumber"), QStringLiteral("4C5300011")},
                                 {QStringLiteral("product"), QString()},
                                 {QStringLiteral("manufacturer"), QString()}};
        QCOMPARE(events.at(0).data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u1")},
                                                 {QStringLiteral("devices"), QVariantList{device}}}));
        QCOMPARE(events.at(1).name, QStringLiteral("getUSBDevicesDone"));
        // A missing sysfs root still answers Done, with an empty device list, not a failure.
        QCOMPARE(events.at(1).data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u2")},
                                                 {QStringLiteral("devices"), QVariantList{}}}));
    }

    // "/" is listed with its real flags; a tmpfs that the test mounts
    // read-only in a private mount namespace is listed with "isReadyOnly"
    // true and its root path; every volume map has exactly the six keys, in
    // the kernel's mount order.
    void getMountedDevicesListsVolumes()
    {
        QString why;
        if (!unshareAllowed(QStringLiteral("-m"), why))
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // canonicalPath makes the path match what the kernel reports in mountinfo. The space in
        // the name appears escaped in mountinfo, so the helper's octal decoding is exercised.
        const QString mountPoint = QDir(dir.path()).canonicalPath() + QStringLiteral("/ro volume");
        QVERIFY(QDir().mkpath(mountPoint));
        // In the sh script, $1 is the mount point and $2 the helper; the extra "sh" fills $0. It
        // mounts a 1 MiB read-only tmpfs and then execs the helper in the same private mount
        // namespace, so only the helper sees the mount.
        const HelperRun run = runHelper(
            {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount -t tmpfs -o ro,size=1m daveri-test \"$1\" && exec \"$2\" getMountedDevices"),
             QStringLiteral("sh"), mountPoint, kHelper});
        QVERIFY2(run.ran, qPrintable(run.error));
        QCOMPARE(run.events.size(), 1);
        QCOMPARE(run.events.at(0).name, QStringLiteral("getMountedDevicesDone"));
        const QVariantMap data = run.events.at(0).data;
        QCOMPARE(sorted(data.keys()), (QStringList{QStringLiteral("devices"), QStringLiteral("uuid")}));

        const QStringList sixKeys{QStringLiteral("displayName"), QStringLiteral("isReady"), QStringLiteral("isReadyOnly"),
                                  QStringLiteral("isValid"), QStringLiteral("name"), QStringLiteral("rootPath")};
        QStringList rootPaths;
        QVariantMap root, tmpfs;
        for (const QVariant& v : data.value(QStringLiteral("devices")).toList()) {
            const QVariantMap volume = v.toMap();
            QCOMPARE(sorted(volume.keys()), sixKeys);
            rootPaths.append(volume.value(QStringLiteral("rootPath")).toString());
            if (rootPaths.last() == QLatin1String("/"))
                root = volume;
            if (rootPaths.last() == mountPoint)
                tmpfs = volume;
        }
        // The listed volumes must keep the kernel's mount order, checked against the mount points
        // that the helper read from its own mountinfo.
        QVERIFY2(isSubsequence(rootPaths, run.mounts), qPrintable(rootPaths.join(QLatin1Char('|'))));

        QVERIFY2(!tmpfs.isEmpty(), qPrintable(rootPaths.join(QLatin1Char('|'))));
        // Expected for the tmpfs: an empty name, and a displayName equal to the root path.
        QCOMPARE(tmpfs, (QVariantMap{{QStringLiteral("name"), QString()},
                                     {QStringLiteral("isValid"), true},
                                     {QStringLiteral("isReady"), true},
                                     {QStringLiteral("rootPath"), mountPoint},
                                     {QStringLiteral("isReadyOnly"), true},
                                     {QStringLiteral("displayName"), mountPoint}}));

        QVERIFY(!root.isEmpty());
        QCOMPARE(root.value(QStringLiteral("isValid")).toBool(), true);
        QCOMPARE(root.value(QStringLiteral("isReady")).toBool(), true);
        // The read-only flag for "/" must agree with the options that the test process sees for
        // "/" in its own mountinfo.
        QCOMPARE(root.value(QStringLiteral("isReadyOnly")).toBool(),
                 mountOptions(QStringLiteral("/")).contains(QStringLiteral("ro")));
        const QString name = root.value(QStringLiteral("name")).toString();
        // An empty name makes displayName fall back to the root path "/".
        QCOMPARE(root.value(QStringLiteral("displayName")).toString(), name.isEmpty() ? QStringLiteral("/") : name);

        // The mount stayed inside the helper's namespace.
        QVERIFY(!QStorageInfo(mountPoint).isReadOnly());
    }

    // The dispatcher forwards the three commands and initialises the Network
    // plugin (letter case counts for the plugin name).
    void throughTheDispatcher()
    {
        // The dispatcher is built with two null arguments; it must still run the device commands.
        JSInterface dispatcher(nullptr, nullptr);
        QList<Event> events;
        connect(&dispatcher, &JSInterface::invokeJSCall, this,
                [&events](const QString& name, const QVariantMap& data) { events.append(Event{name, data}); });

        dispatcher.checkNetworkStatus(QStringLiteral("a"));
        dispatcher.getUSBDevices(QStringLiteral("b"));
        dispatcher.getMountedDevices(QStringLiteral("c"));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(0).name, QStringLiteral("networkStatusChange"));
        QCOMPARE(events.at(1).name, QStringLiteral("getUSBDevicesDone"));
        QCOMPARE(events.at(2).name, QStringLiteral("getMountedDevicesDone"));
        QCOMPARE(events.at(2).data.value(QStringLiteral("uuid")).toString(), QStringLiteral("c"));
        events.clear();

        // Plugin names match case-sensitively: "network" is refused with code 607, and only
        // "Network" initialises.
        dispatcher.initializePlugin(QStringLiteral("p1"), QStringLiteral("network"), {});
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginFail"));
        QCOMPARE(events.at(0).data.value(QStringLiteral("code")).toInt(), 607);
        events.clear();

        dispatcher.initializePlugin(QStringLiteral("p2"), QStringLiteral("Network"), {});
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        QCOMPARE(events.at(0).data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("p2")}}));
        events.clear();
        // devices() exposes the dispatcher's device commands; after one initialisation, one change
        // gives exactly one event, with no uuid.
        emit dispatcher.devices()->network()->networkStatusChange(true);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).data, (QVariantMap{{QStringLiteral("status"), QStringLiteral("online")}}));
    }
};

QTEST_GUILESS_MAIN(DeviceCommandsTest)
#include "DeviceCommandsTest.moc"
