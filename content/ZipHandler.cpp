#include "ZipHandler.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "ItemCopier.h"
#include "ServingGuard.h"

#include <QBuffer>
#include <QDataStream>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent>
#include "ServingLog.h"
#include <QUuid>
#include <QWebEngineUrlRequestJob>



ZipHandler::ZipHandler(ServingGuard* guard)
    : m_guard(guard)
{
}

void ZipHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (url.scheme() != QLatin1String("dazuzo"))
        return;
    const QString fullPath = url.path(QUrl::FullyDecoded);
    const QString entryPath = fullPath.mid(1);

    bool exists = false;
    {
        QReadLocker lock(m_guard->lock());
        exists = m_guard->archive() && m_guard->archive()->fileExists(entryPath);
    }
    if (!exists) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }

    const QString mimeName = m_mimeDatabase.mimeTypeForFile(entryPath, QMimeDatabase::MatchExtension).name();
    if (mimeName.startsWith(QLatin1String("audio"), Qt::CaseInsensitive)
        || mimeName.startsWith(QLatin1String("video"), Qt::CaseInsensitive)) {
        redirectToTemporaryCopy(job, fullPath);
    } else {
        replyWithEntry(job, entryPath, mimeName);
    }
}

void ZipHandler::replyWithEntry(QWebEngineUrlRequestJob* job, const QString& entryPath, const QString& mimeName)
{
    QIODevice* device = nullptr;
    try {
        QReadLocker lock(m_guard->lock());
        if (m_guard->archive())
            device = m_guard->archive()->openFile(entryPath);
    } catch (const ArchiveException& e) {
        // A damaged entry or a wrong password fails this request only.
        qCWarning(lcServing, "Cannot open archive entry '%s', code: %i, message: %s",
                  qUtf8Printable(entryPath), int(e.code()), qUtf8Printable(e.message()));
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    if (!device) {
        auto* buffer = new QBuffer();
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }

    auto* stream = new QDataStream(device);
    job->setProperty("stream", QVariant::fromValue(static_cast<void*>(stream)));
    connect(job, &QObject::destroyed, this, &BaseHandler::cleanStream);
    connect(job, &QObject::destroyed, device, &QObject::deleteLater);
    job->reply(mimeName.toLocal8Bit(), stream->device());
}

void ZipHandler::redirectToTemporaryCopy(QWebEngineUrlRequestJob* job, const QString& path)
{
    auto pending = m_pendingCopies.find(path);
    if (pending != m_pendingCopies.end()) {
        pending->append(job);
        return;
    }
    m_pendingCopies.insert(path, {QPointer<QWebEngineUrlRequestJob>(job)});
    qCDebug(lcServing, "Copying media entry '%s' to a temporary file", qUtf8Printable(path));

    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ServingGuard* guard = m_guard;
    QThread* home = thread();
    auto* watcher = new QFutureWatcher<CopyOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
        finishCopy(path, watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([guard, path, name, home] { return makeCopy(guard, path, name, home); }));
}

// Runs on a pool thread. Holding the guard's read lock keeps the archive
// reader and the copier alive until the copy is written.
ZipHandler::CopyOutcome ZipHandler::makeCopy(ServingGuard* guard, const QString& path, const QString& name,
                                             QThread* home)
{
    CopyOutcome outcome;
    try {
        QReadLocker lock(guard->lock());
        if (guard->copier())
            outcome.code = guard->copier()->makeTemporaryCopy(path, name, outcome.result, outcome.file);
    } catch (const ArchiveException& e) {
        qCWarning(lcServing, "Cannot copy media entry '%s', code: %i, message: %s",
                  qUtf8Printable(path), int(e.code()), qUtf8Printable(e.message()));
        outcome.code = e.code();
    }
    // The file is kept, and at last deleted, on the interface thread.
    if (outcome.file)
        outcome.file->moveToThread(home);
    return outcome;
}

void ZipHandler::finishCopy(const QString& path, const CopyOutcome& outcome)
{
    const QVector<QPointer<QWebEngineUrlRequestJob>> jobs = m_pendingCopies.take(path);
    int code = outcome.code;
    if (code == 0) {
        QReadLocker lock(m_guard->lock());
        if (m_guard->copier())
            m_guard->copier()->keepTemporaryCopy(path, outcome.file);
        else
            code = -1; // serving has stopped: the copy goes with this outcome
    }
    if (code != 0)
        qCWarning(lcServing, "Media entry '%s' could not be copied (code %i)", qUtf8Printable(path), code);
    const QUrl copyUrl = QUrl::fromLocalFile(outcome.result.value(QStringLiteral("filepath")).toString());
    for (const QPointer<QWebEngineUrlRequestJob>& job : jobs) {
        if (!job)
            continue; // the page gave up on this request meanwhile
        if (code == 0)
            job->redirect(copyUrl);
        else
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
}
