// SPDX-License-Identifier: Apache-2.0
#include "ContentUrlRules.h"

namespace ContentUrlRules {

QByteArray schemeName()
{
    return QByteArrayLiteral("dazuzo");
}

bool isInterceptedRequest(const QByteArray& method, const QString& scheme)
{
    const bool methodOk = method == "HEAD" || method == "GET";
    const bool schemeOk = scheme == QLatin1String(schemeName()) || scheme == QLatin1String("file");
    return methodOk && schemeOk;
}

QString entryPathFromRequestPath(const QString& decodedPath)
{
    // Both indexes are taken in the full path, as the page's URLs give them.
    const int colon = decodedPath.indexOf(QLatin1Char(':'));
    const int slash = decodedPath.indexOf(QLatin1Char('/'));
    QString entry = decodedPath.mid(colon + 1);
    entry = entry.mid(slash + 1);
    return entry;
}

QUrl archiveRedirect(const QString& entryPath, const QUrl& requestUrl)
{
    // The entry path is set as it is, not parsed, so that an entry named
    // with "?", "#" or "%" is the entry the scheme handler decodes again.
    // The query is kept, present even when empty.
    QString query = requestUrl.query(QUrl::PrettyDecoded);
    if (query.isNull())
        query = QLatin1String("");
    QUrl url;
    url.setScheme(QString::fromLatin1(schemeName()));
    url.setPath(QLatin1Char('/') + entryPath, QUrl::DecodedMode);
    url.setQuery(query, QUrl::TolerantMode);
    return url;
}

QString entryPathFromSchemePath(const QString& decodedPath)
{
    return decodedPath.mid(1);
}

QString entryPathFromCopySource(const QString& from)
{
    return from.mid(from.indexOf(QLatin1Char('/')) + 1);
}

QString entryStatusPrefix()
{
    return QStringLiteral("/.daveri/entry-status/");
}

bool isEntryStatusPath(const QString& decodedPath)
{
    return decodedPath.startsWith(entryStatusPrefix());
}

QString entryPathFromStatusPath(const QString& decodedPath)
{
    if (!isEntryStatusPath(decodedPath))
        return QString();
    return decodedPath.mid(entryStatusPrefix().size());
}

QString scormPrefix()
{
    return QStringLiteral("/.daveri/scorm/");
}

bool isScormPath(const QString& decodedPath)
{
    return decodedPath.startsWith(scormPrefix());
}

QString scormNameFromPath(const QString& decodedPath)
{
    if (!isScormPath(decodedPath))
        return QString();
    return decodedPath.mid(scormPrefix().size());
}

QUrl scormPlayerUrl()
{
    QUrl url;
    url.setScheme(QString::fromLatin1(schemeName()));
    url.setPath(scormPrefix() + QStringLiteral("player.html"));
    return url;
}

bool isMediaMimeType(const QString& mimeName)
{
    return mimeName.startsWith(QLatin1String("audio"), Qt::CaseInsensitive)
        || mimeName.startsWith(QLatin1String("video"), Qt::CaseInsensitive);
}

QUrl forwardedUrl(const QString& baseDirectory, const QString& localPath, const QUrl& requestUrl)
{
    QString path = localPath;
    const int drive = path.indexOf(QLatin1String(":/"));
    if (drive > 0)
        path = path.mid(drive + 1);
    QUrl url = QUrl::fromLocalFile(baseDirectory + path);
    url.setQuery(requestUrl.query(QUrl::FullyEncoded), QUrl::StrictMode);
    url.setFragment(requestUrl.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!requestUrl.hasQuery())
        url.setQuery(QString());
    if (!requestUrl.hasFragment())
        url.setFragment(QString());
    return url;
}

QByteArray mediaMarker()
{
    return QByteArray::fromHex("308DFF1742688B4D");
}

} // namespace ContentUrlRules
