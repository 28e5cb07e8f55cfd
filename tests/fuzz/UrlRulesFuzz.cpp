// SPDX-License-Identifier: Apache-2.0
// The URL rules judge addresses a page makes up: which requests reach the
// learner's files, the content and the shell's resources, and how a file
// request becomes an archive entry. Arbitrary addresses must give a verdict
// without crashing, and the properties the serving code relies on must hold:
//   - only the course (or the engine itself, for a main frame or icon) gets
//     file:, dazuzo: and qrc: addresses;
//   - a main frame is allowed only for the course, and a file: course page
//     never lies outside the wrapper root or the content directory;
//   - origins are normal forms: normalising one again changes nothing, and
//     the frame origins setting reads back to the same list;
//   - the archive redirect names exactly the entry that was asked for and
//     keeps the query, as the scheme handler will decode it;
//   - the reserved paths give back what follows their prefix.
//
// Input: one byte of flags (mode and resource type), then fields separated
// by newlines: the URL, the initiator, the content directory, the frame
// origins setting and an entry path.

#include "ContentUrlRules.h"
#include "FuzzSupport.h"
#include "OriginRules.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServing, "content.serving")

namespace {

using OriginRules::Verdict;
using Type = QWebEngineUrlRequestInfo::ResourceType;

bool isBelow(const QString& path, const QString& directory)
{
    if (directory.isEmpty())
        return false;
    return path.startsWith(directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/'));
}

// Whether text survives QUrl's decoding unchanged: no NUL or other control
// characters (which QUrl drops or keeps encoded), no lone surrogates.
bool isPlainText(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate() || c.unicode() == 0xfffd)
            return false;
    }
    return QString::fromUtf8(text.toUtf8()) == text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzz::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const uint8_t flags = data[0];
    const QStringList fields = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1))
                                   .split(QLatin1Char('\n'));
    const QString urlText = fields.value(0);
    const QUrl url(urlText);
    const QUrl initiator(fields.value(1));

    OriginRules::CourseOrigin course;
    course.mode = (flags & 1) ? OriginRules::Mode::Directory : OriginRules::Mode::Archive;
    // The content directory is an absolute path without a trailing slash,
    // never the root itself.
    course.contentDirectory = QDir::cleanPath(QLatin1Char('/') + fields.value(2));
    if (course.contentDirectory == QLatin1String("/"))
        course.contentDirectory = QStringLiteral("/opt/course");
    course.frameOrigins = OriginRules::parseFrameOrigins(fields.value(3));
    const Type type = static_cast<Type>((flags >> 1) % (QWebEngineUrlRequestInfo::ResourceTypeNavigationPreloadSubFrame + 1));

    // Who gets the privileged schemes.
    const Verdict verdict = OriginRules::checkRequest(course, url, initiator, type);
    if (OriginRules::isPrivilegedScheme(url.scheme()) && verdict == Verdict::Allow) {
        const OriginRules::Initiator who = OriginRules::initiatorOf(initiator);
        if (who == OriginRules::Initiator::Other)
            abort();
        if (who == OriginRules::Initiator::None && type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && type != QWebEngineUrlRequestInfo::ResourceTypeFavicon)
            abort();
    }
    // The main frame shows only the course, and a file: course page lies
    // below the wrapper root or the content directory once "." and ".." are
    // resolved.
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && verdict == Verdict::Allow) {
        if (!OriginRules::isCourseUrl(course, url))
            abort();
        if (url.scheme() == QLatin1String("file")) {
            const QString clean = QDir::cleanPath(url.path(QUrl::FullyDecoded));
            if (clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
                abort();
            if (!isBelow(clean, course.wrapperRoot)
                && !(course.mode == OriginRules::Mode::Directory && isBelow(clean, course.contentDirectory)))
                abort();
        }
    }
    if (type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame && verdict == Verdict::Allow
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !course.frameOrigins.contains(OriginRules::originOf(url)))
        abort();

    // Origins are normal forms.
    const QString origin = OriginRules::originOf(url);
    if (!origin.isEmpty()) {
        if (origin != origin.toLower())
            abort();
        if (OriginRules::originOf(QUrl(origin)) != origin)
            abort();
    }
    if (OriginRules::parseFrameOrigins(course.frameOrigins.join(QLatin1Char(' '))) != course.frameOrigins)
        abort();

    // File request to archive entry and back, as the interceptor and the
    // scheme handler do it.
    const QString decodedPath = url.path(QUrl::FullyDecoded);
    const QString entry = ContentUrlRules::entryPathFromRequestPath(decodedPath);
    const QUrl redirect = ContentUrlRules::archiveRedirect(entry, url);
    if (redirect.scheme() != QLatin1String(ContentUrlRules::schemeName()) || !redirect.hasQuery())
        abort();
    if (isPlainText(entry) && isPlainText(url.query(QUrl::FullyDecoded))) {
        if (ContentUrlRules::entryPathFromSchemePath(redirect.path(QUrl::FullyDecoded)) != entry)
            abort();
        if (redirect.query(QUrl::FullyDecoded) != url.query(QUrl::FullyDecoded))
            abort();
    }
    ContentUrlRules::forwardedUrl(course.contentDirectory, decodedPath, url);
    ContentUrlRules::entryPathFromCopySource(decodedPath);

    // Reserved paths.
    const QString tail = fields.value(4);
    if (ContentUrlRules::entryPathFromStatusPath(ContentUrlRules::entryStatusPrefix() + tail) != tail)
        abort();
    if (ContentUrlRules::scormNameFromPath(ContentUrlRules::scormPrefix() + tail) != tail)
        abort();
    if (!ContentUrlRules::isEntryStatusPath(decodedPath) && !ContentUrlRules::entryPathFromStatusPath(decodedPath).isNull())
        abort();
    return 0;
}
