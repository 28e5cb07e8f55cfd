// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFile>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

// Copies one item the way the page's fsItemsCopy does. The scheme handler
// uses it to turn archive media into temporary copies; the command
// dispatcher implements it.
class ItemCopier
{
public:
    virtual ~ItemCopier() = default;

    // Returns 0 on success and puts "filepath" (and the other result fields)
    // into `result`; otherwise a copy result code.
    virtual int copyItem(const QString& registryKey, const QString& from, const QString& to,
                         const QString& location, const QString& type, QVariantMap& result) = 0;

    // The same copy as copyItem with "location" and "type" "temporary", in
    // two halves, so that the long part can run on a worker thread:
    // makeTemporaryCopy writes the copy and registers nothing (any thread;
    // it only reads the copier's archive and paths); keepTemporaryCopy then
    // registers the finished copy under its key on the interface thread,
    // replacing the previous copy of that key. A copy never kept removes
    // itself when the last holder lets go of `file`.
    virtual int makeTemporaryCopy(const QString& from, const QString& to, QVariantMap& result,
                                  QSharedPointer<QFile>& file) = 0;
    virtual void keepTemporaryCopy(const QString& registryKey, const QSharedPointer<QFile>& file) = 0;
};
