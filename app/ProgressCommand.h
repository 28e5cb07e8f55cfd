// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// "--progress" and "--progress=csv": prints the progress of the course's
// SCORM package (the course of "--course=", or the configured content) as
// JSON or CSV on standard output and exits, without a window or a display.
namespace ProgressCommand {

// The format the arguments ask for: "json" or "csv"; an empty string when
// they do not ask for the progress; any other value as given (refused).
QString requestedFormat(int argc, char** argv);

// Runs the command; returns the exit code: 0 printed, 1 the course has no
// playable package or cannot be read, 2 an unknown format.
int run(int argc, char** argv, const QString& format);

} // namespace ProgressCommand
