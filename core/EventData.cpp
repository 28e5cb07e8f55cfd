// SPDX-License-Identifier: Apache-2.0
#include "EventData.h"

namespace EventData {

QVariantMap withUuid(const QString& uuid)
{
    QVariantMap data;
    data.insert(QStringLiteral("uuid"), uuid);
    return data;
}

} // namespace EventData
