// SPDX-License-Identifier: Apache-2.0
#include "CourseSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <quazip.h>
#include <quazipfileinfo.h>

#include "Archive.h"

#include <memory>

namespace CourseSource {

QString startPageEntry()
{
    return QStringLiteral("wrapper/wrapper/index.html");
}

QString manifestEntry()
{
    return QStringLiteral("imsmanifest.xml");
}

namespace {

// "wrapper/wrapper/index.html or imsmanifest.xml": what a course folder or
// archive must hold.
QString eitherEntry()
{
    return startPageEntry() + QStringLiteral(" or ") + manifestEntry();
}

Inspection invalid(const QString& path, const QString& problem)
{
    Inspection result;
    result.path = path;
    result.problem = problem;
    return result;
}

} // namespace

Inspection inspect(const QString& path)
{
    if (path.isEmpty())
        return invalid(path, QStringLiteral("no course folder or archive given"));
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QFileInfo info(absolute);
    if (!info.exists())
        return invalid(absolute, QStringLiteral("not found"));

    if (info.isDir()) {
        const bool scorm = QFileInfo(absolute + QLatin1Char('/') + manifestEntry()).isFile();
        if (!scorm && !QFileInfo(absolute + QLatin1Char('/') + startPageEntry()).isFile())
            return invalid(absolute, QStringLiteral("the folder has no ") + eitherEntry());
        Inspection result;
        result.kind = Kind::Directory;
        result.path = absolute;
        result.scorm = scorm;
        return result;
    }

    QFile file(absolute);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return invalid(absolute, QStringLiteral("cannot be read"));
    const QByteArray head = file.read(8);
    file.close();

    Inspection result;
    result.path = absolute;
    if (head == QByteArray("ZIDOZI\x1a\n", 8)) {
        // The zidozi reader checks the rest (and the start page) when it
        // loads the archive; a damaged one ends the start with its error.
        result.kind = Kind::Zidozi;
        const std::unique_ptr<zidozi::Archive> archive(zidozi::Archive::makeAndLoad(absolute));
        result.scorm = archive->isLoaded() && archive->find(manifestEntry()).isValid();
        return result;
    }
    if (!head.startsWith("PK\x03\x04") && !head.startsWith("PK\x05\x06"))
        return invalid(absolute, QStringLiteral("neither a course folder nor a zip or zidozi archive"));

    QuaZip zip(absolute);
    if (!zip.open(QuaZip::mdUnzip))
        return invalid(absolute, QStringLiteral("damaged zip archive"));
    result.scorm = zip.setCurrentFile(manifestEntry(), QuaZip::csSensitive);
    if (!result.scorm && !zip.setCurrentFile(startPageEntry(), QuaZip::csSensitive))
        return invalid(absolute, QStringLiteral("the archive has no ") + eitherEntry());
    QuaZipFileInfo64 entry;
    if (!zip.getCurrentFileInfo(&entry))
        return invalid(absolute, QStringLiteral("damaged zip archive"));
    // Bit 0 of the general purpose flags: the entry is encrypted. The packer
    // encrypts every entry or none.
    result.kind = Kind::Zip;
    result.encrypted = (entry.flags & 1) != 0;
    return result;
}

QString argumentValue(const QStringList& arguments, bool* given)
{
    const QString prefix = QStringLiteral("--course=");
    QString value;
    bool found = false;
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix)) {
            value = argument.mid(prefix.size());
            found = true;
        } else if (argument == QLatin1String("--course")) {
            value = QLatin1String("");
            found = true;
        }
    }
    if (given)
        *given = found;
    return found ? value : QString();
}

} // namespace CourseSource
