// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <functional>

// One page event as a test sees it.
struct PageEvent
{
    QString name;
    QVariantMap data;
    // Whether it arrived on the thread that made the recorder.
    bool onInterfaceThread = true;

    bool isValid() const { return !name.isEmpty(); }
    bool operator==(const PageEvent& other) const { return name == other.name && data == other.data; }
};

// Records the page events of one or more senders (the dispatcher's
// invokeJSCall, a plugin's own invokeJSCall) and waits for them with
// QTest::qWaitFor, which keeps the event loop running meanwhile.
class PageEventRecorder
{
public:
    template <typename Sender, typename Signal>
    void listen(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this](const QString& name, const QVariantMap& data) {
            m_events.append(PageEvent{name, data, QThread::currentThread() == m_context.thread()});
        });
    }

    const QList<PageEvent>& events() const { return m_events; }
    void clear() { m_events.clear(); }

    // Runs a command and returns the events it emitted before returning.
    QList<PageEvent> within(const std::function<void()>& command)
    {
        m_events.clear();
        command();
        return m_events;
    }

    // The first event whose "uuid" is `uuid`, waiting for it (bounded);
    // an invalid event when none came.
    PageEvent waitForUuid(const QString& uuid, int timeoutMs = 10000)
    {
        PageEvent found;
        if (!QTest::qWaitFor([&] { return (found = firstWithUuid(uuid)).isValid(); }, timeoutMs))
            return PageEvent();
        return found;
    }

    // Whether an event called `name` came, waiting for it (bounded).
    bool waitForName(const QString& name, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return !named(name).isEmpty(); }, timeoutMs);
    }

    // Waits until at least `count` events came (bounded).
    bool waitForCount(int count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return m_events.size() >= count; }, timeoutMs);
    }

    // The events whose name starts with `prefix`, in order.
    QList<PageEvent> named(const QString& prefix) const
    {
        QList<PageEvent> list;
        for (const PageEvent& e : m_events) {
            if (e.name.startsWith(prefix))
                list.append(e);
        }
        return list;
    }

private:
    PageEvent firstWithUuid(const QString& uuid) const
    {
        for (const PageEvent& e : m_events) {
            if (e.data.value(QStringLiteral("uuid")).toString() == uuid)
                return e;
        }
        return PageEvent();
    }

    QObject m_context;
    QList<PageEvent> m_events;
};
