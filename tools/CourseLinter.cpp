#include "CourseLinter.h"

#include "ContentPacker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

const QString kStartPage = QStringLiteral("wrapper/wrapper/index.html");
// Paths below it are answered by the shell itself, never from the course.
const QString kReservedFolder = QStringLiteral(".daveri/");

struct Reference {
    int line;
    QString text;
};

QVector<Reference> htmlReferences(const QString& text)
{
    static const QRegularExpression attribute(
        QStringLiteral("\\b(?:src|href)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cssUrl(
        QStringLiteral("url\\(\\s*(?:\"([^\"]*)\"|'([^']*)'|([^)\\s\"']*))\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    QVector<Reference> refs;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        for (const QRegularExpression* re : {&attribute, &cssUrl}) {
            auto it = re->globalMatch(lines.at(i));
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                refs.append({i + 1, m.captured(1) + m.captured(2) + m.captured(3)});
            }
        }
    }
    return refs;
}

QVector<Reference> cssReferences(const QString& text)
{
    static const QRegularExpression cssUrl(
        QStringLiteral("url\\(\\s*(?:\"([^\"]*)\"|'([^']*)'|([^)\\s\"']*))\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression import(QStringLiteral("@import\\s+(?:\"([^\"]*)\"|'([^']*)')"),
                                           QRegularExpression::CaseInsensitiveOption);
    QVector<Reference> refs;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        for (const QRegularExpression* re : {&cssUrl, &import}) {
            auto it = re->globalMatch(lines.at(i));
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                refs.append({i + 1, m.captured(1) + m.captured(2) + m.captured(3)});
            }
        }
    }
    return refs;
}

// Addresses the check leaves alone: empty, fragments, anything with a
// scheme (http:, data:, dazuzo:, file:, javascript:...), protocol-relative
// addresses and template placeholders.
bool isChecked(const QString& ref)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (ref.isEmpty() || ref.startsWith(QLatin1Char('#')) || ref.startsWith(QLatin1String("//")))
        return false;
    if (scheme.match(ref).hasMatch())
        return false;
    if (ref.contains(QLatin1String("{{")) || ref.contains(QLatin1String("${")) || ref.contains(QLatin1String("<%")))
        return false;
    return true;
}

QString formatSize(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace

CourseLinter::CourseLinter(qint64 largeMediaBytes)
    : m_largeMediaBytes(largeMediaBytes)
{
}

QVector<CourseLinter::Finding> CourseLinter::lint(const QString& dir) const
{
    QVector<Finding> findings;
    if (!QFileInfo(dir).isDir()) {
        findings.append({Error, QString(), 0, QStringLiteral("not a folder")});
        return findings;
    }
    const QDir root(dir);
    const QStringList names = ContentPacker::entryNames(dir);
    const QSet<QString> files(names.begin(), names.end());
    QSet<QString> folders;
    QHash<QString, QString> byLowerCase; // lower-case path -> path (files and folders)
    for (const QString& name : names) {
        byLowerCase.insert(name.toLower(), name);
        for (int slash = name.indexOf(QLatin1Char('/')); slash >= 0; slash = name.indexOf(QLatin1Char('/'), slash + 1)) {
            folders.insert(name.left(slash));
            byLowerCase.insert(name.left(slash).toLower(), name.left(slash));
        }
    }

    if (!files.contains(kStartPage))
        findings.append({Error, kStartPage, 0, QStringLiteral("the start page is missing")});

    // File names.
    QHash<QString, QStringList> caseGroups;
    QMimeDatabase mimes;
    for (const QString& name : names) {
        QStringList bad;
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
        if (name.toUtf8().size() > 0xffff)
            findings.append({Error, name, 0, QStringLiteral("the file name is longer than a zip entry name can be")});
        if (name.startsWith(kReservedFolder))
            findings.append({Error, name, 0, QStringLiteral("paths below /.daveri/ are answered by the shell, "
                                                            "never from the course")});
        if (name.contains(QLatin1Char('%')))
            findings.append({Warning, name, 0, QStringLiteral("'%' in a file name must be written as %25 in addresses")});
        caseGroups[name.toLower()].append(name);

        const QString mime = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
        if (mime.startsWith(QLatin1String("audio"), Qt::CaseInsensitive)
            || mime.startsWith(QLatin1String("video"), Qt::CaseInsensitive)) {
            const qint64 size = QFileInfo(root.filePath(name)).size();
            if (size >= m_largeMediaBytes)
                findings.append({Warning, name, 0,
                                 QStringLiteral("%1 file of %2: the shell plays it from a temporary copy of that size")
                                     .arg(mime.section(QLatin1Char('/'), 0, 0), formatSize(size))});
        }
    }
    for (auto it = caseGroups.begin(); it != caseGroups.end(); ++it) {
        if (it.value().size() > 1)
            findings.append({Warning, it.value().first(), 0,
                             QStringLiteral("file names differ only in letter case: %1 (they collide when unpacked "
                                            "on Windows or macOS)").arg(it.value().join(QStringLiteral(", ")))});
    }

    // References of pages and style sheets.
    for (const QString& name : names) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        const bool html = suffix == QLatin1String("html") || suffix == QLatin1String("htm")
            || suffix == QLatin1String("xhtml");
        const bool css = suffix == QLatin1String("css");
        if (!html && !css)
            continue;
        QFile file(root.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            findings.append({Error, name, 0, QStringLiteral("cannot be read")});
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const QString base = QFileInfo(name).path() == QLatin1String(".") ? QString() : QFileInfo(name).path();
        for (const Reference& ref : html ? htmlReferences(text) : cssReferences(text)) {
            const QString trimmed = ref.text.trimmed();
            if (!isChecked(trimmed))
                continue;
            QString path = trimmed.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
            if (path.isEmpty())
                continue;
            path = QUrl::fromPercentEncoding(path.toUtf8());
            QString resolved = path.startsWith(QLatin1Char('/')) ? path.mid(1)
                                                                  : (base.isEmpty() ? path : base + QLatin1Char('/') + path);
            resolved = QDir::cleanPath(resolved);
            if (resolved.endsWith(QLatin1Char('/')))
                resolved.chop(1);
            if (resolved == QLatin1String("..") || resolved.startsWith(QLatin1String("../"))) {
                findings.append({Error, name, ref.line,
                                 QStringLiteral("'%1' points outside the course folder").arg(trimmed)});
                continue;
            }
            if (resolved == QLatin1String(".") || files.contains(resolved) || folders.contains(resolved))
                continue;
            const QString other = byLowerCase.value(resolved.toLower());
            if (!other.isEmpty()) {
                findings.append({Error, name, ref.line,
                                 QStringLiteral("'%1' differs in letter case from '%2' in the course folder "
                                                "(archive names are case-sensitive)").arg(trimmed, other)});
            } else {
                findings.append({Error, name, ref.line,
                                 QStringLiteral("'%1' is not in the course folder (looked for '%2')").arg(trimmed, resolved)});
            }
        }
    }
    return findings;
}

QString CourseLinter::format(const QString& dir, const Finding& finding)
{
    QString where = finding.file.isEmpty() ? dir : QDir(dir).filePath(finding.file);
    if (finding.line > 0)
        where += QStringLiteral(":%1").arg(finding.line);
    return QStringLiteral("%1: %2: %3")
        .arg(where, finding.severity == Error ? QStringLiteral("error") : QStringLiteral("warning"), finding.message);
}

int CourseLinter::errorCount(const QVector<Finding>& findings)
{
    int n = 0;
    for (const Finding& f : findings)
        n += f.severity == Error ? 1 : 0;
    return n;
}
