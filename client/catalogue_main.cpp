// SPDX-License-Identifier: Apache-2.0
// daveri-catalogue: generates the page client's command table from the
// bridge's published commands and the event catalogue, at build time.
//   daveri-catalogue <catalogue.json> <daveri.js.in> <output folder>
// writes daveri.js, daveri.d.ts and commands.json; exits 1 naming every
// published command the catalogue lacks.

#include "CommandCatalogue.h"
#include "DesktopBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: daveri-catalogue <catalogue.json> <daveri.js.in> <output folder>\n");
        return 2;
    }
    CommandCatalogue catalogue;
    if (!catalogue.loadCatalogue(args.at(0)) || !catalogue.build(DesktopBridge::staticMetaObject)) {
        catalogue.printErrors(args.at(0));
        return 1;
    }
    QFile templateFile(args.at(1));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "daveri-catalogue: cannot read %s\n", qUtf8Printable(args.at(1)));
        return 1;
    }
    const QString templateText = QString::fromUtf8(templateFile.readAll());
    const QDir out(args.at(2));
    QDir().mkpath(out.absolutePath());
    bool ok = CommandCatalogue::writeFile(out.filePath(QStringLiteral("daveri.js")),
                                          catalogue.javaScript(templateText).toUtf8());
    ok = CommandCatalogue::writeFile(out.filePath(QStringLiteral("daveri.d.ts")), catalogue.typeScript().toUtf8())
        && ok;
    ok = CommandCatalogue::writeFile(out.filePath(QStringLiteral("commands.json")),
                                     QJsonDocument(catalogue.table()).toJson(QJsonDocument::Indented))
        && ok;
    return ok ? 0 : 1;
}
