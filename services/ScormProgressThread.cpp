// SPDX-License-Identifier: Apache-2.0
#include "ScormProgressThread.h"

#include "ScormProgress.h"

#include <QMetaObject>
#include <QPointer>

// Owns the store; every member is used on the store's thread only.
class ScormProgressThread::Worker : public QObject
{
public:
    explicit Worker(const QString& path) : m_path(path) {}

    // Opens the store on first use, then hands it to `work`. The store is opened and used only on
    // this thread, because only perform and close touch it.
    QJsonObject perform(const Work& work)
    {
        if (!m_progress) {
            m_progress.reset(new ScormProgress());
            if (!m_progress->open(m_path))
                qWarning("Cannot open the SCORM progress store: %s", qUtf8Printable(m_progress->lastError()));
        }
        if (!m_progress->isOpen()) {
            // Tried again next time: the folder may have become writable.
            const QString error = m_progress->lastError();
            // Dropped after its error is read, so the next piece of work tries to open it again
            // and logs again if that fails.
            m_progress.reset();
            return work(nullptr, error);
        }
        return work(m_progress.get(), QString());
    }

    void close() { m_progress.reset(); }

private:
    QString m_path;
    std::unique_ptr<ScormProgress> m_progress;
};

ScormProgressThread::ScormProgressThread(const QString& path)
    : m_path(path)
{
    m_thread.setObjectName(QStringLiteral("scorm-progress"));
    // Made without a parent, so that it can be moved to the thread. The destructor deletes it once
    // the thread has stopped.
    m_worker = new Worker(path);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

ScormProgressThread::~ScormProgressThread()
{
    // Queued after everything given before: that work runs first.
    Worker* worker = m_worker;
    // Queued behind all earlier work, so close runs last. quit() ends the thread's event loop once
    // this lambda returns, and wait() can then return.
    QMetaObject::invokeMethod(worker, [worker] {
        worker->close();
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    m_thread.wait();
    delete m_worker;
}

void ScormProgressThread::run(const Work& work, QObject* context, const Done& done)
{
    Worker* worker = m_worker;
    QObject* relay = &m_relay;
    QPointer<QObject> target(context);
    // `work` and `done` are copied into the queued lambda, so the caller's objects need not
    // outlive the call.
    QMetaObject::invokeMethod(worker, [worker, work, relay, target, done] {
        const QJsonObject answer = worker->perform(work);
        // The answer goes to m_relay's thread, the one that built this object. `target` is checked
        // there, so `done` is skipped if `context` was destroyed meanwhile.
        QMetaObject::invokeMethod(relay, [target, done, answer] {
            if (target)
                done(answer);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void ScormProgressThread::post(const Work& work)
{
    Worker* worker = m_worker;
    // The answer is thrown away. Failures reach only what the work itself does with the null store
    // and its error.
    QMetaObject::invokeMethod(worker, [worker, work] { worker->perform(work); }, Qt::QueuedConnection);
}
