// SPDX-License-Identifier: Apache-2.0
#include "ReservedPathResponder.h"

ReservedPathResponder::~ReservedPathResponder() = default;
