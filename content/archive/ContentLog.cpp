// SPDX-License-Identifier: Apache-2.0
#include "ContentLog.h"

Q_LOGGING_CATEGORY(lcContent, "content")
