// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ArchiveAccessManager.h"

// Reads "entries" from the files below a course folder, for a course run in
// place from its folder (directory mode without an archive): media paths and
// copies that name course entries then come from the folder itself. Entry
// paths that leave the folder ("..", absolute paths) or name no regular file
// count as missing. Safe from any thread: it keeps no state besides the root.
class DirectoryArchiveManager : public ArchiveAccessManager
{
    Q_OBJECT
public:
    // Throws ArchiveException (-120, the reason) when root is not a folder.
    explicit DirectoryArchiveManager(const QString& root);

    bool fileExists(const QString& path) override;
    // Throws ArchiveException "file not found:"+path for a missing entry and
    // "cannot read file:"+path for one that cannot be read.
    QByteArray readFile(const QString& path) override;
    // Throws ArchiveException "cannot open file:"+path, as the zip reader does.
    QIODevice* openFile(const QString& path) override;

    // The file an entry path names, or an empty string when it leaves the
    // folder or names no regular file.
    QString fileFor(const QString& path) const;

private:
    QString m_root;
};
