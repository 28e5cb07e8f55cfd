// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Storage.h"

#include <QJsonObject>
#include <QString>

// Where the SCORM player keeps progress: an enciphered key-value store of
// its own (the page's store is the course page's), one record per course,
// learner and item and one per course and learner (the item to resume, the
// sequencing state). Writes are durable when they return true: the store
// commits each write in one transaction on the calling thread. Use it from
// one thread.
class ScormProgress
{
public:
    ScormProgress() = default;

    // Opens the store file, making its folder. A damaged file is moved
    // aside and a new store opened: that counts as opened, and lastError()
    // says where the old one went.
    bool open(const QString& path);
    bool isOpen() const { return m_storage.isOpen(); }
    // Why the last call failed.
    QString lastError() const { return m_error; }

    // The stored records; an empty object when there is none.
    QJsonObject item(const QString& course, const QString& learner, const QString& item);
    QJsonObject course(const QString& course, const QString& learner);

    // Writes the item's record and, when courseRecord is not empty, the
    // course's, together.
    bool write(const QString& course, const QString& learner, const QString& item, const QJsonObject& itemRecord,
               const QJsonObject& courseRecord = QJsonObject());

    // The store's file below a data folder.
    static QString pathIn(const QString& dataFolder);

private:
    static QString key(const QString& course, const QString& learner, const QString& item);
    QJsonObject read(const QString& key);

    Storage m_storage;
    QString m_error;
};

// Who the learner is: "id" and "name" of group [learner] in the
// configuration, otherwise the account's login name and full name.
struct ScormLearner
{
    QString id;
    QString name;
    static ScormLearner current();
};
