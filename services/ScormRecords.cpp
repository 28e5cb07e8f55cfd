// SPDX-License-Identifier: Apache-2.0
#include "ScormRecords.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ScormRecords {

namespace {

// Key names shared by stored records and by the answer launch gives back.
const QString kAttempt = QStringLiteral("attempt");
const QString kCmi = QStringLiteral("cmi");
const QString kSuspended = QStringLiteral("suspended");
const QString kNotAttempted = QStringLiteral("not attempted");
const QString kUnknown = QStringLiteral("unknown");

QString timestamp(const QDateTime& now)
{
    // UTC with milliseconds in one fixed form. Strings of this form sort as their times do, and
    // courseRollup relies on that when it compares them as text.
    return now.toUTC().toString(Qt::ISODateWithMs);
}

// The run-time data without an outer "cmi" level.
QJsonObject unwrapped(const QJsonObject& cmi)
{
    // Only an object under "cmi" is unwrapped; otherwise the object itself is taken as the data.
    const QJsonValue inner = cmi.value(kCmi);
    return inner.isObject() ? inner.toObject() : cmi;
}

// The text of an element ("core.score.raw"), nested or flattened.
QString element(const QJsonObject& cmi, const QString& path)
{
    // A flattened key such as "cmi.core.score.raw" on the outer object is tried first and wins
    // over a nested value.
    const QJsonValue flat = cmi.value(QStringLiteral("cmi.") + path);
    QJsonValue value = flat;
    // Walks the nested levels. For "core.score.raw" it goes core, then score, then takes raw. When
    // a middle level is not an object, the walk stops with null, which gives an empty string.
    if (flat.isUndefined()) {
        QJsonObject level = unwrapped(cmi);
        const QStringList parts = path.split(QLatin1Char('.'));
        value = QJsonValue();
        for (int i = 0; i < parts.size(); ++i) {
            const QJsonValue next = level.value(parts.at(i));
            if (i == parts.size() - 1)
                value = next;
            else if (next.isObject())
                level = next.toObject();
            else
                break;
        }
    }
    // Numbers become text with up to 15 significant digits: 85 gives "85". Nulls, arrays and
    // objects give an empty string.
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

QJsonValue number(const QString& text)
{
    bool ok = false;
    // Empty or unparsable text gives null, and so does a value that parses as not finite. A stored
    // score is therefore always a finite number or null.
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonObject emptyScore()
{
    return {{QStringLiteral("raw"), QJsonValue::Null},
            {QStringLiteral("min"), QJsonValue::Null},
            {QStringLiteral("max"), QJsonValue::Null},
            {QStringLiteral("scaled"), QJsonValue::Null}};
}

// A SCORM 1.2 score as the learner's data holds it. The run-time library
// fills in a maximum (100) of its own for every item, so a range without a
// raw score says nothing the SCO reported: such a score is no score, as in
// 2004, where an item that never set one has every field empty.
QJsonObject scoreOf12(const QJsonObject& score)
{
    // Keyed on raw alone: a range with no raw number gives all four fields null.
    return score.value(QStringLiteral("raw")).isDouble() ? score : emptyScore();
}

} // namespace

QJsonObject summarize(const QString& version, const QJsonObject& cmi)
{
    // The values when the data says nothing that is recognised.
    QString completion = kNotAttempted;
    QString success = kUnknown;
    QJsonObject score;
    QString location;
    QString exit;
    if (version == QLatin1String("1.2")) {
        // lesson_status maps as follows. passed or failed gives completed plus that success;
        // completed or browsed gives completed with success unknown; incomplete gives incomplete;
        // anything else stays not attempted.
        const QString status = element(cmi, QStringLiteral("core.lesson_status")).trimmed().toLower();
        if (status == QLatin1String("passed") || status == QLatin1String("failed")) {
            completion = QStringLiteral("completed");
            success = status;
        } else if (status == QLatin1String("completed") || status == QLatin1String("browsed")) {
            completion = QStringLiteral("completed");
        } else if (status == QLatin1String("incomplete")) {
            completion = QStringLiteral("incomplete");
        }
        const QJsonValue raw = number(element(cmi, QStringLiteral("core.score.raw")));
        const QJsonValue min = number(element(cmi, QStringLiteral("core.score.min")));
        const QJsonValue max = number(element(cmi, QStringLiteral("core.score.max")));
        // 1.2 has no scaled score; with a known range it follows from the raw one.
        QJsonValue scaled = QJsonValue::Null;
        // raw 45, min 20, max 70 gives (45-20)/(70-20) = 0.5. Without a min the low end is 0, so
        // raw 80 with max 100 gives 0.8. A max not above the low end leaves scaled null, which
        // also keeps the division away from zero.
        if (raw.isDouble() && max.isDouble()) {
            const double low = min.isDouble() ? min.toDouble() : 0.0;
            if (max.toDouble() > low)
                scaled = (raw.toDouble() - low) / (max.toDouble() - low);
        }
        // The result passes through scoreOf12, so without a raw number the derived scaled score is
        // dropped too.
        score = scoreOf12({{QStringLiteral("raw"), raw},
                           {QStringLiteral("min"), min},
                           {QStringLiteral("max"), max},
                           {QStringLiteral("scaled"), scaled}});
        location = element(cmi, QStringLiteral("core.lesson_location"));
        exit = element(cmi, QStringLiteral("core.exit"));
    } else {
        // completion_status is taken only if it is completed, incomplete or unknown.
        // success_status is taken only if it is passed or failed. Anything else keeps the
        // defaults.
        const QString c = element(cmi, QStringLiteral("completion_status")).trimmed().toLower();
        if (c == QLatin1String("completed") || c == QLatin1String("incomplete") || c == QLatin1String("unknown"))
            completion = c;
        const QString s = element(cmi, QStringLiteral("success_status")).trimmed().toLower();
        if (s == QLatin1String("passed") || s == QLatin1String("failed"))
            success = s;
        // The 2004 score is taken field by field as given, scaled included. Nothing is derived
        // from the range.
        score = {{QStringLiteral("raw"), number(element(cmi, QStringLiteral("score.raw")))},
                 {QStringLiteral("min"), number(element(cmi, QStringLiteral("score.min")))},
                 {QStringLiteral("max"), number(element(cmi, QStringLiteral("score.max")))},
                 {QStringLiteral("scaled"), number(element(cmi, QStringLiteral("score.scaled")))}};
        location = element(cmi, QStringLiteral("location"));
        exit = element(cmi, QStringLiteral("exit"));
    }
    // These keys are merged into the item's record by commit, overwriting the previous values.
    return {{QStringLiteral("completion"), completion},
            {QStringLiteral("success"), success},
            {QStringLiteral("score"), score},
            {QStringLiteral("location"), location},
            {QStringLiteral("exit"), exit}};
}

Launch launch(const QString& version, const QJsonObject& record, const QDateTime& now)
{
    Launch result;
    QJsonObject next = record;
    // A record with no attempt number, or one of zero or below, counts as never launched.
    const int attempt = record.value(kAttempt).toInt();
    const QJsonValue cmi = record.value(kCmi);
    const bool hasData = cmi.isObject();
    QString entry;
    QJsonValue load = QJsonValue::Null;
    int nextAttempt = attempt;
    // First launch: attempt 1, starting fresh, with no data.
    if (attempt <= 0) {
        nextAttempt = 1;
        entry = QStringLiteral("ab-initio");
    } else if (record.value(kSuspended).toBool() && hasData) {
        entry = QStringLiteral("resume");
        load = cmi;
    } else if (version == QLatin1String("1.2")) {
        entry = hasData ? QString() : QStringLiteral("ab-initio");
        load = cmi.isObject() ? cmi : QJsonValue(QJsonValue::Null);
    } else if (hasData) {
        // A new attempt; the summary of the last one stays until this one
        // commits.
        nextAttempt = attempt + 1;
        entry = QStringLiteral("ab-initio");
        next.insert(kCmi, QJsonValue::Null);
    } else {
        // The attempt never committed anything: it goes on, with no data.
        entry = QStringLiteral("ab-initio");
    }
    // The attempt number is written back even when unchanged. "sessions" counts every launch: a
    // record without it gets 1.
    next.insert(kAttempt, nextAttempt);
    next.insert(QStringLiteral("sessions"), record.value(QStringLiteral("sessions")).toInt() + 1);
    next.insert(QStringLiteral("lastAccess"), timestamp(now));
    next.insert(QStringLiteral("version"), version);
    // What the page receives: the attempt number, the entry mode, and the data to load (null when
    // fresh).
    result.answer = {{kAttempt, nextAttempt}, {QStringLiteral("entry"), entry}, {kCmi, load}};
    result.record = next;
    return result;
}

QJsonObject commit(const QString& version, const QJsonObject& record, const QJsonObject& data, const QDateTime& now)
{
    QJsonObject next = record;
    // A missing or non-object "cmi" is stored as an empty object. A missing "suspended" is stored
    // as false, so the next launch will not resume.
    const QJsonObject cmi = data.value(kCmi).toObject();
    next.insert(kCmi, cmi);
    next.insert(kSuspended, data.value(kSuspended).toBool());
    // A commit with no launch before it still counts as attempt 1.
    if (next.value(kAttempt).toInt() <= 0)
        next.insert(kAttempt, 1);
    // The summary's keys overwrite the record's, so a commit replaces completion, success, score,
    // location and exit together.
    const QJsonObject summary = summarize(version, cmi);
    for (auto it = summary.begin(); it != summary.end(); ++it)
        next.insert(it.key(), it.value());
    // An unreadable time gives -1, and the stored totalTime is then kept. A readable one is
    // rewritten in one form: "0001:30:05" is 5405 s, which becomes "PT1H30M5S".
    const double seconds = durationSeconds(data.value(QStringLiteral("totalTime")).toString());
    if (seconds >= 0)
        next.insert(QStringLiteral("totalTime"), isoDuration(seconds));
    next.insert(QStringLiteral("lastAccess"), timestamp(now));
    next.insert(QStringLiteral("version"), version);
    return next;
}

QString displayStatus(const QJsonObject& record)
{
    // Checks in order: never attempted, then a passed or failed success, then completed. Anything
    // else is incomplete, even a completion of "not attempted".
    if (record.value(kAttempt).toInt() <= 0)
        return kNotAttempted;
    const QString success = record.value(QStringLiteral("success")).toString();
    if (success == QLatin1String("passed") || success == QLatin1String("failed"))
        return success;
    if (record.value(QStringLiteral("completion")).toString() == QLatin1String("completed"))
        return QStringLiteral("completed");
    return QStringLiteral("incomplete");
}

double durationSeconds(const QString& text)
{
    // The 1.2 clock form: 2 to 4 digits of hours, then minutes and seconds, with up to two
    // decimals on the seconds.
    static const QRegularExpression clock(QStringLiteral("^(\\d{2,4}):([0-5]\\d):([0-5]\\d(?:\\.\\d{1,2})?)$"));
    static const QRegularExpression iso(QStringLiteral(
        "^P(?:(\\d+(?:\\.\\d+)?)Y)?(?:(\\d+(?:\\.\\d+)?)M)?(?:(\\d+(?:\\.\\d+)?)D)?"
        "(?:T(?:(\\d+(?:\\.\\d+)?)H)?(?:(\\d+(?:\\.\\d+)?)M)?(?:(\\d+(?:\\.\\d+)?)S)?)?$"));
    const QString trimmed = text.trimmed();
    QRegularExpressionMatch m = clock.match(trimmed);
    if (m.hasMatch())
        return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    m = iso.match(trimmed);
    // The pattern also matches a bare "P" and a form ending in "T" such as "P1DT", which name no
    // amount. Those are rejected with -1, as is anything unmatched.
    if (!m.hasMatch() || trimmed == QLatin1String("P") || trimmed.endsWith(QLatin1Char('T')))
        return -1;
    // Years and months in durations have no fixed length; these are the
    // lengths the run-time data's own conversions use.
    const double factors[] = {365 * 86400.0, 30 * 86400.0, 86400.0, 3600.0, 60.0, 1.0};
    // Groups that did not match capture empty text, which converts to 0. "P1DT2H" gives 86400 +
    // 7200 = 93600.
    double seconds = 0;
    for (int i = 0; i < 6; ++i)
        seconds += m.captured(i + 1).toDouble() * factors[i];
    return seconds;
}

QString isoDuration(double seconds)
{
    // Zero, negative and NaN all give "PT0S"; the negated comparison catches NaN too.
    if (!(seconds > 0))
        return QStringLiteral("PT0S");
    // Hundredths, as both versions of the data model keep them.
    qint64 hundredths = qint64(std::llround(seconds * 100));
    // 3723.456 s rounds to 372346 hundredths. That is 1 hour, leaving 12346; then 2 minutes,
    // leaving 346; so the result is "PT1H2M3.46S".
    const qint64 hours = hundredths / 360000;
    hundredths %= 360000;
    const qint64 minutes = hundredths / 6000;
    hundredths %= 6000;
    QString text = QStringLiteral("PT");
    if (hours)
        text += QString::number(hours) + QLatin1Char('H');
    if (minutes)
        text += QString::number(minutes) + QLatin1Char('M');
    // Seconds are written when not zero, or when nothing else was written: 3600 s gives "PT1H",
    // and 0.004 s rounds to 0 and gives "PT0S".
    if (hundredths || (!hours && !minutes)) {
        text += QString::number(hundredths / 100);
        if (hundredths % 100)
            text += QLatin1Char('.') + QStringLiteral("%1").arg(hundredths % 100, 2, 10, QLatin1Char('0'));
        text += QLatin1Char('S');
    }
    return text;
}

QJsonObject itemProgress(const QJsonObject& item, const QJsonObject& record)
{
    // A never-attempted item reports not attempted, unknown and 0 attempts, whatever else its
    // record holds.
    const bool attempted = record.value(kAttempt).toInt() > 0;
    // A record without a score object gets all four fields null.
    QJsonObject score = record.value(QStringLiteral("score")).toObject(emptyScore());
    // Records of 1.2 items committed before such a range was left out
    // still hold it.
    if (record.value(QStringLiteral("version")).toString() == QLatin1String("1.2"))
        score = scoreOf12(score);
    const QString total = record.value(QStringLiteral("totalTime")).toString();
    // An unreadable or missing time gives -1 here. The row then reports PT0S and 0 seconds.
    const double seconds = durationSeconds(total);
    return {
        {QStringLiteral("identifier"), item.value(QStringLiteral("identifier")).toString()},
        {QStringLiteral("title"), item.value(QStringLiteral("title")).toString()},
        {QStringLiteral("status"), displayStatus(record)},
        {QStringLiteral("completion"),
         attempted ? record.value(QStringLiteral("completion")).toString(kNotAttempted) : kNotAttempted},
        {QStringLiteral("success"), attempted ? record.value(QStringLiteral("success")).toString(kUnknown) : kUnknown},
        {QStringLiteral("score"), score},
        {QStringLiteral("totalTime"), isoDuration(seconds > 0 ? seconds : 0)},
        {QStringLiteral("totalSeconds"), seconds > 0 ? std::round(seconds * 100) / 100 : 0.0},
        {QStringLiteral("location"), record.value(QStringLiteral("location")).toString()},
        {QStringLiteral("attempts"), attempted ? record.value(kAttempt).toInt() : 0},
        {QStringLiteral("lastAccess"),
         record.contains(QStringLiteral("lastAccess")) ? record.value(QStringLiteral("lastAccess"))
                                                       : QJsonValue(QJsonValue::Null)},
    };
}

// Checks in order. All passed gives passed. All completed or passed gives completed. Any failed,
// with no item not attempted or incomplete, gives failed. All not attempted gives not attempted;
// anything else is incomplete. For example, [failed, incomplete] gives incomplete, and an empty
// list gives not attempted.
QString aggregateStatus(const QStringList& statuses)
{
    if (statuses.isEmpty())
        return kNotAttempted;
    const auto all = [&statuses](auto test) { return std::all_of(statuses.begin(), statuses.end(), test); };
    const auto any = [&statuses](auto test) { return std::any_of(statuses.begin(), statuses.end(), test); };
    if (all([](const QString& s) { return s == QLatin1String("passed"); }))
        return QStringLiteral("passed");
    if (all([](const QString& s) { return s == QLatin1String("completed") || s == QLatin1String("passed"); }))
        return QStringLiteral("completed");
    // Failed once every item has an outcome and one of them is a failure.
    if (any([](const QString& s) { return s == QLatin1String("failed"); })
        && all([](const QString& s) { return s != kNotAttempted && s != QLatin1String("incomplete"); }))
        return QStringLiteral("failed");
    return all([](const QString& s) { return s == kNotAttempted; }) ? kNotAttempted : QStringLiteral("incomplete");
}

QJsonObject courseRollup(const QJsonArray& items)
{
    QStringList statuses;
    int completed = 0, attempted = 0, passed = 0, failed = 0, attempts = 0;
    double seconds = 0;
    QString lastAccess;
    QJsonObject onlyScore = emptyScore();
    int scored = 0;
    double scaledSum = 0;
    int scaledCount = 0;
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        const QString completion = item.value(QStringLiteral("completion")).toString();
        const QString success = item.value(QStringLiteral("success")).toString();
        statuses.append(item.value(QStringLiteral("status")).toString());
        if (completion == QLatin1String("completed"))
            ++completed;
        if (item.value(QStringLiteral("attempts")).toInt() > 0)
            ++attempted;
        if (success == QLatin1String("passed"))
            ++passed;
        else if (success == QLatin1String("failed"))
            ++failed;
        // The course's attempt count is the highest count of any item, not their sum.
        attempts = std::max(attempts, item.value(QStringLiteral("attempts")).toInt());
        seconds += item.value(QStringLiteral("totalSeconds")).toDouble();
        const QString access = item.value(QStringLiteral("lastAccess")).toString();
        // Timestamps are compared as text, which orders them only when they share the form
        // timestamp() writes. A null lastAccess reads as empty and never wins.
        if (access > lastAccess)
            lastAccess = access;
        const QJsonObject score = item.value(QStringLiteral("score")).toObject();
        // An item counts as scored with either a raw or a scaled number; only a scaled number
        // counts toward the mean.
        if (score.value(QStringLiteral("raw")).isDouble() || score.value(QStringLiteral("scaled")).isDouble()) {
            ++scored;
            onlyScore = score;
        }
        if (score.value(QStringLiteral("scaled")).isDouble()) {
            scaledSum += score.value(QStringLiteral("scaled")).toDouble();
            ++scaledCount;
        }
    }
    const int count = items.size();
    QString completion = kNotAttempted;
    // Every item completed gives completed. Otherwise any attempted item gives incomplete. With no
    // items at all, the result is not attempted.
    if (count > 0 && completed == count)
        completion = QStringLiteral("completed");
    else if (attempted > 0)
        completion = QStringLiteral("incomplete");
    QString success = kUnknown;
    // Any failure wins. Passed also needs every item completed: with two items,
    // passed-and-completed plus incomplete-with-no-success gives unknown.
    if (failed > 0)
        success = QStringLiteral("failed");
    else if (passed > 0 && completed == count)
        success = QStringLiteral("passed");
    // One scored item gives the course its score; several give the mean of
    // their scaled scores.
    QJsonObject score = emptyScore();
    // One scored item gives its whole score. Scaled 0.6 and 0.8 from two items give scaled 0.7,
    // with raw, min and max null. Several scored items with fewer than two scaled numbers give an
    // empty score.
    if (scored == 1)
        score = onlyScore;
    else if (scaledCount > 1)
        score.insert(QStringLiteral("scaled"), scaledSum / scaledCount);
    // The time is the sum over all items, written in the ISO form and as seconds rounded to
    // hundredths.
    return {
        {QStringLiteral("status"), aggregateStatus(statuses)},
        {QStringLiteral("completion"), completion},
        {QStringLiteral("success"), success},
        {QStringLiteral("score"), score},
        {QStringLiteral("totalTime"), isoDuration(seconds)},
        {QStringLiteral("totalSeconds"), std::round(seconds * 100) / 100},
        {QStringLiteral("attempts"), attempts},
        {QStringLiteral("lastAccess"), lastAccess.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lastAccess)},
    };
}

} // namespace ScormRecords
