// SPDX-License-Identifier: Apache-2.0
#include "CommandCatalogue.h"
#include "DesktopBridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QJsonObject readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString sourceFile(const char* relative)
{
    return qEnvironmentVariable("DAVERI_SOURCE_DIR") + QLatin1Char('/') + QLatin1String(relative);
}

} // namespace

// Stands for a bridge that has gained a command nobody catalogued yet.
class GrownBridge : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void initialize(QString uuid) { Q_UNUSED(uuid) }
    Q_INVOKABLE void brandNewCommand(QString uuid, int level) { Q_UNUSED(uuid) Q_UNUSED(level) }
    Q_INVOKABLE void stateChanged(Qt::ApplicationState state) { Q_UNUSED(state) }
signals:
    void invokeJSCall(QString name, QVariantMap data);
private slots:
    void privateSlot() {}
};

class CommandTableTest : public QObject
{
    Q_OBJECT

private slots:
    void generatedTableMatchesTheBridge();
    void catalogueEventsFollowTheNaming();
    void uncataloguedCommandFails();
    void uncataloguedCommandFailsTheGenerator();
};

// The table compiled into daveri.js lists exactly the bridge's published
// commands, with their argument names and types, in the bridge's order.
void CommandTableTest::generatedTableMatchesTheBridge()
{
    QFile file(qEnvironmentVariable("DAVERI_BUILD_DIR") + QStringLiteral("/client/commands.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonArray table = QJsonDocument::fromJson(file.readAll()).array();

    const QMetaObject& meta = DesktopBridge::staticMetaObject;
    QStringList published;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.access() == QMetaMethod::Public && m.methodType() != QMetaMethod::Signal)
            published << QString::fromLatin1(m.methodSignature());
    }
    QStringList generated;
    for (const QJsonValue& v : table) {
        const QJsonObject row = v.toObject();
        QStringList types;
        if (row.value(QStringLiteral("uuid")).toBool())
            types << QStringLiteral("QString");
        for (const QJsonValue& a : row.value(QStringLiteral("args")).toArray())
            types << a.toObject().value(QStringLiteral("type")).toString();
        generated << QStringLiteral("%1(%2)").arg(row.value(QStringLiteral("name")).toString(), types.join(QLatin1Char(',')));
        if (row.value(QStringLiteral("answer")).toString() == QLatin1String("event"))
            QVERIFY2(!row.value(QStringLiteral("done")).toString().isEmpty(), qPrintable(generated.last()));
    }
    QCOMPARE(generated, published);
    QVERIFY(published.size() >= 30);
}

// Every failure event of the catalogue is named as the shell names
// failures, and every event a command names is described.
void CommandTableTest::catalogueEventsFollowTheNaming()
{
    const QJsonObject catalogue = readJson(sourceFile("client/catalogue.json"));
    const QJsonObject commands = catalogue.value(QStringLiteral("commands")).toObject();
    const QJsonObject events = catalogue.value(QStringLiteral("events")).toObject();
    QVERIFY(!commands.isEmpty());
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString fail = entry.value(QStringLiteral("fail")).toString();
        if (!fail.isEmpty())
            QVERIFY2(fail.endsWith(QLatin1String("Error")) || fail.endsWith(QLatin1String("Fail")), qPrintable(it.key()));
        QStringList named{entry.value(QStringLiteral("done")).toString(), fail};
        for (const QJsonValue& v : entry.value(QStringLiteral("progress")).toArray())
            named << v.toString();
        for (const QString& name : named)
            QVERIFY2(name.isEmpty() || events.contains(name), qPrintable(it.key() + QStringLiteral(": ") + name));
    }
}

void CommandTableTest::uncataloguedCommandFails()
{
    CommandCatalogue catalogue;
    QVERIFY(catalogue.loadCatalogue(sourceFile("client/catalogue.json")));
    QVERIFY(!catalogue.build(GrownBridge::staticMetaObject));
    QCOMPARE(catalogue.errors().size(), 1);
    QVERIFY2(catalogue.errors().first().contains(QStringLiteral("brandNewCommand")), qPrintable(catalogue.errors().first()));

    // Known commands, signals and private slots are fine; the table holds the
    // published commands that are catalogued.
    QStringList names;
    for (const QJsonValue& v : catalogue.table())
        names << v.toObject().value(QStringLiteral("name")).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("initialize"), QStringLiteral("stateChanged")}));
}

// The build's generator refuses a catalogue without an entry for one of the
// bridge's commands, naming it.
void CommandTableTest::uncataloguedCommandFailsTheGenerator()
{
    QJsonObject catalogue = readJson(sourceFile("client/catalogue.json"));
    QJsonObject commands = catalogue.value(QStringLiteral("commands")).toObject();
    QVERIFY(commands.contains(QStringLiteral("loadDBItems")));
    commands.remove(QStringLiteral("loadDBItems"));
    catalogue.insert(QStringLiteral("commands"), commands);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile out(dir.filePath(QStringLiteral("catalogue.json")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(catalogue).toJson());
    out.close();

    QProcess tool;
    tool.start(QStringLiteral(DAVERI_CATALOGUE_TOOL),
               {out.fileName(), sourceFile("client/daveri.js.in"), dir.filePath(QStringLiteral("gen"))});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("command loadDBItems is published by the bridge but has no entry")), qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("gen/daveri.js"))));
}

QTEST_GUILESS_MAIN(CommandTableTest)
#include "CommandTableTest.moc"
