// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServing)

class QWebEngineUrlRequestInfo;

// One debug line per request the interceptor sees: method, address,
// initiator, resource and navigation type. Off unless switched on with
// QT_LOGGING_RULES="content.serving.requests.debug=true".
void logRequest(const QWebEngineUrlRequestInfo& info);
