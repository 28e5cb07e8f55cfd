// SPDX-License-Identifier: Apache-2.0
#include "CourseGuard.h"

#include "DesktopBridge.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>

Q_LOGGING_CATEGORY(lcCourseGuard, "bridge.guard")

CourseGuard::CourseGuard(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
}

void CourseGuard::windowCloseRequested()
{
    if (m_askingLearner)
        return;
    if (m_closeRequests.request(m_clock.elapsed()) == CloseRequests::Action::AskPage) {
        if (m_bridge)
            m_bridge->onWindowClose();
        return;
    }
    qCInfo(lcCourseGuard, "The page left a close request unanswered; asking the learner");
    m_askingLearner = true;
    const bool closeAnyway = confirmCloseAnyway();
    m_askingLearner = false;
    if (!closeAnyway) {
        m_closeRequests.keepOpen();
        return;
    }
    qCInfo(lcCourseGuard, "Closing at the learner's request without the page");
    if (m_bridge)
        m_bridge->closeAfterPendingWork(0);
    else
        QCoreApplication::exit(0);
}

bool CourseGuard::confirmCloseAnyway()
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("The course is not responding. Close anyway?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QObject* CourseGuard::bridge() const
{
    return m_bridge.data();
}

void CourseGuard::setBridge(QObject* bridge)
{
    DesktopBridge* desktopBridge = qobject_cast<DesktopBridge*>(bridge);
    if (desktopBridge == m_bridge)
        return;
    m_bridge = desktopBridge;
    // The document may set the address before the bridge.
    if (m_bridge)
        m_bridge->setMainFrameUrl(m_mainFrameUrl);
    emit bridgeChanged();
}

void CourseGuard::setMainFrameUrl(const QUrl& url)
{
    if (url == m_mainFrameUrl)
        return;
    m_mainFrameUrl = url;
    if (m_bridge)
        m_bridge->setMainFrameUrl(url);
    emit mainFrameUrlChanged();
}

bool CourseGuard::acceptNavigation(const QUrl& url, bool isMainFrame)
{
    if (!isMainFrame || isCourseUrl(url))
        return true;
    qCInfo(lcCourseGuard, "The main frame stays on the course; %s goes to the desktop",
           qUtf8Printable(url.toDisplayString()));
    openOutside(url);
    return false;
}

void CourseGuard::newViewRequested(const QUrl& url)
{
    if (isCourseUrl(url)) {
        qCInfo(lcCourseGuard, "No new window for %s", qUtf8Printable(url.toDisplayString()));
        return;
    }
    qCInfo(lcCourseGuard, "New window for %s goes to the desktop", qUtf8Printable(url.toDisplayString()));
    openOutside(url);
}

bool CourseGuard::isCourseUrl(const QUrl& url) const
{
    return m_bridge && m_bridge->isCourseUrl(url);
}

void CourseGuard::openOutside(const QUrl& url)
{
    // Documents a page makes itself have no other place to go.
    const QString scheme = url.scheme();
    if (!url.isValid() || scheme == QLatin1String("about") || scheme == QLatin1String("data")
        || scheme == QLatin1String("blob") || scheme == QLatin1String("javascript"))
        return;
    if (!QDesktopServices::openUrl(url))
        qCWarning(lcCourseGuard, "The desktop could not open %s", qUtf8Printable(url.toDisplayString()));
}
