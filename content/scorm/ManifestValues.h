// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ManifestTree.h"
#include "ScormManifest.h"

#include <QJsonValue>
#include <QString>
#include <QVector>

// Reading typed values (XML Schema booleans, decimals, integers) from the
// manifest tree; a value that does not parse is reported as a warning at
// its element and the caller's default is used instead.
class ManifestValues
{
public:
    ManifestValues(const ManifestTree& tree, QVector<ScormManifest::Problem>* problems)
        : m_tree(tree)
        , m_problems(problems)
    {
    }

    const ManifestTree& tree() const { return m_tree; }

    void warn(int element, const QString& message) const { add(element, message, false); }
    void fatal(int element, const QString& message) const { add(element, message, true); }

    // An attribute's value as a boolean / decimal / integer; absent
    // attributes give the default without a warning.
    bool boolean(int element, const QString& name, bool fallback) const;
    double decimal(int element, const QString& name, double fallback) const;
    // Integer attribute; -1 when absent or invalid.
    qint64 integer(int element, const QString& name) const;
    // Element text as a decimal, or null when absent or invalid.
    QJsonValue decimalText(int element, double min, double max) const;

    // Parses an xs:boolean ("true", "false", "1", "0", surrounding space allowed).
    static bool parseBoolean(const QString& text, bool* value);
    static bool parseDecimal(const QString& text, double* value);

private:
    void add(int element, const QString& message, bool fatal) const;

    const ManifestTree& m_tree;
    QVector<ScormManifest::Problem>* m_problems;
    mutable int m_counts[2] = {0, 0}; // warnings, fatal problems listed
};
