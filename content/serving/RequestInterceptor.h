#pragma once

#include <QObject>
#include <QWebEngineUrlRequestInterceptor>

class ServingGuard;

// Archive mode: rewrites file requests for entries of the content archive to
// the "dazuzo" scheme, and sends "dazuzo" requests for missing entries back
// to "file". Called by the web engine on its I/O thread.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    enum SchemeTypes { DazUzo = 0 };
    Q_ENUM(SchemeTypes)

    explicit RequestInterceptor(ServingGuard* guard);

    // The scheme's name: its key in lower case ("dazuzo").
    static QByteArray schemeName(SchemeTypes scheme);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    ServingGuard* m_guard;
};

// Declares the "dazuzo" scheme to the web engine (path syntax, local access).
// Must run before the application object is created.
void declareContentScheme();
