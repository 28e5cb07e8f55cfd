// SPDX-License-Identifier: Apache-2.0
#include "ServiceOperation.h"

#include "EventData.h"
#include "PageEventSink.h"

#include <QMetaEnum>
#include <QObject>

namespace {

// The context is kept as dynamic properties on the service object, so it follows that object and
// not this one.
const char kUuidProperty[] = "uuid";
const char kLastStateProperty[] = "lastState";
constexpr int kStopped = 0;
constexpr int kRunning = 1;

} // namespace

ServiceOperation::ServiceOperation(PageEventSink& events, EventNames names)
    : m_events(events), m_names(std::move(names))
{
}

void ServiceOperation::moveTo(QObject* replacement)
{
    // Both properties are copied before the switch, so the replacement continues the same
    // operation. A service must already be set.
    replacement->setProperty(kUuidProperty, m_service->property(kUuidProperty));
    replacement->setProperty(kLastStateProperty, m_service->property(kLastStateProperty));
    m_service = replacement;
}

void ServiceOperation::begin(const QString& uuid)
{
    m_endedUuid.clear();
    m_service->setProperty(kUuidProperty, uuid);
}

QString ServiceOperation::uuid() const
{
    return m_service->property(kUuidProperty).toString();
}

QVariantMap ServiceOperation::data() const
{
    return EventData::withUuid(uuid());
}

void ServiceOperation::emitChanged(const QString& field, const QVariant& value)
{
    QVariantMap changed = data();
    changed.insert(field, value);
    m_events.emitEvent(m_names.changed, changed);
}

void ServiceOperation::stateChanged(int state, const std::function<void(QVariantMap&, bool)>& details)
{
    // A service that has never changed state has no "lastState" and reads as 0, so its first
    // change to running counts as a start.
    const int lastState = m_service->property(kLastStateProperty).toInt();
    if (state == kRunning && lastState == kStopped) {
        QVariantMap started = data();
        details(started, false);
        m_events.emitEvent(m_names.started, started);
    }
    emitChanged(QStringLiteral("state"), state);
    // Any previous state other than stopped that returns to stopped ends the operation, not just
    // running.
    if (lastState != kStopped && state == kStopped) {
        QVariantMap done = data();
        details(done, true);
        m_events.emitEvent(m_names.done, done);
        // The ended uuid is kept so that adoptEndedOperation() can restore it for a late error.
        m_endedUuid = done.value(QStringLiteral("uuid")).toString();
        m_service->setProperty(kUuidProperty, QVariant());
    }
    // "lastState" is updated only after both checks, so they compare against the previous change.
    m_service->setProperty(kLastStateProperty, state);
}

void ServiceOperation::adoptEndedOperation()
{
    // The ended operation comes back only when none is current, so a running operation keeps its
    // own uuid.
    if (m_service->property(kUuidProperty).toString().isEmpty() && !m_endedUuid.isEmpty())
        m_service->setProperty(kUuidProperty, m_endedUuid);
}

void ServiceOperation::emitError(int code, const QString& errorString, const QVariantMap& details)
{
    QVariantMap failed = data();
    failed.insert(QStringLiteral("code"), code);
    failed.insert(QStringLiteral("errorString"), errorString);
    // The details are inserted last, so they can overwrite "code", "errorString" or "uuid".
    for (auto it = details.constBegin(); it != details.constEnd(); ++it)
        failed.insert(it.key(), it.value());
    m_events.emitEvent(m_names.error, failed);
    // Clearing also forgets the ended uuid, so a second late error cannot adopt that operation
    // again.
    clear();
}

void ServiceOperation::abandon(int code, const QString& errorString, const QVariantMap& details)
{
    emitError(code, errorString, details);
    emitChanged(QStringLiteral("state"), kStopped);
    // "lastState" is set to stopped directly, without going through stateChanged(): no done event
    // follows, and the next change to running counts as a new start.
    m_service->setProperty(kLastStateProperty, kStopped);
}

void ServiceOperation::clear()
{
    m_endedUuid.clear();
    m_service->setProperty(kUuidProperty, QVariant());
}

QString ServiceOperation::errorName(const QMetaObject& meta, int value)
{
    // A class without an "Error" enumeration, or a value it does not name, makes valueToKey()
    // return null, and the name ends in "UnknownError".
    const QMetaEnum errors = meta.enumerator(meta.indexOfEnumerator("Error"));
    const char* key = errors.valueToKey(value);
    return QString::fromLatin1(meta.className()) + QStringLiteral("::")
        + QString::fromLatin1(key ? key : "UnknownError");
}
