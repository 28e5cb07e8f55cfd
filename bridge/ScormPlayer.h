// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ReservedPathResponder.h"
#include "ScormProgress.h"
#include "ScormProgressThread.h"

#include <QJsonObject>
#include <QString>

#include <memory>

class ArchiveAccessManager;

// The shell's side of the SCORM player: the player's page and its scripts
// from the program's resources, and the requests the page makes below the
// reserved path, on the course's own "dazuzo" origin:
//   package.json        the package as the manifest describes it, and the learner
//   state.json          the item to resume, the sequencing state, each item's status
//   launch?item=        starts a session: attempt, entry and the data to load
//   commit?item=&terminate=&data=
//                       stores the API's data; answers once it is durable
// Lives on the interface thread; the scheme handler calls it there. The
// progress store's work (reads, and the commits' deciphering, enciphering
// and syncing) runs on a thread of its own, and the requests are answered
// when it is done: the page waits for a commit, the window does not.
class ScormPlayer : public ReservedPathResponder
{
    Q_OBJECT
public:
    // archive is the course's reader (not owned); progress is kept in the
    // store below dataFolder.
    ScormPlayer(ArchiveAccessManager* archive, const QString& dataFolder, QObject* parent = nullptr);

    // Whether the content is a SCORM package: it holds imsmanifest.xml at its root.
    static bool holdsPackage(ArchiveAccessManager* archive);

    void respond(QWebEngineUrlRequestJob* job, const QString& name) override;

    // The package (as package.json answers it, learner included).
    QJsonObject package();

private:
    void state(QWebEngineUrlRequestJob* job);
    void launch(QWebEngineUrlRequestJob* job, const QString& item);
    void commit(QWebEngineUrlRequestJob* job, const QString& item, bool terminate, const QString& data);
    // Answers the job on this thread once `work` has run on the store's.
    void answerFromStore(QWebEngineUrlRequestJob* job, const ScormProgressThread::Work& work);
    bool isLaunchable(const QString& item);
    void replyWithResource(QWebEngineUrlRequestJob* job, const QString& name);

    ArchiveAccessManager* m_archive;
    QString m_dataFolder;
    bool m_parsed = false;
    QJsonObject m_package;     // the package JSON, or {"error": ...}
    QString m_course;          // the key progress is stored under
    ScormLearner m_learner;
    // Last: it ends (after the work given to it) before anything above.
    std::unique_ptr<ScormProgressThread> m_store;
};
