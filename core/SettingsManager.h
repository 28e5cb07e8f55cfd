// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QSharedPointer>
#include <QVariant>
#include <QVariantMap>

// Read-only access to vazovazo.config. Archive readers read it from the web
// engine's I/O thread, so every use of the settings object (whose current
// group is shared state) is serialised by the mutex.
//
// A missing file gives every default. So does a file that is no
// configuration: not a plain file (a pipe would block the read), larger than
// 1 MiB, or holding binary data; the log says why it was ignored. A text
// file with a malformed line is used, and the log names the line.
class SettingsManager : public QObject
{
    Q_OBJECT
public:
    SettingsManager();
    // For tests and tools: a reader over any configuration file.
    explicit SettingsManager(const QString& configPath);

    static SettingsManager* instance();

    Q_INVOKABLE QVariant get(const QString& group, const QString& key, const QVariant& defValue);
    Q_INVOKABLE QVariant get(const QString& group, const QString& key);
    Q_INVOKABLE QVariantMap getGroup(const QString& group);

    // A value that wins over the file's for the rest of the process (the
    // course given with "--course=" sets the content location and mode this
    // way). Set at start-up, before anything reads the key.
    void setOverride(const QString& group, const QString& key, const QVariant& value);

    // Absolute path of the content archive: "archivePath" of group "wrapper",
    // else the named path "wrapperArchivePath"; relative values count from the
    // program directory. Existence is not tested.
    QString contentArchivePath();

private:
    QSharedPointer<QSettings> m_settings;
    QMutex m_mutex;
    QHash<QString, QVariant> m_overrides; // "group/key" -> value

};
