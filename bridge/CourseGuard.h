// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "CloseRequests.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcCourseGuard)

class DesktopBridge;

// The web view document's guard of the course, the element "CourseGuard" of
// module "DesktopBridge" 1.0. It is never published on the web channel, so
// no page can call it: the document binds the main frame's address to it,
// which it passes on to the bridge (whose commands answer only while the
// main frame shows the course), and asks it about every navigation and new
// window. Lives on the interface thread.
class CourseGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
    Q_PROPERTY(QUrl mainFrameUrl READ mainFrameUrl WRITE setMainFrameUrl NOTIFY mainFrameUrlChanged)
public:
    explicit CourseGuard(QObject* parent = nullptr);

    QObject* bridge() const;
    void setBridge(QObject* bridge);
    QUrl mainFrameUrl() const { return m_mainFrameUrl; }
    void setMainFrameUrl(const QUrl& url);

    // Whether a navigation may go ahead. Frames are judged by the request
    // interceptor; the main frame stays on the course, and an address of
    // any other origin is handed to the desktop (the default browser, mail
    // program or viewer) instead.
    Q_INVOKABLE bool acceptNavigation(const QUrl& url, bool isMainFrame);
    // A new window the page asks for (window.open, target="_blank"). The
    // shell opens none; an address outside the course goes to the desktop.
    Q_INVOKABLE void newViewRequested(const QUrl& url);
    // The learner asked to close the window. The page decides, through
    // "onApplicationClose"; when an earlier request has gone unanswered for
    // CloseRequests::NotRespondingMs, the learner is asked "The course is not
    // responding. Close anyway?" instead, and a yes ends the program once the
    // store's pending work is written. While the learner is being asked,
    // further requests (another click on the close button) are the same
    // question and open no second dialog.
    Q_INVOKABLE void windowCloseRequested();

signals:
    void bridgeChanged();
    void mainFrameUrlChanged();

protected:
    // Asks the learner; true for "close anyway". Tests replace it.
    virtual bool confirmCloseAnyway();

private:
    bool isCourseUrl(const QUrl& url) const;
    void openOutside(const QUrl& url);

    QPointer<DesktopBridge> m_bridge;
    CloseRequests m_closeRequests;
    QElapsedTimer m_clock;
    QUrl m_mainFrameUrl;
    bool m_askingLearner = false;
};
