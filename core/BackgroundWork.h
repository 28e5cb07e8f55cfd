// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QtConcurrent>

#include <functional>
#include <memory>
#include <utility>

// Work an owner runs on the global thread pool and must wait for before it
// goes away. run() may be called from any thread; waitForAll() waits for
// everything started so far, including work still queued in the pool (the
// waiting thread then runs it itself). The destructor waits as well, so an
// owner declares its BackgroundWork after the members the work uses.
class BackgroundWork
{
public:
    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    ~BackgroundWork() { waitForAll(); }

    template <typename Function>
    auto run(Function&& function) -> QFuture<decltype(function())>
    {
        auto future = QtConcurrent::run(std::forward<Function>(function));
        QMutexLocker lock(&m_mutex);
        // Finished work is forgotten, so the list stays as short as the
        // number of jobs in flight.
        for (int i = m_futures.size() - 1; i >= 0; --i) {
            if (m_futures.at(i).isFinished())
                m_futures.removeAt(i);
        }
        m_futures.append(QFuture<void>(future));
        return future;
    }

    // Queues `work` to run later on `context`'s thread (through its event
    // loop) instead of the pool, for work that must use that thread's
    // resources. The future finishes when the work has run, or is cancelled
    // when `context` is destroyed first and the work is dropped with it.
    // Not tracked by waitForAll(): it runs on the waiting thread itself.
    static QFuture<void> queue(QObject* context, const std::function<void()>& work)
    {
        struct Completion
        {
            QFutureInterface<void> future;
            bool ran = false;
            Completion() { future.reportStarted(); }
            ~Completion()
            {
                if (!ran)
                    future.reportCanceled();
                future.reportFinished();
            }
        };
        const auto completion = std::make_shared<Completion>();
        QMetaObject::invokeMethod(
            context,
            [work, completion]() {
                work();
                completion->ran = true;
            },
            Qt::QueuedConnection);
        return completion->future.future();
    }

    void waitForAll()
    {
        for (;;) {
            QList<QFuture<void>> futures;
            {
                QMutexLocker lock(&m_mutex);
                futures.swap(m_futures);
            }
            if (futures.isEmpty())
                return;
            for (QFuture<void>& future : futures)
                future.waitForFinished();
        }
    }

private:
    QMutex m_mutex;
    QList<QFuture<void>> m_futures;
};
