// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QIODevice>

// What every device over one zip entry promises its reader: a read that
// finds the content damaged (a checksum mismatch at the end, data that end
// before the entry's size, undecodable data, an unreadable archive file)
// returns -1 with an errorString, and so does every read after it. A read
// that returns 0 therefore means the whole content was read and checked.
//
// The devices are read-only and sequential; this base keeps the position,
// the size and the failure that ended reading for them.
class ZipEntryReader : public QIODevice
{
    Q_OBJECT
public:
    using QIODevice::QIODevice;

    // 0 while every read succeeded, otherwise the zip library's code for
    // the failure that ended reading (UNZ_CRCERROR for a checksum mismatch).
    int zipError() const { return m_error; }

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_size; }
    qint64 pos() const override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 writeData(const char* data, qint64 size) override;
    // Ends reading with `code`; returns -1 for readData to return.
    qint64 fail(int code, const QString& message);

    qint64 m_size = 0; // of the content
    qint64 m_pos = 0;  // bytes of content handed out by readData
    int m_error = 0;
};
