// SPDX-License-Identifier: Apache-2.0
// Serving is per bridge: one bridge's serving going away must leave
// another's working, and what it installed on the profile is freed.
#include "ContentScheme.h"
#include "ContentServing.h"
#include "ContentUrlRules.h"
#include "PathsManager.h"
#include "RequestInterceptor.h"
#include "ServingGuard.h"
#include "SettingsManager.h"

#include <QApplication>
#include <QPointer>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QtTest>

namespace {

// Stand-ins for the archive reader and the copier: serving only passes them
// through its guard, so any distinct addresses do.
ArchiveAccessManager* const kArchiveA = reinterpret_cast<ArchiveAccessManager*>(0x1000);
ArchiveAccessManager* const kArchiveB = reinterpret_cast<ArchiveAccessManager*>(0x2000);

} // namespace

class ContentServingTest : public QObject
{
    Q_OBJECT

private slots:
    void laterServingReplacesTheHandlerAndEarlierOneFreesItsOwn()
    {
        QWebEngineProfile profile;
        QScopedPointer<ContentServing> first(new ContentServing(&profile, kArchiveA, nullptr));
        QPointer<QWebEngineUrlSchemeHandler> firstHandler = first->schemeHandler();
        QPointer<QWebEngineUrlRequestInterceptor> firstInterceptor = first->interceptor();
        QVERIFY(firstHandler);
        QCOMPARE(profile.urlSchemeHandler(ContentUrlRules::schemeName()), firstHandler.data());

        ContentServing second(&profile, kArchiveB, nullptr);
        QCOMPARE(profile.urlSchemeHandler(ContentUrlRules::schemeName()), second.schemeHandler());

        first.reset();
        // The replaced handler and interceptor are freed with their serving.
        QVERIFY(firstHandler.isNull());
        QVERIFY(firstInterceptor.isNull());
        // The later serving keeps its handler and its reader.
        QCOMPARE(profile.urlSchemeHandler(ContentUrlRules::schemeName()), second.schemeHandler());
        QCOMPARE(second.guard()->archive(), kArchiveB);
    }

    void destroyingOneServingDetachesOnlyItsOwnGuard()
    {
        QWebEngineProfile profileA;
        QWebEngineProfile profileB;
        QScopedPointer<ContentServing> a(new ContentServing(&profileA, kArchiveA, nullptr));
        ContentServing b(&profileB, kArchiveB, nullptr);
        a->detach();
        QCOMPARE(a->guard()->archive(), nullptr);
        QCOMPARE(b.guard()->archive(), kArchiveB);
        a.reset();
        QCOMPARE(b.guard()->archive(), kArchiveB);
        QCOMPARE(profileB.urlSchemeHandler(ContentUrlRules::schemeName()), b.schemeHandler());
        QCOMPARE(profileA.urlSchemeHandler(ContentUrlRules::schemeName()), nullptr);
    }

    void schemeNamesAgree()
    {
        QCOMPARE(RequestInterceptor::schemeName(RequestInterceptor::DazUzo), ContentUrlRules::schemeName());
    }
};

int main(int argc, char** argv)
{
    // The scheme must be declared before the application object exists.
    declareContentScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ContentServingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ContentServingTest.moc"
