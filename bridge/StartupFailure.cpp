// SPDX-License-Identifier: Apache-2.0
#include "StartupFailure.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

int reportStartupFailure(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // Through the handler itself: qFatal would abort before the user is told.
    // Someone who started the program from the desktop sees no terminal,
    // hence the box.
    const QtMessageHandler handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(handler);
    if (handler)
        handler(QtFatalMsg, QMessageLogContext(__FILE__, __LINE__, Q_FUNC_INFO, "default"), line);
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal")) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Daveri cannot start"), line, QMessageBox::Close);
        box.exec();
    }
    return 1;
}
