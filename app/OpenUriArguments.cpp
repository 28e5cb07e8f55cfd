// SPDX-License-Identifier: Apache-2.0
#include "OpenUriArguments.h"

#include <QRegularExpression>

QStringList OpenUriArguments::texts(const QStringList& arguments, const QStringList& schemes)
{
    static const QRegularExpression prefix(QStringLiteral("^--open-uri="));
    static const QRegularExpression schemePart(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    QStringList texts;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // This check comes before the i == 0 skip. Only a following "=" is stripped; any other
        // text after "--open-uri" stays in the result.
        if (argument.startsWith(QLatin1String("--open-uri"))) {
            QString rest = argument;
            rest.remove(prefix);
            texts.append(rest);
            continue;
        }
        if (i == 0)
            continue;
        const QRegularExpressionMatch match = schemePart.match(argument);
        // The scheme is compared lower-cased: "MailTo:x" captures "MailTo", which matches
        // "mailto".
        if (match.hasMatch() && schemes.contains(match.captured(1).toLower()))
            texts.append(argument);
    }
    return texts;
}
