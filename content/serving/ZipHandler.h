// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "BaseHandler.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSharedPointer>
#include <QVariantMap>
#include <QVector>

class QWebEngineUrlRequestJob;
class ReservedPathResponder;
class ServingGuard;

// Answers "dazuzo" requests from the content archive. Audio and video
// entries are copied to temporary files and the request is redirected there,
// so that the media player can seek in them. Runs on the interface thread;
// the media copies are written on the global thread pool, so a large
// (decrypted) entry never holds up the window, and each request is
// answered when its copy is complete.
class ZipHandler : public BaseHandler
{
    Q_OBJECT
public:
    explicit ZipHandler(ServingGuard* guard);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Who answers the SCORM player's reserved path; without one those
    // requests fail as not found. Not owned.
    void setScormResponder(ReservedPathResponder* responder);

private:
    // Answers the fetch() page script's question whether an entry exists.
    void replyWithEntryStatus(QWebEngineUrlRequestJob* job, const QString& entryPath);
    void replyWithEntry(QWebEngineUrlRequestJob* job, const QString& entryPath, const QString& mimeName);
    void redirectToTemporaryCopy(QWebEngineUrlRequestJob* job, const QString& path);

    // What a worker hands back: the copy's result code, its fields and the
    // file (which removes itself unless it is kept).
    struct CopyOutcome {
        int code = -1;
        QVariantMap result;
        QSharedPointer<QFile> file;
    };
    static CopyOutcome makeCopy(ServingGuard* guard, const QString& path, const QString& name, QThread* home);
    void finishCopy(const QString& path, const CopyOutcome& outcome);

    ServingGuard* m_guard;
    QPointer<ReservedPathResponder> m_scorm;
    // Copies being made, by path, with the requests waiting for each. A
    // request for a path already being copied waits for that copy.
    QHash<QString, QVector<QPointer<QWebEngineUrlRequestJob>>> m_pendingCopies;
};
