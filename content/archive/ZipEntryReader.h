#pragma once

#include <QIODevice>

// What every device over one zip entry promises its reader: a read that
// finds the content damaged (a checksum mismatch at the end, data that end
// before the entry's size, undecodable data, an unreadable archive file)
// returns -1 with an errorString, and so does every read after it. A read
// that returns 0 therefore means the whole content was read and checked.
class ZipEntryReader : public QIODevice
{
public:
    using QIODevice::QIODevice;

    // 0 while every read succeeded, otherwise the zip library's code for
    // the failure that ended reading (UNZ_CRCERROR for a checksum mismatch).
    virtual int zipError() const = 0;
};
