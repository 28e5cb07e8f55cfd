#include "SettingsManager.h"

#include "PathsManager.h"
#include <QGlobalStatic>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

SettingsManager::SettingsManager()
    : SettingsManager(PathsManager::instance()->get(QStringLiteral("configPath"), QString()))
{
}

SettingsManager::SettingsManager(const QString& configPath)
    : m_settings(new QSettings(configPath, QSettings::IniFormat))
{
    m_settings->setIniCodec("UTF-8");
}

// Created on first use, thread-safely; destroyed at process exit.
Q_GLOBAL_STATIC(SettingsManager, s_instance)

SettingsManager* SettingsManager::instance()
{
    return s_instance();
}

QVariant SettingsManager::get(const QString& group, const QString& key, const QVariant& defValue)
{
    QMutexLocker lock(&m_mutex);
    const auto overridden = m_overrides.constFind(group + QLatin1Char('/') + key);
    if (overridden != m_overrides.constEnd())
        return overridden.value();
    m_settings->beginGroup(group);
    const QVariant value = m_settings->value(key, defValue);
    m_settings->endGroup();
    return value;
}

QVariant SettingsManager::get(const QString& group, const QString& key)
{
    return get(group, key, QVariant());
}

QVariantMap SettingsManager::getGroup(const QString& group)
{
    QMutexLocker lock(&m_mutex);
    QVariantMap result;
    m_settings->beginGroup(group);
    const QStringList keys = m_settings->allKeys();
    for (const QString& key : keys)
        result.insert(key, QVariant(m_settings->value(key).toString()));
    m_settings->endGroup();
    const QString prefix = group + QLatin1Char('/');
    for (auto it = m_overrides.constBegin(); it != m_overrides.constEnd(); ++it) {
        if (it.key().startsWith(prefix))
            result.insert(it.key().mid(prefix.size()), QVariant(it.value().toString()));
    }
    return result;
}

void SettingsManager::setOverride(const QString& group, const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    m_overrides.insert(group + QLatin1Char('/') + key, value);
}

QString SettingsManager::contentArchivePath()
{
    const QString fallback = PathsManager::instance()->get(QStringLiteral("wrapperArchivePath"), QString());
    const QString configured =
        get(QStringLiteral("wrapper"), QStringLiteral("archivePath"), QVariant(fallback)).toString();
    QFileInfo info(configured);
    if (info.isRelative())
        info.setFile(QDir(QCoreApplication::applicationDirPath()), configured);
    return info.absoluteFilePath();
}
