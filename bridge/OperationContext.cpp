// SPDX-License-Identifier: Apache-2.0
#include "OperationContext.h"

#include "EventData.h"

namespace {

const char kUuidProperty[] = "uuid";
const char kAbortUuidProperty[] = "abort_uuid";

} // namespace

OperationContext::OperationContext(QObject* service, QStringList fields)
    : m_service(service), m_fields(std::move(fields))
{
}

void OperationContext::begin(const QString& uuid, const QStringList& values)
{
    m_service->setProperty(kUuidProperty, uuid);
    for (int i = 0; i < m_fields.size(); ++i)
        m_service->setProperty(m_fields.at(i).toLatin1().constData(), values.value(i));
}

void OperationContext::setAbortUuid(const QString& uuid)
{
    m_service->setProperty(kAbortUuidProperty, uuid);
}

QString OperationContext::field(const QString& name) const
{
    return m_service->property(name.toLatin1().constData()).toString();
}

QVariantMap OperationContext::data() const
{
    return withFields(m_service->property(kUuidProperty).toString());
}

QVariantMap OperationContext::abortData() const
{
    return withFields(m_service->property(kAbortUuidProperty).toString());
}

QVariantMap OperationContext::withFields(const QString& uuid) const
{
    QVariantMap data = EventData::withUuid(uuid);
    for (const QString& name : m_fields)
        data.insert(name, field(name));
    return data;
}

QVariantMap OperationContext::dataOf(const QString& uuid, const QStringList& values) const
{
    QVariantMap data = EventData::withUuid(uuid);
    for (int i = 0; i < m_fields.size(); ++i)
        data.insert(m_fields.at(i), values.value(i));
    return data;
}
