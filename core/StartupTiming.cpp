// SPDX-License-Identifier: Apache-2.0
#include "StartupTiming.h"

#include <QDateTime>

#include <time.h>

Q_LOGGING_CATEGORY(lcStartupTiming, "startup.timing", QtInfoMsg)

namespace StartupTiming {

void mark(const char* step)
{
    if (!lcStartupTiming().isDebugEnabled())
        return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const double ms = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
    qCDebug(lcStartupTiming, "%.3f %s", ms, step);
}

} // namespace StartupTiming
