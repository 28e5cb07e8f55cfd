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
    // run on a worker thread: makeTemporaryCopy writes the copy of
    // `entryPath` ("wrapper/wrapper/a.mp3", "story/a.mp3": the entry's name
    // in the content, wherever it sits there) and registers nothing (any
    // thread; it only reads the copier's archive and paths);
    // keepTemporaryCopy then registers the finished copy under its key on
    // the interface thread, replacing the previous copy of that key. A copy
    // never kept removes itself when the last holder lets go of `file`.
    // The source is only ever the content's entry, never a file on disk of
    // the same name; a missing entry fails as an invalid item. Result
    // fields and codes are those of copyItem.
    virtual int makeTemporaryCopy(const QString& entryPath, const QString& to, QVariantMap& result,
                                  QSharedPointer<QFile>& file) = 0;
    virtual void keepTemporaryCopy(const QString& registryKey, const QSharedPointer<QFile>& file) = 0;
};
