// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "QMLEvent.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class ArchiveAccessManager;
class ContentServing;
class JSInterface;
class ScormPlayer;

// The one object the page talks to, published on the web channel as
// "shellInterface". Its invokable methods are the commands; every answer and
// notification reaches the page through invokeJSCall. Construction builds
// the content archive reader, the dispatcher and the request interceptor.
class DesktopBridge : public QObject
{
    Q_OBJECT
public:
    DesktopBridge();
    ~DesktopBridge() override;

    // Registers the element type "DesktopBridge" 1.0 with the declarative engine.
    static void registerType();
    // Conversions the web channel needs for the commands' argument types.
    static void registerArgumentConversions();

    JSInterface* dispatcher() const { return m_dispatcher; }

    // Ends the program with exitCode once the store's pending work is
    // written: operations queued on this thread run first, and the store
    // waits for those on the thread pool when it goes. Not a page command
    // (not invokable): the window's "close anyway" uses it.
    void closeAfterPendingWork(int exitCode);

    // The session is ending (logout, shutdown, a terminal closed). With a
    // SCORM package open, its player is asked to leave as the window's close
    // button asks it (suspend, store, close the program), and true is
    // returned: the caller gives it a moment before it quits. Otherwise
    // nothing is sent and false is returned. Not a page command.
    bool askPlayerToLeave();

    // The commands, in catalogue order. Those the bridge handles itself are
    // implemented here; all others forward to the dispatcher unchanged.
    Q_INVOKABLE void initialize(QString uuid);
    Q_INVOKABLE void finalize(QString uuid);
    Q_INVOKABLE void downloadFile(QString uuid, QString url, QString relFilePath, QString fileName);
    Q_INVOKABLE void archiveUnzip(QString uuid, QString relFilePath, QString targetPath);
    Q_INVOKABLE void checkNetworkStatus(QString uuid, QString host);
    Q_INVOKABLE void fsItemsInfo(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsDelete(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsCopy(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsContentsRootPath(QString uuid);
    Q_INVOKABLE void abortDownloadFile(QString uuid);
    Q_INVOKABLE void abortArchiveUnzip(QString uuid);
    Q_INVOKABLE void openUrlPlatformDef(QString uuid, QString url);
    Q_INVOKABLE void exitApplication(QString uuid, int exitCode);
    Q_INVOKABLE void setApplicationState(QString uuid, QString state);
    Q_INVOKABLE void getApplicationState(QString uuid);
    Q_INVOKABLE void stateChanged(Qt::ApplicationState state);
    Q_INVOKABLE void dbSql(QString uuid, QString query, QVariantList data);
    Q_INVOKABLE void dbSqlBatch(QString uuid, QString query, QVariantList data);
    Q_INVOKABLE void dbTransaction(QString uuid);
    Q_INVOKABLE void dbCommit(QString uuid);
    Q_INVOKABLE void dbRollback(QString uuid);
    Q_INVOKABLE void playMedia(QString uuid, QString url);
    Q_INVOKABLE void setMediaStatus(QString uuid, QVariantMap status);
    Q_INVOKABLE void mediaStatus(QString uuid);
    Q_INVOKABLE void recordAudio(QString uuid, QString url);
    Q_INVOKABLE void audioRecordSettings(QString uuid);
    Q_INVOKABLE void setAudioRecordSettings(QString uuid, QVariantMap settings);
    Q_INVOKABLE void audioRecordStatus(QString uuid);
    Q_INVOKABLE void setAudioRecordStatus(QString uuid, QVariantMap status);
    Q_INVOKABLE void onWindowClose();
    Q_INVOKABLE void getOpenFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void getSaveFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files);
    Q_INVOKABLE void zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths);
    Q_INVOKABLE void zipCompressDirectory(QString uuid, QString archivePath, QString dirPath);
    Q_INVOKABLE void zipListContents(QString uuid, QString archivePath);
    Q_INVOKABLE void zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths);
    Q_INVOKABLE void startCamera(QString uuid);
    Q_INVOKABLE void stopCamera(QString uuid);
    Q_INVOKABLE void setCameraText(QString uuid, QString text);
    Q_INVOKABLE void getUSBDevices(QString uuid);
    Q_INVOKABLE void getMountedDevices(QString uuid);
    Q_INVOKABLE void applicationInfo(QString uuid);
    Q_INVOKABLE void initializePlugin(QString uuid, QString pluginName, QVariantMap params);
    Q_INVOKABLE void saveDBItem(QString uuid, QString key, QString value);
    Q_INVOKABLE void saveDBItems(QString uuid, QVariantMap items);
    Q_INVOKABLE void loadDBItem(QString uuid, QString key);
    Q_INVOKABLE void loadDBItems(QString uuid, QStringList keys);
    Q_INVOKABLE void removeDBItems(QString uuid, QStringList keys);
    Q_INVOKABLE void getDBKeys(QString uuid, QString pattern);

signals:
    void invokeJSCall(QString name, QVariantMap data);
    void applicationEvent(QMLEvent event);

private slots:
    void onInvokeJS(QString functionName, QVariantMap& params);

private:
    JSInterface* m_dispatcher = nullptr;
    ArchiveAccessManager* m_archive = nullptr;
    ContentServing* m_serving = nullptr;
    ScormPlayer* m_scorm = nullptr;   // a SCORM package's player, or null

    // Only the course reaches the commands. The web view document's
    // CourseGuard reports the main frame's address (never the page itself:
    // nothing here is on the web channel); while it is not the course,
    // commands are dropped with a warning and no event reaches the page.
    friend class CourseGuard;
    void setMainFrameUrl(const QUrl& url);
    bool isCourseUrl(const QUrl& url) const;
    bool acceptsPageCall(const char* command) const;
    bool m_mainFrameIsCourse = false;
    QUrl m_mainFrameUrl;
};
