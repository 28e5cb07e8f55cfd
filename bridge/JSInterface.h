// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "PageEventSink.h"
#include "QMLEvent.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class ApplicationCommands;
class ArchiveAccessManager;
class CApplication;
class CameraCommands;
class DeviceCommands;
class DownloadCommands;
class FileSystemCommands;
class IFileDownloader;
class MediaCommands;
class RecorderCommands;
class ItemCopier;
class Storage;
class StorageCommands;
class ZipCommands;
class ZipExtractionThread;

// The dispatcher between the bridge and the native services: a thin front
// that hands each command to the class of its family. The families own the
// services, their relay slots and per-operation context, and send their page
// events back through this object's invokeJSCall. Lives on the interface
// thread; all page events are emitted there.
class JSInterface : public QObject, public PageEventSink
{
    Q_OBJECT
public:
    JSInterface(ArchiveAccessManager* archive, QObject* parent);
    ~JSInterface() override;

    // PageEventSink: emits invokeJSCall with the map, as the signal wants it.
    void emitEvent(const QString& name, QVariantMap data) override;

    // The known plugin names, in their fixed order.
    QStringList pluginNames() const { return m_pluginNames; }

    // The families' objects, for the bridge and for tests.
    ItemCopier* itemCopier() const;
    CApplication* applicationPlugin() const;
    Storage* storage() const;
    IFileDownloader* downloader() const;
    ZipExtractionThread* extractionThread() const;
    DeviceCommands* devices() const { return m_devices; }
    MediaCommands* media() const { return m_media; }
    RecorderCommands* recorder() const { return m_recorder; }

    // --- application ---
    // Tells the page the application's new state; a plain method.
    void stateChanged(Qt::ApplicationState state);
    Q_INVOKABLE void initialize(QString uuid);
    Q_INVOKABLE void finalize(QString uuid);
    Q_INVOKABLE void applicationInfo(QString uuid);
    Q_INVOKABLE void getApplicationState(QString uuid);
    Q_INVOKABLE void getOpenFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void getSaveFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void initializePlugin(QString uuid, QString pluginName, QVariantMap params);

    // --- file system ---
    Q_INVOKABLE void fsItemsInfo(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsDelete(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsCopy(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsContentsRootPath(QString uuid);

    // --- storage ---
    Q_INVOKABLE void saveDBItem(QString uuid, QString key, QString value);
    Q_INVOKABLE void saveDBItems(QString uuid, QVariantMap items);
    Q_INVOKABLE void loadDBItem(QString uuid, QString key);
    Q_INVOKABLE void loadDBItems(QString uuid, QStringList keys);
    Q_INVOKABLE void removeDBItems(QString uuid, QStringList keys);
    Q_INVOKABLE void getDBKeys(QString uuid, QString pattern);
    Q_INVOKABLE void dbSql(QString uuid, QString query, QVariantList data);
    Q_INVOKABLE void dbSqlBatch(QString uuid, QString query, QVariantList data);
    Q_INVOKABLE void dbTransaction(QString uuid);
    Q_INVOKABLE void dbCommit(QString uuid);
    Q_INVOKABLE void dbRollback(QString uuid);

    // --- downloads ---
    Q_INVOKABLE void downloadFile(QString uuid, QString url, QString relFilePath, QString fileName);
    Q_INVOKABLE void abortDownloadFile(QString uuid);

    // --- zip ---
    Q_INVOKABLE void archiveUnzip(QString uuid, QString relFilePath, QString targetPath);
    Q_INVOKABLE void abortArchiveUnzip(QString uuid);
    Q_INVOKABLE void zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files);
    Q_INVOKABLE void zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths);
    Q_INVOKABLE void zipCompressDirectory(QString uuid, QString archivePath, QString dirPath);
    Q_INVOKABLE void zipListContents(QString uuid, QString archivePath);
    Q_INVOKABLE void zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths);

    // --- media playback ---
    Q_INVOKABLE void playMedia(QString uuid, QString url);
    Q_INVOKABLE void mediaStatus(QString uuid);
    Q_INVOKABLE void setMediaStatus(QString uuid, QVariantMap status);
    // Not published by the bridge; answers "openVideoFinish" only.
    Q_INVOKABLE void openVideo(QString uuid, QString url);

    // --- audio recording ---
    Q_INVOKABLE void recordAudio(QString uuid, QString url);
    Q_INVOKABLE void audioRecordSettings(QString uuid);
    Q_INVOKABLE void setAudioRecordSettings(QString uuid, QVariantMap settings);
    Q_INVOKABLE void audioRecordStatus(QString uuid);
    Q_INVOKABLE void setAudioRecordStatus(QString uuid, QVariantMap status);

    // --- devices and network ---
    // The bridge passes only the uuid of checkNetworkStatus.
    Q_INVOKABLE void checkNetworkStatus(QString uuid);
    Q_INVOKABLE void getUSBDevices(QString uuid);
    Q_INVOKABLE void getMountedDevices(QString uuid);

    // --- camera ---
    Q_INVOKABLE void startCamera(QString uuid);
    Q_INVOKABLE void stopCamera(QString uuid);
    Q_INVOKABLE void setCameraText(QString uuid, QString text);

signals:
    void closeWrapper();
    void invokeJSCall(QString functionName, QVariantMap& params);
    void setWebViewVisibility(bool visible);
    void applicationEvent(QMLEvent event);

public slots:
    // Entry of the page events that plugins emit with their own signal,
    // often from the thread pool; forwarded unchanged.
    void onInvokeJSCall(QString functionName, QVariantMap params);

private:
    // The families, in the order they are built; destroyed in reverse, so
    // the downloader goes first and the store outlives its users.
    StorageCommands* m_storage;
    ZipCommands* m_zip;
    DeviceCommands* m_devices;
    CameraCommands* m_camera;
    FileSystemCommands* m_fileSystem;
    // The player lives as long as the dispatcher; the recorder is made by
    // initializePlugin("AudioRecorder").
    MediaCommands* m_media;
    RecorderCommands* m_recorder;
    ApplicationCommands* m_application;
    DownloadCommands* m_downloads;
    QStringList m_pluginNames;
};
