// SPDX-License-Identifier: Apache-2.0
// The USB device list from sysfs: which entries are devices, the device
// paths they get (the shape Windows gives them) and the device maps the page
// receives, on fixture trees built per case, and on this machine's sysfs.
#include "DeviceLister.h"
#include "UsbDevicePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// One entry of a fixture's bus/usb/devices folder. Attribute values are
// written as given; a value starting with "@dir", "@fifo" or "@dangling"
// puts something there that cannot be read as a file.
struct Entry
{
    // Used both as the link's name under bus/usb/devices and as its folder name under devices/usb,
    // e.g. "1-1" or "2-3.1".
    QByteArray name;
    // Keys are attribute file names. Keys starting with '@' are not written, and "@entry" set to
    // "dangling" turns the whole entry into a broken link.
    QMap<QByteArray, QByteArray> attributes;
};

using Entries = QList<Entry>;

Entry device(const QByteArray& name, const QByteArray& vendor, const QByteArray& product,
             const QByteArray& serial = QByteArray(), bool withSerial = true)
{
    // Values end in a newline, as sysfs attribute files do, so the code under test must strip it.
    Entry e{name, {{"idVendor", vendor + '\n'}, {"idProduct", product + '\n'}}};
    // Without withSerial there is no serial file at all; with an empty serial the file holds just
    // "\n".
    if (withSerial)
        e.attributes.insert("serial", serial + '\n');
    return e;
}

Entry noSerial(const QByteArray& name, const QByteArray& vendor, const QByteArray& product)
{
    // The case where the instance id must come from the bus position because no serial file
    // exists.
    return device(name, vendor, product, QByteArray(), false);
}

// Builds the tree as sysfs lays it out: the entries of bus/usb/devices are
// links to the device folders below devices/.
bool buildTree(const QString& root, const Entries& entries)
{
    QDir dir(root);
    // mkpath creates whole chains. Returning false from any step makes the QVERIFY in fixtureTrees
    // stop the row.
    if (!dir.mkpath(QStringLiteral("bus/usb/devices")) || !dir.mkpath(QStringLiteral("devices/usb")))
        return false;
    for (const Entry& entry : entries) {
        const QString name = QString::fromLatin1(entry.name);
        const QString target = root + QStringLiteral("/devices/usb/") + name;
        const QString link = root + QStringLiteral("/bus/usb/devices/") + name;
        // The link points at a "-gone" folder that is never created, so the entry leads nowhere
        // and none of its attributes are written.
        if (entry.attributes.value("@entry") == "dangling") {
            if (!QFile::link(target + QStringLiteral("-gone"), link))
                return false;
            continue;
        }
        // The folder is made before the link, so the link resolves as soon as it exists.
        if (!dir.mkpath(target) || !QFile::link(target, link))
            return false;
        for (auto it = entry.attributes.cbegin(); it != entry.attributes.cend(); ++it) {
            // Keys starting with '@' are instructions for this builder, not files.
            if (it.key().startsWith('@'))
                continue;
            const QString file = target + QLatin1Char('/') + QString::fromLatin1(it.key());
            if (it.value() == "@dir") {
                if (!dir.mkpath(file))
                    return false;
            } else if (it.value() == "@fifo") {
                // A named pipe with no writer, which cannot be read as an ordinary attribute file.
                if (::mkfifo(QFile::encodeName(file).constData(), 0600) != 0)
                    return false;
            } else if (it.value() == "@dangling") {
                if (!QFile::link(file + QStringLiteral("-gone"), file))
                    return false;
            } else {
                QFile f(file);
                // A short write also counts as a failed build.
                if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
                    return false;
            }
        }
    }
    return true;
}

QString path(const char* vendor, const char* product, const char* instance)
{
    return QStringLiteral("\\\\?\\usb#vid_%1&pid_%2#%3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
        .arg(QLatin1String(vendor), QLatin1String(product), QLatin1String(instance));
}

QVariantMap map(const char* vendor, const char* product, const char* serial)
{
    // product and manufacturer are null strings in every expected map, since no fixture writes
    // such files.
    return QVariantMap{{QStringLiteral("idVendor"), QLatin1String(vendor)},
                       {QStringLiteral("idProduct"), QLatin1String(product)},
                       {QStringLiteral("serialNumber"), QLatin1String(serial)},
                       {QStringLiteral("product"), QString()},
                       {QStringLiteral("manufacturer"), QString()}};
}

// Every path keeps the Windows shape: four '#'-separated parts, the class
// GUID last.
void verifyShape(const QStringList& paths)
{
    static const QRegularExpression shape(QStringLiteral(
        "^\\\\\\\\\\?\\\\usb#vid_[A-Za-z0-9]+&pid_[A-Za-z0-9]+#[\\x21-\\x7e]+#\\{a5dcbf10-6530-11d2-901f-00c04fb951ed\\}$"));
    for (const QString& p : paths) {
        QVERIFY2(shape.match(p).hasMatch(), qPrintable(p));
        // The instance range allows '#', so this count of three is what keeps a '#' inside the
        // instance from adding a fifth part.
        QCOMPARE(p.count(QLatin1Char('#')), 3);
    }
}

} // namespace

// Registering Entries as a metatype lets QTest::addColumn<Entries> hold the fixture lists.
Q_DECLARE_METATYPE(Entries)

class DeviceListerTest : public QObject
{
    Q_OBJECT

private slots:
    // In each row, paths is what UsbDevicePaths reports and devices is what DeviceLister lists,
    // both in bus order.
    void fixtureTrees_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QVariantList>("devices");

        QTest::newRow("device with a serial")
            << Entries{device("1-1", "046d", "c52b", "ABC123xyz")}
            << QStringList{path("046d", "c52b", "ABC123xyz")}
            << QVariantList{map("046d", "c52b", "ABC123xyz")};
        // "2-3.1" gives "2&3.1": the dash after the bus number becomes '&' and the port chain
        // stays as it is.
        QTest::newRow("device without a serial: instance id from its bus position")
            << Entries{noSerial("2-3.1", "0bda", "8153")}
            << QStringList{path("0bda", "8153", "2&3.1")}
            << QVariantList{map("0bda", "8153", "2&3.1")};
        QTest::newRow("empty serial")
            << Entries{device("1-4", "1a86", "7523", "")}
            << QStringList{path("1a86", "7523", "1&4")}
            << QVariantList{map("1a86", "7523", "1&4")};
        // "usbN" entries are root hubs and names with ':' are interfaces; none of them give a
        // path.
        QTest::newRow("root hubs and their interfaces are not devices")
            << Entries{device("usb1", "1d6b", "0002", "0000:00:14.0"), device("usb2", "1d6b", "0003", "0000:00:14.0"),
                       Entry{"1-0:1.0", {{"bInterfaceClass", "09\n"}}}}
            << QStringList{} << QVariantList{};
        // "1-1:1.1" has id files and still does not count, so the ':' in the name decides, not the
        // files.
        QTest::newRow("interface entries are not devices, even with ids")
            << Entries{device("1-1", "0781", "5567", "4C530001"), Entry{"1-1:1.0", {{"bInterfaceClass", "08\n"}}},
                       device("1-1:1.1", "0781", "5567", "4C530001")}
            << QStringList{path("0781", "5567", "4C530001")}
            << QVariantList{map("0781", "5567", "4C530001")};
        // The hub 3-2 has no serial and gives "3&2"; 3-2.4 has an empty serial and gives "3&2.4".
        QTest::newRow("external hub behind a root hub is a device")
            << Entries{device("usb3", "1d6b", "0002", "x"), noSerial("3-2", "05e3", "0610"),
                       device("3-2.4", "046d", "c077", "")}
            << QStringList{path("05e3", "0610", "3&2"), path("046d", "c077", "3&2.4")}
            << QVariantList{map("05e3", "0610", "3&2"), map("046d", "c077", "3&2.4")};
        // Upper-case ids still give a path, spelled as read, but DeviceLister lists only 1-5, the
        // entry whose ids are both lower-case.
        QTest::newRow("upper-case vendor id: path built, not listed")
            << Entries{device("1-2", "046D", "c52b", "S1"), device("1-3", "046d", "C52B", "S2"),
                       device("1-5", "046d", "c52b", "S3")}
            << QStringList{path("046D", "c52b", "S1"), path("046d", "C52B", "S2"), path("046d", "c52b", "S3")}
            << QVariantList{map("046d", "c52b", "S3")};
        // A serial holding '#', ',', control characters, a backslash, a space or non-ASCII bytes
        // is dropped for the bus-position instance, as the rows up to the punctuation row show.
        QTest::newRow("serial holding '#'")
            << Entries{device("1-1", "0403", "6001", "A#B")}
            << QStringList{path("0403", "6001", "1&1")} << QVariantList{map("0403", "6001", "1&1")};
        QTest::newRow("serial holding a comma")
            << Entries{device("1-1", "0403", "6001", "12,34")}
            << QStringList{path("0403", "6001", "1&1")} << QVariantList{map("0403", "6001", "1&1")};
        QTest::newRow("serial holding control characters")
            << Entries{device("1-1", "0403", "6001", QByteArray("AB\x01\tC\x7f", 6))}
            << QStringList{path("0403", "6001", "1&1")} << QVariantList{map("0403", "6001", "1&1")};
        QTest::newRow("serial holding a backslash, a space or non-ASCII")
            << Entries{device("1-1", "0403", "6001", "A\\B"), device("1-2", "0403", "6001", "A B"),
                       device("1-3", "0403", "6001", "caf\xc3\xa9")}
            << QStringList{path("0403", "6001", "1&1"), path("0403", "6001", "1&2"), path("0403", "6001", "1&3")}
            << QVariantList{map("0403", "6001", "1&1"), map("0403", "6001", "1&2"), map("0403", "6001", "1&3")};
        // Other printable punctuation, '&' and '/' included, is kept as the instance.
        QTest::newRow("serial of printable punctuation is kept")
            << Entries{device("1-1", "0403", "6001", "A-1_b.2&{x}/~")}
            << QStringList{path("0403", "6001", "A-1_b.2&{x}/~")}
            << QVariantList{map("0403", "6001", "A-1_b.2&{x}/~")};
        // If an id file cannot be read (1-1 to 1-3), the entry is skipped. If only the serial
        // cannot be read (1-4 to 1-6), the instance falls back to the bus position. The dangling
        // entry 1-7 gives nothing.
        QTest::newRow("unreadable files")
            << Entries{Entry{"1-1", {{"idVendor", "@dir"}, {"idProduct", "6001\n"}}},
                       Entry{"1-2", {{"idVendor", "0403\n"}, {"idProduct", "@fifo"}}},
                       Entry{"1-3", {{"idVendor", "@dangling"}, {"idProduct", "6001\n"}}},
                       Entry{"1-4", {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"serial", "@dir"}}},
                       Entry{"1-5", {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"serial", "@fifo"}}},
                       Entry{"1-6", {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"serial", "@dangling"}}},
                       Entry{"1-7", {{"@entry", "dangling"}}}}
            << QStringList{path("0403", "6001", "1&4"), path("0403", "6001", "1&5"), path("0403", "6001", "1&6")}
            << QVariantList{map("0403", "6001", "1&4"), map("0403", "6001", "1&5"), map("0403", "6001", "1&6")};
        // An empty vendor, a '#' or '&' in an id, or a missing idVendor file gives no path. In 1-4
        // the '#' would add extra parts to the path.
        QTest::newRow("ids a path cannot carry")
            << Entries{device("1-1", "", "6001", "S1"), device("1-2", "04#3", "6001", "S2"),
                       device("1-3", "0403", "60&1", "S3"), device("1-4", "0403", "6001#vid_0000&pid_0000", "S4"),
                       Entry{"1-5", {{"idProduct", "6001\n"}}}}
            << QStringList{} << QVariantList{};
        // Names must be a bus number, a dash and a dot-separated port chain: "usb", "1-", "-1",
        // "1-1-2", "x1-1" and "1-1." are all rejected.
        QTest::newRow("entries that are no bus positions")
            << Entries{device("usb", "1d6b", "0002", "a"), device("1-", "0403", "6001", "b"),
                       device("-1", "0403", "6001", "c"), device("1-1-2", "0403", "6001", "d"),
                       device("x1-1", "0403", "6001", "e"), device("1-1.", "0403", "6001", "f")}
            << QStringList{} << QVariantList{};
        // Ports compare as numbers: "1-2" < "1-2.3" < "1-10" because 2 < 10, although text order
        // would put "1-10" first. Bus 1 comes before bus 2.
        QTest::newRow("bus order: bus number, then port chain")
            << Entries{device("2-1", "0001", "0001", "d"), device("1-10", "0001", "0001", "c"),
                       device("1-2.3", "0001", "0001", "b"), device("1-2", "0001", "0001", "a")}
            << QStringList{path("0001", "0001", "a"), path("0001", "0001", "b"), path("0001", "0001", "c"),
                           path("0001", "0001", "d")}
            << QVariantList{map("0001", "0001", "a"), map("0001", "0001", "b"), map("0001", "0001", "c"),
                            map("0001", "0001", "d")};
        QTest::newRow("empty tree") << Entries{} << QStringList{} << QVariantList{};
    }

    void fixtureTrees()
    {
        QFETCH(Entries, entries);
        QFETCH(QStringList, paths);
        QFETCH(QVariantList, devices);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The tree is built in its own temporary root for each row and is removed when the row
        // ends.
        QVERIFY(buildTree(root.path(), entries));

        const QStringList actualPaths = UsbDevicePaths(root.path()).presentDevicePaths();
        QCOMPARE(actualPaths, paths);
        verifyShape(actualPaths);

        // Both classes read the same fixture root. The first member of the result is 0 in every
        // row.
        const QPair<int, QVariantList> listing = DeviceLister(root.path()).listDevices();
        QCOMPARE(listing.first, 0);
        QCOMPARE(listing.second, devices);
    }

    // No sysfs, or one that is not a folder where the devices should be: an
    // empty list, not a failure.
    void missingOrBrokenSysfs()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A root that does not exist, then an existing root with no bus folder.
        QCOMPARE(DeviceLister(root.filePath(QStringLiteral("nothing-here"))).listDevices(),
                 qMakePair(0, QVariantList()));
        QCOMPARE(DeviceLister(root.path()).listDevices(), qMakePair(0, QVariantList()));

        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bus/usb")));
        // An ordinary file stands where the devices folder should be.
        QFile notADir(root.filePath(QStringLiteral("bus/usb/devices")));
        QVERIFY(notADir.open(QIODevice::WriteOnly));
        notADir.close();
        QCOMPARE(DeviceLister(root.path()).listDevices(), qMakePair(0, QVariantList()));
        // An empty root string also lists nothing.
        QCOMPARE(DeviceLister(QString()).listDevices(), qMakePair(0, QVariantList()));
    }

    // The machine's own sysfs. Machines without USB (like the build machine)
    // have no /sys/bus/usb and list nothing; elsewhere every path keeps its
    // shape and every listed device has the five keys.
    void realSysfs()
    {
        // The default constructors read the machine's own /sys.
        const QStringList paths = UsbDevicePaths().presentDevicePaths();
        const QPair<int, QVariantList> listing = DeviceLister().listDevices();
        QCOMPARE(listing.first, 0);
        if (!QFileInfo(QStringLiteral("/sys/bus/usb/devices")).isDir()) {
            QCOMPARE(paths, QStringList());
            QCOMPARE(listing.second, QVariantList());
            return;
        }
        verifyShape(paths);
        // There may be fewer listed devices than paths, since some entries give a path but are not
        // listed, as the upper-case row shows.
        QVERIFY(listing.second.size() <= paths.size());
        for (const QVariant& device : listing.second)
            QCOMPARE(device.toMap().keys().size(), 5);
    }
};

// Runs without a GUI application; only a QCoreApplication is created.
QTEST_GUILESS_MAIN(DeviceListerTest)
#include "DeviceListerTest.moc"
