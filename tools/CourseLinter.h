// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QVector>

// Checks a course folder (or zip archive) before it is packed: the start
// page exists, every relative address the HTML pages load or link to (read
// by an HTML5 parser: resource attributes, srcset candidates, style url()s;
// never script or comment text) and every url() of the style sheets names a
// file of the folder (with the same letter case, as archive entry names are
// case-sensitive), no file name needs characters the archive or the shell's
// request rewriting cannot carry, and audio and video files that the shell
// would copy to large temporary files are reported with their sizes. A
// SCORM package (imsmanifest.xml at the root) needs no start page: its
// manifest is read as the player reads it, with every launch file looked up
// in the package; the other files it lists and the page checks only warn.
class CourseLinter
{
public:
    enum Severity { Error, Warning };
    struct Finding {
        Severity severity;
        QString file; // relative to the course folder; empty for the folder itself
        int line;     // 1-based; 0 when the finding is about the whole file
        QString message;
        bool manifest = false; // a problem of imsmanifest.xml as the player reports it
    };

    // Audio and video files of at least this many bytes are reported.
    explicit CourseLinter(qint64 largeMediaBytes = 50 * 1024 * 1024);

    // path: a course folder or a zip archive.
    QVector<Finding> lint(const QString& path) const;

    // "<dir>/<file>:<line>: error: <message>", as compilers print them;
    // for the manifest's problems "imsmanifest.xml:<line>: <message>", with
    // "warning: " before the message of one that is not fatal.
    static QString format(const QString& dir, const Finding& finding);
    static int errorCount(const QVector<Finding>& findings);

private:
    qint64 m_largeMediaBytes;
};
