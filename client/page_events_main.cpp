// SPDX-License-Identifier: Apache-2.0
// daveri-page-events: generates PageEvents.h, the names of the page events
// and the shell's error codes, from the event catalogue at build time.
//   daveri-page-events <catalogue.json> <PageEvents.h>
// Reads the catalogue only, so the libraries that send the events can
// include its output; exits 1 naming what is wrong in the catalogue.

#include "CommandCatalogue.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: daveri-page-events <catalogue.json> <PageEvents.h>\n");
        return 2;
    }
    CommandCatalogue catalogue;
    QString header;
    if (!catalogue.loadCatalogue(args.at(0)) || !catalogue.pageEventsHeader(&header)) {
        catalogue.printErrors(args.at(0));
        return 1;
    }
    return CommandCatalogue::writeFile(args.at(1), header.toUtf8()) ? 0 : 1;
}
