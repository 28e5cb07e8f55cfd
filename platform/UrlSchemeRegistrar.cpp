// SPDX-License-Identifier: Apache-2.0
#include "UrlSchemeRegistrar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// Quotes an Exec argument as the desktop entry format asks for.
QString quoteExecArgument(const QString& argument)
{
    // The backslash is doubled first, so the backslashes added for '"', '`' and '$' are not
    // doubled again. '%' becomes "%%" because the Exec key starts field codes such as the %u that
    // registerSchemes appends with '%'. For example, /opt/x$y%z gives "/opt/x\$y%%z" with the
    // quotes.
    QString escaped = argument;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('`'), QLatin1String("\\`"));
    escaped.replace(QLatin1Char('$'), QLatin1String("\\$"));
    escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// QSaveFile writes to a temporary file and replaces `path` only on commit(), so a reader never
// sees half a file. A failed write() makes commit() return false, which is why only commit's
// result is returned.
bool writeWhole(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

// Sets key=value in the [Default Applications] group of a mimeapps.list,
// keeping every other line as it was.
void setDefaultApplication(const QString& listPath, const QString& key, const QString& value)
{
    // A missing or unreadable list leaves `lines` empty, and the group is then made from scratch.
    QStringList lines;
    QFile in(listPath);
    if (in.open(QIODevice::ReadOnly | QIODevice::Text))
        lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    in.close();
    // Trailing empty lines are dropped, including the one split() leaves after the final newline.
    // An appended group then follows the last text directly, and the join below ends the file with
    // exactly one newline.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    const QString header = QStringLiteral("[Default Applications]");
    const QString entry = key + QLatin1Char('=') + value;
    // Only a line equal to the header, with no surrounding spaces, is taken as the group.
    int groupStart = lines.indexOf(header);
    if (groupStart < 0) {
        lines << header << entry;
    } else {
        // The scan runs from the line after the header to the next line starting with '[' or to
        // the end. A line whose trimmed text before the first '=' equals the key is replaced in
        // place. Otherwise the entry is inserted at `i`, the group's end, so it stays inside the
        // group: with "[Default Applications]", "a=b", "[Added Associations]" and a new key, it
        // goes in at index 2.
        int i = groupStart + 1;
        bool replaced = false;
        for (; i < lines.size() && !lines.at(i).startsWith(QLatin1Char('[')); ++i) {
            if (lines.at(i).section(QLatin1Char('='), 0, 0).trimmed() == key) {
                lines[i] = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            lines.insert(i, entry);
    }
    writeWhole(listPath, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

// Marks the entries this class writes, so that they are never mistaken for
// a package's own entry and only they are ever removed.
const char kPerUserMarker[] = "X-Daveri-PerUser=true";

// The key=value lines of a desktop entry's [Desktop Entry] group.
QStringList desktopEntryLines(const QString& path)
{
    // Lines are trimmed, and every line between "[Desktop Entry]" and the next header is kept,
    // blank and comment lines included. A missing file gives an empty list, which holds neither
    // the marker nor a MimeType.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    bool inGroup = false;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup)
            lines << line;
    }
    return lines;
}

// The marker counts only as a whole trimmed line of the [Desktop Entry] group, spelled exactly as
// kPerUserMarker.
bool writtenByRegistrar(const QStringList& lines)
{
    return lines.contains(QLatin1String(kPerUserMarker));
}

// Removes key from the [Default Applications] group of a mimeapps.list when
// it names `value`; everything else stays as it was.
void removeDefaultApplication(const QString& listPath, const QString& key, const QString& value)
{
    // A list that cannot be opened has nothing to remove.
    QFile in(listPath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    in.close();
    bool inDefaults = false;
    bool changed = false;
    // removeAt(i--) keeps the loop on the line that moved into slot i. A line is removed only when
    // both its trimmed key and its trimmed value match, so a default naming another application
    // stays. The list is rewritten only when a line went, and the split/join keeps the rest byte
    // for byte.
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inDefaults = line == QLatin1String("[Default Applications]");
        } else if (inDefaults && line.section(QLatin1Char('='), 0, 0).trimmed() == key
                   && line.section(QLatin1Char('='), 1).trimmed() == value) {
            lines.removeAt(i--);
            changed = true;
        }
    }
    if (changed)
        writeWhole(listPath, lines.join(QLatin1Char('\n')).toUtf8());
}

} // namespace

bool UrlSchemeRegistrar::isHandledByInstalledEntry(const QString& scheme, const QString& entryName)
{
    // An empty name, or one holding '/', is refused, so the name can only pick a file directly
    // inside an applications folder.
    if (entryName.isEmpty() || entryName.contains(QLatin1Char('/')))
        return false;
    const QString wanted = QStringLiteral("x-scheme-handler/") + scheme;
    // The user's writable folder comes first in this list, then the system folders, which is the
    // order the lookup below depends on.
    const QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& dir : dataDirs) {
        const QString path = dir + QStringLiteral("/applications/") + entryName;
        if (!QFileInfo::exists(path))
            continue;
        // The first entry of a name along the data folders is the one the
        // desktop uses; a hidden one counts as removed.
        const QStringList lines = desktopEntryLines(path);
        // An entry written by this class never counts as installed. Because of the return, later
        // folders are not consulted once a file of that name exists.
        if (writtenByRegistrar(lines) || lines.contains(QLatin1String("Hidden=true")))
            return false;
        for (const QString& line : lines) {
            if (line.section(QLatin1Char('='), 0, 0).trimmed() != QLatin1String("MimeType"))
                continue;
            // MimeType values are split on ';', trimmed and compared without regard to case, so
            // "X-Scheme-Handler/foo;" matches scheme "foo". The empty piece after a final ';'
            // matches nothing.
            const QStringList types = line.section(QLatin1Char('='), 1).split(QLatin1Char(';'));
            for (const QString& type : types) {
                if (type.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
        // An existing entry without the type ends the search with false.
        return false;
    }
    return false;
}

QString UrlSchemeRegistrar::applicationsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
}

QString UrlSchemeRegistrar::desktopFileName(const QString& scheme)
{
    // The scheme is used as given: "algebra" gives "daveri-algebra.desktop".
    return QStringLiteral("daveri-") + scheme + QStringLiteral(".desktop");
}

void UrlSchemeRegistrar::registerSchemes(const QStringList& schemes, const QString& programPath,
                                         const QString& installedEntry)
{
    for (const QString& scheme : schemes) {
        if (scheme.isEmpty())
            continue;
        const QString dir = applicationsDir();
        // The per-user file is removed only when it carries the marker. Its default is removed
        // only once no file of that name remains, so a same-named file that someone else wrote
        // keeps its default.
        if (isHandledByInstalledEntry(scheme, installedEntry)) {
            const QString own = dir + QLatin1Char('/') + desktopFileName(scheme);
            if (writtenByRegistrar(desktopEntryLines(own)))
                QFile::remove(own);
            if (!QFileInfo::exists(own))
                removeDefaultApplication(dir + QStringLiteral("/mimeapps.list"),
                                         QStringLiteral("x-scheme-handler/") + scheme, desktopFileName(scheme));
            continue;
        }
        // A folder that cannot be made skips only this scheme.
        if (!QDir().mkpath(dir))
            continue;
        const QString name = desktopFileName(scheme);
        QString desktop;
        QTextStream out(&desktop);
        // NoDisplay keeps the entry out of menus. The desktop replaces %u with the opened link,
        // which reaches the program as --open-uri=<link>.
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=URL:" << scheme << "\n"
            << "Exec=" << quoteExecArgument(programPath) << " --open-uri=%u\n"
            << "MimeType=x-scheme-handler/" << scheme << ";\n"
            << "NoDisplay=true\n"
            << "Terminal=false\n"
            << kPerUserMarker << "\n";
        out.flush();
        // The default is set only after the desktop file was committed, so mimeapps.list never
        // names a file that failed to be written.
        if (!writeWhole(dir + QLatin1Char('/') + name, desktop.toUtf8()))
            continue;
        setDefaultApplication(dir + QStringLiteral("/mimeapps.list"),
                              QStringLiteral("x-scheme-handler/") + scheme, name);
    }
}
