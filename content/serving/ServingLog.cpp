// SPDX-License-Identifier: Apache-2.0
#include "ServingLog.h"

#include <QWebEngineUrlRequestInfo>

Q_LOGGING_CATEGORY(lcServing, "content.serving")
Q_LOGGING_CATEGORY(lcServingRequests, "content.serving.requests", QtInfoMsg)

void logRequest(const QWebEngineUrlRequestInfo& info)
{
    if (!lcServingRequests().isDebugEnabled())
        return;
    qCDebug(lcServingRequests, "Request %s %s, initiator '%s', resource type %d, navigation type %d",
            info.requestMethod().constData(), qUtf8Printable(info.requestUrl().toDisplayString()),
            qUtf8Printable(info.initiator().toDisplayString()), int(info.resourceType()),
            int(info.navigationType()));
}
