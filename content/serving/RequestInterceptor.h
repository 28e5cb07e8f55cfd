#pragma once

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

// Declares the "dazuzo" scheme to the web engine (path syntax, local access).
// Must run before the application object is created.
void declareContentScheme();
