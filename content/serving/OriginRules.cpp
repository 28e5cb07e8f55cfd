// SPDX-License-Identifier: Apache-2.0
#include "OriginRules.h"

#include "ContentUrlRules.h"
#include "ServingLog.h"

#include <QDir>
#include <QRegularExpression>

namespace OriginRules {

namespace {

// Documents a page makes from its own data; they have no origin of their
// own to list, and what they ask for is judged by the privileged rule.
bool isLocalDocumentScheme(const QString& scheme)
{
    return scheme == QLatin1String("data") || scheme == QLatin1String("blob")
        || scheme == QLatin1String("about") || scheme == QLatin1String("javascript");
}

bool isBelow(const QString& path, const QString& directory)
{
    if (directory.isEmpty())
        return false;
    const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString shortText(const QUrl& url)
{
    const QString text = url.toDisplayString();
    return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text;
}

} // namespace

bool isCourseUrl(const CourseOrigin& course, const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("qrc"))
        return true;
    if (scheme == QLatin1String(ContentUrlRules::schemeName()))
        return course.mode == Mode::Archive;
    if (scheme != QLatin1String("file") || !url.host().isEmpty())
        return false;
    // "/wrapper/wrapper/../../etc" is not below the wrapper root.
    const QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    if (isBelow(path, course.wrapperRoot))
        return true;
    return course.mode == Mode::Directory && isBelow(path, course.contentDirectory);
}

bool isPrivilegedScheme(const QString& scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String(ContentUrlRules::schemeName())
        || scheme == QLatin1String("qrc");
}

Initiator initiatorOf(const QUrl& initiator)
{
    if (initiator.isEmpty() || initiator.toString() == QLatin1String("null"))
        return Initiator::None;
    return isPrivilegedScheme(initiator.scheme()) ? Initiator::Course : Initiator::Other;
}

QString originOf(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                               | QUrl::RemoveUserInfo);
    const QString scheme = origin.scheme();
    const int port = origin.port();
    const bool webDefault = (port == 80 && (scheme == QLatin1String("http") || scheme == QLatin1String("ws")))
        || (port == 443 && (scheme == QLatin1String("https") || scheme == QLatin1String("wss")));
    if (webDefault)
        origin.setPort(-1);
    return origin.toString(QUrl::FullyEncoded).toLower();
}

QStringList parseFrameOrigins(const QString& value)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList origins;
    const QStringList entries = value.split(separators, Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QString origin = originOf(QUrl(entry, QUrl::StrictMode));
        if (origin.isEmpty())
            qCWarning(lcServing, "Ignoring '%s' in frameOrigins of group security: not an origin such as "
                      "https://player.example.org", qUtf8Printable(entry));
        else if (!origins.contains(origin))
            origins.append(origin);
    }
    return origins;
}

Verdict checkRequest(const CourseOrigin& course, const QUrl& url, const QUrl& initiator,
                     QWebEngineUrlRequestInfo::ResourceType type)
{
    const QString scheme = url.scheme();
    const bool privileged = isPrivilegedScheme(scheme);
    if (privileged) {
        switch (initiatorOf(initiator)) {
        case Initiator::Course:
            break;
        case Initiator::None:
            // The engine's own requests (the start page, the page icon) have
            // no initiator; anything else without one comes from a document
            // without an origin, such as a sandboxed frame.
            if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                && type != QWebEngineUrlRequestInfo::ResourceTypeFavicon)
                return Verdict::RefusePrivileged;
            break;
        case Initiator::Other:
            return Verdict::RefusePrivileged;
        }
    }
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        return isCourseUrl(course, url) ? Verdict::Allow : Verdict::RefuseMainFrame;
    if (type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame && !privileged && !isLocalDocumentScheme(scheme)
        && !course.frameOrigins.contains(originOf(url)))
        return Verdict::RefuseFrame;
    return Verdict::Allow;
}

bool blockForeignRequest(const CourseOrigin& course, QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    const QUrl initiator = info.initiator();
    switch (checkRequest(course, url, initiator, info.resourceType())) {
    case Verdict::Allow:
        return false;
    case Verdict::RefusePrivileged:
        qCWarning(lcServing, "Refused %s for %s: only the course may load file:, dazuzo: and qrc: addresses",
                  qUtf8Printable(shortText(url)),
                  initiator.isEmpty() ? "a document without an origin" : qUtf8Printable(initiator.toDisplayString()));
        break;
    case Verdict::RefuseFrame: {
        const QString origin = originOf(url);
        qCWarning(lcServing, "Refused a frame from %s: list the origin under frameOrigins of group security "
                  "to allow it", qUtf8Printable(origin.isEmpty() ? shortText(url) : origin));
        break;
    }
    case Verdict::RefuseMainFrame:
        qCWarning(lcServing, "Refused %s in the main frame: the window shows only the course",
                  qUtf8Printable(shortText(url)));
        break;
    }
    info.block(true);
    return true;
}

} // namespace OriginRules
