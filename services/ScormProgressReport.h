// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

class ScormProgress;
struct ScormLearner;

// The progress of a SCORM package for one learner, as the player stored it:
// every launchable item (identifier, title, completion, success, score,
// total time, location, attempts, last access) and the course's roll-up.
namespace ScormProgressReport {

// The items of the package that launch something, in document order, with
// their nesting left out.
QJsonArray launchableItems(const QJsonObject& package);

// {"course": {identifier, title, version, learner, status, completion,
// success, score, totalTime, totalSeconds, attempts, lastAccess},
// "items": [...]}
QJsonObject build(const QJsonObject& package, ScormProgress& store, const ScormLearner& learner);

// The same as comma-separated values: a header line, the course's line,
// then one line per item.
QByteArray toCsv(const QJsonObject& report);

// The key the player stores a package's progress under: its manifest
// identifier, or its title when it has none.
QString courseKey(const QJsonObject& package);

} // namespace ScormProgressReport
