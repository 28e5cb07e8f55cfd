#include "ZipHandler.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "ContentUrlRules.h"
#include "ItemCopier.h"
#include "ServingGuard.h"

#include <QBuffer>
#include "ServingLog.h"

#include <QDataStream>
#include <QUuid>
#include <QWebEngineUrlRequestJob>
#include <quazip.h>
#include <quazipfile.h>

ZipHandler::ZipHandler(ServingGuard* guard)
    : m_guard(guard)
{
}

void ZipHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (url.scheme() != QLatin1String(ContentUrlRules::schemeName()))
        return;
    const QString fullPath = url.path(QUrl::FullyDecoded);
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
        // nothing (and, for our devices, has passed the checksum).
        char extra;
        if (!damaged && device->read(&extra, 1) != 0)
            damaged = true;
        // The zip library checks the checksum when the entry is closed.
        if (auto* zipFile = qobject_cast<QuaZipFile*>(device); zipFile && !damaged) {
            zipFile->close();
            damaged = zipFile->getZipError() != UNZ_OK;
        }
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

    auto* stream = new QDataStream(device);
    job->setProperty("stream", QVariant::fromValue(static_cast<void*>(stream)));
    connect(job, &QObject::destroyed, this, &BaseHandler::cleanStream);
    connect(job, &QObject::destroyed, device, &QObject::deleteLater);
    job->reply(mimeName.toLocal8Bit(), stream->device());
}

void ZipHandler::redirectToTemporaryCopy(QWebEngineUrlRequestJob* job, const QString& path)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVariantMap result;
    int code = -1;
    try {
        QReadLocker lock(m_guard->lock());
        if (m_guard->copier())
            code = m_guard->copier()->copyItem(path, path, name, QStringLiteral("temporary"),
                                               QStringLiteral("temporary"), result);
    } catch (const ArchiveException& e) {
        qCWarning(lcServing, "Cannot copy media entry '%s', code: %i, message: %s",
                  qUtf8Printable(path), int(e.code()), qUtf8Printable(e.message()));
        code = e.code();
    }
    if (code == 0) {
        job->redirect(QUrl::fromLocalFile(result.value(QStringLiteral("filepath")).toString()));
        return;
    }
    qCWarning(lcServing, "Media entry '%s' could not be copied (code %i)", qUtf8Printable(path), code);
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
