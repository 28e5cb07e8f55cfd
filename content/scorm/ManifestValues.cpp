// SPDX-License-Identifier: Apache-2.0
#include "ManifestValues.h"

#include <cmath>

namespace {

// Beyond this many of a kind, further problems are not listed: a generated
// manifest with one mistake per item would otherwise flood the report.
constexpr int kMaxProblemsOfAKind = 500;

} // namespace

// Problems are capped per kind, with index 0 for warnings and 1 for fatal ones, so a flood of
// warnings never hides a later fatal problem. A negative element leaves line and column at the
// Problem defaults.
void ManifestValues::add(int element, const QString& message, bool fatal) const
{
    // A reference into the mutable array, so this const method can count what it has listed.
    int& count = m_counts[fatal ? 1 : 0];
    if (count >= kMaxProblemsOfAKind)
        return;
    ++count;
    ScormManifest::Problem problem;
    if (element >= 0) {
        problem.line = m_tree.at(element).line;
        problem.column = m_tree.at(element).column;
    }
    problem.message = message;
    problem.fatal = fatal;
    m_problems->append(problem);
}

// Only the exact lowercase words pass after trimming, so "TRUE" or "yes" fails and leaves *value
// untouched.
bool ManifestValues::parseBoolean(const QString& text, bool* value)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("true") || t == QLatin1String("1")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("false") || t == QLatin1String("0")) {
        *value = false;
        return true;
    }
    return false;
}

bool ManifestValues::parseDecimal(const QString& text, double* value)
{
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    // Text that converts to infinity or NaN counts as invalid, just like text that does not
    // convert at all.
    if (!ok || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool ManifestValues::boolean(int element, const QString& name, bool fallback) const
{
    const QString text = m_tree.attribute(element, name);
    // A null attribute text means the attribute is absent, which is not worth a warning.
    if (text.isNull())
        return fallback;
    bool value = fallback;
    if (!parseBoolean(text, &value)) {
        warn(element, QStringLiteral("%1=\"%2\" is not true or false; %3 is used")
                          .arg(name, text, fallback ? QStringLiteral("true") : QStringLiteral("false")));
        return fallback;
    }
    return value;
}

double ManifestValues::decimal(int element, const QString& name, double fallback) const
{
    const QString text = m_tree.attribute(element, name);
    if (text.isNull())
        return fallback;
    double value = fallback;
    if (!parseDecimal(text, &value)) {
        warn(element, QStringLiteral("%1=\"%2\" is not a number; %3 is used").arg(name, text).arg(fallback));
        return fallback;
    }
    return value;
}

// -1 marks both absent and invalid values, so valid results only range from 0 to 2147483647.
qint64 ManifestValues::integer(int element, const QString& name) const
{
    const QString text = m_tree.attribute(element, name);
    if (text.isNull())
        return -1;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // Negative numbers and values above 2147483647 are rejected just as non-numeric text is.
    if (!ok || value < 0 || value > 0x7fffffff) {
        warn(element, QStringLiteral("%1=\"%2\" is not a whole number; it is ignored").arg(name, text));
        return -1;
    }
    return value;
}

QJsonValue ManifestValues::decimalText(int element, double min, double max) const
{
    if (element < 0)
        return QJsonValue(QJsonValue::Null);
    const ManifestTree::Element& e = m_tree.at(element);
    double value = 0;
    // The bounds are inclusive: with 0..100, "100" passes and "100.5" is warned about and becomes
    // null.
    if (!parseDecimal(e.text, &value) || value < min || value > max) {
        warn(element, QStringLiteral("<%1> holds \"%2\", not a number from %3 to %4; it is ignored")
                          .arg(e.name, e.text.trimmed().left(40))
                          .arg(min)
                          .arg(max));
        return QJsonValue(QJsonValue::Null);
    }
    return value;
}
