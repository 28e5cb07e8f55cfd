// SPDX-License-Identifier: Apache-2.0
#include "ContentPacker.h"
#include "CourseSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// What a "--course=" path is when it may be a SCORM package: a folder or
// archive whose root holds imsmanifest.xml, with or without a start page;
// other courses are recognised as before.
class ScormCourseSourceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Each row names the files to write into a fresh folder, how that folder reaches the
    // inspection (as the folder itself, or packed into one of three formats), and the kind, SCORM
    // flag, encryption flag and problem text the inspection must report.
    void inspect_data();
    // Builds the row's files, packs them if the row asks for it, then compares every field of the
    // inspection with the row's expectations.
    void inspect();
};

void ScormCourseSourceTest::inspect_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("format"); // "folder", or a daveri-pack format
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("scorm");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("problem");

    // Only a manifest at the folder's root counts, which the "manifest below the root" row checks;
    // start is the start page of a non-SCORM course.
    const QString manifest = QStringLiteral("imsmanifest.xml");
    const QString start = QStringLiteral("wrapper/wrapper/index.html");
    const QString sco = QStringLiteral("sco/index.html");
    // The kinds are stored as ints because the "kind" column is declared int; inspect() casts the
    // result the same way before comparing.
    const int directory = int(CourseSource::Kind::Directory);
    const int zip = int(CourseSource::Kind::Zip);
    const int zidozi = int(CourseSource::Kind::Zidozi);
    const int invalid = int(CourseSource::Kind::Invalid);
    // Folders and archives get different problem texts, so a row must pick the one that matches
    // its format.
    const QString noFolderEntry = QStringLiteral("the folder has no wrapper/wrapper/index.html or imsmanifest.xml");
    const QString noArchiveEntry = QStringLiteral("the archive has no wrapper/wrapper/index.html or imsmanifest.xml");

    QTest::newRow("SCORM folder") << QStringList{manifest, sco} << "folder" << directory << true << false << QString();
    QTest::newRow("SCORM folder with a start page too")
        << QStringList{manifest, start} << "folder" << directory << true << false << QString();
    QTest::newRow("course folder") << QStringList{start} << "folder" << directory << false << false << QString();
    QTest::newRow("folder with neither") << QStringList{sco} << "folder" << invalid << false << false << noFolderEntry;
    QTest::newRow("manifest below the root")
        << QStringList{QStringLiteral("course/imsmanifest.xml")} << "folder" << invalid << false << false << noFolderEntry;

    // The packer encrypts every entry or none; without a start page the
    // flag can only come from the manifest's entry.
    QTest::newRow("SCORM zip, encrypted") << QStringList{manifest, sco} << "zip" << zip << true << true << QString();
    // "zip-plain" has no branch of its own in inspect(); it reaches ZipPlain through the final
    // fallback of the format choice.
    QTest::newRow("SCORM zip, plain") << QStringList{manifest, sco} << "zip-plain" << zip << true << false << QString();
    QTest::newRow("course zip, encrypted") << QStringList{start} << "zip" << zip << false << true << QString();
    // An archive that is refused still reports encrypted as false.
    QTest::newRow("zip with neither") << QStringList{sco} << "zip-plain" << invalid << false << false << noArchiveEntry;
    // Neither zidozi row expects the encrypted flag, even though the content is packed.
    QTest::newRow("SCORM zidozi") << QStringList{manifest, sco} << "zidozi" << zidozi << true << false << QString();
    QTest::newRow("course zidozi") << QStringList{start} << "zidozi" << zidozi << false << false << QString();
}

void ScormCourseSourceTest::inspect()
{
    QFETCH(QStringList, files);
    QFETCH(QString, format);
    QFETCH(int, kind);
    QFETCH(bool, scorm);
    QFETCH(bool, encrypted);
    QFETCH(QString, problem);

    // m_dir is shared by all rows; naming each row's folder after its data tag keeps their files
    // apart.
    QVERIFY(m_dir.isValid());
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    for (const QString& name : files) {
        const QString path = QDir(folder).filePath(name);
        // Creates the parent folders first, e.g. wrapper/wrapper for the start page, since QFile
        // does not create them.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each file holds a small HTML paragraph naming itself, so none of them is empty.
        file.write("<p>" + name.toUtf8() + "</p>");
    }
    QString path = folder;
    // The archive is written beside the folder with a ".bin" suffix, so the expected kind (Zip or
    // Zidozi) cannot come from the file extension.
    if (format != QLatin1String("folder")) {
        path = folder + QStringLiteral(".bin");
        // Any format other than "zip" and "zidozi" maps to ZipPlain.
        const ContentPacker::Format packed = format == QLatin1String("zip")     ? ContentPacker::ZipEncrypted
                                             : format == QLatin1String("zidozi") ? ContentPacker::ZidOzi
                                                                                 : ContentPacker::ZipPlain;
        ContentPacker packer;
        // On failure the packer's own error text becomes the test message.
        QVERIFY2(packer.pack(folder, path, packed, ContentPacker::Deflated), qPrintable(packer.errorString()));
    }

    // The inspection is expected to return the path it was given unchanged, for folders and
    // archives alike.
    const CourseSource::Inspection inspection = CourseSource::inspect(path);
    QCOMPARE(inspection.problem, problem);
    QCOMPARE(int(inspection.kind), kind);
    QCOMPARE(inspection.path, path);
    QCOMPARE(inspection.scorm, scorm);
    QCOMPARE(inspection.encrypted, encrypted);
}

QTEST_GUILESS_MAIN(ScormCourseSourceTest)
#include "ScormCourseSourceTest.moc"
