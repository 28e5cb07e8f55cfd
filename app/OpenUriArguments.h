// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStringList>

// Finds the links in an argument list, of this process or forwarded by a
// later instance: the text after "--open-uri=" of every argument that starts
// with "--open-uri", and every later argument that is a whole link of one of
// `schemes` (lower-case names), as desktops that replace "%u" only when it
// stands alone pass it. The first element, the program, is never a link.
// Qt Core only: the master runs it on what arrives from outside.
class OpenUriArguments
{
public:
    static QStringList texts(const QStringList& arguments, const QStringList& schemes);
};
