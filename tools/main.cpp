// SPDX-License-Identifier: Apache-2.0
// daveri-pack: packs a course directory (or a SCORM package's zip) into a
// content archive, lists an archive, checks a course. See kUsage below.

#include "ContentPacker.h"
#include "CourseLinter.h"
#include "StarterCourse.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

namespace {

// Printed to stdout on --help, and to stderr after each usage error.
const char kUsage[] =
    "Usage:\n"
    "  daveri-pack [--format zip|zip-plain|zidozi] [--store] <directory|zip> <archive>\n"
    "  daveri-pack --pack [--format ...] [--store] <directory|zip> <archive>\n"
    "  daveri-pack --lint <directory|zip>\n"
    "  daveri-pack --list <archive>\n"
    "  daveri-pack --init <directory> [--types <daveri.d.ts>]\n"
    "\n"
    "Packs every file below <directory> into <archive> (replaced if it exists).\n"
    "Entry names are the paths relative to <directory>, e.g. wrapper/wrapper/index.html.\n"
    "A zip (e.g. a SCORM package with imsmanifest.xml at its root) is packed as it is:\n"
    "its entries keep their names.\n"
    "\n"
    "  --format zip        zip, each entry encrypted with the content password (default);\n"
    "                      read with \"encrypted\" absent or true in group [wrapper]\n"
    "  --format zip-plain  zip without encryption; read with encrypted=false\n"
    "  --format zidozi     the zidozi format; read with archiveManager=zidozi\n"
    "  --store             store entries uncompressed (default: deflate)\n"
    "  --list              print one line per entry: name, size, stored size, method\n"
    "  --lint              check <directory|zip>: the start page wrapper/wrapper/index.html,\n"
    "                      the relative addresses pages load (read as a browser reads\n"
    "                      them: src, href, srcset, style url(); never script or comment\n"
    "                      text) and url() in style sheets (letter case counts), file\n"
    "                      names, large audio and video; prints\n"
    "                      file:line: error|warning: ...; exits 1 when there are errors.\n"
    "                      A SCORM package (imsmanifest.xml at the root) needs no start\n"
    "                      page: its manifest is read as the player reads it and each\n"
    "                      problem printed as imsmanifest.xml:<line>: <message> (warnings\n"
    "                      marked); a problem that stops it from playing is an error,\n"
    "                      what the page checks find and files the manifest lists but\n"
    "                      the package lacks only warn\n"
    "  --pack              lint first and pack only when there is no error\n"
    "  --large-media=MB    report audio and video from this size on (default 50)\n"
    "  --init              write a starter course into <directory>: wrapper/wrapper/index.html,\n"
    "                      a TypeScript script with one typed call (course.ts, and course.js\n"
    "                      compiled from it), the client's types daveri.d.ts and a\n"
    "                      tsconfig.json for \"tsc -p <directory>\"; refuses to overwrite\n"
    "  --types FILE        the daveri.d.ts to copy (default: the one of this installation)\n"
    "  --help              show this text\n";

// Exit code 2 marks a command-line mistake, apart from the 1 of a failed lint, list, init or pack.
int usageError(const char* message)
{
    std::fprintf(stderr, "daveri-pack: %s\n\n%s", message, kUsage);
    return 2;
}

// Prints the findings; true when there is no error.
bool lintCourse(const CourseLinter& linter, const QString& dir)
{
    // Each finding goes to stdout as one formatted line. stdout is flushed before the summary goes
    // to stderr, so the summary follows the findings when both reach one terminal. Warnings are
    // counted as all findings minus the errors.
    const QVector<CourseLinter::Finding> findings = linter.lint(dir);
    for (const CourseLinter::Finding& finding : findings)
        std::printf("%s\n", qUtf8Printable(CourseLinter::format(dir, finding)));
    std::fflush(stdout);
    const int errors = CourseLinter::errorCount(findings);
    std::fprintf(stderr, "daveri-pack: %d error(s), %d warning(s)\n", errors, int(findings.size()) - errors);
    return errors == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The program name is dropped. Options and positional arguments may come in any order, and all
    // of them are read before any mode runs.
    QStringList args = QCoreApplication::arguments().mid(1);

    QString format = QStringLiteral("zip");
    bool store = false;
    bool list = false;
    bool lint = false;
    bool lintFirst = false;
    bool init = false;
    QString typesFile;
    // In MB; it is turned into bytes only when the linter is made.
    qint64 largeMedia = 50;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // --help wins at once, even after other options, and exits 0.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == QLatin1String("--format")) {
            if (++i >= args.size())
                return usageError("--format needs a value");
            format = args.at(i);
        } else if (arg.startsWith(QLatin1String("--format="))) {
            // Takes the value after the nine characters of "--format=".
            format = arg.mid(9);
        } else if (arg == QLatin1String("--store")) {
            store = true;
        } else if (arg == QLatin1String("--list")) {
            list = true;
        } else if (arg == QLatin1String("--lint")) {
            lint = true;
        } else if (arg == QLatin1String("--init")) {
            init = true;
        } else if (arg == QLatin1String("--types")) {
            if (++i >= args.size())
                return usageError("--types needs a file");
            typesFile = args.at(i);
        } else if (arg == QLatin1String("--pack")) {
            lintFirst = true;
        } else if (arg.startsWith(QLatin1String("--large-media="))) {
            bool ok = false;
            largeMedia = arg.mid(14).toLongLong(&ok);
            if (!ok || largeMedia < 0)
                return usageError("--large-media needs a size in MB");
        } else if (arg.startsWith(QLatin1String("--"))) {
            // Any other argument starting with "--" is refused; everything else is positional.
            return usageError("unknown option");
        } else {
            positional.append(arg);
        }
    }

    // The modes are tried in a fixed order whatever flags are given: --init, then --list, then
    // --lint, then packing. So --init together with --list only initializes.
    if (init) {
        if (positional.size() != 1)
            return usageError("--init takes one directory");
        // Without --types, the types file is looked up beside the program or in its installed kit.
        // An empty result makes write fail with its own message.
        if (typesFile.isEmpty())
            typesFile = StarterCourse::findTypes(QCoreApplication::applicationDirPath());
        QString error;
        if (!StarterCourse::write(positional.first(), typesFile, &error)) {
            std::fprintf(stderr, "daveri-pack: %s\n", qUtf8Printable(error));
            return 1;
        }
        // On success the written paths are printed in the order they were written.
        for (const QString& name : StarterCourse::fileNames())
            std::printf("%s\n", qUtf8Printable(QDir(positional.first()).filePath(name)));
        return 0;
    }

    ContentPacker packer;
    if (list) {
        if (positional.size() != 1)
            return usageError("--list takes one archive");
        QStringList lines;
        if (!packer.list(positional.first(), &lines)) {
            std::fprintf(stderr, "daveri-pack: %s\n", qUtf8Printable(packer.errorString()));
            return 1;
        }
        for (const QString& line : lines)
            std::printf("%s\n", qUtf8Printable(line));
        return 0;
    }

    // Built before both lint and pack; the default of 50 MB becomes 52428800 bytes.
    const CourseLinter linter(largeMedia * 1024 * 1024);
    if (lint) {
        if (positional.size() != 1)
            return usageError("--lint takes one directory or zip");
        return lintCourse(linter, positional.first()) ? 0 : 1;
    }

    if (positional.size() != 2)
        return usageError("expected <directory|zip> <archive>");
    // With --pack, a course with errors stops here before the archive is touched. The lint
    // findings are printed either way.
    if (lintFirst && !lintCourse(linter, positional.at(0))) {
        std::fprintf(stderr, "daveri-pack: not packed: the course has errors\n");
        return 1;
    }
    // The format is checked only here, after the --pack lint, so an unknown format is reported
    // after the lint output.
    ContentPacker::Format kind;
    if (format == QLatin1String("zip"))
        kind = ContentPacker::ZipEncrypted;
    else if (format == QLatin1String("zip-plain"))
        kind = ContentPacker::ZipPlain;
    else if (format == QLatin1String("zidozi"))
        kind = ContentPacker::ZidOzi;
    else
        return usageError("unknown format");

    // --store selects stored entries and deflate is used otherwise; the packer's own message
    // explains a failure.
    if (!packer.pack(positional.at(0), positional.at(1), kind,
                     store ? ContentPacker::Stored : ContentPacker::Deflated)) {
        std::fprintf(stderr, "daveri-pack: %s\n", qUtf8Printable(packer.errorString()));
        return 1;
    }
    return 0;
}
