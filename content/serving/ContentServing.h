// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "OriginRules.h"

#include <QObject>
#include <QScopedPointer>

class ArchiveAccessManager;
class ItemCopier;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;
class QWebEngineUrlSchemeHandler;
class ReservedPathResponder;
class ServingGuard;

// The serving of one bridge's course to a web engine profile: the request
// interceptor of the configured mode ("interceptor" of group "wrapper") and,
// in archive mode, the "dazuzo" scheme handler with the guard they share
// and the fetch() page script (FetchShim). It also fixes what counts as the
// course for the origin rules: the mode, the content directory and the frame
// origins of the configuration ("frameOrigins" of group "security").
// Owns all three. Destroying it first detaches its own guard, so its
// requests stop reaching the archive reader and the copier, then takes its
// interceptor and handler off the profile if they are still installed there
// (a later bridge may have replaced them) and frees them. Lives on the
// interface thread.
class ContentServing : public QObject
{
    Q_OBJECT
public:
    ContentServing(QWebEngineProfile* profile, ArchiveAccessManager* archive, ItemCopier* copier,
                   QObject* parent = nullptr);
    ~ContentServing() override;

    QWebEngineUrlRequestInterceptor* interceptor() const { return m_interceptor.data(); }
    QWebEngineUrlSchemeHandler* schemeHandler() const { return m_handler.data(); }
    // Shared by the interceptor and the handler; null in directory mode.
    ServingGuard* guard() const { return m_guard.data(); }

    // What counts as the course; the interceptor refuses by the same rules.
    const OriginRules::CourseOrigin& courseOrigin() const { return m_course; }

    // Archive mode: hands the SCORM player's reserved path to the responder
    // (not owned). Returns false in directory mode, which has no handler.
    bool setScormResponder(ReservedPathResponder* responder);

    // Makes the archive reader and copier unreachable for this serving's
    // requests; later requests are left unchanged or fail as not found.
    void detach();

private:
    QWebEngineProfile* m_profile;
    OriginRules::CourseOrigin m_course;
    QScopedPointer<ServingGuard> m_guard;
    QScopedPointer<QWebEngineUrlRequestInterceptor> m_interceptor;
    QScopedPointer<QWebEngineUrlSchemeHandler> m_handler;
    bool m_ownsFetchShim = false; // directory mode installed the fetch() page script
};
