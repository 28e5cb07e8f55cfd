// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

// A file written beside its final place under a temporary name and renamed
// over that place only when it is complete: until then whatever was there
// stays whole, and a crash or a full disk leaves at most the temporary file,
// never a partial file under the final name. The temporary file is hidden
// (".<name>.partial-<random>", or ".partial-<random>" for very long names);
// isTemporaryName() tells such leftovers. A link at the final place is
// replaced, never followed. Not thread-safe; one object per file.
class ReplacementFile
{
public:
    explicit ReplacementFile(const QString& finalPath);
    // Removes the temporary file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file, new and exclusively (never through a
    // link), and opens file() on it unbuffered with `mode` (which must
    // include writing), so that every write reaches the disk or fails at
    // once. It gets the permissions of the file it will replace, else those
    // of any new file.
    bool open(QIODevice::OpenMode mode = QIODevice::WriteOnly);
    QFile& file() { return m_file; }
    QString temporaryPath() const { return m_temporaryPath; }
    QString finalPath() const { return m_finalPath; }

    // Closes file() (if open), makes the data durable when `sync` is set,
    // and renames the temporary file over the final path. On failure the
    // temporary file is removed and the final path is untouched. The file
    // may also have been written by name (closed) in between.
    bool commit(bool sync = true);
    // Closes and removes the temporary file.
    void discard();

    // Why open() or commit() failed.
    QString errorString() const { return m_error; }

    // Whether a file name is one this class gives its temporary files.
    static bool isTemporaryName(const QString& fileName);
    // Whether a file is what an earlier run of the program left behind when
    // it was killed while writing: a temporary file of this class (or one
    // whose name matches `otherName`) last changed before this process
    // started, so no writer of this process can still be using it.
    static bool isLeftover(const QFileInfo& file, const QRegularExpression& otherName = QRegularExpression());
    // Removes the leftovers of earlier runs' replacements of finalPath.
    static void removeLeftovers(const QString& finalPath);

private:
    QString m_finalPath;
    QString m_temporaryPath;
    QString m_error;
    QFile m_file;
    bool m_committed = false;
};
