#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServing)

class QWebEngineUrlRequestInfo;

// One debug line per request the interceptor sees (content.serving.debug):
// method, address, initiator, resource and navigation type.
void logRequest(const QWebEngineUrlRequestInfo& info);
