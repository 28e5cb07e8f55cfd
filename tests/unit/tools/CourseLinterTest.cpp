// SPDX-License-Identifier: Apache-2.0
#include "ContentPacker.h"
#include "CourseLinter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace {

// A fixture file: path below the course folder and content; a content of
// "SPARSE:<bytes>" makes a sparse file of that size.
using Files = QList<QPair<QString, QByteArray>>;

const QByteArray kIndexPrefix = "<!doctype html>\n";

// Writes each fixture below dir, creating the parent folders first so nested paths such as
// wrapper/wrapper/css/site.css can be opened. A failing QVERIFY here returns from this helper and
// records the failure for the running test.
void writeCourse(const QString& dir, const Files& files)
{
    for (const auto& file : files) {
        const QString path = QDir(dir).filePath(file.first);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The 7 characters of "SPARSE:" are skipped, and the file is resized to the rest read as a
        // byte count, so "SPARSE:62914560" gives a 62914560-byte file without writing its content.
        if (file.second.startsWith("SPARSE:"))
            QVERIFY(f.resize(file.second.mid(7).toLongLong()));
        else
            f.write(file.second);
    }
}

// "file:line:severity" of every finding, sorted.
QStringList keys(const QVector<CourseLinter::Finding>& findings)
{
    QStringList out;
    for (const auto& f : findings)
        out << QStringLiteral("%1:%2:%3").arg(f.file).arg(f.line).arg(f.severity == CourseLinter::Error ? QStringLiteral("error") : QStringLiteral("warning"));
    // Sorting makes the comparison independent of the order lint() returns findings in. Keys sort
    // as text, so a row expecting two findings lists them in that order, e.g. index.html before
    // page two.html.
    out.sort();
    return out;
}

// A course that must give no findings. It covers a query and fragment after a file name,
// single-quoted and unquoted attributes, a same-page "#top" and a "./" link, a url() in a style
// attribute, a root-relative href whose %20 must match the space in "page two.html", and a style
// sheet url() and @import resolved from the css folder.
Files cleanCourse()
{
    return {
        {QStringLiteral("wrapper/wrapper/index.html"),
         kIndexPrefix + "<script src=\"js/app.js?v=2#x\"></script>\n<link rel=stylesheet href='css/site.css'>\n"
                        "<img src=img/Logo.png><a href=\"#top\">top</a> <a href=\"./\">here</a>\n"
                        "<div style=\"background: url(img/Logo.png)\"></div><a href=\"/wrapper/wrapper/page%20two.html\">2</a>\n"},
        {QStringLiteral("wrapper/wrapper/page two.html"), "<a href='index.html'>back</a>"},
        {QStringLiteral("wrapper/wrapper/js/app.js"), "var a = 1;"},
        {QStringLiteral("wrapper/wrapper/css/site.css"), "body {\n  background: url(\"../img/Logo.png\");\n}\n@import 'more.css';\n"},
        {QStringLiteral("wrapper/wrapper/css/more.css"), "p { color: red }"},
        {QStringLiteral("wrapper/wrapper/img/Logo.png"), "png"},
    };
}

// Replaces the content of path if a fixture already has it, else appends a new one. Taking files
// by value leaves the caller's list as it was, so each data row can start from a fresh
// cleanCourse().
Files with(Files files, const QString& path, const QByteArray& content)
{
    for (auto& f : files) {
        if (f.first == path) {
            f.second = content;
            return files;
        }
    }
    files.append({path, content});
    return files;
}

// A SCORM 2004 manifest of one item launching href; its resource is on
// line 8, followed by one line per listed file and then `more` (further
// resources) before </resources>.
QByteArray scormManifest(const QByteArray& href, const QByteArray& type = "sco", const QList<QByteArray>& listed = {},
                         const QByteArray& more = {})
{
    QByteArray resource = "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormType=\"" + type + "\" href=\""
        + href + "\"";
    if (listed.isEmpty()) {
        resource += "/>\n";
    } else {
        resource += ">\n";
        for (const QByteArray& file : listed)
            resource += "      <file href=\"" + file + "\"/>\n";
        resource += "    </resource>\n";
    }
    return "<?xml version=\"1.0\"?>\n"
           "<manifest identifier=\"m\" xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\"\n"
           "    xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_v1p3\">\n"
           "  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
           "    <item identifier=\"i\" identifierref=\"r\"><title>One</title></item>\n"
           "  </organization></organizations>\n"
           "  <resources>\n"
           + resource + more +
           "  </resources>\n"
           "</manifest>\n";
}

// The launch href carries "?start=1", and the clean-package row expects no findings for it, so the
// query must not count as part of the file name.
Files scormPackage()
{
    return {
        {QStringLiteral("imsmanifest.xml"), scormManifest("sco/index.html?start=1")},
        {QStringLiteral("sco/index.html"), "<script src=\"api.js\"></script>\n"},
        {QStringLiteral("sco/api.js"), "var API = null;"},
    };
}

// A zip as an authoring tool writes it: folder entries too, no encryption.
bool writeZip(const QString& path, const Files& files)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QStringList folders;
    for (const auto& file : files) {
        // section(…, 0, -2) keeps all but the last path segment, e.g. "sco/api.js" gives "sco" and
        // a top-level "imsmanifest.xml" gives an empty string, which gets no folder entry.
        const QString folder = file.first.section(QLatin1Char('/'), 0, -2);
        // Each distinct folder gets one "folder/" entry, written before the first file in it. Only
        // the file's own folder gets one, not its parents.
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders << folder;
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(folder + QLatin1Char('/'))))
                return false;
            entry.close();
        }
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(file.first)) || entry.write(file.second) != file.second.size())
            return false;
        entry.close();
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

// Runs the packing tool built as DAVERI_PACK and waits at most 60 seconds. The optional out
// receives standard output only.
int runPack(const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(DAVERI_PACK), args);
    p.waitForFinished(60000);
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    // A crash yields -1, which matches none of the 0 or 1 exit codes the tests expect.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

class CourseLinterTest : public QObject
{
    Q_OBJECT

private slots:
    void lint_data();
    void lint();
    void commandLine();
    void lintScorm_data();
    void lintScorm();
    void packScorm();
    void realPackagesHaveNoFalseMissingFiles();
};

// Each row gives a course, the sorted keys the linter must report, and text the first finding's
// message must contain. An empty text skips that check.
void CourseLinterTest::lint_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("message"); // part of the first finding's message

    const QString index = QStringLiteral("wrapper/wrapper/index.html");
    QTest::newRow("clean") << cleanCourse() << QStringList() << QString();

    // cleanCourse() lists index.html first, so removeFirst() drops the start page.
    Files noStart = cleanCourse();
    noStart.removeFirst();
    // The page that links back to it is reported as well.
    QTest::newRow("missing start page")
        << noStart << QStringList{index + QStringLiteral(":0:error"), QStringLiteral("wrapper/wrapper/page two.html:1:error")}
        << QStringLiteral("start page");

    QTest::newRow("broken src")
        << with(cleanCourse(), index, kIndexPrefix + "<p>\n<script src=\"js/missing.js\"></script>\n")
        << QStringList{index + QStringLiteral(":3:error")} << QStringLiteral("'js/missing.js' is not in the course folder");

    // Only the case of one letter differs from the file on disk, and the message names the file
    // that does exist.
    QTest::newRow("wrong letter case")
        << with(cleanCourse(), index, kIndexPrefix + "<img src=\"img/logo.png\">\n")
        << QStringList{index + QStringLiteral(":2:error")} << QStringLiteral("letter case from 'wrapper/wrapper/img/Logo.png'");

    QTest::newRow("css url")
        << with(cleanCourse(), QStringLiteral("wrapper/wrapper/css/site.css"),
                "body {\n  background: url( '../img/none.png' );\n}\n")
        << QStringList{QStringLiteral("wrapper/wrapper/css/site.css:2:error")}
        << QStringLiteral("'../img/none.png' is not in the course folder");

    // Addresses with a scheme (http, a custom one, file, data, mailto) or starting with "//" give
    // no findings, even a file: URL that points into the course.
    QTest::newRow("absolute addresses are not checked")
        << with(cleanCourse(), index,
                kIndexPrefix + "<script src=\"http://example.org/x.js\"></script><img src='dazuzo:/nothing.png'>\n"
                               "<img src=\"file:///wrapper/wrapper/none.png\"><img src=\"data:image/png;base64,AAAA\">\n"
                               "<script src=\"//cdn.example.org/y.js\"></script><a href=\"mailto:a@b.c\">m</a>\n")
        << QStringList() << QString();

    // From wrapper/wrapper, which is two levels deep, three "../" steps rise above the course
    // root.
    QTest::newRow("outside the folder")
        << with(cleanCourse(), index, kIndexPrefix + "<script src=\"../../../x.js\"></script>\n")
        << QStringList{index + QStringLiteral(":2:error")} << QStringLiteral("outside the course folder");

    // Pages are read as a browser reads them: what a script or a comment
    // says is not markup, and every address the markup loads is checked.
    QTest::newRow("script text is not markup")
        << with(cleanCourse(), index,
                kIndexPrefix + "<script>\nvar href = strContentLocation;\nimg.src = \"missing.png\";\n"
                               "document.write('<img src=\"gone.png\">'); if (a<b) { x.href='none.html'; }\n</script>\n"
                               "<script type=\"text/template\"><img src=\"{{ image }}\"><a href=\"nowhere.html\"></script>\n")
        << QStringList() << QString();
    // Both a one-line and a multi-line comment hide markup that would otherwise be reported.
    QTest::newRow("commented-out markup")
        << with(cleanCourse(), index, kIndexPrefix + "<!-- <img src=missing.png> -->\n<!--\n<script src=\"old.js\"></script>\n-->\n")
        << QStringList() << QString();
    // Title and textarea hold text only, so the tags and attributes inside them are not checked.
    QTest::newRow("text of textarea and title")
        << with(cleanCourse(), index, kIndexPrefix + "<title>use src=\"x.png\"</title><textarea><img src=gone.png></textarea>\n")
        << QStringList() << QString();
    QTest::newRow("srcset candidates")
        << with(cleanCourse(), index,
                kIndexPrefix + "<img src=img/Logo.png\n     srcset=\"img/Logo.png 1x,img/Logo@2x.png 2x, data:image/png;base64,AA== 3x\">\n")
        << QStringList{index + QStringLiteral(":3:error")} << QStringLiteral("'img/Logo@2x.png' is not in the course folder");
    QTest::newRow("style element, its comment and a style attribute")
        << with(cleanCourse(), index,
                kIndexPrefix + "<style>\n/* url(gone.png) */ p { content: \"url(x.png)\" }\n"
                               "body { background: URL( 'img/none.png' ) }\n</style>\n"
                               "<p style=\"background-image:url(&quot;img/Logo.png&quot;)\">\n"
                               "<p style=\"background-image:url(img/other.png)\">\n")
        << QStringList{index + QStringLiteral(":4:error"), index + QStringLiteral(":7:error")}
        << QStringLiteral("'img/none.png' is not in the course folder");
    QTest::newRow("poster and object data")
        << with(cleanCourse(), index,
                kIndexPrefix + "<video poster=\"img/Logo.png\"></video>\n<object data=\"media/intro.swf\"></object>\n")
        << QStringList{index + QStringLiteral(":3:error")} << QStringLiteral("'media/intro.swf'");
    // Relative addresses resolve against the base folder img/. The message shows the resolved path
    // that was looked for.
    QTest::newRow("base href moves relative addresses")
        << with(cleanCourse(), index, kIndexPrefix + "<base href=\"img/\">\n<img src=\"Logo.png\"><img src=\"none.png\">\n")
        << QStringList{index + QStringLiteral(":3:error")}
        << QStringLiteral("'none.png' is not in the course folder (looked for 'wrapper/wrapper/img/none.png')");
    // With a base on another host, every relative address points off the course, so none.png is
    // not reported.
    QTest::newRow("base href elsewhere leaves nothing to check")
        << with(cleanCourse(), index, kIndexPrefix + "<base href=\"https://cdn.example.org/\"><img src=\"none.png\">\n")
        << QStringList() << QString();
    QTest::newRow("style sheet comments and strings")
        << with(cleanCourse(), QStringLiteral("wrapper/wrapper/css/site.css"),
                "/* @import 'old.css';\n   url(old.png) */\na::after { content: \"url(x)\" }\n@import url(\"more.css\");\n"
                "b { background: url(../img/gone.png) }\n")
        << QStringList{QStringLiteral("wrapper/wrapper/css/site.css:5:error")}
        << QStringLiteral("'../img/gone.png' is not in the course folder");

    // The parser's time grows with the square of the nesting, and deep
    // formatting elements crash it: such a page is reported, not read.
    QTest::newRow("a page of too many tags")
        << with(cleanCourse(), index, kIndexPrefix + QByteArray("<div>").repeated(50001) + "<img src=missing.png>\n")
        << QStringList{index + QStringLiteral(":0:warning")} << QStringLiteral("more than 50000 tags");

    // 62914560 bytes is 60 × 1048576, printed as "60.0 MB", so a megabyte here is 1048576 bytes.
    QTest::newRow("large video reported")
        << with(cleanCourse(), QStringLiteral("wrapper/wrapper/media/intro.mp4"), "SPARSE:62914560")
        << QStringList{QStringLiteral("wrapper/wrapper/media/intro.mp4:0:warning")}
        << QStringLiteral("video file of 60.0 MB");

    QTest::newRow("small audio not reported")
        << with(cleanCourse(), QStringLiteral("wrapper/wrapper/media/click.mp3"), "SPARSE:1000")
        << QStringList() << QString();

    // A colon in a file name gives a whole-file error naming the character.
    QTest::newRow("file name the shell cannot serve")
        << with(cleanCourse(), QStringLiteral("wrapper/wrapper/img/a:b.png"), "x")
        << QStringList{QStringLiteral("wrapper/wrapper/img/a:b.png:0:error")} << QStringLiteral("':'");

    // A .daveri folder at the course root is reported as an error.
    QTest::newRow("reserved folder")
        << with(cleanCourse(), QStringLiteral(".daveri/entry-status/x"), "x")
        << QStringList{QStringLiteral(".daveri/entry-status/x:0:error")} << QStringLiteral("/.daveri/");
}

void CourseLinterTest::lint()
{
    // Fetches the current row of lint_data into locals of the same names.
    QFETCH(Files, files);
    QFETCH(QStringList, expected);
    QFETCH(QString, message);

    // The temporary folder and the course written into it are removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeCourse(dir.path(), files);
    const QVector<CourseLinter::Finding> findings = CourseLinter().lint(dir.path());
    QStringList details;
    // The formatted findings are used only as the failure text, so a mismatch prints what the
    // linter actually said.
    for (const auto& f : findings)
        details << CourseLinter::format(dir.path(), f);
    QVERIFY2(keys(findings) == expected, qPrintable(details.join(QLatin1Char('\n'))));
    // Rows with a message always expect at least one finding, so first() has an element. It is the
    // first finding in the linter's own order, not in the sorted keys.
    if (!message.isEmpty())
        QVERIFY2(findings.first().message.contains(message), qPrintable(findings.first().message));
}

void CourseLinterTest::commandLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString broken = dir.filePath(QStringLiteral("broken"));
    const QString clean = dir.filePath(QStringLiteral("clean"));
    writeCourse(broken, with(cleanCourse(), QStringLiteral("wrapper/wrapper/index.html"),
                             kIndexPrefix + "<p>\n<script src=\"js/missing.js\"></script>\n"));
    writeCourse(clean, with(cleanCourse(), QStringLiteral("wrapper/wrapper/media/intro.webm"), "SPARSE:2000000"));

    auto run = [](const QStringList& args, QString* out = nullptr) { return runPack(args, out); };

    QString out;
    // Errors make --lint exit with 1. Each finding is printed as "path:line: error: message", with
    // the course folder in front of the relative path.
    QCOMPARE(run({QStringLiteral("--lint"), broken}, &out), 1);
    QCOMPARE(out, broken + QStringLiteral("/wrapper/wrapper/index.html:3: error: 'js/missing.js' is not in the "
                                          "course folder (looked for 'wrapper/wrapper/js/missing.js')\n"));

    // Warnings alone do not fail; the threshold is an option.
    QCOMPARE(run({QStringLiteral("--lint"), QStringLiteral("--large-media=1"), clean}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("intro.webm: warning: video file of 1.9 MB")), qPrintable(out));

    const QString archive = dir.filePath(QStringLiteral("out.bin"));
    // Packing lints first and refuses a course with errors without creating the archive, so the
    // same path can be used for the clean run next.
    QCOMPARE(run({QStringLiteral("--pack"), QStringLiteral("--format"), QStringLiteral("zip-plain"), broken, archive}), 1);
    QVERIFY(!QFileInfo::exists(archive));
    QCOMPARE(run({QStringLiteral("--pack"), QStringLiteral("--format"), QStringLiteral("zip-plain"), clean, archive}), 0);
    QVERIFY(QFileInfo(archive).size() > 0);
}

void CourseLinterTest::lintScorm_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");
    // Compared with the first finding as format() prints it.
    QTest::addColumn<QString>("first"); // the first finding as printed, or a part of it

    const QString manifest = QStringLiteral("imsmanifest.xml");
    QTest::newRow("clean package") << scormPackage() << QStringList() << QString();
    QTest::newRow("launch file missing")
        << with(scormPackage(), manifest, scormManifest("sco/start.html"))
        << QStringList{QStringLiteral("imsmanifest.xml:8:error")}
        << QStringLiteral("imsmanifest.xml:8: item 'i' launches 'sco/start.html', which the package does not hold");
    // A launch href that differs only in letter case counts as not held, with the same message as
    // a missing file.
    QTest::newRow("launch file in another letter case")
        << with(scormPackage(), manifest, scormManifest("SCO/index.html"))
        << QStringList{QStringLiteral("imsmanifest.xml:8:error")}
        << QStringLiteral("imsmanifest.xml:8: item 'i' launches 'SCO/index.html', which the package does not hold");
    // An unknown scormType is only a warning, on the resource's line.
    QTest::newRow("a warning of the manifest")
        << with(scormPackage(), manifest, scormManifest("sco/index.html", "lesson"))
        << QStringList{QStringLiteral("imsmanifest.xml:8:warning")}
        << QStringLiteral("imsmanifest.xml:8: warning: resource 'r' has the unknown scormType 'lesson'; it is played as an asset");
    QTest::newRow("not well-formed")
        << with(scormPackage(), manifest, scormManifest("sco/index.html").replace("</resources>", "</resource>"))
        << QStringList{QStringLiteral("imsmanifest.xml:9:error")}
        << QStringLiteral("imsmanifest.xml:9: not well-formed XML: ");
    QTest::newRow("a listed file missing")
        << with(scormPackage(), manifest,
                scormManifest("sco/index.html", "sco", {"sco/index.html", "sco/api.js", "sco/gone.js"}))
        << QStringList{QStringLiteral("imsmanifest.xml:11:warning")}
        << QStringLiteral("imsmanifest.xml:11: warning: resource 'r' lists the file 'sco/gone.js', which the package "
                          "does not hold");
    // The missing launch file is also listed, but the listing adds no second finding.
    QTest::newRow("a missing launch file is reported once")
        << with(scormPackage(), manifest, scormManifest("sco/start.html", "sco", {"sco/start.html", "sco/api.js"}))
        << QStringList{QStringLiteral("imsmanifest.xml:8:error")}
        << QStringLiteral("imsmanifest.xml:8: item 'i' launches 'sco/start.html', which the package does not hold");
    QTest::newRow("files of a resource no item uses, with xml:base")
        << with(scormPackage(), manifest,
                scormManifest("sco/index.html", "sco", {},
                              "    <resource identifier=\"shared\" type=\"webcontent\" adlcp:scormType=\"asset\"\n"
                              "        xml:base=\"sco/\" href=\"gone.html\">\n"
                              "      <file href=\"api.js\"/>\n"
                              "      <file href=\"lib/gone%20too.js\"/>\n"
                              "      <file href=\"../../outside.js\"/>\n"
                              "      <file href=\"http://example.org/remote.js\"/>\n"
                              "    </resource>\n"))
        << QStringList{QStringLiteral("imsmanifest.xml:10:warning"), QStringLiteral("imsmanifest.xml:12:warning"),
                       QStringLiteral("imsmanifest.xml:13:warning")}
        << QStringLiteral("imsmanifest.xml:10: warning: resource 'shared' names 'sco/gone.html', which the package "
                          "does not hold");
    // Assignments to href and src inside a script, and a commented-out image, give no findings in
    // a SCORM page either.
    QTest::newRow("a script of the page is not markup")
        << with(scormPackage(), QStringLiteral("sco/index.html"),
                "<script src=\"api.js\"></script>\n<script>\nfunction go() {\n  href = strContentLocation;\n"
                "  frame.src = \"content/\" + page;\n}\n</script>\n<!-- <img src=missing.png> -->\n")
        << QStringList() << QString();
    QTest::newRow("page references only warn")
        << with(scormPackage(), QStringLiteral("sco/index.html"), "<script src=\"missing.js\"></script>\n")
        << QStringList{QStringLiteral("sco/index.html:1:warning")} << QStringLiteral("'missing.js' is not in the course folder");
    // The reserved folder is still an error inside a SCORM package.
    QTest::newRow("file names the shell cannot serve are still errors")
        << with(scormPackage(), QStringLiteral(".daveri/x"), "x")
        << QStringList{QStringLiteral(".daveri/x:0:error")} << QStringLiteral("/.daveri/");
}

void CourseLinterTest::lintScorm()
{
    QFETCH(Files, files);
    QFETCH(QStringList, expected);
    QFETCH(QString, first);

    // The same files are linted three ways: as a folder, as a zip with folder entries written by
    // writeZip, and as an encrypted zip that ContentPacker builds from the folder.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("package"));
    writeCourse(folder, files);
    const QString exported = dir.filePath(QStringLiteral("exported.zip"));
    QVERIFY(writeZip(exported, files));
    const QString encrypted = dir.filePath(QStringLiteral("packed.zip"));
    ContentPacker packer;
    QVERIFY2(packer.pack(folder, encrypted, ContentPacker::ZipEncrypted, ContentPacker::Deflated),
             qPrintable(packer.errorString()));

    // The same findings from the folder, from the zip an authoring tool
    // exports, and from an encrypted content zip.
    for (const QString& path : {folder, exported, encrypted}) {
        const QVector<CourseLinter::Finding> findings = CourseLinter().lint(path);
        QStringList details;
        for (const auto& f : findings)
            details << CourseLinter::format(path, f);
        // The path heads the failure text, so it shows which of the three forms differed.
        QVERIFY2(keys(findings) == expected, qPrintable(path + QLatin1Char('\n') + details.join(QLatin1Char('\n'))));
        if (!first.isEmpty())
            QVERIFY2(details.first().startsWith(first) || details.first().contains(first), qPrintable(details.first()));
    }
}

void CourseLinterTest::packScorm()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Files files = scormPackage();
    // A 300000-byte entry of one repeated byte adds a large, highly compressible file to the
    // listing check.
    files.append({QStringLiteral("media/clip.bin"), QByteArray(300000, 'c')});
    const QString exported = dir.filePath(QStringLiteral("exported.zip"));
    QVERIFY(writeZip(exported, files));

    // The exported zip is packed as it is, in every format, and reads back
    // with its entries' names and sizes; an encrypted result packs again.
    QStringList expectedListing;
    // Each expected line is "name<TAB>size", taken only from the files. The folder entries that
    // writeZip adds are not in it, so --list must not show them.
    for (const auto& file : files)
        expectedListing << QStringLiteral("%1\t%2").arg(file.first).arg(file.second.size());
    expectedListing.sort();
    const QString encrypted = dir.filePath(QStringLiteral("data.bin"));
    const QString zidozi = dir.filePath(QStringLiteral("data.zidozi"));
    // The first step packs the exported zip in the default format. The second converts that
    // encrypted result with --format=zidozi, so each output is also the next input.
    for (const auto& step : QList<QStringList>{{QStringLiteral("--pack"), exported, encrypted},
                                                {QStringLiteral("--format=zidozi"), encrypted, zidozi}}) {
        QCOMPARE(runPack(step), 0);
        QString out;
        QCOMPARE(runPack({QStringLiteral("--list"), step.last()}, &out), 0);
        QStringList listing;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            listing << line.section(QLatin1Char('\t'), 0, 1);
        listing.sort();
        QCOMPARE(listing, expectedListing);
    }

    // A package that cannot play is not packed; --lint says why, in the
    // player's words, and fails.
    const QString broken = dir.filePath(QStringLiteral("broken.zip"));
    // The manifest now launches a page the zip does not hold.
    QVERIFY(writeZip(broken, with(files, QStringLiteral("imsmanifest.xml"), scormManifest("sco/gone.html"))));
    QString out;
    QCOMPARE(runPack({QStringLiteral("--lint"), broken}, &out), 1);
    // The output is the same launch error the lintScorm rows expect, with no path in front.
    QCOMPARE(out, QStringLiteral("imsmanifest.xml:8: item 'i' launches 'sco/gone.html', which the package does not hold\n"));
    const QString refused = dir.filePath(QStringLiteral("refused.bin"));
    // --pack lints first and exits with 1 without creating the output file.
    QCOMPARE(runPack({QStringLiteral("--pack"), broken, refused}), 1);
    QVERIFY(!QFileInfo::exists(refused));

    // Entries that could land outside the course are refused.
    const QString escaping = dir.filePath(QStringLiteral("escaping.zip"));
    // writeZip stores "../evil.html" under that name, with a "../" folder entry before it.
    QVERIFY(writeZip(escaping, with(files, QStringLiteral("../evil.html"), "x")));
    // Packing exits with 1 and leaves no output; --lint then names the entry as an error.
    QCOMPARE(runPack({QStringLiteral("--format=zip-plain"), escaping, refused}), 1);
    QVERIFY(!QFileInfo::exists(refused));
    QCOMPARE(runPack({QStringLiteral("--lint"), escaping}, &out), 1);
    QVERIFY2(out.contains(QStringLiteral("error: the archive entry '../evil.html' cannot be a file of the course")),
             qPrintable(out));

    // Packing a zip into itself would destroy it.
    QCOMPARE(runPack({QStringLiteral("--format=zip-plain"), exported, exported}), 1);
    QVERIFY(QFileInfo(exported).size() > 0);
}

// Packages from authoring tools and the end-to-end tests' packages load
// everything they name: the linter must not report a file as missing.
void CourseLinterTest::realPackagesHaveNoFalseMissingFiles()
{
    // DAVERI_SOURCE_DIR must be set to the source folder; the shared fixture is looked for in the
    // folder beside it.
    const QDir source(qEnvironmentVariable("DAVERI_SOURCE_DIR"));
    const QString fixture = source.filePath(QStringLiteral("../shared/fixtures/scorm/basic-calls-2004.zip"));
    QVERIFY2(QFileInfo::exists(fixture), qPrintable(QStringLiteral("the shared fixture is missing: ") + fixture));
    QStringList packages{fixture};

    // The end-to-end packages, laid out as their tests lay them out: with
    // the SCOs' shared script at the root.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each folder below tests/e2e/scorm is one package, and at least one must exist.
    const QDir e2e(source.filePath(QStringLiteral("tests/e2e/scorm")));
    const QStringList names = e2e.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(!names.isEmpty(), qPrintable(e2e.path()));
    for (const QString& name : names) {
        const QString target = dir.filePath(name);
        QProcess copy;
        // Each package is copied with the external cp command so that the shared sco.js can be
        // added at its root without changing the source tree.
        copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), e2e.filePath(name), target});
        QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);
        // QFile::copy does not overwrite, so a package folder must not already hold its own
        // sco.js.
        QVERIFY(QFile::copy(e2e.filePath(QStringLiteral("sco.js")), QDir(target).filePath(QStringLiteral("sco.js"))));
        packages << target;
    }

    for (const QString& package : qAsConst(packages)) {
        QStringList missing;
        // Only findings whose message says a file is missing, differs in letter case or points
        // outside count. Other findings, such as large media or manifest warnings, are allowed.
        for (const CourseLinter::Finding& f : CourseLinter().lint(package)) {
            if (f.message.contains(QLatin1String("is not in the course folder"))
                || f.message.contains(QLatin1String("does not hold"))
                || f.message.contains(QLatin1String("differs in letter case"))
                || f.message.contains(QLatin1String("points outside")))
                missing << CourseLinter::format(package, f);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(package + QLatin1Char('\n') + missing.join(QLatin1Char('\n'))));
    }
}

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(CourseLinterTest)
#include "CourseLinterTest.moc"
