// SPDX-License-Identifier: Apache-2.0
#include "SettingsManager.h"

#include "PathsManager.h"
#include <QGlobalStatic>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

Q_LOGGING_CATEGORY(lcSettings, "core.settings")

// Larger files are no configuration, and are not read into memory.
constexpr qint64 MaxConfigBytes = 1024 * 1024;

// What the configuration file at `path` is fit for.
struct ConfigFile
{
    bool use = false;  // read it (else every setting takes its default)
    QString problem;   // for the log; empty when there is nothing to say
};

// Looks at the file before the settings object reads it. A missing file is
// no problem (every setting takes its default). Something that is not a
// plain file would block the read (a pipe) or fail it; binary data or a
// huge file are no configuration at all: their "settings" are ignored. In
// a text file, a line that is neither a group, a setting nor a comment is
// named, and the rest is used.
ConfigFile inspectConfigFile(const QString& path)
{
    ConfigFile result;
    if (path.isEmpty())
        return result;
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno != ENOENT)
            result.problem = QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.problem = QStringLiteral("is not a file");
        return result;
    }
    if (status.st_size > MaxConfigBytes) {
        result.problem = QStringLiteral("is too large for a configuration (%1 bytes)").arg(status.st_size);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return result;
    }
    const QByteArray bytes = file.read(MaxConfigBytes + 1);
    for (int i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes.at(i));
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7f) {
            result.problem = QStringLiteral("holds binary data (byte %1 at offset %2), not text").arg(c).arg(i);
            return result;
        }
    }
    result.use = true;
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        result.problem = QStringLiteral("is not UTF-8 text; its settings may be read wrongly");
        return result;
    }
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QStringRef line = lines.at(i).trimmed();
        const bool fine = line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))
            || (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            || line.indexOf(QLatin1Char('=')) > 0;
        if (!fine) {
            result.problem = QStringLiteral("has a line that is neither [group], key=value nor a comment "
                                            "(line %1); the other lines are used").arg(i + 1);
            return result;
        }
    }
    return result;
}

} // namespace

SettingsManager::SettingsManager()
    : SettingsManager(PathsManager::instance()->get(QStringLiteral("configPath"), QString()))
{
}

SettingsManager::SettingsManager(const QString& configPath)
{
    const ConfigFile file = inspectConfigFile(configPath);
    if (!file.problem.isEmpty()) {
        qCWarning(lcSettings).noquote() << QStringLiteral("The configuration '%1' %2%3")
                                               .arg(configPath, file.problem,
                                                    file.use ? QString()
                                                             : QStringLiteral(": every setting takes its default"));
    }
    // A file that is not used is never opened by the settings object: no
    // file name, no file.
    m_settings.reset(new QSettings(file.use ? configPath : QString(), QSettings::IniFormat));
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
    // A value the file holds but that cannot be read ("@Variant(" followed
    // by bytes of no known type) counts as absent.
    return value.isValid() ? value : defValue;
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
