// SPDX-License-Identifier: Apache-2.0
#include "ScormProgressReport.h"

#include "ScormProgress.h"
#include "ScormRecords.h"

#include <QStringList>

namespace ScormProgressReport {

namespace {

// Walks the item tree depth first and appends each item that has a non-empty "launch" before
// walking its children, so `out` keeps document order. An item without a launch is left out, but
// its children are still visited.
void collect(const QJsonArray& items, QJsonArray& out)
{
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        if (!item.value(QStringLiteral("launch")).toString().isEmpty())
            out.append(item);
        collect(item.value(QStringLiteral("children")).toArray(), out);
    }
}

// Turns one JSON value into a CSV field. Strings are kept as they are, numbers get up to 15
// significant digits, and booleans become true or false. Null, missing, arrays and objects all
// give an empty field.
QString csvField(const QJsonValue& value)
{
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 15);
    else if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Any field holding a comma, quote, CR or LF is quoted. Quotes are doubled before the field is
    // wrapped, or the wrapping quotes would be doubled as well: say "hi", ok becomes "say ""hi"",
    // ok".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString csvLine(const QString& type, const QJsonObject& row)
{
    // A row without a score gives an empty object here, so all four score columns come out empty.
    const QJsonObject score = row.value(QStringLiteral("score")).toObject();
    // The order must match the header in toCsv column for column. `type` is not escaped; the only
    // values passed are "course" and "item".
    QStringList fields{
        type,
        csvField(row.value(QStringLiteral("identifier"))),
        csvField(row.value(QStringLiteral("title"))),
        csvField(row.value(QStringLiteral("completion"))),
        csvField(row.value(QStringLiteral("success"))),
        csvField(score.value(QStringLiteral("raw"))),
        csvField(score.value(QStringLiteral("min"))),
        csvField(score.value(QStringLiteral("max"))),
        csvField(score.value(QStringLiteral("scaled"))),
        csvField(row.value(QStringLiteral("totalTime"))),
        csvField(row.value(QStringLiteral("location"))),
        csvField(row.value(QStringLiteral("attempts"))),
        csvField(row.value(QStringLiteral("lastAccess"))),
    };
    // Lines end in CR LF, as the header does.
    return fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace

QString courseKey(const QJsonObject& package)
{
    const QString identifier = package.value(QStringLiteral("identifier")).toString();
    // When both the identifier and the title are empty, the key is an empty string, and every such
    // package shares it.
    return identifier.isEmpty() ? package.value(QStringLiteral("title")).toString() : identifier;
}

QJsonArray launchableItems(const QJsonObject& package)
{
    QJsonArray out;
    collect(package.value(QStringLiteral("items")).toArray(), out);
    return out;
}

QJsonObject build(const QJsonObject& package, ScormProgress& store, const ScormLearner& learner)
{
    const QString course = courseKey(package);
    QJsonArray items;
    // Each item's record is looked up by the item's identifier under this course key and the
    // learner's id. An item that was never stored gives an empty record, which itemProgress
    // reports as not attempted.
    for (const QJsonValue& value : launchableItems(package)) {
        const QJsonObject item = value.toObject();
        items.append(ScormRecords::itemProgress(
            item, store.item(course, learner.id, item.value(QStringLiteral("identifier")).toString())));
    }
    // The plain roll-up is worked out from the item rows built above, so it only sees launchable
    // items.
    QJsonObject summary = ScormRecords::courseRollup(items);
    // A sequenced package's own roll-up, as its sequencing worked it out,
    // wins over the plain one.
    const QJsonObject courseRecord = store.course(course, learner.id);
    const QJsonObject rollup = courseRecord.value(QStringLiteral("rollup")).toObject();
    // Only a definite completion or success overrides the plain one; a missing value or "unknown"
    // leaves it. "status" is never overridden, so it always follows the item statuses.
    for (const QString& field : {QStringLiteral("completion"), QStringLiteral("success")}) {
        const QString value = rollup.value(field).toString();
        if (!value.isEmpty() && value != QLatin1String("unknown"))
            summary.insert(field, value);
    }
    // Only the scaled score is replaced; raw, min and max stay as the plain roll-up set them.
    if (rollup.value(QStringLiteral("scaled")).isDouble()) {
        QJsonObject score = summary.value(QStringLiteral("score")).toObject();
        score.insert(QStringLiteral("scaled"), rollup.value(QStringLiteral("scaled")));
        summary.insert(QStringLiteral("score"), score);
    }
    summary.insert(QStringLiteral("identifier"), course);
    summary.insert(QStringLiteral("title"), package.value(QStringLiteral("title")).toString());
    summary.insert(QStringLiteral("version"), package.value(QStringLiteral("version")).toString());
    // The course record's "current" item, empty when none is stored.
    summary.insert(QStringLiteral("location"), courseRecord.value(QStringLiteral("current")).toString());
    summary.insert(QStringLiteral("learner"),
                   QJsonObject{{QStringLiteral("id"), learner.id}, {QStringLiteral("name"), learner.name}});
    return {{QStringLiteral("course"), summary}, {QStringLiteral("items"), items}};
}

QByteArray toCsv(const QJsonObject& report)
{
    // The header's column order is the order of the fields in csvLine.
    QString text = QStringLiteral("type,identifier,title,completion,success,scoreRaw,scoreMin,scoreMax,scoreScaled,"
                                  "totalTime,location,attempts,lastAccess\r\n");
    text += csvLine(QStringLiteral("course"), report.value(QStringLiteral("course")).toObject());
    for (const QJsonValue& item : report.value(QStringLiteral("items")).toArray())
        text += csvLine(QStringLiteral("item"), item.toObject());
    // Encoded as UTF-8 with no byte order mark.
    return text.toUtf8();
}

} // namespace ScormProgressReport
