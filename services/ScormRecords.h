// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What the SCORM player keeps of a learner's work, as plain functions over
// JSON records so that the rules can be checked without a store or a page.
//
// An item record holds the run-time data of the item's current attempt as
// the player's API last committed it ("cmi"), the attempt number, whether
// the last session ended suspended, and a summary read from the data
// (completion, success, score, total time, location, last access).
//
// Attempts: the first launch of an item begins attempt 1. A launch after a
// suspended session resumes the attempt (entry "resume") with its data. In
// SCORM 2004 any other launch begins a new attempt with fresh data (entry
// "ab-initio"); the summary of the previous attempt stays until the new one
// commits. SCORM 1.2 has no attempts in its data model: its items keep
// their data across sessions (entry "" after a normal exit).
namespace ScormRecords {

// The answer to a launch and the record to store before the session starts.
struct Launch
{
    QJsonObject answer; // {"attempt", "entry", "cmi" (object or null)}
    QJsonObject record;
};
Launch launch(const QString& version, const QJsonObject& record, const QDateTime& now);

// The record after a commit of `data` ({"cmi", "totalTime", "suspended"}).
QJsonObject commit(const QString& version, const QJsonObject& record, const QJsonObject& data,
                   const QDateTime& now);

// The summary fields of committed run-time data: "completion" ("not
// attempted", "incomplete", "completed", "unknown"), "success" ("passed",
// "failed", "unknown"), "score" {"raw", "min", "max", "scaled"} (numbers or
// null), "location" and "exit". Takes the data nested ({"core": {...}}, with
// or without a "cmi" level) or flattened ({"cmi.core.lesson_status": ...}).
QJsonObject summarize(const QString& version, const QJsonObject& cmi);

// The status the table of contents shows: "not attempted", "incomplete",
// "completed", "passed" or "failed".
QString displayStatus(const QJsonObject& record);

// Durations: SCORM 1.2's "HHHH:MM:SS.SS" and ISO 8601's "P[nD]T[nH][nM][n.nS]"
// to seconds (negative when the text is neither), and seconds to ISO 8601.
double durationSeconds(const QString& text);
QString isoDuration(double seconds);

// The progress of one item for a report: identifier and title from the
// package, the rest from the record (or "not attempted" without one).
QJsonObject itemProgress(const QJsonObject& item, const QJsonObject& record);

// The status of an aggregation over the statuses of the launchable items
// below it, as the table of contents shows it: "passed" when all passed,
// "completed" when all are completed or passed, "failed" when one failed
// and all have an outcome, "not attempted" when none was started (or there
// is none), otherwise "incomplete".
QString aggregateStatus(const QStringList& statuses);

// The course's roll-up over the progress of its launchable items, with its
// "status" as aggregateStatus() gives it.
QJsonObject courseRollup(const QJsonArray& itemProgress);

} // namespace ScormRecords
