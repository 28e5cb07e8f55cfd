// SPDX-License-Identifier: Apache-2.0
#include "ContentScheme.h"

#include "ContentUrlRules.h"

#include <QWebEngineUrlScheme>

void declareContentScheme()
{
    QWebEngineUrlScheme scheme(ContentUrlRules::schemeName());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}
