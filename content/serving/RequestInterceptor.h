// SPDX-License-Identifier: Apache-2.0
#pragma once

// The scheme this interceptor redirects to, which must be declared before
// the application object exists.
#include "ContentScheme.h"
#include "OriginRules.h"

#include <QObject>
#include <QWebEngineUrlRequestInterceptor>

class ServingGuard;

// Archive mode: rewrites file requests for entries of the content archive to
// the "dazuzo" scheme, and sends "dazuzo" requests for missing entries back
// to "file". Requests the course may not make are refused first
// (OriginRules). Called by the web engine on its I/O thread.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    enum SchemeTypes { DazUzo = 0 };
    Q_ENUM(SchemeTypes)

    RequestInterceptor(ServingGuard* guard, const OriginRules::CourseOrigin& course);

    // The scheme's name: its key in lower case ("dazuzo").
    static QByteArray schemeName(SchemeTypes scheme);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    ServingGuard* m_guard;
    const OriginRules::CourseOrigin m_course;
};
