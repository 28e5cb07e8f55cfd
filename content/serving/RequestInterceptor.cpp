// SPDX-License-Identifier: Apache-2.0
#include "RequestInterceptor.h"

#include "ArchiveAccessManager.h"
#include "ContentUrlRules.h"
#include "ServingGuard.h"
#include "ServingLog.h"

#include <QMetaEnum>
#include <QWebEngineUrlRequestInfo>

RequestInterceptor::RequestInterceptor(ServingGuard* guard, const OriginRules::CourseOrigin& course)
    : m_guard(guard), m_course(course)
{
}

QByteArray RequestInterceptor::schemeName(SchemeTypes scheme)
{
    const QMetaEnum meta = QMetaEnum::fromType<SchemeTypes>();
    return QByteArray(meta.valueToKey(scheme)).toLower();
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    logRequest(info);
    if (OriginRules::blockForeignRequest(m_course, info))
        return;
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (!ContentUrlRules::isInterceptedRequest(info.requestMethod(), scheme))
        return;

    const QString decodedPath = url.path(QUrl::FullyDecoded);
    // Entry status questions of the fetch() page script and the SCORM
    // player's requests go to the handler.
    if (scheme == QLatin1String(ContentUrlRules::schemeName())
        && (ContentUrlRules::isEntryStatusPath(decodedPath) || ContentUrlRules::isScormPath(decodedPath)))
        return;
    const QString entryPath = ContentUrlRules::entryPathFromRequestPath(decodedPath);
    bool exists = false;
    {
        QReadLocker lock(m_guard->lock());
        if (!m_guard->archive())
            return;
        exists = m_guard->archive()->fileExists(entryPath);
    }

    if (exists) {
        if (scheme == QLatin1String("file"))
            info.redirect(ContentUrlRules::archiveRedirect(entryPath, url));
        return;
    }
    if (scheme == QLatin1String(ContentUrlRules::schemeName())) {
        QUrl fileUrl = url;
        fileUrl.setScheme(QStringLiteral("file"));
        info.redirect(fileUrl);
    }
}
