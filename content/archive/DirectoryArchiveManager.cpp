// SPDX-License-Identifier: Apache-2.0
#include "DirectoryArchiveManager.h"

#include "ArchiveException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

DirectoryArchiveManager::DirectoryArchiveManager(const QString& root)
    : m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
    if (!QFileInfo(m_root).isDir())
        throw ArchiveException(-120, QStringLiteral("not a folder"));
}

QString DirectoryArchiveManager::fileFor(const QString& path) const
{
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return QString();
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")) || cleaned == QLatin1String("."))
        return QString();
    const QString file = m_root + QLatin1Char('/') + cleaned;
    return QFileInfo(file).isFile() ? file : QString();
}

bool DirectoryArchiveManager::fileExists(const QString& path)
{
    return !fileFor(path).isEmpty();
}

QByteArray DirectoryArchiveManager::readFile(const QString& path)
{
    const QString name = fileFor(path);
    if (name.isEmpty())
        throw ArchiveException(-121, QStringLiteral("file not found:") + path);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw ArchiveException(-122, QStringLiteral("cannot read file:") + path);
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ArchiveException(-122, QStringLiteral("cannot read file:") + path);
    return content;
}

QIODevice* DirectoryArchiveManager::openFile(const QString& path)
{
    const QString name = fileFor(path);
    if (name.isEmpty())
        throw ArchiveException(-121, QStringLiteral("cannot open file:") + path);
    auto* file = new QFile(name);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        throw ArchiveException(-122, QStringLiteral("cannot open file:") + path);
    }
    return file;
}
