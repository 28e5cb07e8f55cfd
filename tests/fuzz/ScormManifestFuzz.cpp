// SPDX-License-Identifier: Apache-2.0
// A package's imsmanifest.xml: arbitrary bytes must end in a result, and the
// result must hold together: playable exactly when no problem is fatal, a
// playable package has an item to launch, and every launch address stays
// inside the package, as does every file the manifest lists.

#include "FuzzSupport.h"
#include "ScormManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Counts the items with a launch address; aborts on one that leaves the
// package.
int launchable(const QJsonArray& items)
{
    int count = 0;
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        const QString launch = item.value(QStringLiteral("launch")).toString();
        if (!launch.isEmpty()) {
            const QString path = QUrl::fromPercentEncoding(
                launch.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0).toUtf8());
            if (path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
                abort();
            ++count;
        }
        count += launchable(item.value(QStringLiteral("children")).toArray());
    }
    return count;
}

void check(const ScormManifest::Result& result)
{
    bool fatal = false;
    for (const ScormManifest::Problem& problem : result.problems) {
        fatal = fatal || problem.fatal;
        if (problem.line < 0 || problem.message.isEmpty())
            abort();
    }
    if (result.playable == fatal)
        abort();
    if (ScormManifest::describeFirstFatal(result).isEmpty() != result.playable)
        abort();
    for (const char* key : {"version", "identifier", "title", "organization", "items", "sequencing"}) {
        if (!result.package.contains(QLatin1String(key)))
            abort();
    }
    if (result.playable && launchable(result.package.value(QStringLiteral("items")).toArray()) == 0)
        abort();
    QJsonDocument(result.package).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzz::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), int(size));
    check(ScormManifest::parse(xml));
    // A package that holds some files and not others, decided by the name.
    check(ScormManifest::parse(xml, [](const QString& path) { return qHash(path) % 3 != 0; }));
    // The files the manifest lists name entries inside the package, or are
    // marked as pointing outside it.
    for (const ScormManifest::ListedFile& file : ScormManifest::listedFiles(xml)) {
        if (file.line < 1 || file.outside != file.entry.isEmpty() || file.entry.startsWith(QLatin1Char('/'))
            || file.entry.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            abort();
    }
    return 0;
}
