#pragma once

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QtConcurrent>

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
