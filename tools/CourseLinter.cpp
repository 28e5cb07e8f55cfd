// SPDX-License-Identifier: Apache-2.0
#include "CourseLinter.h"

#include "PackageSource.h"
#include "PageReferences.h"
#include "ScormManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <memory>

namespace {

// A course without a SCORM manifest must hold this page; its absence is an error.
const QString kStartPage = QStringLiteral("wrapper/wrapper/index.html");
const QString kManifest = QStringLiteral("imsmanifest.xml");
// Paths below it are answered by the shell itself, never from the course.
const QString kReservedFolder = QStringLiteral(".daveri/");

// Addresses the check leaves alone: empty, fragments, anything with a
// scheme (http:, data:, dazuzo:, file:, javascript:...), protocol-relative
// addresses and template placeholders.
bool isChecked(const QString& ref)
{
    // A scheme is a letter, then letters, digits, '+', '.' or '-', then ':'. "data:x" matches, but
    // "img/a:b.png" does not, because '/' ends the run before the colon.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (ref.isEmpty() || ref.startsWith(QLatin1Char('#')) || ref.startsWith(QLatin1String("//")))
        return false;
    if (scheme.match(ref).hasMatch())
        return false;
    // Addresses holding template syntax are filled in at run time, so their final path cannot be
    // checked.
    if (ref.contains(QLatin1String("{{")) || ref.contains(QLatin1String("${")) || ref.contains(QLatin1String("<%")))
        return false;
    return true;
}

// Shows bytes in units of 1024×1024 with one decimal, e.g. 157286400 bytes gives "150.0 MB".
QString formatSize(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace

// Audio and video files of at least largeMediaBytes get a size warning.
CourseLinter::CourseLinter(qint64 largeMediaBytes)
    : m_largeMediaBytes(largeMediaBytes)
{
}

// Findings come in a fixed order: unsafe names, then manifest or start page, file names, case
// collisions, and page references. Only an unopenable source ends the check early.
QVector<CourseLinter::Finding> CourseLinter::lint(const QString& path) const
{
    QVector<Finding> findings;
    QString error;
    const std::unique_ptr<PackageSource> source = PackageSource::open(path, &error);
    if (!source) {
        // An unopenable source yields a single error with no file attached.
        findings.append({Error, QString(), 0, QStringLiteral("not a folder or zip archive")});
        return findings;
    }
    const QStringList names = source->names();
    const QSet<QString> files(names.begin(), names.end());
    QSet<QString> folders;
    QHash<QString, QString> byLowerCase; // lower-case path -> path (files and folders)
    for (const QString& name : names) {
        byLowerCase.insert(name.toLower(), name);
        // Each prefix before a slash is a folder: "a/b/c.png" adds "a" and "a/b". References to
        // folders then resolve even though folders have no entries. When two names share a
        // lower-case form, the later insert wins in byLowerCase.
        for (int slash = name.indexOf(QLatin1Char('/')); slash >= 0; slash = name.indexOf(QLatin1Char('/'), slash + 1)) {
            folders.insert(name.left(slash));
            byLowerCase.insert(name.left(slash).toLower(), name.left(slash));
        }
    }
    for (const QString& name : source->unsafeNames())
        findings.append({Error, QString(), 0, QStringLiteral("the archive entry '%1' cannot be a file of the course").arg(name)});

    // A SCORM package plays from its manifest, not from a start page. It
    // comes from an authoring tool and is packed as it is: what the checks
    // of its pages find is reported as a warning; errors are what stops it
    // from playing.
    const bool scorm = files.contains(kManifest);
    if (scorm) {
        QByteArray xml;
        // The read limit is one byte over the manifest limit, so a manifest above kMaxBytes
        // reaches the parser larger than the limit instead of cut to it.
        if (!source->read(kManifest, ScormManifest::kMaxBytes + 1, &xml, &error)) {
            // The trailing true marks a manifest finding, which format renders through
            // ScormManifest::describe.
            findings.append({Error, kManifest, 0, error, true});
        } else {
            // The launch files the reader finds missing are its errors; the
            // check of every listed file below does not repeat them.
            QSet<QString> missingLaunchFiles;
            // The callback answers whether a launch file is held and records each missing one, so
            // the loop below does not report it twice.
            const ScormManifest::Result result = ScormManifest::parse(xml, [&](const QString& entry) {
                const bool held = files.contains(entry);
                if (!held)
                    missingLaunchFiles.insert(entry);
                return held;
            });
            for (const ScormManifest::Problem& problem : result.problems)
                findings.append({problem.fatal ? Error : Warning, kManifest, int(problem.line), problem.message, true});
            // Every other file the manifest lists must be in the package too;
            // the player launches only the items' files, so a missing one
            // plays on (until a page asks for it) and is a warning.
            for (const ScormManifest::ListedFile& listed : ScormManifest::listedFiles(xml)) {
                // Missing launch files were already reported. Entries inside the package that
                // exist as a file or a folder pass. Entries pointing outside always warn.
                if (missingLaunchFiles.contains(listed.entry)
                    || (!listed.outside && (files.contains(listed.entry) || folders.contains(listed.entry))))
                    continue;
                const QString what = listed.isFile ? QStringLiteral("lists the file") : QStringLiteral("names");
                const QString message = listed.outside
                    ? QStringLiteral("resource '%1' %2 '%3', which points outside the package")
                          .arg(listed.resource, what, listed.href.trimmed())
                    : QStringLiteral("resource '%1' %2 '%3', which the package does not hold")
                          .arg(listed.resource, what, listed.entry);
                findings.append({Warning, kManifest, int(listed.line), message, true});
            }
        }
    } else if (!files.contains(kStartPage)) {
        findings.append({Error, kStartPage, 0, QStringLiteral("the start page is missing")});
    }
    // A broken reference stops a plain course (error) but only warns in a SCORM package.
    const Severity referenceSeverity = scorm ? Warning : Error;

    // File names.
    QHash<QString, QStringList> caseGroups;
    QMimeDatabase mimes;
    for (const QString& name : names) {
        QStringList bad;
        // Each bad character is named: ':', '\\', '?', '#', code points below 0x20, and 0x7f.
        // Duplicates are dropped, so "a#b#c" lists '#' once.
        for (const QChar c : name) {
            if (c == QLatin1Char(':') || c == QLatin1Char('\\') || c == QLatin1Char('?') || c == QLatin1Char('#'))
                bad << QStringLiteral("'%1'").arg(c);
            else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                bad << QStringLiteral("control character %1").arg(int(c.unicode()));
        }
        bad.removeDuplicates();
        if (!bad.isEmpty())
            findings.append({Error, name, 0, QStringLiteral("the file name contains %1, which the shell cannot serve")
                                                 .arg(bad.join(QStringLiteral(", ")))});
        // The limit counts UTF-8 bytes, not characters, because a zip entry name's length is a
        // 16-bit field of at most 65535.
        if (name.toUtf8().size() > 0xffff)
            findings.append({Error, name, 0, QStringLiteral("the file name is longer than a zip entry name can be")});
        if (name.startsWith(kReservedFolder))
            findings.append({Error, name, 0, QStringLiteral("paths below /.daveri/ are answered by the shell, "
                                                            "never from the course")});
        if (name.contains(QLatin1Char('%')))
            findings.append({Warning, name, 0, QStringLiteral("'%' in a file name must be written as %25 in addresses")});
        caseGroups[name.toLower()].append(name);

        // The type is guessed from the extension only, so a media file with an unusual suffix gets
        // no size check.
        const QString mime = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
        if (mime.startsWith(QLatin1String("audio"), Qt::CaseInsensitive)
            || mime.startsWith(QLatin1String("video"), Qt::CaseInsensitive)) {
            const qint64 size = source->size(name);
            // A file exactly at the threshold is warned about too.
            if (size >= m_largeMediaBytes)
                findings.append({Warning, name, 0,
                                 QStringLiteral("%1 file of %2: the shell plays it from a temporary copy of that size")
                                     .arg(mime.section(QLatin1Char('/'), 0, 0), formatSize(size))});
        }
    }
    // The warning is attached to the first name of each group and lists all of its names.
    for (auto it = caseGroups.begin(); it != caseGroups.end(); ++it) {
        if (it.value().size() > 1)
            findings.append({Warning, it.value().first(), 0,
                             QStringLiteral("file names differ only in letter case: %1 (they collide when unpacked "
                                            "on Windows or macOS)").arg(it.value().join(QStringLiteral(", ")))});
    }

    // References of pages and style sheets.
    for (const QString& name : names) {
        // Only html, htm and xhtml pages and css sheets are scanned; the suffix match ignores
        // case.
        const QString suffix = QFileInfo(name).suffix().toLower();
        const bool html = suffix == QLatin1String("html") || suffix == QLatin1String("htm")
            || suffix == QLatin1String("xhtml");
        const bool css = suffix == QLatin1String("css");
        if (!html && !css)
            continue;
        QByteArray bytes;
        // An unreadable page is an error even in a SCORM package, and its references are skipped.
        if (!source->read(name, -1, &bytes, &error)) {
            findings.append({Error, name, 0, QStringLiteral("cannot be read")});
            continue;
        }
        // Relative addresses resolve against the page's folder; a top-level page has path "." and
        // gets an empty base.
        QString base = QFileInfo(name).path() == QLatin1String(".") ? QString() : QFileInfo(name).path();
        QVector<PageReferences::Reference> refs;
        if (html) {
            const PageReferences::Page page = PageReferences::html(bytes);
            // An oversized page gets one warning and none of its references are checked.
            if (page.tooLarge) {
                findings.append({Warning, name, 0, QStringLiteral("the page has more than %1 tags; its addresses "
                                                                  "are not checked").arg(PageReferences::kMaxTags)});
                continue;
            }
            refs = page.references;
            // A <base href> moves where the page's relative addresses point:
            // one with a scheme away from the course (nothing left to check),
            // a relative one to another folder of it.
            const QString pageBase = page.base.trimmed();
            // A base that is only a fragment does not move relative addresses, so base stays the
            // page's folder.
            if (!pageBase.isEmpty() && !pageBase.startsWith(QLatin1Char('#'))) {
                // A base with a scheme or a placeholder points away from the course, so all
                // references of this page are skipped.
                if (!isChecked(pageBase))
                    continue;
                // Fragment and query are cut, the rest is decoded, and only the part up to the
                // last slash is kept. For example, "media/x.html?y" gives "media/". An absolute
                // folder replaces the page's folder; a relative one is appended to it.
                QString folder = pageBase.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
                folder = QUrl::fromPercentEncoding(folder.toUtf8());
                folder = folder.left(folder.lastIndexOf(QLatin1Char('/')) + 1);
                if (folder.startsWith(QLatin1Char('/')))
                    base = folder.mid(1);
                else if (!folder.isEmpty())
                    base = base.isEmpty() ? folder : base + QLatin1Char('/') + folder;
                // For example, page "a/p.html" with base "../b/" gives "a/../b/", which cleans to
                // "b". A base leading back to the root cleans to "." and becomes empty.
                base = QDir::cleanPath(base);
                if (base == QLatin1String("."))
                    base.clear();
            }
        } else {
            refs = PageReferences::css(QString::fromUtf8(bytes.constData(), bytes.size()));
        }
        for (const PageReferences::Reference& ref : qAsConst(refs)) {
            const QString trimmed = ref.text.trimmed();
            if (!isChecked(trimmed))
                continue;
            // Fragment and query are cut; a reference that is only "?x=1" leaves an empty path,
            // meaning the page itself, and is skipped.
            QString path = trimmed.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
            if (path.isEmpty())
                continue;
            // Percent-decoding matches the names as stored, e.g. "my%20file.png" looks for "my
            // file.png".
            path = QUrl::fromPercentEncoding(path.toUtf8());
            // A leading slash resolves from the course root; anything else resolves from base. For
            // example, base "a" with "../img/x.png" cleans to "img/x.png".
            QString resolved = path.startsWith(QLatin1Char('/')) ? path.mid(1)
                                                                  : (base.isEmpty() ? path : base + QLatin1Char('/') + path);
            resolved = QDir::cleanPath(resolved);
            if (resolved.endsWith(QLatin1Char('/')))
                resolved.chop(1);
            // After cleaning, any path still starting with ".." escapes the course folder.
            if (resolved == QLatin1String("..") || resolved.startsWith(QLatin1String("../"))) {
                findings.append({referenceSeverity, name, ref.line,
                                 QStringLiteral("'%1' points outside the course folder").arg(trimmed)});
                continue;
            }
            // "." is the course folder itself; existing files and folders (such as "img/") pass.
            if (resolved == QLatin1String(".") || files.contains(resolved) || folders.contains(resolved))
                continue;
            // A case-insensitive match turns "not found" into a hint naming the existing spelling.
            const QString other = byLowerCase.value(resolved.toLower());
            if (!other.isEmpty()) {
                findings.append({referenceSeverity, name, ref.line,
                                 QStringLiteral("'%1' differs in letter case from '%2' in the course folder "
                                                "(archive names are case-sensitive)").arg(trimmed, other)});
            } else {
                findings.append({referenceSeverity, name, ref.line,
                                 QStringLiteral("'%1' is not in the course folder (looked for '%2')").arg(trimmed, resolved)});
            }
        }
    }
    return findings;
}

QString CourseLinter::format(const QString& dir, const Finding& finding)
{
    // The manifest's problems read as on the player's error page.
    if (finding.manifest) {
        ScormManifest::Problem problem;
        problem.line = finding.line;
        problem.message = finding.message;
        problem.fatal = finding.severity == Error;
        return ScormManifest::describe(problem);
    }
    QString where = finding.file.isEmpty() ? dir : QDir(dir).filePath(finding.file);
    if (finding.line > 0)
        where += QStringLiteral(":%1").arg(finding.line);
    return QStringLiteral("%1: %2: %3")
        .arg(where, finding.severity == Error ? QStringLiteral("error") : QStringLiteral("warning"), finding.message);
}

// Only Error findings count; warnings never do, so a package with warnings alone counts 0.
int CourseLinter::errorCount(const QVector<Finding>& findings)
{
    int n = 0;
    for (const Finding& f : findings)
        n += f.severity == Error ? 1 : 0;
    return n;
}
