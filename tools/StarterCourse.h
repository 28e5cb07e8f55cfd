// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// The starter course "daveri-pack --init <folder>" writes: a start page that
// loads the shell's client, one script written in TypeScript with one typed
// call (and the script compiled from it, so the page runs before the course
// maker first compiles), the client's types and a tsconfig.json that
// compiles the script with --strict. It passes --lint as written.
namespace StarterCourse {

// The files, relative to the folder, in the order they are written.
QStringList fileNames();

// Writes the starter course into `folder` (created when missing), copying
// the client's types from `typesFile`. Refuses, writing nothing, when
// `folder` already holds any of the files; `error` then says why.
bool write(const QString& folder, const QString& typesFile, QString* error);

// Where the client's types are for a packer at `programDir`: beside it, in
// the build folder's client/, or in the kit of the package whose program
// folder it is (<prefix>/lib/<package> -> <prefix>/share/<package>/kit).
// Empty when none exists.
QString findTypes(const QString& programDir);

} // namespace StarterCourse
