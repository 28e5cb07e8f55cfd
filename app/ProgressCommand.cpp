// SPDX-License-Identifier: Apache-2.0
#include "ProgressCommand.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "PathsManager.h"
#include "ScormPlayer.h"
#include "ScormProgress.h"
#include "ScormProgressReport.h"
#include "SettingsManager.h"
#include "Startup.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <memory>

namespace ProgressCommand {

namespace {

// Writes the message in the local encoding and gives exit code 1, the code for an unreadable or
// unplayable course.
int fail(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return 1;
}

} // namespace

QString requestedFormat(int argc, char** argv)
{
    QString format;
    // The last progress option wins, so "--progress=csv --progress" asks for json. A prefix such
    // as "--progressx" matches neither form.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--progress") == 0)
            format = QStringLiteral("json");
        else if (std::strncmp(argv[i], "--progress=", 11) == 0)
            format = QString::fromLocal8Bit(argv[i] + 11).toLower();
    }
    return format;
}

int run(int argc, char** argv, const QString& format)
{
    // The application object must exist before QCoreApplication::arguments() and the singletons
    // below are used, so it is created even when the format will be refused.
    QCoreApplication app(argc, argv);
    if (format != QLatin1String("json") && format != QLatin1String("csv")) {
        std::fprintf(stderr, "--progress=%s: give --progress (JSON) or --progress=csv\n",
                     format.toLocal8Bit().constData());
        return 2;
    }
    // A non-zero result from applyCourseArgument becomes the exit code unchanged.
    if (const int failed = applyCourseArgument(QCoreApplication::arguments()))
        return failed;

    SettingsManager* settings = SettingsManager::instance();
    const QString archivePath = settings->contentArchivePath();
    // The archive manager is owned here while the player only receives a raw pointer. Declared
    // first, the archive is destroyed after the player.
    std::unique_ptr<ArchiveAccessManager> archive;
    try {
        archive.reset(createArchiveManager(archivePath));
    } catch (const ArchiveException& e) {
        return fail(QStringLiteral("Cannot read the course '%1': %2").arg(archivePath, e.message()));
    }
    if (!ScormPlayer::holdsPackage(archive.get()))
        return fail(QStringLiteral("The course '%1' is not a SCORM package: it has no imsmanifest.xml").arg(archivePath));

    const QString dataFolder = PathsManager::instance()->get(QStringLiteral("localStorageRootPath"));
    ScormPlayer player(archive.get(), dataFolder);
    const QJsonObject package = player.package();
    // The package reports failure through an "error" key rather than an exception.
    if (package.contains(QStringLiteral("error")))
        return fail(QStringLiteral("The SCORM package cannot be played: ") +
                    package.value(QStringLiteral("error")).toString());

    ScormProgress store;
    if (!store.open(ScormProgress::pathIn(dataFolder)))
        return fail(QStringLiteral("Cannot open the progress store: ") + store.lastError());
    const QJsonObject report = ScormProgressReport::build(package, store, ScormLearner::current());
    const QByteArray out = format == QLatin1String("csv") ? ScormProgressReport::toCsv(report)
                                                          : QJsonDocument(report).toJson(QJsonDocument::Indented);
    // Writes the raw bytes and flushes before returning, so the whole report reaches a pipe before
    // the process exits.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace ProgressCommand
