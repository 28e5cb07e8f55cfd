// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class ScormProgress;

// The SCORM progress store on a thread of its own. A commit deciphers,
// compresses, enciphers and syncs to disk; on a slow disk that takes as long
// as the sync does, and the interface thread must not wait for it. Work runs
// on the store's thread one piece at a time, in the order it was given, so a
// launch's record is written before any commit of the session it starts.
// The store is opened there on first use and closed there at the end.
class ScormProgressThread
{
public:
    // `path` is the store's file (ScormProgress::pathIn).
    explicit ScormProgressThread(const QString& path);
    // Runs the work already given (a commit the page waits for is stored),
    // closes the store and ends the thread.
    ~ScormProgressThread();

    ScormProgressThread(const ScormProgressThread&) = delete;
    ScormProgressThread& operator=(const ScormProgressThread&) = delete;

    // The store as the work sees it: open, or null with the reason in
    // `error` when it cannot be opened.
    using Work = std::function<QJsonObject(ScormProgress* progress, const QString& error)>;
    using Done = std::function<void(const QJsonObject& answer)>;

    // Runs `work` on the store's thread; then `done` with its answer on
    // `context`'s thread, unless `context` is gone by then.
    void run(const Work& work, QObject* context, const Done& done);

    // Runs `work` on the store's thread; nobody waits for its answer.
    void post(const Work& work);

private:
    class Worker;
    QString m_path;
    // On the creating thread, for as long as the store's thread runs:
    // answers go there first, and only there is `context` looked at.
    QObject m_relay;
    QThread m_thread;
    Worker* m_worker = nullptr;   // lives on m_thread
};
