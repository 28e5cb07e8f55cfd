// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Ends a start that cannot go on (no usable runtime directory, course or
// content archive): writes `line` to
// standard error (for a start from a terminal), to the log as a fatal line
// through the installed handler, and, with a display, shows it in a message
// box titled "Daveri cannot start" until the user closes it. Returns the
// exit code for the entry function to return (1).
int reportStartupFailure(const QString& line);
