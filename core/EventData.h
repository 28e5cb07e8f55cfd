// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QVariantMap>

// Helpers for the data maps of page events, shared by every layer that
// builds one.
namespace EventData {

// A new event data map holding "uuid".
QVariantMap withUuid(const QString& uuid);

} // namespace EventData
