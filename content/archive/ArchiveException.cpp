// SPDX-License-Identifier: Apache-2.0
#include "ArchiveException.h"

void ArchiveException::raise() const
{
    throw *this;
}

ArchiveException* ArchiveException::clone() const
{
    return new ArchiveException(*this);
}
