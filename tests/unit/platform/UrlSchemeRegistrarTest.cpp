// SPDX-License-Identifier: Apache-2.0
// Desktop registration of URL schemes: nothing for an empty list; a desktop
// file and a scheme-handler default per scheme otherwise, keeping the
// user's other defaults.

#include "UrlSchemeRegistrar.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class UrlSchemeRegistrarTest : public QObject
{
    Q_OBJECT

private:
    QString appsDir() const { return UrlSchemeRegistrar::applicationsDir(); }
    // A system data folder of the test (as /usr/share is for a package).
    QString systemDir() const { return m_systemData.path() + QStringLiteral("/applications"); }
    QTemporaryDir m_systemData;

private slots:
    void init()
    {
        // Each case starts from an empty applications folder of the test home.
        QVERIFY(appsDir().startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
        QDir(appsDir()).removeRecursively();
        QDir(systemDir()).removeRecursively();
        qputenv("XDG_DATA_DIRS", m_systemData.path().toLocal8Bit());
    }

    // An installed package entry that handles the scheme takes it over: the
    // per-user registration writes nothing for it, and removes what an
    // earlier run from a build folder wrote, keeping the user's other
    // defaults. Entries that do not handle the scheme change nothing.
    void installedPackageEntry_data()
    {
        QTest::addColumn<QByteArray>("systemEntry");
        QTest::addColumn<bool>("packageTakesOver");
        QTest::newRow("handles the scheme")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Algebra 1\nExec=algebra-1 --open-uri=%u\n"
                          "MimeType=text/plain;x-scheme-handler/lesson;\n") << true;
        QTest::newRow("other group first, type in other case")
            << QByteArray("[Desktop Action x]\nMimeType=\n[Desktop Entry]\nMimeType = X-Scheme-Handler/Lesson\n") << true;
        QTest::newRow("no entry installed") << QByteArray() << false;
        QTest::newRow("entry without the scheme")
            << QByteArray("[Desktop Entry]\nMimeType=x-scheme-handler/lessons;text/html;\n") << false;
        QTest::newRow("scheme only in another group")
            << QByteArray("[Desktop Action open]\nMimeType=x-scheme-handler/lesson;\n[Desktop Entry]\nName=A\n")
            << false;
        QTest::newRow("hidden entry")
            << QByteArray("[Desktop Entry]\nHidden=true\nMimeType=x-scheme-handler/lesson;\n") << false;
    }

    void installedPackageEntry()
    {
        QFETCH(QByteArray, systemEntry);
        QFETCH(bool, packageTakesOver);
        const QString entry = QStringLiteral("algebra-1.desktop");
        if (!systemEntry.isEmpty())
            writeText(systemDir() + QLatin1Char('/') + entry, systemEntry);
        // A registration from an earlier run, beside the user's own defaults.
        writeText(appsDir() + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\nimage/png=viewer.desktop\n");
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson"), QStringLiteral("quiz")},
                                            QStringLiteral("/build/daveri"));
        QVERIFY(QFileInfo::exists(appsDir() + QStringLiteral("/daveri-lesson.desktop")));

        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson"), QStringLiteral("quiz")},
                                            QStringLiteral("/build/daveri"), entry);
        QCOMPARE(UrlSchemeRegistrar::isHandledByInstalledEntry(QStringLiteral("lesson"), entry), packageTakesOver);
        QCOMPARE(QFileInfo::exists(appsDir() + QStringLiteral("/daveri-lesson.desktop")), !packageTakesOver);
        QVERIFY(QFileInfo::exists(appsDir() + QStringLiteral("/daveri-quiz.desktop")));
        const QString defaults = readText(appsDir() + QStringLiteral("/mimeapps.list"));
        QCOMPARE(defaults.contains(QStringLiteral("x-scheme-handler/lesson=")), !packageTakesOver);
        QVERIFY(defaults.contains(QStringLiteral("\nimage/png=viewer.desktop\n")));
        QVERIFY(defaults.contains(QStringLiteral("\nx-scheme-handler/quiz=daveri-quiz.desktop\n")));
        // The package's own entry is never touched.
        if (!systemEntry.isEmpty())
            QCOMPARE(readText(systemDir() + QLatin1Char('/') + entry).toUtf8(), systemEntry);
    }

    // A per-user entry of ours that happens to carry the package entry's
    // name (package "daveri-lesson", scheme "lesson") is not mistaken for the
    // package: registration goes on as before.
    void ownEntryIsNotThePackage()
    {
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson")}, QStringLiteral("/build/daveri"));
        const QString entry = UrlSchemeRegistrar::desktopFileName(QStringLiteral("lesson"));
        QVERIFY(!UrlSchemeRegistrar::isHandledByInstalledEntry(QStringLiteral("lesson"), entry));
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson")}, QStringLiteral("/build/daveri"), entry);
        QVERIFY(readText(appsDir() + QLatin1Char('/') + entry).contains(QStringLiteral("Exec=\"/build/daveri\"")));
        QVERIFY(readText(appsDir() + QStringLiteral("/mimeapps.list"))
                    .contains(QStringLiteral("x-scheme-handler/lesson=") + entry));
    }

    // A package installed into the user's own data folder (an install with
    // the prefix ~/.local) counts as installed as well.
    void packageInUserDataFolder()
    {
        writeText(appsDir() + QStringLiteral("/algebra-1.desktop"),
                  "[Desktop Entry]\nMimeType=x-scheme-handler/lesson;\n");
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson")}, QStringLiteral("/build/daveri"),
                                            QStringLiteral("algebra-1.desktop"));
        QCOMPARE(QDir(appsDir()).entryList(QDir::Files), QStringList{QStringLiteral("algebra-1.desktop")});
    }

    void emptyListWritesNothing()
    {
        UrlSchemeRegistrar::registerSchemes(QString().split(QLatin1Char(' ')), QStringLiteral("/opt/d/daveri"));
        UrlSchemeRegistrar::registerSchemes(QStringList{}, QStringLiteral("/opt/d/daveri"));
        QVERIFY(!QFileInfo::exists(appsDir()));
    }

    void schemesAreRegistered()
    {
        UrlSchemeRegistrar::registerSchemes(QStringLiteral("lesson  quiz").split(QLatin1Char(' ')),
                                            QStringLiteral("/opt/my course/daveri"));
        for (const QString& scheme : {QStringLiteral("lesson"), QStringLiteral("quiz")}) {
            const QString desktop = readText(appsDir() + QLatin1Char('/') + UrlSchemeRegistrar::desktopFileName(scheme));
            QVERIFY2(desktop.startsWith(QLatin1String("[Desktop Entry]\n")), qPrintable(desktop));
            QVERIFY(desktop.contains(QStringLiteral("\nExec=\"/opt/my course/daveri\" --open-uri=%u\n")));
            QVERIFY(desktop.contains(QStringLiteral("\nMimeType=x-scheme-handler/") + scheme + QStringLiteral(";\n")));
        }
        const QString defaults = readText(appsDir() + QStringLiteral("/mimeapps.list"));
        QCOMPARE(defaults, QStringLiteral("[Default Applications]\n"
                                          "x-scheme-handler/lesson=daveri-lesson.desktop\n"
                                          "x-scheme-handler/quiz=daveri-quiz.desktop\n"));
        QCOMPARE(QDir(appsDir()).entryList(QDir::Files).size(), 3);
    }

    // Registering again replaces our own default and keeps everything else.
    void existingDefaultsAreKept()
    {
        QDir().mkpath(appsDir());
        QFile list(appsDir() + QStringLiteral("/mimeapps.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("[Added Associations]\ntext/plain=editor.desktop\n\n"
                   "[Default Applications]\nx-scheme-handler/lesson=old.desktop\nimage/png=viewer.desktop\n");
        list.close();
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson"), QStringLiteral("quiz")},
                                            QStringLiteral("/d"));
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("lesson")}, QStringLiteral("/d"));
        QCOMPARE(readText(list.fileName()),
                 QStringLiteral("[Added Associations]\ntext/plain=editor.desktop\n\n"
                                "[Default Applications]\nx-scheme-handler/lesson=daveri-lesson.desktop\n"
                                "image/png=viewer.desktop\nx-scheme-handler/quiz=daveri-quiz.desktop\n"));
    }

    void specialCharactersInProgramPath()
    {
        UrlSchemeRegistrar::registerSchemes({QStringLiteral("s")}, QStringLiteral("/a \"b\" $c%d"));
        const QString desktop = readText(appsDir() + QStringLiteral("/daveri-s.desktop"));
        QVERIFY2(desktop.contains(QStringLiteral("Exec=\"/a \\\"b\\\" \\$c%%d\" --open-uri=%u\n")), qPrintable(desktop));
    }
};

QTEST_GUILESS_MAIN(UrlSchemeRegistrarTest)
#include "UrlSchemeRegistrarTest.moc"
