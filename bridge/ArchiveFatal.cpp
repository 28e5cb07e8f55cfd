#include "ArchiveFatal.h"

#include "ArchiveException.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

void endWithArchiveError(const ArchiveException& error)
{
    const QString line = QStringLiteral("Archive error, code: %1, message: %2.").arg(error.code()).arg(error.message());
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // The fatal line goes to the log through the installed handler before
    // anything else can fail; the process ends below, once the user has
    // been told.
    const QtMessageHandler handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(handler);
    if (handler)
        handler(QtFatalMsg, QMessageLogContext(__FILE__, __LINE__, Q_FUNC_INFO, "default"), line);
    // Someone who started the program from the desktop sees no terminal.
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal")) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Daveri cannot start"), line, QMessageBox::Close);
        box.exec();
    }
    std::abort();
}
