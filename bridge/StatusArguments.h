// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The map of a set… command (setMediaStatus, setAudioRecordSettings, ...),
// whose keys are applied one by one in a fixed order: the first key the
// service does not take over is named in `refusedKey` and ends the command.
class StatusArguments
{
public:
    StatusArguments(const QVariantMap& values, QString* refusedKey)
        : m_values(values), m_refusedKey(refusedKey)
    {
    }

    bool has(const char* key) const { return m_values.contains(QLatin1String(key)); }
    QVariant value(const char* key) const { return m_values.value(QLatin1String(key)); }
    // Names `key` as the refused one; false, for the caller to return.
    bool refuse(const char* key) const
    {
        if (m_refusedKey)
            *m_refusedKey = QLatin1String(key);
        return false;
    }

private:
    const QVariantMap& m_values;
    QString* m_refusedKey;
};
