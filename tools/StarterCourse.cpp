// SPDX-License-Identifier: Apache-2.0
#include "StarterCourse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace StarterCourse {

namespace {

// The start page loads the web channel and the client from the shell's qrc resources. It then
// loads course.js with defer, so the script runs after the page is parsed and finds the status
// paragraph.
const char kIndex[] = R"starter(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>My course</title>
<!-- The shell's web channel and its client: served by the shell itself. -->
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script src="qrc:///daveri/daveri.js"></script>
<script src="course.js" defer></script>
</head>
<body>
<h1>My course</h1>
<p id="status">Connecting to the shell…</p>
</body>
</html>
)starter";

const char kScript[] = R"starter(// The course's script. Compile it with "tsc -p ." in the course folder:
// tsconfig.json there writes course.js beside this file.

async function startCourse(): Promise<void> {
    const status = document.getElementById("status");
    // A typed call: the answer is initializeDone's data.
    const answer = await daveri.call("initialize");
    const version: string = answer.version.semver;
    if (status)
        status.textContent = "Shell " + version + " is ready.";
}

startCourse().catch((error: unknown) => console.warn(String(error)));
)starter";

// What tsc makes of kScript (target es2017), so that the page runs as soon
// as it is written.
const char kCompiledScript[] = R"starter("use strict";
// The course's script. Compile it with "tsc -p ." in the course folder:
// tsconfig.json there writes course.js beside this file.
async function startCourse() {
    const status = document.getElementById("status");
    // A typed call: the answer is initializeDone's data.
    const answer = await daveri.call("initialize");
    const version = answer.version.semver;
    if (status)
        status.textContent = "Shell " + version + " is ready.";
}
startCourse().catch((error) => console.warn(String(error)));
)starter";

// The paths in "files" are relative to the folder and must match fileNames(). noEmitOnError keeps
// the written course.js when a compile fails.
const char kTsconfig[] = R"starter({
  "compilerOptions": {
    "strict": true,
    "target": "es2017",
    "lib": ["es2017", "dom"],
    "noEmitOnError": true
  },
  "files": ["daveri.d.ts", "wrapper/wrapper/course.ts"]
}
)starter";

} // namespace

// write() pairs this list with its contents by index: index.html, course.ts, course.js, the types,
// then tsconfig.json. Reordering one needs the same change in the other.
QStringList fileNames()
{
    return {QStringLiteral("wrapper/wrapper/index.html"), QStringLiteral("wrapper/wrapper/course.ts"),
            QStringLiteral("wrapper/wrapper/course.js"), QStringLiteral("daveri.d.ts"),
            QStringLiteral("tsconfig.json")};
}

// Every check runs before the first file is written: the types file is read, then each target path
// is tested. The fail lambda accepts a null error.
bool write(const QString& folder, const QString& typesFile, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QFile types(typesFile);
    if (typesFile.isEmpty() || !types.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the client's types (daveri.d.ts) are not at '%1'").arg(typesFile));
    const QByteArray typesText = types.readAll();

    const QDir dir(folder);
    for (const QString& name : fileNames()) {
        if (QFileInfo::exists(dir.filePath(name)))
            return fail(QStringLiteral("'%1' exists already; nothing was written").arg(dir.filePath(name)));
    }
    const QList<QByteArray> contents{QByteArray(kIndex), QByteArray(kScript), QByteArray(kCompiledScript), typesText,
                                     QByteArray(kTsconfig)};
    const QStringList names = fileNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString path = dir.filePath(names.at(i));
        // mkpath creates the folder and wrapper/wrapper as needed. A failure from here on returns
        // at once, and the files written before it stay in place.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return fail(QStringLiteral("cannot create the folder of '%1'").arg(path));
        QFile file(path);
        // NewOnly: never write through a file that appeared meanwhile.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(contents.at(i)) != contents.at(i).size())
            return fail(QStringLiteral("cannot write '%1': %2").arg(path, file.errorString()));
    }
    return true;
}

// Tries the candidates in order and returns the first that is a regular file. Example: for
// /usr/lib/daveri the third candidate is /usr/lib/daveri/../../share/daveri/kit/daveri.d.ts, which
// cleanPath turns into /usr/share/daveri/kit/daveri.d.ts.
QString findTypes(const QString& programDir)
{
    const QDir dir(programDir);
    const QStringList candidates{
        dir.filePath(QStringLiteral("daveri.d.ts")),
        dir.filePath(QStringLiteral("client/daveri.d.ts")),
        QDir::cleanPath(dir.filePath(QStringLiteral("../../share/") + dir.dirName() + QStringLiteral("/kit/daveri.d.ts"))),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

} // namespace StarterCourse
