// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// What a course path given on the command line ("--course=<path>") is, so
// that the shell can run it in place: a folder runs in directory mode, a
// packed archive in archive mode with the reader and password setting that
// its own bytes call for. A course holds the start page, or, as a SCORM
// package, imsmanifest.xml at its root (then the manifest decides, even
// beside a start page). Reads only the path itself (Qt Core, the zip and
// zidozi libraries; no web engine).
namespace CourseSource {

enum class Kind { Invalid, Directory, Zip, Zidozi };

struct Inspection {
    Kind kind = Kind::Invalid;
    // The absolute path, without "." or ".." parts.
    QString path;
    // Zip only: the start page's entry (a SCORM package's manifest entry)
    // is encrypted.
    bool encrypted = false;
    // The root holds imsmanifest.xml: a SCORM package, played by the
    // shell's player instead of a start page.
    bool scorm = false;
    // Why the path cannot run (Invalid only), e.g. "not found".
    QString problem;
};

// The start page a course holds, relative to its root.
QString startPageEntry();

// The manifest a SCORM package holds at its root.
QString manifestEntry();

// Inspects path, relative paths counting from the current directory.
Inspection inspect(const QString& path);

// The value of the last "--course=" argument, or a null string. "--course"
// without "=" and an empty value count as given, and fail inspection.
QString argumentValue(const QStringList& arguments, bool* given = nullptr);

} // namespace CourseSource
