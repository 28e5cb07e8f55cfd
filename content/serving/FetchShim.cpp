// SPDX-License-Identifier: Apache-2.0
#include "FetchShim.h"

#include "FetchShimSource.h"

#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace FetchShim {

QString scriptName()
{
    return QStringLiteral("daveri-fetch");
}

QString source()
{
    return QString::fromUtf8(kFetchShimSource);
}

void install(QWebEngineProfile* profile)
{
    uninstall(profile);
    QWebEngineScript script;
    script.setName(scriptName());
    script.setSourceCode(source());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    profile->scripts()->insert(script);
}

void uninstall(QWebEngineProfile* profile)
{
    QWebEngineScriptCollection* scripts = profile->scripts();
    const QList<QWebEngineScript> found = scripts->findScripts(scriptName());
    for (const QWebEngineScript& script : found)
        scripts->remove(script);
}

} // namespace FetchShim
