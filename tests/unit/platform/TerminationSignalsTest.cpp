// SPDX-License-Identifier: Apache-2.0
#include "TerminationSignals.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int inChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

class TerminationSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each request to end reaches the event loop as a signal of the object,
    // with the number received, and not as the process's death.
    void requestReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void requestReachesTheEventLoop()
    {
        QFETCH(int, signalNumber);
        TerminationSignals termination;
        QVERIFY(termination.isActive());
        QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);
        ::raise(signalNumber);
        QVERIFY(requested.wait(5000));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().toInt(), signalNumber);
    }

    // A second request while the first one's quit runs ends the process at
    // once, by that signal; so does a quit that outlasts the grace period.
    void secondRequestOrStuckQuitEndsTheProcess()
    {
        const int second = inChild([] {
            TerminationSignals termination;
            ::raise(SIGTERM);
            ::raise(SIGINT);
            ::_exit(3); // not reached
        });
        QVERIFY(WIFSIGNALED(second));
        QCOMPARE(WTERMSIG(second), SIGINT);

        QElapsedTimer timer;
        timer.start();
        const int stuck = inChild([] {
            TerminationSignals termination;
            ::raise(SIGHUP);
            // The quit never comes back to the event loop.
            for (int i = 0; i < 60; ++i)
                ::sleep(1);
            ::_exit(3);
        });
        QVERIFY(WIFSIGNALED(stuck));
        QCOMPARE(WTERMSIG(stuck), SIGHUP);
        QVERIFY(timer.elapsed() >= qint64(TerminationSignals::kGraceSeconds) * 1000 - 100);
    }

    // Once the object is gone the signals have their default action again,
    // and a new object can take them over.
    void destructionRestoresTheDefaults()
    {
        { TerminationSignals first; }
        const int status = inChild([] { ::raise(SIGTERM); });
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
        TerminationSignals again;
        QVERIFY(again.isActive());
    }
};

QTEST_GUILESS_MAIN(TerminationSignalsTest)
#include "TerminationSignalsTest.moc"
