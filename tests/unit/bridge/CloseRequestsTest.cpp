// SPDX-License-Identifier: Apache-2.0
// When a close request goes to the page and when the learner is offered to
// close anyway: a request at least 3 s after an unanswered one.

#include "CloseRequests.h"

#include <QtTest>

class CloseRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void requests_data()
    {
        // Request times in ms; -1 stands for the learner keeping the course
        // open after an offer. "P" asks the page, "O" offers to close.
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QString>("actions");
        QTest::newRow("first request asks the page") << QList<qint64>{5000} << "P";
        QTest::newRow("quick repeats ask the page") << QList<qint64>{0, 500, 2999} << "PPP";
        QTest::newRow("3 s after the first") << QList<qint64>{0, 3000} << "PO";
        QTest::newRow("measured from the first, not the last")
            << QList<qint64>{0, 2000, 3100} << "PPO";
        QTest::newRow("keeping open gives the page the say again")
            << QList<qint64>{0, 4000, -1, 4500, 7000, 7600} << "POPPO";
        QTest::newRow("long after") << QList<qint64>{0, 600000} << "PO";
    }

    void requests()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QString, actions);
        CloseRequests requests;
        QString got;
        for (qint64 t : times) {
            if (t < 0) {
                requests.keepOpen();
                continue;
            }
            got += requests.request(t) == CloseRequests::Action::AskPage ? QLatin1Char('P') : QLatin1Char('O');
        }
        QCOMPARE(got, actions);
    }
};

QTEST_GUILESS_MAIN(CloseRequestsTest)
#include "CloseRequestsTest.moc"
