// SPDX-License-Identifier: Apache-2.0
#include "ZipEntryFile.h"

#include <unzip.h>
#include <zlib.h>

ZipEntryFile::ZipEntryFile(QuaZip* zip)
    : m_ownZip(zip)
    , m_file(zip)
{
}

ZipEntryFile::ZipEntryFile(QuaZip& zip)
    : m_file(&zip)
{
}

ZipEntryFile::~ZipEntryFile()
{
    close();
}

int ZipEntryFile::openEntry(const QByteArray& password)
{
    const bool opened = password.isEmpty() ? m_file.open(QIODevice::ReadOnly)
                                           : m_file.open(QIODevice::ReadOnly, password.constData());
    // A failed open with no code from the library still returns non-zero, so 0 always means open.
    if (!opened)
        return m_file.getZipError() != UNZ_OK ? m_file.getZipError() : UNZ_INTERNALERROR;
    m_size = m_file.usize();
    // Position, failure and check flag start afresh with each open.
    m_pos = 0;
    m_error = 0;
    m_checked = false;
    // The zip library's device buffers already.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return UNZ_OK;
}

void ZipEntryFile::close()
{
    // closeEntry checks m_file itself, so calling close again does nothing further.
    if (isOpen())
        QIODevice::close();
    closeEntry();
}

void ZipEntryFile::closeEntry()
{
    // Nothing to do when the entry is already closed, as after the end-of-content check.
    if (!m_file.isOpen())
        return;
    m_file.close();
    // A close that reports an error (a checksum mismatch, an entry not read
    // to its end) leaves the library's device open; the library has
    // released the entry all the same.
    if (m_file.isOpen())
        m_file.QIODevice::close();
}

qint64 ZipEntryFile::readData(char* data, qint64 maxSize)
{
    if (m_error != 0)
        return -1;
    qint64 got = 0;
    const qint64 wanted = qMin(maxSize, m_size - m_pos);
    if (wanted > 0) {
        got = m_file.read(data, wanted);
        if (got < 0)
            return fail(m_file.getZipError() != UNZ_OK ? m_file.getZipError() : UNZ_ERRNO,
                        QStringLiteral("Zip entry data cannot be read: ") + m_file.errorString());
        // The library giving no bytes while the size says more are due is a short entry.
        if (got == 0)
            return fail(Z_DATA_ERROR, QStringLiteral("Zip entry data ends before its content"));
        m_pos += got;
    }
    // The entry is closed right after its last byte so that the library's checksum check fails
    // this read; an empty entry is checked on its first read, with wanted 0.
    if (m_pos == m_size && !m_checked) {
        m_checked = true;
        m_file.close();
        const int code = m_file.getZipError();
        if (code != UNZ_OK) {
            closeEntry();
            return fail(code, code == UNZ_CRCERROR
                                  ? QStringLiteral("Zip entry content does not match its checksum (CRC-32)")
                                  : QStringLiteral("Zip entry cannot be closed"));
        }
    }
    return got;
}
