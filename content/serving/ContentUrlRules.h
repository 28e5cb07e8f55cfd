// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The URL rules of content serving, as plain functions so that they can be
// checked without a web engine.
namespace ContentUrlRules {

// "dazuzo": the custom scheme archive content is served on.
QByteArray schemeName();

// Whether the interceptor looks at a request at all: methods HEAD and GET,
// schemes "dazuzo" and "file".
bool isInterceptedRequest(const QByteArray& method, const QString& scheme);

// Entry path of a request path: drops a leading drive part ("/C:") and the
// leading slash. /wrapper/wrapper/index.html -> wrapper/wrapper/index.html.
QString entryPathFromRequestPath(const QString& decodedPath);

// Entry path of a "dazuzo" request the scheme handler answers: the path
// without its leading slash. /wrapper/wrapper/a.png -> wrapper/wrapper/a.png.
QString entryPathFromSchemePath(const QString& decodedPath);

// Entry path of a copy source below the wrapper root: everything after the
// first slash. /wrapper/wrapper/a.mp3 -> wrapper/wrapper/a.mp3.
QString entryPathFromCopySource(const QString& from);

// The "dazuzo" URL a file request for an archive entry is redirected to:
// the entry path and the query (an empty query keeps its "?"), no fragment.
QUrl archiveRedirect(const QString& entryPath, const QUrl& requestUrl);

// Whether a MIME type name is served through a temporary copy.
bool isMediaMimeType(const QString& mimeName);

// Directory mode: the URL a request for a missing local file is forwarded
// to (base directory + path, drive letter dropped), fragment and query kept.
QUrl forwardedUrl(const QString& baseDirectory, const QString& localPath, const QUrl& requestUrl);

// The reserved "dazuzo" path below which the scheme handler answers
// {"exists": bool} for the entry path that follows, instead of an entry:
// /.daveri/entry-status/wrapper/wrapper/a.json asks about wrapper/wrapper/a.json.
// The interceptor leaves such requests alone.
QString entryStatusPrefix();
bool isEntryStatusPath(const QString& decodedPath);
// The entry path asked about, or an empty string for other paths.
QString entryPathFromStatusPath(const QString& decodedPath);

// The reserved "dazuzo" path of the SCORM player: its page and resources and
// the requests it makes to the shell, /.daveri/scorm/player.html and so on.
// The name is what follows the prefix; the interceptor leaves these alone.
QString scormPrefix();
bool isScormPath(const QString& decodedPath);
QString scormNameFromPath(const QString& decodedPath);
// The player's page, dazuzo:/.daveri/scorm/player.html.
QUrl scormPlayerUrl();

// The 8-byte marker that prefixes media files in a content directory.
QByteArray mediaMarker();

} // namespace ContentUrlRules
