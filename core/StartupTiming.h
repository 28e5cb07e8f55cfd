// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLoggingCategory>

// Start-up timestamps, off by default: QT_LOGGING_RULES="startup.timing.debug=true"
// logs each step of the start with the wall-clock time in milliseconds
// since the epoch, so that a benchmark can place the steps between the
// process start it saw and the page's load event.
Q_DECLARE_LOGGING_CATEGORY(lcStartupTiming)

namespace StartupTiming {

// Logs "<epoch ms> <step>" under the category when it is enabled.
void mark(const char* step);

} // namespace StartupTiming
