// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ManifestValues.h"

#include <QJsonObject>

// The imsss:sequencing of an organization or item, mapped onto one activity
// of scorm-again's sequencing setting (its ActivitySettings): control modes,
// sequencing rules, limit conditions, rollup rules and considerations,
// objectives with their global mappings, randomization and delivery
// controls. Values use scorm-again's enumeration strings, which for rule
// conditions and actions are the manifest's own tokens.
namespace ScormSequencing {

// Adds the settings of own (an imsss:sequencing element, or -1) to
// activity. shared is the sequencing collection's definition that own
// names with IDRef (or -1): each part own leaves out is taken from it.
// The choice/flow control modes are always written, with the manifest's
// defaults where it says nothing, because scorm-again's own defaults
// differ (it lets flow navigation through unless told otherwise).
void apply(const ManifestValues& values, int own, int shared, QJsonObject* activity);

} // namespace ScormSequencing
