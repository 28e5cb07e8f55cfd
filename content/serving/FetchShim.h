// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class QWebEngineProfile;

// The page script that gives fetch() the course files on "dazuzo:" pages
// (FetchShim.js), installed on a web engine profile for every frame at
// document creation, in the page's own world. Pages not served on "dazuzo:"
// keep the engine's fetch() untouched.
namespace FetchShim {

// The script's name in the profile's script collection.
QString scriptName();
QString source();

// Installs the script on the profile, replacing one installed earlier.
void install(QWebEngineProfile* profile);
// Removes the script from the profile, if it is installed.
void uninstall(QWebEngineProfile* profile);

} // namespace FetchShim
