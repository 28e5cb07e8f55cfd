// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// Registers URL schemes with the freedesktop desktop so that opening a link
// of such a scheme starts the program with "--open-uri=<url>": per scheme a
// .desktop file and an "x-scheme-handler/<scheme>" default, both under
// $XDG_DATA_HOME/applications. Failures are not reported; start-up goes on.
class UrlSchemeRegistrar
{
public:
    // Empty names are skipped; nothing is written for an empty list.
    // `installedEntry` names the desktop entry an installed package of this
    // build provides (e.g. "algebra-1.desktop"): a scheme that entry already
    // handles gets no per-user entry, and one written by an earlier run from
    // a build folder is removed, so the desktop never sees two handlers.
    static void registerSchemes(const QStringList& schemes, const QString& programPath,
                                const QString& installedEntry = QString());

    // True when a desktop entry named `entryName` in one of the XDG data
    // folders, and not written by this class, lists x-scheme-handler/<scheme>.
    static bool isHandledByInstalledEntry(const QString& scheme, const QString& entryName);

    // Base name of the desktop file written for a scheme.
    static QString desktopFileName(const QString& scheme);
    static QString applicationsDir();
};
