// SPDX-License-Identifier: Apache-2.0
#include "JSInterface.h"

#include "ApplicationCommands.h"
#include "CameraCommands.h"
#include "DeviceCommands.h"
#include "EventData.h"
#include "DownloadCommands.h"
#include "FileSystemCommands.h"
#include "MediaCommands.h"
#include "RecorderCommands.h"
#include "StartupTiming.h"
#include "StorageCommands.h"
#include "ZipCommands.h"
#include "PageEvents.h"

#include <QDebug>


JSInterface::JSInterface(ArchiveAccessManager* archive, QObject* parent)
    : QObject(parent)
{
    m_storage = new StorageCommands(*this, this);
    StartupTiming::mark("dispatcher: storage family made");
    m_zip = new ZipCommands(*this, this);
    StartupTiming::mark("dispatcher: zip family made");
    m_devices = new DeviceCommands(*this, this);
    StartupTiming::mark("dispatcher: devices family made");
    m_camera = new CameraCommands(*this, this);
    StartupTiming::mark("dispatcher: camera family made");
    m_fileSystem = new FileSystemCommands(*this, archive, this);
    StartupTiming::mark("dispatcher: file system family made");
    m_media = new MediaCommands(*this, this);
    StartupTiming::mark("dispatcher: media family made");
    m_recorder = new RecorderCommands(*this, this);
    StartupTiming::mark("dispatcher: recorder family made");
    m_application = new ApplicationCommands(*this, *m_storage->storage(), this);
    StartupTiming::mark("dispatcher: application family made");
    m_downloads = new DownloadCommands(*this, this);
    StartupTiming::mark("dispatcher: downloads family made");

    // The plugins answer their worker commands with their own signal.
    connect(m_storage->storage(), &Storage::invokeJSCall, this, &JSInterface::onInvokeJSCall);
    connect(m_zip->zip(), &Zip::invokeJSCall, this, &JSInterface::onInvokeJSCall);
    connect(applicationPlugin(), &CApplication::invokeJSCall, this, &JSInterface::onInvokeJSCall);
    connect(this, &JSInterface::applicationEvent, applicationPlugin(), &CApplication::applicationEvent);
    connect(m_application, &ApplicationCommands::setWebViewVisibility, this, &JSInterface::setWebViewVisibility);

    m_pluginNames = QStringList{
        QStringLiteral("Storage"),        QStringLiteral("Application"), QStringLiteral("Camera"),
        QStringLiteral("Network"),        QStringLiteral("AudioRecorder"), QStringLiteral("FileDownloader"),
        QStringLiteral("FileSystem"),     QStringLiteral("Hardware"),    QStringLiteral("Zip"),
        QStringLiteral("Archive")};
}

JSInterface::~JSInterface()
{
    // The downloader first, then the Application plugin (which waits for its
    // running work), then the temporary copies, the zip plugin and the
    // store: the reverse of construction.
    delete m_downloads;
    delete m_application;
    m_pluginNames.clear();
    delete m_recorder;
    delete m_media;
    delete m_fileSystem;
    delete m_camera;
    delete m_devices;
    delete m_zip;
    delete m_storage;
}

void JSInterface::emitEvent(const QString& name, QVariantMap data)
{
    emit invokeJSCall(name, data);
}

void JSInterface::onInvokeJSCall(QString functionName, QVariantMap params)
{
    emit invokeJSCall(functionName, params);
}

ItemCopier* JSInterface::itemCopier() const { return m_fileSystem; }
CApplication* JSInterface::applicationPlugin() const { return m_application->applicationPlugin(); }
Storage* JSInterface::storage() const { return m_storage->storage(); }
IFileDownloader* JSInterface::downloader() const { return m_downloads->downloader(); }
ZipExtractionThread* JSInterface::extractionThread() const { return m_zip->extractionThread(); }

void JSInterface::initializePlugin(QString uuid, QString pluginName, QVariantMap params)
{
    qDebug().noquote() << "Initialize:" << pluginName;

    if (!m_pluginNames.contains(pluginName)) {
        QVariantMap data = EventData::withUuid(uuid);
        data.insert(QStringLiteral("code"), ShellCode::UnknownPlugin);
        data.insert(QStringLiteral("errorString"), QStringLiteral("Unknown plugin name '%1'").arg(pluginName.left(200)));
        emitEvent(PageEvent::initializePluginFail, data);
        return;
    }
    if (pluginName == QLatin1String("Storage")) {
        m_application->initializeStoragePlugin(uuid, params);
        return;
    }
    if (pluginName == QLatin1String("Application")) {
        m_application->initializeApplicationPlugin(uuid);
        return;
    }
    if (pluginName == QLatin1String("Network")) {
        m_devices->initializePlugin(uuid);
        return;
    }
    if (pluginName == QLatin1String("Camera")) {
        m_camera->initializePlugin(uuid);
        return;
    }
    if (pluginName == QLatin1String("AudioRecorder")) {
        m_recorder->initializePlugin(uuid);
        return;
    }
    // "FileDownloader", "FileSystem", "Hardware", "Zip", "Archive": ready
    // without initialisation.
    emitEvent(PageEvent::initializePluginDone, EventData::withUuid(uuid));
}

// --- the commands, each handed to its family ---

void JSInterface::stateChanged(Qt::ApplicationState state) { m_application->stateChanged(state); }
void JSInterface::initialize(QString uuid) { m_application->initialize(uuid); }
void JSInterface::finalize(QString uuid) { m_application->finalize(uuid); }
void JSInterface::applicationInfo(QString uuid) { m_application->applicationInfo(uuid); }
void JSInterface::getApplicationState(QString uuid) { m_application->getApplicationState(uuid); }
void JSInterface::getOpenFileName(QString uuid, QString title, QString dir, QString filter)
{
    m_application->getOpenFileName(uuid, title, dir, filter);
}
void JSInterface::getSaveFileName(QString uuid, QString title, QString dir, QString filter)
{
    m_application->getSaveFileName(uuid, title, dir, filter);
}

void JSInterface::fsItemsInfo(QString uuid, QVariantMap paths) { m_fileSystem->fsItemsInfo(uuid, paths); }
void JSInterface::fsItemsDelete(QString uuid, QVariantMap paths) { m_fileSystem->fsItemsDelete(uuid, paths); }
void JSInterface::fsItemsCopy(QString uuid, QVariantMap paths) { m_fileSystem->fsItemsCopy(uuid, paths); }
void JSInterface::fsContentsRootPath(QString uuid) { m_fileSystem->fsContentsRootPath(uuid); }

void JSInterface::saveDBItem(QString uuid, QString key, QString value) { m_storage->saveDBItem(uuid, key, value); }
void JSInterface::saveDBItems(QString uuid, QVariantMap items) { m_storage->saveDBItems(uuid, items); }
void JSInterface::loadDBItem(QString uuid, QString key) { m_storage->loadDBItem(uuid, key); }
void JSInterface::loadDBItems(QString uuid, QStringList keys) { m_storage->loadDBItems(uuid, keys); }
void JSInterface::removeDBItems(QString uuid, QStringList keys) { m_storage->removeDBItems(uuid, keys); }
void JSInterface::getDBKeys(QString uuid, QString pattern) { m_storage->getDBKeys(uuid, pattern); }
void JSInterface::dbSql(QString uuid, QString query, QVariantList data) { m_storage->dbSql(uuid, query, data); }
void JSInterface::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    m_storage->dbSqlBatch(uuid, query, data);
}
void JSInterface::dbTransaction(QString uuid) { m_storage->dbTransaction(uuid); }
void JSInterface::dbCommit(QString uuid) { m_storage->dbCommit(uuid); }
void JSInterface::dbRollback(QString uuid) { m_storage->dbRollback(uuid); }

void JSInterface::downloadFile(QString uuid, QString url, QString relFilePath, QString fileName)
{
    m_downloads->downloadFile(uuid, url, relFilePath, fileName);
}
void JSInterface::abortDownloadFile(QString uuid) { m_downloads->abortDownloadFile(uuid); }

void JSInterface::archiveUnzip(QString uuid, QString relFilePath, QString targetPath)
{
    m_zip->archiveUnzip(uuid, relFilePath, targetPath);
}
void JSInterface::abortArchiveUnzip(QString uuid) { m_zip->abortArchiveUnzip(uuid); }
void JSInterface::zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files)
{
    m_zip->zipAddFiles(uuid, archivePath, mode, files);
}
void JSInterface::zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths)
{
    m_zip->zipReadFiles(uuid, archivePath, filesPaths);
}
void JSInterface::zipCompressDirectory(QString uuid, QString archivePath, QString dirPath)
{
    m_zip->zipCompressDirectory(uuid, archivePath, dirPath);
}
void JSInterface::zipListContents(QString uuid, QString archivePath) { m_zip->zipListContents(uuid, archivePath); }
void JSInterface::zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths)
{
    m_zip->zipExtractFiles(uuid, archivePath, paths);
}

void JSInterface::checkNetworkStatus(QString uuid) { m_devices->checkNetworkStatus(uuid); }
void JSInterface::getUSBDevices(QString uuid) { m_devices->getUSBDevices(uuid); }
void JSInterface::getMountedDevices(QString uuid) { m_devices->getMountedDevices(uuid); }

void JSInterface::startCamera(QString uuid) { m_camera->startCamera(uuid); }
void JSInterface::stopCamera(QString uuid) { m_camera->stopCamera(uuid); }
void JSInterface::setCameraText(QString uuid, QString text) { m_camera->setCameraText(uuid, text); }

void JSInterface::playMedia(QString uuid, QString url) { m_media->playMedia(uuid, url); }
void JSInterface::mediaStatus(QString uuid) { m_media->mediaStatus(uuid); }
void JSInterface::setMediaStatus(QString uuid, QVariantMap status) { m_media->setMediaStatus(uuid, status); }
void JSInterface::openVideo(QString uuid, QString url) { m_media->openVideo(uuid, url); }

void JSInterface::recordAudio(QString uuid, QString url) { m_recorder->recordAudio(uuid, url); }
void JSInterface::audioRecordSettings(QString uuid) { m_recorder->audioRecordSettings(uuid); }
void JSInterface::setAudioRecordSettings(QString uuid, QVariantMap settings)
{
    m_recorder->setAudioRecordSettings(uuid, settings);
}
void JSInterface::audioRecordStatus(QString uuid) { m_recorder->audioRecordStatus(uuid); }
void JSInterface::setAudioRecordStatus(QString uuid, QVariantMap status)
{
    m_recorder->setAudioRecordStatus(uuid, status);
}
