// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZipEntryReader.h"

#include <QByteArray>
#include <QScopedPointer>
#include <quazip.h>
#include <quazipfile.h>

// A zip entry device read through the zip library, for the entries that
// ZipEntryDevice does not read (other compression methods, archives with
// data in front of the zip) and for the zip commands' own archives. The zip
// library compares the checksum only when an entry is closed; this device
// closes the entry itself when the content has been read to its end, so a
// mismatch fails that read, as it does on every other entry device.
//
// With a handle of its own (the reader's devices) it is independent of the
// reader that made it and of every other device, so devices can be read on
// any thread at once.
class ZipEntryFile : public ZipEntryReader
{
    Q_OBJECT
public:
    // Takes ownership of zip, an open handle whose current file is the entry.
    explicit ZipEntryFile(QuaZip* zip);
    // Reads the current file of zip, which must outlive the device.
    explicit ZipEntryFile(QuaZip& zip);
    ~ZipEntryFile() override;

    // Opens the handle's current file for reading with the password (empty:
    // none). Returns 0 or the zip library's code.
    int openEntry(const QByteArray& password);

    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void closeEntry();

    // Declared before m_file, so that the entry is closed before its handle
    // goes away.
    QScopedPointer<QuaZip> m_ownZip;
    QuaZipFile m_file;
    bool m_checked = false;
};
