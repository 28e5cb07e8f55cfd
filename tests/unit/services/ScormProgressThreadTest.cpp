// SPDX-License-Identifier: Apache-2.0
#include "ScormProgress.h"
#include "ScormProgressThread.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// The SCORM progress store on its own thread, with a real SQLite file:
// work in order off the calling thread, answers back on the caller's thread,
// and nothing given to it lost when it ends.
class ScormProgressThreadTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void workRunsInOrderOffTheCallersThread();
    void answerForAContextThatWentIsDropped();
    void workGivenBeforeTheEndIsStored();
    void storeThatCannotOpenSaysWhy();

private:
    QString path() const { return m_dir.filePath(QStringLiteral("scorm/progress")); }
    QTemporaryDir m_dir;
};

void ScormProgressThreadTest::workRunsInOrderOffTheCallersThread()
{
    ScormProgressThread store(path());
    QObject context;
    QJsonArray answers;
    QThread* const caller = QThread::currentThread();
    bool offCaller = true;
    bool answeredOnCaller = true;
    for (int i = 0; i < 20; ++i) {
        store.post([i, &offCaller, caller](ScormProgress* progress, const QString&) {
            offCaller = offCaller && QThread::currentThread() != caller;
            progress->write(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("i"),
                            {{QStringLiteral("n"), i}});
            return QJsonObject();
        });
        // Each read sees exactly the write given just before it.
        store.run([](ScormProgress* progress, const QString&) {
            return progress->item(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("i"));
        }, &context, [&answers, &answeredOnCaller, caller](const QJsonObject& answer) {
            answeredOnCaller = answeredOnCaller && QThread::currentThread() == caller;
            answers.append(answer.value(QStringLiteral("n")));
        });
    }
    QTRY_COMPARE(answers.size(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(answers.at(i).toInt(-1), i);
    QVERIFY(offCaller);
    QVERIFY(answeredOnCaller);
}

void ScormProgressThreadTest::answerForAContextThatWentIsDropped()
{
    ScormProgressThread store(path());
    bool called = false;
    auto* context = new QObject();
    store.run([](ScormProgress*, const QString&) {
        QThread::msleep(50);
        return QJsonObject{{QStringLiteral("late"), true}};
    }, context, [&called](const QJsonObject&) { called = true; });
    delete context;
    // A second answer, to a context that stays, arrives after the first.
    QObject stays;
    bool second = false;
    store.run([](ScormProgress*, const QString&) { return QJsonObject(); }, &stays,
              [&second](const QJsonObject&) { second = true; });
    QTRY_VERIFY(second);
    QVERIFY(!called);
}

void ScormProgressThreadTest::workGivenBeforeTheEndIsStored()
{
    {
        ScormProgressThread store(path());
        for (int i = 0; i < 50; ++i) {
            store.post([i](ScormProgress* progress, const QString&) {
                progress->write(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("item%1").arg(i),
                                {{QStringLiteral("n"), i}});
                return QJsonObject();
            });
        }
        // Ends at once: the destructor runs what was given first.
    }
    ScormProgress progress;
    QVERIFY(progress.open(path()));
    for (int i = 0; i < 50; ++i)
        QCOMPARE(progress.item(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("item%1").arg(i))
                     .value(QStringLiteral("n")).toInt(-1), i);
}

void ScormProgressThreadTest::storeThatCannotOpenSaysWhy()
{
    // The store's folder would have to be made below a file.
    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScormProgressThread store(m_dir.filePath(QStringLiteral("file/scorm/progress")));
    QObject context;
    QJsonObject answer;
    bool done = false;
    store.run([](ScormProgress* progress, const QString& error) {
        return QJsonObject{{QStringLiteral("open"), progress != nullptr}, {QStringLiteral("error"), error}};
    }, &context, [&](const QJsonObject& a) { answer = a; done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(answer.value(QStringLiteral("open")).toBool(true), false);
    QVERIFY(!answer.value(QStringLiteral("error")).toString().isEmpty());
}

QTEST_GUILESS_MAIN(ScormProgressThreadTest)
#include "ScormProgressThreadTest.moc"
