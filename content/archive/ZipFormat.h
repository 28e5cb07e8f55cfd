// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QtGlobal>

// Little-endian field readers of zip headers, and the password check of
// traditional zip encryption, shared by the entry table and the entry
// device.
namespace ZipFormat {

inline quint16 le16(const uchar* p)
{
    return quint16(p[0] | (p[1] << 8));
}

inline quint32 le32(const uchar* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Whether the decrypted check byte of an encryption header fits the entry:
// the high byte of its CRC, or the high byte of its DOS time with a data
// descriptor (the common convention) and for a CRC of 0 (where the zip
// library's writer puts the time). A wrong password still passes with a
// chance of 1 in 256; the CRC then fails at the end of the entry.
inline bool checkByteMatches(quint8 check, quint32 crc, quint32 flags, quint32 dosDate)
{
    if (check == quint8(crc >> 24))
        return true;
    return ((flags & 8) != 0 || crc == 0) && check == quint8((dosDate & 0xffff) >> 8);
}

} // namespace ZipFormat
