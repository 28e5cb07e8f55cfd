// SPDX-License-Identifier: Apache-2.0
// Only the course reaches the bridge: the web view document's guard tells
// the bridge what the main frame shows, commands are dropped (with a
// warning) and events held back while it is not the course, and nothing of
// that is reachable over the web channel. Which navigations stay in the
// window; that the others reach the desktop's opener is checked end to end
// (the offscreen platform opens nothing).

#include "CloseRequests.h"
#include "ContentScheme.h"
#include "CourseGuard.h"
#include "DesktopBridge.h"
#include "JSInterface.h"
#include "PathsManager.h"
#include "ZipFixtures.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Counts the learner's dialogs; the first one sees another close request
// arrive while it is open (a second click on the close button) and keeps
// the course open.
class AskingGuard : public CourseGuard
{
public:
    int dialogs = 0;

protected:
    bool confirmCloseAnyway() override
    {
        ++dialogs;
        if (dialogs == 1)
            windowCloseRequested();
        return false;
    }
};

class CourseGuardTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void aCloseWhileTheLearnerIsAskedOpensNoSecondDialog()
    {
        AskingGuard guard;
        guard.windowCloseRequested(); // to the page, which never answers
        QTest::qWait(int(CloseRequests::NotRespondingMs) + 100);
        guard.windowCloseRequested(); // the learner is asked
        QCOMPARE(guard.dialogs, 1);
        // "No" kept the course open: the page has the say again.
        guard.windowCloseRequested();
        QCOMPARE(guard.dialogs, 1);
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile config(m_dir.filePath(QStringLiteral("vazovazo.config")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[wrapper]\nencrypted=false\n");
        config.close();
        ZipFixtures::Entry page;
        page.name = QStringLiteral("wrapper/wrapper/index.html");
        page.data = "<p>course</p>";
        QVERIFY(ZipFixtures::makeZip(m_dir.filePath(QStringLiteral("data.bin")), QList<ZipFixtures::Entry>{page}));
        PathsManager::instance()->set(QStringLiteral("configPath"), m_dir.filePath(QStringLiteral("vazovazo.config")));
        PathsManager::instance()->set(QStringLiteral("wrapperArchivePath"), m_dir.filePath(QStringLiteral("data.bin")));
        PathsManager::instance()->set(QStringLiteral("contentsPath"), m_dir.filePath(QStringLiteral("contents")));
    }

    void commandsAnswerOnlyWhileTheMainFrameShowsTheCourse_data()
    {
        QTest::addColumn<QUrl>("mainFrame");
        QTest::addColumn<bool>("answered");
        QTest::newRow("start address") << QUrl(QStringLiteral("file:///wrapper/wrapper/index.html?backend=desktop")) << true;
        QTest::newRow("course page") << QUrl(QStringLiteral("dazuzo:/wrapper/wrapper/index.html?backend=desktop")) << true;
        QTest::newRow("other site") << QUrl(QStringLiteral("http://127.0.0.1:9/page.html")) << false;
        QTest::newRow("local file") << QUrl(QStringLiteral("file:///home/learner/page.html")) << false;
        QTest::newRow("error page") << QUrl(QStringLiteral("chrome-error://chromewebdata/")) << false;
        QTest::newRow("nothing yet") << QUrl() << false;
    }

    void commandsAnswerOnlyWhileTheMainFrameShowsTheCourse()
    {
        QFETCH(QUrl, mainFrame);
        QFETCH(bool, answered);
        DesktopBridge bridge;
        CourseGuard guard;
        guard.setBridge(&bridge);
        guard.setMainFrameUrl(mainFrame);
        QSignalSpy events(&bridge, &DesktopBridge::invokeJSCall);
        if (!answered) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Dropped fsContentsRootPath: ")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Dropped onWindowClose: ")));
        }
        bridge.fsContentsRootPath(QStringLiteral("u1"));
        bridge.onWindowClose();
        QCOMPARE(events.count(), answered ? 2 : 0);
    }

    void theAddressMayComeBeforeTheBridge()
    {
        DesktopBridge bridge;
        CourseGuard guard;
        guard.setMainFrameUrl(QUrl(QStringLiteral("dazuzo:/wrapper/wrapper/index.html")));
        guard.setBridge(&bridge);
        QSignalSpy events(&bridge, &DesktopBridge::invokeJSCall);
        bridge.fsContentsRootPath(QStringLiteral("u1"));
        QCOMPARE(events.count(), 1);
    }

    void eventsOfEarlierWorkDoNotReachAnotherPage()
    {
        DesktopBridge bridge;
        CourseGuard guard;
        guard.setBridge(&bridge);
        guard.setMainFrameUrl(QUrl(QStringLiteral("dazuzo:/wrapper/wrapper/index.html")));
        QSignalSpy events(&bridge, &DesktopBridge::invokeJSCall);
        guard.setMainFrameUrl(QUrl(QStringLiteral("http://127.0.0.1:9/page.html")));
        QVariantMap data{{QStringLiteral("uuid"), QStringLiteral("late")}};
        emit bridge.dispatcher()->invokeJSCall(QStringLiteral("fileDownloadFinish"), data);
        QCOMPARE(events.count(), 0);
        guard.setMainFrameUrl(QUrl(QStringLiteral("dazuzo:/wrapper/wrapper/index.html")));
        emit bridge.dispatcher()->invokeJSCall(QStringLiteral("fileDownloadFinish"), data);
        QCOMPARE(events.count(), 1);
    }

    void nothingOfTheGuardIsOnTheBridgesMetaObject()
    {
        // The web channel publishes the bridge's meta-object: the address
        // must not be settable from a page.
        const QMetaObject* meta = &DesktopBridge::staticMetaObject;
        for (int i = 0; i < meta->methodCount(); ++i)
            QVERIFY2(!meta->method(i).name().contains("MainFrame"), meta->method(i).methodSignature().constData());
        for (int i = 0; i < meta->propertyCount(); ++i)
            QVERIFY2(qstrcmp(meta->property(i).typeName(), "QObject*") != 0, meta->property(i).name());
    }

    void navigations()
    {
        DesktopBridge bridge;
        CourseGuard guard;
        guard.setBridge(&bridge);
        const QUrl other(QStringLiteral("http://127.0.0.1:9/page.html?x=1"));
        QVERIFY(guard.acceptNavigation(QUrl(QStringLiteral("dazuzo:/wrapper/wrapper/b.html")), true));
        QVERIFY(guard.acceptNavigation(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html")), true));
        // Frames are the interceptor's to judge.
        QVERIFY(guard.acceptNavigation(other, false));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("openUrl")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The desktop could not open")));
        QVERIFY(!guard.acceptNavigation(other, true));
        QVERIFY(!guard.acceptNavigation(QUrl(QStringLiteral("about:blank")), true));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("DaveriTest"));
    declareContentScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    CourseGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CourseGuardTest.moc"
