// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAtomicInt>
#include <QThread>
#include <QVector>

#include <functional>

// Runs rounds of work on several threads at once, as the interface thread
// and the web engine's threads use one archive reader.
struct ConcurrentRounds
{
    bool finished = true; // every thread ended within the time allowed
    int rounds = 0;       // rounds that ran to their end
    int failures = 0;     // rounds that reported a failure

    // Runs round(thread, i) for i from 0 to roundsPerThread - 1 on each of
    // threadCount threads; a round returns false when it found a fault.
    static ConcurrentRounds run(int threadCount, int roundsPerThread,
                                const std::function<bool(int thread, int round)>& round)
    {
        QAtomicInt rounds;
        QAtomicInt failures;
        QVector<QThread*> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.append(QThread::create([&, t] {
                for (int i = 0; i < roundsPerThread; ++i) {
                    if (!round(t, i))
                        failures.ref();
                    rounds.ref();
                }
            }));
        }
        for (QThread* thread : threads)
            thread->start();
        ConcurrentRounds result;
        for (QThread* thread : threads) {
            // A thread still running keeps its object: deleting it would end
            // the process.
            if (thread->wait(120000))
                delete thread;
            else
                result.finished = false;
        }
        result.rounds = rounds.loadRelaxed();
        result.failures = failures.loadRelaxed();
        return result;
    }
};
