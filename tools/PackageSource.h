// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

class QIODevice;

// The files of a course that is packed or checked: a folder, or a zip
// archive whose entries are the files (a SCORM package as an authoring tool
// exports it, or one of our own content zips). Entry names are '/'
// separated paths relative to the root; folders have no entries.
class PackageSource
{
public:
    virtual ~PackageSource() = default;

    // A folder or a zip archive; null with *error set for anything else.
    static std::unique_ptr<PackageSource> open(const QString& path, QString* error);

    QString path() const { return m_path; }
    virtual bool isArchive() const = 0;

    // The files, sorted.
    const QStringList& names() const { return m_names; }
    bool contains(const QString& name) const { return m_index.contains(name); }
    // Archive entries that cannot be a file of the course (absolute, with
    // "..", or '\' separated), left out of names().
    const QStringList& unsafeNames() const { return m_unsafe; }

    virtual qint64 size(const QString& name) const = 0;
    // The CRC-32 of the file's content.
    virtual bool crc(const QString& name, quint32* crc, QString* error) const = 0;
    // A new device open for reading the file, owned by the caller; null
    // with *error set when it cannot be read.
    virtual QIODevice* openFile(const QString& name, QString* error) const = 0;
    // At most limit bytes of the file (all of it for a negative limit);
    // false with *error set on a failure.
    bool read(const QString& name, qint64 limit, QByteArray* data, QString* error) const;

protected:
    explicit PackageSource(const QString& path)
        : m_path(path)
    {
    }
    void setNames(QStringList names);

    QString m_path;
    QStringList m_names;
    QHash<QString, int> m_index;
    QStringList m_unsafe;
};
