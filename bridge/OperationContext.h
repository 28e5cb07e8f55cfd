// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The context of the one long-running operation a service object (the
// downloader, the extraction thread) runs at a time, kept as dynamic
// properties of that object: "uuid", "abort_uuid" (of the command that asked
// to abort it) and the operation's fields, whose property names are also
// their keys in every event of the operation.
class OperationContext
{
public:
    OperationContext(QObject* service, QStringList fields);

    // A new operation: its uuid and its fields' values, in the order of the
    // field names.
    void begin(const QString& uuid, const QStringList& values);
    void setAbortUuid(const QString& uuid);
    QString field(const QString& name) const;

    // The fields every event of the current operation carries, with its
    // uuid, or with the abort command's uuid for the abort event.
    QVariantMap data() const;
    QVariantMap abortData() const;
    // The fields of an operation that did not start: a command that found
    // the service busy is answered with its own uuid and values.
    QVariantMap dataOf(const QString& uuid, const QStringList& values) const;

private:
    QVariantMap withFields(const QString& uuid) const;

    QObject* m_service;
    const QStringList m_fields;
};
