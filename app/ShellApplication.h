// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "PrivateFileModes.h"
#include "QMLEvent.h"

#include <QApplication>
#include <QStringList>

class QFile;

// The one application object of the process. Opens the append-only log file
// and installs the process-wide message handler, registers the URL schemes
// with the desktop, and turns "--open-uri" arguments and file-open events into
// application events for the page.
class ShellApplication : public QApplication
{
    Q_OBJECT
public:
    ShellApplication(int& argc, char** argv);
    ~ShellApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Posts one file-open event for every text openUriTexts finds, with
    // this build's URL schemes.
    void processOpenUriArguments(const QStringList& arguments);

    // The texts to open, in list order: of every element that begins with
    // "--open-uri" (letter case significant, the first element included) what
    // follows "--open-uri=" (or the whole element without "="), and every
    // later element that is a link of one of `schemes` (lower-case names;
    // the link's scheme matches in any letter case) whole, exactly as
    // "--open-uri=<link>" would give it.
    static QStringList openUriTexts(const QStringList& arguments, const QStringList& schemes);

    // The open log file, or null when none could be opened.
    QFile* logFile() const { return m_logFile; }

    // The process-wide message handler: formats the message with the message
    // pattern and appends it to the log file; drops it when there is none.
    // Safe to call from any thread.
    static void logMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // Space-separated scheme names registered with the desktop at start-up
    // (the build's URL schemes; empty for the demo).
    static QString urlSchemeList();

signals:
    void applicationEvent(QMLEvent event);

private:
    // Closes the data and cache folders, and everything below them, to
    // other users (folders 0700, files 0600); says what it changed.
    static PrivateFileModes::Repair closeDataFolders();
    void openLogFile();
    QFile* m_logFile = nullptr;
};
