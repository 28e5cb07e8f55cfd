// SPDX-License-Identifier: Apache-2.0
#include "DesktopBridge.h"

#include "ArchiveAccessManager.h"
#include "ArchiveException.h"
#include "ArchiveFatal.h"
#include "EventData.h"
#include "JSInterface.h"
#include "PathsManager.h"
#include "ScormPlayer.h"
#include "ContentServing.h"
#include "ContentUrlRules.h"
#include "CourseGuard.h"
#include "SettingsManager.h"
#include "StartupTiming.h"
#include "PageEvents.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineProfile>
#include <QtQml/qqml.h>

DesktopBridge::DesktopBridge()
    : QObject(nullptr)
{
    StartupTiming::mark("bridge: start");
    registerArgumentConversions();
    PathsManager::instance();
    SettingsManager* settings = SettingsManager::instance();

    // An archive that cannot be opened ends the program here, with its fatal
    // log line, instead of unwinding through the declarative engine.
    try {
        m_archive = createArchiveManager(settings->contentArchivePath());
    } catch (const ArchiveException& e) {
        // The line names the archive and why it cannot be used.
        const QString path = settings->contentArchivePath();
        const QFileInfo info(path);
        QString reason = e.message();
        if (!info.exists())
            reason = QStringLiteral("not found");
        else if (!info.isFile())
            reason = QStringLiteral("not a file");
        else if (!info.isReadable())
            reason = QStringLiteral("cannot be read");
        else if (reason.isEmpty())
            reason = QStringLiteral("not a zip archive");
        endWithArchiveError(
            ArchiveException(e.code(), QStringLiteral("content archive '%1': %2").arg(path, reason)));
    }
    StartupTiming::mark("bridge: archive reader opened");
    m_dispatcher = new JSInterface(m_archive, this);
    StartupTiming::mark("bridge: dispatcher made");
    connect(m_dispatcher, &JSInterface::invokeJSCall, this, &DesktopBridge::onInvokeJS);
    connect(this, &DesktopBridge::applicationEvent, m_dispatcher, &JSInterface::applicationEvent);

    m_serving = new ContentServing(QWebEngineProfile::defaultProfile(), m_archive, m_dispatcher->itemCopier(), this);
    StartupTiming::mark("bridge: serving installed");

    // A SCORM package is shown in the shell's own player, on the course's
    // origin, instead of a start page of its own.
    if (ScormPlayer::holdsPackage(m_archive)) {
        m_scorm = new ScormPlayer(m_archive, PathsManager::instance()->get(QStringLiteral("localStorageRootPath")),
                                  this);
        if (m_serving->setScormResponder(m_scorm)) {
            PathsManager::instance()->set(QStringLiteral("wrapperStartupPath"),
                                          ContentUrlRules::scormPlayerUrl().toString());
            qInfo("The content is a SCORM package: showing the player");
        } else {
            qWarning("The content is a SCORM package, but directory mode cannot show the player; "
                     "run the package with --course=<folder> instead");
        }
    }
}

DesktopBridge::~DesktopBridge()
{
    // This bridge's requests stop reaching the archive reader and the
    // dispatcher first; then the dispatcher goes, and only then the reader
    // it uses.
    delete m_serving;
    m_serving = nullptr;
    delete m_scorm;
    m_scorm = nullptr;
    delete m_dispatcher;
    m_dispatcher = nullptr;
    delete m_archive;
    m_archive = nullptr;
}

void DesktopBridge::registerType()
{
    qmlRegisterType<DesktopBridge>("DesktopBridge", 1, 0, "DesktopBridge");
    qmlRegisterType<CourseGuard>("DesktopBridge", 1, 0, "CourseGuard");
    registerArgumentConversions();
}

void DesktopBridge::registerArgumentConversions()
{
    // The page passes the state of stateChanged as a JSON number; the web
    // channel can hand it to the invokable only with these conversions.
    static const bool registered = [] {
        QMetaType::registerConverter<double, Qt::ApplicationState>(
            [](double value) { return Qt::ApplicationState(int(value)); });
        QMetaType::registerConverter<int, Qt::ApplicationState>(
            [](int value) { return Qt::ApplicationState(value); });
        return true;
    }();
    Q_UNUSED(registered)
}

void DesktopBridge::onInvokeJS(QString functionName, QVariantMap& params)
{
    // Answers of work the course started must not reach another page.
    if (!m_mainFrameIsCourse)
        return;
    emit invokeJSCall(functionName, params);
}

void DesktopBridge::setMainFrameUrl(const QUrl& url)
{
    m_mainFrameUrl = url;
    m_mainFrameIsCourse = isCourseUrl(url);
}

bool DesktopBridge::isCourseUrl(const QUrl& url) const
{
    return m_serving && OriginRules::isCourseUrl(m_serving->courseOrigin(), url);
}

bool DesktopBridge::acceptsPageCall(const char* command) const
{
    if (m_mainFrameIsCourse)
        return true;
    qCWarning(lcCourseGuard, "Dropped %s: the main frame shows %s, not the course", command,
              qUtf8Printable(m_mainFrameUrl.toDisplayString()));
    return false;
}

void DesktopBridge::fsItemsInfo(QString uuid, QVariantMap paths)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->fsItemsInfo(uuid, paths);
}

void DesktopBridge::fsItemsDelete(QString uuid, QVariantMap paths)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->fsItemsDelete(uuid, paths);
}

void DesktopBridge::fsItemsCopy(QString uuid, QVariantMap paths)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->fsItemsCopy(uuid, paths);
}

void DesktopBridge::fsContentsRootPath(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->fsContentsRootPath(uuid);
}

void DesktopBridge::exitApplication(QString uuid, int exitCode)
{
    if (!acceptsPageCall(__func__))
        return;
    Q_UNUSED(uuid)
    // A save the page sent just before, queued inside its transaction, is
    // written before the program ends.
    closeAfterPendingWork(exitCode);
}

void DesktopBridge::closeAfterPendingWork(int exitCode)
{
    // Store operations queued on this thread (inside a page transaction, or
    // on a private database) are posted calls: run them now, or quitting
    // would drop them with the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::exit(exitCode);
}

bool DesktopBridge::askPlayerToLeave()
{
    if (!m_scorm || !m_mainFrameIsCourse)
        return false;
    QVariantMap empty;
    emit invokeJSCall(PageEvent::onApplicationClose, empty);
    return true;
}

void DesktopBridge::stateChanged(Qt::ApplicationState state)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->stateChanged(state);
}

void DesktopBridge::onWindowClose()
{
    if (!acceptsPageCall(__func__))
        return;
    QVariantMap empty;
    emit invokeJSCall(PageEvent::onApplicationClose, empty);
}

// --- application and storage commands ---

void DesktopBridge::initialize(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->initialize(uuid);
}

void DesktopBridge::finalize(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->finalize(uuid);
}

void DesktopBridge::openUrlPlatformDef(QString uuid, QString url)
{
    if (!acceptsPageCall(__func__))
        return;
    // The desktop's default handler (browser, mail program, document viewer)
    // opens it; an unparsable URL is refused.
    const QUrl parsed(url, QUrl::TolerantMode);
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("result"), parsed.isValid() && QDesktopServices::openUrl(parsed));
    emit invokeJSCall(PageEvent::openUrlPlatformDefFinish, data);
}

void DesktopBridge::setApplicationState(QString uuid, QString state)
{
    if (!acceptsPageCall(__func__))
        return;
    // The application state cannot be set from the page.
    Q_UNUSED(state)
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("result"), false);
    emit invokeJSCall(PageEvent::setApplicationStateFinish, data);
}

void DesktopBridge::getApplicationState(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->getApplicationState(uuid);
}

void DesktopBridge::dbSql(QString uuid, QString query, QVariantList data)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->dbSql(uuid, query, data);
}

void DesktopBridge::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->dbSqlBatch(uuid, query, data);
}

void DesktopBridge::dbTransaction(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->dbTransaction(uuid);
}

void DesktopBridge::dbCommit(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->dbCommit(uuid);
}

void DesktopBridge::dbRollback(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->dbRollback(uuid);
}

void DesktopBridge::playMedia(QString uuid, QString url)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->playMedia(uuid, url);
}

void DesktopBridge::setMediaStatus(QString uuid, QVariantMap status)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->setMediaStatus(uuid, status);
}

void DesktopBridge::mediaStatus(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->mediaStatus(uuid);
}

void DesktopBridge::recordAudio(QString uuid, QString url)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->recordAudio(uuid, url);
}

void DesktopBridge::audioRecordSettings(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->audioRecordSettings(uuid);
}

void DesktopBridge::setAudioRecordSettings(QString uuid, QVariantMap settings)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->setAudioRecordSettings(uuid, settings);
}

void DesktopBridge::audioRecordStatus(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->audioRecordStatus(uuid);
}

void DesktopBridge::setAudioRecordStatus(QString uuid, QVariantMap status)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->setAudioRecordStatus(uuid, status);
}

void DesktopBridge::getOpenFileName(QString uuid, QString title, QString dir, QString filter)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->getOpenFileName(uuid, title, dir, filter);
}

void DesktopBridge::getSaveFileName(QString uuid, QString title, QString dir, QString filter)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->getSaveFileName(uuid, title, dir, filter);
}

void DesktopBridge::applicationInfo(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->applicationInfo(uuid);
}

void DesktopBridge::initializePlugin(QString uuid, QString pluginName, QVariantMap params)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->initializePlugin(uuid, pluginName, params);
}

void DesktopBridge::saveDBItem(QString uuid, QString key, QString value)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->saveDBItem(uuid, key, value);
}

void DesktopBridge::saveDBItems(QString uuid, QVariantMap items)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->saveDBItems(uuid, items);
}

void DesktopBridge::loadDBItem(QString uuid, QString key)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->loadDBItem(uuid, key);
}

void DesktopBridge::loadDBItems(QString uuid, QStringList keys)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->loadDBItems(uuid, keys);
}

void DesktopBridge::removeDBItems(QString uuid, QStringList keys)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->removeDBItems(uuid, keys);
}

void DesktopBridge::getDBKeys(QString uuid, QString pattern)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->getDBKeys(uuid, pattern);
}

// --- download and zip commands ---

void DesktopBridge::downloadFile(QString uuid, QString url, QString relFilePath, QString fileName)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->downloadFile(uuid, url, relFilePath, fileName);
}

void DesktopBridge::archiveUnzip(QString uuid, QString relFilePath, QString targetPath)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->archiveUnzip(uuid, relFilePath, targetPath);
}

void DesktopBridge::abortDownloadFile(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->abortDownloadFile(uuid);
}

void DesktopBridge::abortArchiveUnzip(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->abortArchiveUnzip(uuid);
}

void DesktopBridge::zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->zipAddFiles(uuid, archivePath, mode, files);
}

void DesktopBridge::zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->zipReadFiles(uuid, archivePath, filesPaths);
}

void DesktopBridge::zipCompressDirectory(QString uuid, QString archivePath, QString dirPath)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->zipCompressDirectory(uuid, archivePath, dirPath);
}

void DesktopBridge::zipListContents(QString uuid, QString archivePath)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->zipListContents(uuid, archivePath);
}

void DesktopBridge::zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->zipExtractFiles(uuid, archivePath, paths);
}

// --- device and network commands ---

void DesktopBridge::checkNetworkStatus(QString uuid, QString host)
{
    if (!acceptsPageCall(__func__))
        return;
    // The answer is the system's online state, whatever host the page names.
    Q_UNUSED(host)
    m_dispatcher->checkNetworkStatus(uuid);
}

void DesktopBridge::getUSBDevices(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->getUSBDevices(uuid);
}

void DesktopBridge::getMountedDevices(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->getMountedDevices(uuid);
}

void DesktopBridge::startCamera(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->startCamera(uuid);
}

void DesktopBridge::stopCamera(QString uuid)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->stopCamera(uuid);
}

void DesktopBridge::setCameraText(QString uuid, QString text)
{
    if (!acceptsPageCall(__func__))
        return;
    m_dispatcher->setCameraText(uuid, text);
}
