// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <functional>

// Reads the imsmanifest.xml of a SCORM 1.2 or 2004 package into what the
// player needs: the items of the default organization with their launch
// addresses and run-time data, and for 2004 the activity tree with its
// sequencing in the shape of scorm-again's "sequencing" setting.
//
// The manifest is outside bytes: a document type declaration is refused
// (no entity is ever expanded), and size, nesting depth and element counts
// are bounded, so any input ends in a result, never a crash or a hang.
// Plain functions over bytes; safe to call from any thread.
namespace ScormManifest {

struct Problem {
    qint64 line = 0;
    qint64 column = 0;
    QString message;
    bool fatal = true;
};

struct Result {
    bool playable = false;     // no fatal problem
    QJsonObject package;       // filled as far as possible even when not playable
    QVector<Problem> problems; // fatal ones make the package unplayable; others are warnings
};

// The largest manifest read, and the deepest element nesting accepted.
constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 200;

// fileExists(entry path relative to the package root, '/' separated) tells
// whether the package holds that file; an empty function skips the checks
// of launch files.
Result parse(const QByteArray& xml, const std::function<bool(const QString&)>& fileExists = {});

// A file the manifest lists: the href of a <resource> of the manifest's
// <resources>, or of one of its <file> elements.
struct ListedFile {
    qint64 line = 0;
    QString resource;     // the resource's identifier
    QString href;         // as written
    QString entry;        // the package entry it names: resolved against the
                          // xml:base values above it, percent-decoded
    bool outside = false; // it points outside the package (entry is empty)
    bool isFile = false;  // a <file>, not the resource's own href
};

// Every file the manifest lists that lies in or below the package (hrefs
// with a scheme name files elsewhere and are left out), in document order.
// Empty for a manifest parse() cannot read (not well-formed, a document
// type declaration, beyond the bounds).
QVector<ListedFile> listedFiles(const QByteArray& xml);

// "imsmanifest.xml:<line>: <message>" for the first fatal problem, or an
// empty string when the package is playable.
QString describeFirstFatal(const Result& result);

// "imsmanifest.xml:<line>: <message>", with "warning: " before the message
// of a problem that is not fatal: how the course maker's tools print it.
QString describe(const Problem& problem);

} // namespace ScormManifest
