// SPDX-License-Identifier: Apache-2.0
#include "ArchiveFatal.h"

#include "ArchiveException.h"
#include "StartupFailure.h"

#include <cstdlib>

void endWithArchiveError(const ArchiveException& error)
{
    reportStartupFailure(
        QStringLiteral("Archive error, code: %1, message: %2.").arg(error.code()).arg(error.message()));
    std::abort();
}
