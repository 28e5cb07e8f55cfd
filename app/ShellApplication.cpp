// SPDX-License-Identifier: Apache-2.0
#include "ShellApplication.h"

#include "ArchiveException.h"
#include "ArchiveFatal.h"
#include "OpenUriArguments.h"
#include "PathsManager.h"
#include "PrivateFileModes.h"
#include "UrlSchemeRegistrar.h"

#include <QAtomicPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMutex>
#include <QStandardPaths>
#include <QWindow>

#ifndef DAVERI_URL_SCHEMES
#define DAVERI_URL_SCHEMES ""
#endif
// The desktop entry this build's package installs; while it is installed the
// program leaves scheme registration to it.
#ifndef DAVERI_DESKTOP_ENTRY
#define DAVERI_DESKTOP_ENTRY ""
#endif

namespace {

// The log file of the living application object, read by the message handler
// on whatever thread logs. Cleared before the file is closed.
QAtomicPointer<QFile> g_logFile;

// Serialises writes from different threads: QFile is not thread-safe, and
// one line must never interleave with another.
QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

void ShellApplication::logMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!g_logFile.loadAcquire())
        return;
    const QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    QMutexLocker lock(&logMutex());
    QFile* file = g_logFile.loadAcquire();
    if (!file)
        return;
    // A log that cannot grow (a full disk) must not stop anything: lines
    // that do not fit are dropped and counted, and the first line written
    // again says how many went missing, on a line of its own after a line
    // that was cut short.
    static qint64 lost = 0;
    static bool cut = false;
    QByteArray text;
    if (lost > 0) {
        text = (cut ? QByteArrayLiteral("\r\n") : QByteArray()) + QByteArrayLiteral("[warning] default: ")
            + QByteArray::number(lost) + QByteArrayLiteral(" lines of this log were lost: the file could not grow\r\n");
    }
    text += line;
    const qint64 written = file->write(text);
    if (written == text.size()) {
        lost = 0;
        cut = false;
    } else {
        ++lost;
        cut = cut || written > 0;
    }
}

ShellApplication::ShellApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    qRegisterMetaType<QMLEvent>("QMLEvent");
    // An installation made by an earlier version, or under a lax umask, may
    // have left the learner's stores and log readable by other users; they
    // are closed before the log is opened and any store is touched.
    const PrivateFileModes::Repair repair = closeDataFolders();
    openLogFile();
    qSetMessagePattern(QStringLiteral("[%{type}] %{category}: %{message}\r\n"));
    qInstallMessageHandler(&ShellApplication::logMessage);
    if (repair.changed > 0)
        qInfo("Closed %d entries of the data folders to other users", repair.changed);
    for (const QString& problem : repair.problems)
        qWarning("Cannot close an entry of the data folders to other users: %s", qUtf8Printable(problem));
    UrlSchemeRegistrar::registerSchemes(urlSchemeList().split(QLatin1Char(' ')),
                                        QCoreApplication::applicationFilePath(),
                                        QStringLiteral(DAVERI_DESKTOP_ENTRY));
}

ShellApplication::~ShellApplication()
{
    QFile* file = m_logFile;
    {
        QMutexLocker lock(&logMutex());
        g_logFile.storeRelease(nullptr);
        m_logFile = nullptr;
    }
    delete file;
}

QString ShellApplication::urlSchemeList()
{
    return QStringLiteral(DAVERI_URL_SCHEMES);
}

PrivateFileModes::Repair ShellApplication::closeDataFolders()
{
    PrivateFileModes::Repair all;
    // The data folder (stores, log, contents, the web engine's profile) and
    // the cache folder (the web engine's cache of course pages).
    const QStringList folders = {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                 QStandardPaths::writableLocation(QStandardPaths::CacheLocation)};
    QStringList done;
    for (const QString& folder : folders) {
        if (folder.isEmpty() || done.contains(folder))
            continue;
        done.append(folder);
        const PrivateFileModes::Repair repair = PrivateFileModes::closeTree(folder);
        all.changed += repair.changed;
        all.problems += repair.problems;
    }
    return all;
}

void ShellApplication::openLogFile()
{
    const QString path = PathsManager::instance()->get(QStringLiteral("logsPath"), QString());
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        qCritical("Application logs path can not be created");

    delete m_logFile;
    m_logFile = new QFile(info.absoluteFilePath());
    if (!m_logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        qCritical("Log file cannot be opened at '%s'", info.absoluteFilePath().toUtf8().constData());
        delete m_logFile;
        m_logFile = nullptr;
    }
    g_logFile.storeRelease(m_logFile);
}

QStringList ShellApplication::openUriTexts(const QStringList& arguments, const QStringList& schemes)
{
    return OpenUriArguments::texts(arguments, schemes);
}

void ShellApplication::processOpenUriArguments(const QStringList& arguments)
{
    const QStringList schemes = urlSchemeList().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& text : openUriTexts(arguments, schemes))
        QCoreApplication::postEvent(this, new QFileOpenEvent(text), Qt::NormalEventPriority);
}

bool ShellApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        if (event->type() == QEvent::FileOpen) {
            const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
            if (!url.isEmpty()) {
                emit applicationEvent(QMLEvent(new QMLFileOpenEvent(url)));
                const QWindowList windows = topLevelWindows();
                if (!windows.isEmpty()) {
                    QWindow* window = windows.first();
                    window->show();
                    window->raise();
                    window->alert(0);
                    window->requestActivate();
                }
                return true;
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const ArchiveException& e) {
        endWithArchiveError(e);
    }
}
