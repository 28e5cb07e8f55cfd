// SPDX-License-Identifier: Apache-2.0
#include "ZipHandler.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "ContentUrlRules.h"
#include "ItemCopier.h"
#include "ReservedPathResponder.h"
#include "ServingGuard.h"
#include "ZipEntryDevice.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent>
#include "ServingLog.h"

#include <QDataStream>
#include <QUuid>
#include <QWebEngineUrlRequestJob>

ZipHandler::ZipHandler(ServingGuard* guard)
    : m_guard(guard)
{
}

void ZipHandler::setScormResponder(ReservedPathResponder* responder)
{
    m_scorm = responder;
}

void ZipHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (url.scheme() != QLatin1String(ContentUrlRules::schemeName()))
        return;
    const QString fullPath = url.path(QUrl::FullyDecoded);
    if (ContentUrlRules::isEntryStatusPath(fullPath)) {
        replyWithEntryStatus(job, ContentUrlRules::entryPathFromStatusPath(fullPath));
        return;
    }
    if (ContentUrlRules::isScormPath(fullPath)) {
        if (m_scorm)
            m_scorm->respond(job, ContentUrlRules::scormNameFromPath(fullPath));
        else
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString entryPath = ContentUrlRules::entryPathFromSchemePath(fullPath);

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
    if (ContentUrlRules::isMediaMimeType(mimeName)) {
        redirectToTemporaryCopy(job, fullPath);
    } else {
        replyWithEntry(job, entryPath, mimeName);
    }
}

void ZipHandler::replyWithEntryStatus(QWebEngineUrlRequestJob* job, const QString& entryPath)
{
    bool exists = false;
    {
        QReadLocker lock(m_guard->lock());
        if (!m_guard->archive()) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        exists = !entryPath.isEmpty() && m_guard->archive()->fileExists(entryPath);
    }
    auto* buffer = new QBuffer();
    buffer->setData(exists ? QByteArrayLiteral("{\"exists\":true}") : QByteArrayLiteral("{\"exists\":false}"));
    buffer->open(QIODevice::ReadOnly);
    connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(QByteArrayLiteral("application/json"), buffer);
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
    // Entries up to this size are read and checked before the reply starts
    // and served from memory, so that a damaged one is never answered as a
    // complete response. Larger ones are streamed: the read that meets the
    // damage fails the response while it is being received (the page's
    // request ends with an error, not a load).
    constexpr qint64 kCheckedEntryLimit = 32 * 1024 * 1024;
    if (device && device->size() <= kCheckedEntryLimit) {
        QByteArray data(int(device->size()), Qt::Uninitialized);
        qint64 got = 0;
        bool damaged = false;
        while (got < data.size()) {
            const qint64 n = device->read(data.data() + got, data.size() - got);
            if (n <= 0) {
                damaged = true;
                break;
            }
            got += n;
        }
        // The entry must end where its size says: one more read gives
        // nothing (and every entry device has passed its checksum then).
        char extra;
        if (!damaged && device->read(&extra, 1) != 0)
            damaged = true;
        if (damaged) {
            qCWarning(lcServing, "Cannot read archive entry '%s': %s", qUtf8Printable(entryPath),
                      qUtf8Printable(device->errorString()));
            delete device;
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        delete device;
        auto* buffer = new QBuffer();
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }
    if (!device) {
        auto* buffer = new QBuffer();
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }

    // The engine reads on its IO thread, which carries all its messages:
    // an encrypted entry's reads must not wait there for decryption.
    if (auto* entry = qobject_cast<ZipEntryDevice*>(device))
        entry->setReadsWait(false);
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
