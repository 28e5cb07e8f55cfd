// SPDX-License-Identifier: Apache-2.0
#include "Entry.h"

namespace zidozi {

Entry::Entry() = default;

Entry::~Entry() = default;

} // namespace zidozi
