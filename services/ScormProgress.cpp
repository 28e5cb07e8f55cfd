// SPDX-License-Identifier: Apache-2.0
#include "ScormProgress.h"

#include "SettingsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <pwd.h>
#include <unistd.h>

bool ScormProgress::open(const QString& path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_error = QStringLiteral("cannot make the folder of ") + path;
        return false;
    }
    m_error.clear();
    if (!m_storage.open(path)) {
        m_error = Storage::lastError();
        // A damaged store was moved aside and a new one opened in its
        // place: the player goes on with it, and the log says what happened.
        if (!m_storage.isOpen())
            return false;
        qWarning("The SCORM progress store was damaged: %s", qUtf8Printable(m_error));
    }
    // A write-ahead log with a full sync: a commit is durable once its one
    // log write is synced, instead of syncing a journal and the database in
    // turn. Where the file system cannot keep such a log the store stays in
    // its default mode, as durable and slower.
    QVariantList rows;
    m_storage.dbSql(QStringLiteral("PRAGMA journal_mode=WAL"), {}, rows);
    m_storage.dbSql(QStringLiteral("PRAGMA synchronous=FULL"), {}, rows);
    return true;
}

QString ScormProgress::pathIn(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("/scorm/progress");
}

QString ScormProgress::key(const QString& course, const QString& learner, const QString& item)
{
    // Unit separators cannot occur in identifiers the manifest reader
    // accepts, so keys of different triples never meet.
    const QChar separator(0x1f);
    return QStringLiteral("scorm") + separator + course + separator + learner + separator + item;
}

QJsonObject ScormProgress::read(const QString& key)
{
    const QString text = m_storage.loadDBItem(key);
    if (text.isEmpty())
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

QJsonObject ScormProgress::item(const QString& course, const QString& learner, const QString& item)
{
    return read(key(course, learner, item));
}

QJsonObject ScormProgress::course(const QString& course, const QString& learner)
{
    return read(key(course, learner, QString()));
}

bool ScormProgress::write(const QString& course, const QString& learner, const QString& item,
                          const QJsonObject& itemRecord, const QJsonObject& courseRecord)
{
    if (!m_storage.isOpen()) {
        m_error = QStringLiteral("the progress store is not open");
        return false;
    }
    const auto text = [](const QJsonObject& object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    if (!m_storage.dbTransaction()) {
        m_error = Storage::lastError();
        return false;
    }
    bool ok = m_storage.saveDBItem(key(course, learner, item), text(itemRecord));
    if (ok && !courseRecord.isEmpty())
        ok = m_storage.saveDBItem(key(course, learner, QString()), text(courseRecord));
    if (!ok) {
        m_error = Storage::lastError();
        m_storage.dbRollback();
        return false;
    }
    if (!m_storage.dbCommit()) {
        m_error = Storage::lastError();
        m_storage.dbRollback();
        return false;
    }
    m_error.clear();
    return true;
}

ScormLearner ScormLearner::current()
{
    ScormLearner learner;
    SettingsManager* settings = SettingsManager::instance();
    learner.id = settings->get(QStringLiteral("learner"), QStringLiteral("id"), QString()).toString().trimmed();
    learner.name = settings->get(QStringLiteral("learner"), QStringLiteral("name"), QString()).toString().trimmed();
    if (learner.id.isEmpty() || learner.name.isEmpty()) {
        // The account's login name, and the first field of its comment
        // field as its full name.
        QString login, fullName;
        if (const passwd* account = ::getpwuid(::getuid())) {
            login = QString::fromLocal8Bit(account->pw_name);
            if (account->pw_gecos)
                fullName = QString::fromLocal8Bit(account->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
        }
        if (login.isEmpty())
            login = qEnvironmentVariable("USER", QStringLiteral("learner"));
        if (learner.id.isEmpty())
            learner.id = login;
        if (learner.name.isEmpty())
            learner.name = fullName.isEmpty() ? login : fullName;
    }
    return learner;
}
