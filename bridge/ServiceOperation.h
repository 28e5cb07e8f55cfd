// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMetaObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class PageEventSink;

// The one operation a media service (the player, the recorder) runs at a
// time, and the page events that follow its state.
//
// The context lives on the service object as dynamic properties: "uuid" (the
// operation whose events are current; cleared when it ends or fails) and
// "lastState" (the state seen at the previous state change). States are the
// service's own numbers: both QMediaPlayer and QMediaRecorder count stopped
// as 0 and playing or recording as 1.
class ServiceOperation
{
public:
    struct EventNames {
        QString started; // the state went from stopped to running
        QString done;    // the state went back to stopped
        QString error;
        QString changed; // one field of the service's status changed
    };

    ServiceOperation(PageEventSink& events, EventNames names);

    // The object that carries the context. moveTo() hands the context over
    // to a replacement of it.
    void setService(QObject* service) { m_service = service; }
    void moveTo(QObject* replacement);

    // A new operation: its events carry `uuid` from now on.
    void begin(const QString& uuid);
    // The current operation's uuid (empty when none), and event data with it.
    QString uuid() const;
    QVariantMap data() const;

    // The changed event with the current uuid and one field.
    void emitChanged(const QString& field, const QVariant& value);

    // A state change of the service: the started event (stopped to
    // running), the changed event with "state", and the done event (back to
    // stopped), after which the operation is over. `details` adds the
    // service's fields to the started and done events (done: true for the
    // latter).
    void stateChanged(int state, const std::function<void(QVariantMap& data, bool done)>& details);

    // A back end may report an operation's failure after the stop that ended
    // it; that error still belongs to the operation. Makes the operation
    // that ended last current again when none is (until the next begin()).
    void adoptEndedOperation();
    // The error event with "code", "errorString" and `details`; the
    // operation is over.
    void emitError(int code, const QString& errorString, const QVariantMap& details);
    // The current operation failed and its service was replaced by a stopped
    // one: the error event, then the changed event with the stopped state;
    // no done event follows.
    void abandon(int code, const QString& errorString, const QVariantMap& details);

    // "<Class>::" and the name of `value` in the meta-object's enumeration
    // "Error", for the log.
    static QString errorName(const QMetaObject& meta, int value);

private:
    void clear();

    PageEventSink& m_events;
    const EventNames m_names;
    QObject* m_service = nullptr;
    // The uuid of the operation whose done event cleared "uuid", until the
    // next begin().
    QString m_endedUuid;
};
