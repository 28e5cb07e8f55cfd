// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QVariant>
#include <QtGlobal>

#include <cmath>
#include <limits>

// Whole numbers from the page's JSON values. A fraction is dropped (2.7
// gives 2, -0.5 gives 0), values beyond the target range are held at its
// ends, and anything that is not a number (text, null, lists, NaN) reads
// as 0. JSON has only doubles, so the conversion starts from one.
namespace NumberArgument {

inline qint64 toWhole(const QVariant& value, qint64 min, qint64 max)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || std::isnan(number))
        return 0;
    const double truncated = std::trunc(number);
    if (truncated <= double(min))
        return min;
    if (truncated >= double(max))
        return max;
    return qint64(truncated);
}

inline int toInt(const QVariant& value)
{
    return int(toWhole(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

inline qint64 toInt64(const QVariant& value)
{
    return toWhole(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

} // namespace NumberArgument
