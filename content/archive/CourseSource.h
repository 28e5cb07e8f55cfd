#pragma once

#include <QString>

// What a course path given on the command line ("--course=<path>") is, so
// that the shell can run it in place: a folder runs in directory mode, a
// packed archive in archive mode with the reader and password setting that
// its own bytes call for. Reads only the path itself (Qt Core and the zip
// library; no web engine).
namespace CourseSource {

enum class Kind { Invalid, Directory, Zip, Zidozi };

struct Inspection {
    Kind kind = Kind::Invalid;
    // The absolute path, without "." or ".." parts.
    QString path;
    // Zip only: the start page's entry is encrypted.
    bool encrypted = false;
    // Why the path cannot run (Invalid only), e.g. "not found".
    QString problem;
};

// The start page every course holds, relative to its root.
QString startPageEntry();

// Inspects path, relative paths counting from the current directory.
Inspection inspect(const QString& path);

// The value of the last "--course=" argument, or a null string. "--course"
// without "=" and an empty value count as given, and fail inspection.
QString argumentValue(const QStringList& arguments, bool* given = nullptr);

} // namespace CourseSource
