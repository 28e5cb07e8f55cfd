// SPDX-License-Identifier: Apache-2.0
#include "ZipCommands.h"

#include "PageEventSink.h"
#include "PageEvents.h"

#include "PathsManager.h"

#include <QDir>

namespace {

// True from the start of an extraction until the page has its final event.
const char* const PendingProperty = "pending";

} // namespace

ZipCommands::ZipCommands(PageEventSink& events, QObject* parent)
    : QObject(parent)
    , m_events(events)
    , m_extraction(&m_extractionThread, {QStringLiteral("file_path"), QStringLiteral("target_path")})
{
    // Emitted on the extraction thread, delivered here queued.
    connect(&m_extractionThread, &ZipExtractionThread::zipError, this, &ZipCommands::_zipError);
    connect(&m_extractionThread, &ZipExtractionThread::zipProgress, this, &ZipCommands::_zipProgress);
    connect(&m_extractionThread, &ZipExtractionThread::zipFinish, this, &ZipCommands::_zipFinish);
    connect(&m_extractionThread, &ZipExtractionThread::onAbort, this, &ZipCommands::_zipAbort);
}

ZipCommands::~ZipCommands()
{
    // A running extraction stops at its next entry; its last signals are
    // dropped with this object's pending events.
    m_extractionThread.abort();
    m_extractionThread.wait();
}

void ZipCommands::archiveUnzip(QString uuid, QString relFilePath, QString targetPath)
{
    const QString contents = PathsManager::contentsPath();
    // An extraction counts as running until the page has its final event,
    // whether or not its thread has returned yet.
    if (m_extractionThread.isRunning() || m_extractionThread.property(PendingProperty).toBool()) {
        QVariantMap data = m_extraction.dataOf(uuid, {relFilePath, targetPath});
        data.insert(QStringLiteral("code"), ShellCode::ExtractionRunning);
        m_events.emitEvent(PageEvent::archiveUnzipError, data);
        return;
    }
    m_extraction.begin(uuid, {relFilePath, targetPath});
    m_extractionThread.setProperty(PendingProperty, true);
    // The contents directory itself may be the target, never something
    // above it.
    m_extractionThread.start(contents + relFilePath, contents + targetPath, QDir(contents).absolutePath());
}

void ZipCommands::abortArchiveUnzip(QString uuid)
{
    m_extraction.setAbortUuid(uuid);
    m_extractionThread.abort();
}

void ZipCommands::_zipProgress(int total, int progress)
{
    QVariantMap data = m_extraction.data();
    data.insert(QStringLiteral("total"), total);
    data.insert(QStringLiteral("progress"), progress);
    m_events.emitEvent(PageEvent::archiveUnzipProgress, data);
}

void ZipCommands::_zipError(ZipExtractionThread::ExtractionError code)
{
    // The final event: the thread has nothing left to do but return. Once
    // the page has this event, the next extraction must be able to start.
    m_extractionThread.wait();
    m_extractionThread.setProperty(PendingProperty, false);
    QVariantMap data = m_extraction.data();
    data.insert(QStringLiteral("code"), int(code));
    m_events.emitEvent(PageEvent::archiveUnzipError, data);
}

void ZipCommands::_zipFinish(QString path)
{
    // As for errors: the thread returns right after this signal.
    m_extractionThread.wait();
    m_extractionThread.setProperty(PendingProperty, false);
    QVariantMap data = m_extraction.data();
    // The contents directory itself comes out as "/.".
    const QString relative = QDir(PathsManager::contentsPath()).relativeFilePath(path);
    data.insert(QStringLiteral("extracted_path"), QLatin1Char('/') + relative);
    m_events.emitEvent(PageEvent::archiveUnzipFinish, data);
}

void ZipCommands::_zipAbort()
{
    m_events.emitEvent(PageEvent::archiveUnzipAbort, m_extraction.abortData());
}

void ZipCommands::zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files)
{
    m_zip.runOnPool(&Zip::zipAddFiles, uuid, archivePath, mode, files);
}

void ZipCommands::zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths)
{
    m_zip.runOnPool(&Zip::zipReadFiles, uuid, archivePath, filesPaths);
}

void ZipCommands::zipCompressDirectory(QString uuid, QString archivePath, QString dirPath)
{
    m_zip.runOnPool(&Zip::zipCompressDirectory, uuid, archivePath, dirPath);
}

void ZipCommands::zipListContents(QString uuid, QString archivePath)
{
    m_zip.runOnPool(&Zip::zipListContents, uuid, archivePath);
}

void ZipCommands::zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths)
{
    m_zip.runOnPool(&Zip::zipExtractFiles, uuid, archivePath, paths);
}
