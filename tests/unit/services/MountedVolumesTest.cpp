// SPDX-License-Identifier: Apache-2.0
#include "MountedVolumes.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// The one-pass listing against the toolkit's own, field by field: on this
// machine's mounts, and in a private mount namespace with 200 more of every
// kind that matters (plain, read-only, stacked on one point, with blanks in
// the name, empty, below /dev).
class MountedVolumesTest : public QObject
{
    Q_OBJECT
private slots:
    void sameAsTheToolkit();
    void sameAsTheToolkitWithManyMounts();

private:
    void compareWithToolkit();
};

void MountedVolumesTest::compareWithToolkit()
{
    const QList<QStorageInfo> expected = QStorageInfo::mountedVolumes();
    const QList<MountedVolume> actual = MountedVolumes::list();
    QStringList want, got;
    for (const QStorageInfo& v : expected) {
        want << QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(v.name(), v.rootPath(), v.displayName())
                    .arg(v.isValid())
                    .arg(v.isReady())
                    .arg(v.isReadOnly());
    }
    for (const MountedVolume& v : actual) {
        got << QStringLiteral("%1|%2|%3|%4|%5|%6")
                   .arg(v.name, v.rootPath, v.displayName)
                   .arg(v.isValid)
                   .arg(v.isReady)
                   .arg(v.isReadOnly);
    }
    qInfo("%d volumes listed", int(got.size()));
    for (const QString& v : want) {
        if (!got.contains(v))
            qInfo("only the toolkit lists %s", qPrintable(v));
    }
    for (const QString& v : got) {
        if (!want.contains(v))
            qInfo("only ours lists %s", qPrintable(v));
    }
    QCOMPARE(got, want);
}

void MountedVolumesTest::sameAsTheToolkit()
{
    compareWithToolkit();
}

void MountedVolumesTest::sameAsTheToolkitWithManyMounts()
{
    if (::geteuid() != 0)
        QSKIP("making a mount namespace needs root");
    QVERIFY2(::unshare(CLONE_NEWNS) == 0, "unshare");
    QVERIFY(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    int mounted = 0;
    for (int i = 0; i < 200; ++i) {
        QByteArray point = root + "/m" + QByteArray::number(i);
        if (i % 50 == 7)
            point += " with blanks";
        QVERIFY(QDir().mkpath(QFile::decodeName(point)));
        unsigned long flags = (i % 10 == 3) ? MS_RDONLY : 0;
        const QByteArray size = (i % 40 == 11) ? "size=0" : "size=64k";
        QVERIFY2(::mount("tmpfs", point.constData(), "tmpfs", flags, size.constData()) == 0, point.constData());
        ++mounted;
        if (i % 25 == 5) { // a second file system stacked on the same point
            QVERIFY(::mount("tmpfs", point.constData(), "tmpfs", 0, "size=32k") == 0);
            ++mounted;
        }
    }
    // Mounts hidden by a later mount over their parent: the path then leads
    // into the later file system, where it does not exist or is a link.
    for (const char* name : {"/hidden", "/linked"}) {
        const QByteArray parent = root + name;
        QVERIFY(QDir().mkpath(QFile::decodeName(parent + "/inner")));
        QVERIFY(::mount("tmpfs", (parent + "/inner").constData(), "tmpfs", 0, "size=64k") == 0);
        QVERIFY(::mount("tmpfs", parent.constData(), "tmpfs", 0, "size=64k") == 0);
        mounted += 2;
    }
    QVERIFY(::symlink((root + "/m1").constData(), (root + "/linked/inner").constData()) == 0);
    // A mount below /dev is a pseudo one whatever its type.
    QVERIFY(QDir().mkpath(QStringLiteral("/dev/daveri-test-mount")));
    const bool underDev = ::mount("tmpfs", "/dev/daveri-test-mount", "tmpfs", 0, "size=64k") == 0;
    compareWithToolkit();
    QVERIFY(MountedVolumes::list().size() >= 200);
    if (underDev)
        ::umount("/dev/daveri-test-mount");
    ::rmdir("/dev/daveri-test-mount");
    Q_UNUSED(mounted)
}

QTEST_GUILESS_MAIN(MountedVolumesTest)
#include "MountedVolumesTest.moc"
