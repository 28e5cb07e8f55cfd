// SPDX-License-Identifier: Apache-2.0
#include "ScormPlayer.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "ScormManifest.h"
#include "ScormProgressReport.h"
#include "ScormRecords.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>

// Category "scorm" tags every message the player logs, so Qt's logging rules can filter them by
// that name.
Q_LOGGING_CATEGORY(lcScorm, "scorm")

namespace {

// A manifest at the archive's root is all that marks content as a SCORM package, and every error
// about it starts with this path.
const QString kManifest = QStringLiteral("imsmanifest.xml");

void reply(QWebEngineUrlRequestJob* job, const QByteArray& mime, const QByteArray& body)
{
    // The buffer has no parent and is deleted later, once the job is destroyed, so the engine can
    // go on reading the body after this function returns.
    auto* buffer = new QBuffer();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(mime, buffer);
}

void replyJson(QWebEngineUrlRequestJob* job, const QJsonObject& object)
{
    // Every JSON answer is compact and carries the type name alone, with no charset parameter.
    reply(job, QByteArrayLiteral("application/json"), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Nothing is read here: the manifest is parsed on the first call to package(), and the progress
// store is created on the first request that needs it.
ScormPlayer::ScormPlayer(ArchiveAccessManager* archive, const QString& dataFolder, QObject* parent)
    : ReservedPathResponder(parent), m_archive(archive), m_dataFolder(dataFolder)
{
}

// A null archive, or one that throws while being checked, counts as holding no package; the
// exception goes no further.
bool ScormPlayer::holdsPackage(ArchiveAccessManager* archive)
{
    try {
        return archive && archive->fileExists(kManifest);
    } catch (const ArchiveException&) {
        return false;
    }
}

QJsonObject ScormPlayer::package()
{
    // The package is parsed at most once, and a failed parse is cached too: every later call
    // returns the same object, an {"error": ...} one included.
    if (m_parsed)
        return m_package;
    m_parsed = true;
    // The learner is read once, at this first parse, and keeps serving every later request.
    m_learner = ScormLearner::current();
    QByteArray xml;
    try {
        xml = m_archive->readFile(kManifest);
    } catch (const ArchiveException& e) {
        // Every failure is an object whose only key is "error", which is what the request handlers
        // test for with contains().
        m_package = {{QStringLiteral("error"), kManifest + QStringLiteral(": cannot be read: ") + e.message()}};
        qCWarning(lcScorm, "%s", qUtf8Printable(m_package.value(QStringLiteral("error")).toString()));
        return m_package;
    }
    // The lambda captures a copy of the pointer and not this. A file check that throws counts as a
    // missing file and does not abort the parse.
    ArchiveAccessManager* archive = m_archive;
    const ScormManifest::Result result = ScormManifest::parse(xml, [archive](const QString& path) {
        try {
            return archive->fileExists(path);
        } catch (const ArchiveException&) {
            return false;
        }
    });
    // Only problems that still allow playing are logged here, each with its line. Fatal ones are
    // summarised just below by describeFirstFatal().
    for (const ScormManifest::Problem& problem : result.problems) {
        if (!problem.fatal)
            qCInfo(lcScorm, "%s:%lld: %s", qUtf8Printable(kManifest), problem.line, qUtf8Printable(problem.message));
    }
    if (!result.playable) {
        const QString error = ScormManifest::describeFirstFatal(result);
        qCWarning(lcScorm, "The SCORM package cannot be played: %s", qUtf8Printable(error));
        m_package = {{QStringLiteral("error"), error}};
        return m_package;
    }
    m_package = result.package;
    // The course key is taken from the package before the learner is added, so it comes from the
    // manifest's data alone.
    m_course = ScormProgressReport::courseKey(m_package);
    m_package.insert(QStringLiteral("learner"), QJsonObject{{QStringLiteral("id"), m_learner.id},
                                                            {QStringLiteral("name"), m_learner.name}});
    qCInfo(lcScorm, "Playing the SCORM %s package '%s' for the learner '%s'",
           qUtf8Printable(m_package.value(QStringLiteral("version")).toString()), qUtf8Printable(m_course),
           qUtf8Printable(m_learner.id));
    return m_package;
}

bool ScormPlayer::isLaunchable(const QString& item)
{
    // An empty identifier, which is also what a request without "item" gives, is never launchable.
    // Otherwise the identifier must equal one item's "identifier" exactly.
    if (item.isEmpty())
        return false;
    for (const QJsonValue& value : ScormProgressReport::launchableItems(package())) {
        if (value.toObject().value(QStringLiteral("identifier")).toString() == item)
            return true;
    }
    return false;
}

void ScormPlayer::answerFromStore(QWebEngineUrlRequestJob* job, const ScormProgressThread::Work& work)
{
    // The store is created on first use and kept below the data folder for the player's lifetime.
    if (!m_store)
        m_store.reset(new ScormProgressThread(ScormProgress::pathIn(m_dataFolder)));
    // The job may be destroyed while the work runs on the store's thread; the QPointer turns into
    // null then, and the answer is dropped.
    QPointer<QWebEngineUrlRequestJob> pending(job);
    m_store->run(work, this, [pending](const QJsonObject& answer) {
        // A request the engine gave up on (its page went) has no one to answer.
        if (pending)
            replyJson(pending, answer);
    });
}

void ScormPlayer::state(QWebEngineUrlRequestJob* job)
{
    const QJsonObject pkg = package();
    // A package that failed to parse is answered as is, and the store is never touched.
    if (pkg.contains(QStringLiteral("error"))) {
        replyJson(job, pkg);
        return;
    }
    // The identifiers, course and learner are copied here because the work runs on the store's
    // thread and must not read the player's members.
    QStringList ids;
    for (const QJsonValue& value : ScormProgressReport::launchableItems(pkg))
        ids.append(value.toObject().value(QStringLiteral("identifier")).toString());
    const QString course = m_course;
    const QString learner = m_learner.id;
    answerFromStore(job, [ids, course, learner](ScormProgress* progress, const QString& error) {
        // A null progress means the store could not be used; its error becomes the answer.
        if (!progress)
            return QJsonObject{{QStringLiteral("error"), error}};
        const QJsonObject courseRecord = progress->course(course, learner);
        QJsonObject items;
        for (const QString& id : ids) {
            const QJsonObject record = progress->item(course, learner, id);
            // An item with no stored record still gets an entry: attempt 0, completion "not
            // attempted", success "unknown", suspended false.
            items.insert(id, QJsonObject{
                                 {QStringLiteral("attempt"), record.value(QStringLiteral("attempt")).toInt()},
                                 {QStringLiteral("status"), ScormRecords::displayStatus(record)},
                                 {QStringLiteral("completion"), record.value(QStringLiteral("completion")).toString(
                                                                    QStringLiteral("not attempted"))},
                                 {QStringLiteral("success"),
                                  record.value(QStringLiteral("success")).toString(QStringLiteral("unknown"))},
                                 {QStringLiteral("suspended"), record.value(QStringLiteral("suspended")).toBool()},
                             });
        }
        QString current = courseRecord.value(QStringLiteral("current")).toString();
        // A stored current item that the package no longer offers as launchable is sent as an
        // empty string, so the page never resumes an unknown item.
        if (!ids.contains(current))
            current.clear();
        return QJsonObject{{QStringLiteral("current"), current},
                           {QStringLiteral("sequencingState"),
                            courseRecord.value(QStringLiteral("sequencingState")).toString()},
                           {QStringLiteral("items"), items}};
    });
}

void ScormPlayer::launch(QWebEngineUrlRequestJob* job, const QString& item)
{
    const QJsonObject pkg = package();
    if (pkg.contains(QStringLiteral("error"))) {
        replyJson(job, pkg);
        return;
    }
    // Launch is refused unless the item is launchable; an unknown identifier gets an error naming
    // it.
    if (!isLaunchable(item)) {
        replyJson(job, {{QStringLiteral("error"), QStringLiteral("the package has no item '%1' to launch").arg(item)}});
        return;
    }
    const QString version = pkg.value(QStringLiteral("version")).toString();
    const QString course = m_course;
    const QString learner = m_learner.id;
    // The page waits for the answer, not for the record of the launch: that
    // is written right after, on the store's thread, so before any commit
    // of the session it starts (those are queued behind it).
    auto record = std::make_shared<QJsonObject>();
    answerFromStore(job, [version, course, learner, item, record](ScormProgress* progress, const QString& error) {
        if (!progress)
            return QJsonObject{{QStringLiteral("error"), error}};
        // ScormRecords::launch decides both the answer for the page and the record to store, from
        // the version, the stored record and the current UTC time.
        const ScormRecords::Launch decision =
            ScormRecords::launch(version, progress->item(course, learner, item), QDateTime::currentDateTimeUtc());
        *record = decision.record;
        return decision.answer;
    });
    // The empty record is skipped: it is what remains when the store was unusable or the decision
    // had nothing to store. A failed write is only logged, since the page already has its answer.
    m_store->post([course, learner, item, record](ScormProgress* progress, const QString&) {
        if (progress && !record->isEmpty() && !progress->write(course, learner, item, *record)) {
            qCWarning(lcScorm, "Cannot store the launch of '%s': %s", qUtf8Printable(item),
                      qUtf8Printable(progress->lastError()));
        }
        return QJsonObject();
    });
}

void ScormPlayer::commit(QWebEngineUrlRequestJob* job, const QString& item, bool terminate, const QString& data)
{
    // Every commit answer carries "result", false with "error" on failure, so the page can test
    // one field.
    const auto failure = [](const QString& error) {
        return QJsonObject{{QStringLiteral("result"), false}, {QStringLiteral("error"), error}};
    };
    const QJsonObject pkg = package();
    if (pkg.contains(QStringLiteral("error"))) {
        replyJson(job, failure(pkg.value(QStringLiteral("error")).toString()));
        return;
    }
    if (!isLaunchable(item)) {
        replyJson(job, failure(QStringLiteral("the package has no item '%1'").arg(item)));
        return;
    }
    const QString version = pkg.value(QStringLiteral("version")).toString();
    const QString course = m_course;
    const QString learner = m_learner.id;
    answerFromStore(job, [failure, version, course, learner, item, terminate, data](ScormProgress* progress,
                                                                                    const QString& error) {
        // The data is parsed on the store's thread before the store is checked, so malformed data
        // is reported even when the store is unusable.
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
        if (!document.isObject())
            return failure(QStringLiteral("the commit's data is not a JSON object: ") + parseError.errorString());
        if (!progress)
            return failure(error);
        const QJsonObject values = document.object();
        const QJsonObject record = ScormRecords::commit(version, progress->item(course, learner, item), values,
                                                        QDateTime::currentDateTimeUtc());
        QJsonObject courseRecord = progress->course(course, learner);
        // The course fields are replaced only when the page sent them with the right type (a
        // string, or an object for "rollup"); otherwise the stored values stay.
        if (values.value(QStringLiteral("current")).isString())
            courseRecord.insert(QStringLiteral("current"), values.value(QStringLiteral("current")).toString());
        if (values.value(QStringLiteral("sequencingState")).isString()) {
            courseRecord.insert(QStringLiteral("sequencingState"),
                                values.value(QStringLiteral("sequencingState")).toString());
        }
        if (values.value(QStringLiteral("rollup")).isObject())
            courseRecord.insert(QStringLiteral("rollup"), values.value(QStringLiteral("rollup")));
        courseRecord.insert(QStringLiteral("lastItem"), item);
        // The item's record and the course record go to the store in one write, and a failed write
        // sends the store's own error back to the page.
        if (!progress->write(course, learner, item, record, courseRecord)) {
            qCWarning(lcScorm, "Cannot store the data of '%s': %s", qUtf8Printable(item),
                      qUtf8Printable(progress->lastError()));
            return failure(progress->lastError());
        }
        // terminate changes nothing in what is stored; it only marks the log line.
        qCDebug(lcScorm, "Stored the data of '%s'%s", qUtf8Printable(item), terminate ? " (session ended)" : "");
        return QJsonObject{{QStringLiteral("result"), true}};
    });
}

void ScormPlayer::respond(QWebEngineUrlRequestJob* job, const QString& name)
{
    const QUrlQuery query(job->requestUrl());
    // Values are fully decoded, and a missing key gives an empty string, which the item checks
    // then reject.
    const auto value = [&query](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    // Only these four names are requests; anything else is treated as one of the player's own
    // files. commit's terminate is true only for exactly "1".
    if (name == QLatin1String("package.json"))
        replyJson(job, package());
    else if (name == QLatin1String("state.json"))
        state(job);
    else if (name == QLatin1String("launch"))
        launch(job, value("item"));
    else if (name == QLatin1String("commit"))
        commit(job, value("item"), value("terminate") == QLatin1String("1"), value("data"));
    else
        replyWithResource(job, name);
}

void ScormPlayer::replyWithResource(QWebEngineUrlRequestJob* job, const QString& name)
{
    // Only the player's own files: plain names below its resource folder.
    if (name.isEmpty() || name.contains(QLatin1String("..")) || name.startsWith(QLatin1Char('/'))) {
        // A rejected name fails as not found, the same as a file that does not exist, so the page
        // cannot tell the two apart.
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The files come from the Qt resource system under this prefix, never from the disk or from
    // the course archive.
    QFile file(QStringLiteral(":/daveri/scorm/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // A bare type name: the engine takes a type with parameters for plain
    // text. The player's files declare their own encoding.
    static const QMimeDatabase mimeDatabase;
    // The type is found from the extension alone, without reading the content. An unknown
    // extension gets the database's default type.
    const QByteArray mime = mimeDatabase.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toLatin1();
    reply(job, mime, file.readAll());
}
