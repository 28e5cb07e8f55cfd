// SPDX-License-Identifier: Apache-2.0
#include "ZipEntryReader.h"

qint64 ZipEntryReader::pos() const
{
    // Bytes still in QIODevice's buffer have not been handed out yet.
    return m_pos - QIODevice::bytesAvailable();
}

qint64 ZipEntryReader::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + (m_error != 0 ? 0 : m_size - m_pos);
}

bool ZipEntryReader::atEnd() const
{
    // A failed device is not at its end: readers that take a failed read at
    // the end of the data for its end (the web engine does) must see the
    // failure, not a shorter entry.
    return !isOpen() || (QIODevice::bytesAvailable() == 0 && m_error == 0 && m_pos >= m_size);
}

qint64 ZipEntryReader::fail(int code, const QString& message)
{
    m_error = code;
    setErrorString(message);
    return -1;
}

qint64 ZipEntryReader::writeData(const char*, qint64)
{
    return -1;
}
