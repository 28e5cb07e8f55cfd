// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>

// Who may reach what: the course, and nothing else the window shows, gets the
// learner's files, the content and the shell's own resources. The web engine
// runs with its same-origin checks off (the course needs that for its remote
// data), so these rules stand in for them. Plain functions over values, so
// that they can be checked without a web engine; the interceptors apply them
// on the engine's I/O thread, the window's guard on the interface thread.
namespace OriginRules {

enum class Mode { Archive, Directory };

// What counts as the course in the window's main frame.
struct CourseOrigin
{
    Mode mode = Mode::Archive;
    // Directory mode: the absolute content directory, without a trailing slash.
    QString contentDirectory;
    // The start address's folder: file: URLs below it are rewritten onto
    // the content by the interceptors before they load.
    QString wrapperRoot = QStringLiteral("/wrapper/wrapper/");
    // Normalised origins (originOf) other sites' frames may come from.
    QStringList frameOrigins;
};

// Whether a main-frame document at `url` is the course: "dazuzo:" in archive
// mode, file: below the content directory in directory mode, in both modes
// the shell's own "qrc:" resources and file: addresses below the wrapper
// root (the start address, before the interceptor rewrites it).
bool isCourseUrl(const CourseOrigin& course, const QUrl& url);

// "file", "dazuzo" and "qrc": the learner's files, the content and the
// shell's resources.
bool isPrivilegedScheme(const QString& scheme);

// Who asked for a request, as the web engine reports the initiator: a
// document of the course's schemes (file:, dazuzo:, qrc:), a document of any
// other origin, or no origin at all. The engine reports an empty initiator
// both for its own navigations (the start page) and for documents without an
// origin of their own (sandboxed frames, data: frames), and never tells them
// apart; "null" is taken the same way.
enum class Initiator { Course, Other, None };
Initiator initiatorOf(const QUrl& initiator);

// "scheme://host[:port]" in lower case, the port only when it is not the
// scheme's default; empty for URLs without a host.
QString originOf(const QUrl& url);

// The value of the frame origins setting: origins separated by white space
// (commas are taken as separators too), normalised with originOf; entries
// that are not origins are dropped.
QStringList parseFrameOrigins(const QString& value);

enum class Verdict {
    Allow,
    RefusePrivileged,   // a file:, dazuzo: or qrc: address someone other than the course asked for
    RefuseFrame,        // a frame from an origin that is not listed
    RefuseMainFrame,    // the main frame leaving the course
};

// The verdict on one request of the web engine.
Verdict checkRequest(const CourseOrigin& course, const QUrl& url, const QUrl& initiator,
                     QWebEngineUrlRequestInfo::ResourceType type);

// Applies checkRequest to a request and blocks it unless allowed, with a
// warning under the serving category. Returns whether it was blocked.
bool blockForeignRequest(const CourseOrigin& course, QWebEngineUrlRequestInfo& info);

} // namespace OriginRules
