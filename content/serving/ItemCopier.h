// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFile>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

// Copies one item the way the page's fsItemsCopy does, and makes the
// temporary copies through which the scheme handler serves audio and video
// entries. The command dispatcher implements it.
class ItemCopier
{
public:
    virtual ~ItemCopier() = default;

    // Returns 0 on success and puts "filepath" (and the other result fields)
    // into `result`; otherwise a copy result code.
    virtual int copyItem(const QString& registryKey, const QString& from, const QString& to,
                         const QString& location, const QString& type, QVariantMap& result) = 0;

    // A temporary copy of one entry of the course content (the archive, or
    // the course folder's reader), in two halves, so that the long part can
    // run on a worker thread: makeTemporaryCopy writes the copy of the
    // entry at `from`, its path in the content with the leading slash as a
    // request names it ("/wrapper/wrapper/a.mp3", or "/story/a.mp3" at the
    // root of a SCORM package), and registers nothing (any thread; it only
    // reads the copier's archive and paths); keepTemporaryCopy then
    // registers the finished copy under its key on the interface thread,
    // replacing the previous copy of that key. A copy never kept removes
    // itself when the last holder lets go of `file`. The source is only ever
    // the content's entry, never a file on disk by that path; a missing
    // entry fails as an invalid item. Result fields and codes are those of
    // copyItem.
    virtual int makeTemporaryCopy(const QString& from, const QString& to, QVariantMap& result,
                                  QSharedPointer<QFile>& file) = 0;
    virtual void keepTemporaryCopy(const QString& registryKey, const QSharedPointer<QFile>& file) = 0;
};
