// SPDX-License-Identifier: Apache-2.0
#include "AutoRemoveFile.h"

AutoRemoveFile::~AutoRemoveFile()
{
    remove();
}
