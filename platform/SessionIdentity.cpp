// SPDX-License-Identifier: Apache-2.0
#include "SessionIdentity.h"

#include <QFile>

#include <unistd.h>

QString SessionIdentity::current()
{
    return fromFile(QStringLiteral("/proc/self/sessionid"));
}

QString SessionIdentity::fromFile(const QString& sessionFile)
{
    QFile file(sessionFile);
    if (file.open(QIODevice::ReadOnly)) {
        // The file holds one decimal number; 32 bytes are more than enough.
        bool ok = false;
        const quint32 session = file.read(32).trimmed().toUInt(&ok);
        if (ok && session != kNoSession)
            return QString::number(session, 16);
    }
    return QLatin1Char('u') + QString::number(static_cast<quint32>(::getuid()), 16);
}
