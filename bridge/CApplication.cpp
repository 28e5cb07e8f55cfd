// SPDX-License-Identifier: Apache-2.0
#include "CApplication.h"

#include "CApplicationResponse.h"
#include "CFutureTask.h"
#include "PageEvents.h"

#include <QtConcurrent>

CApplication::CApplication() = default;

CApplication::~CApplication()
{
    m_work.waitForAll();
    m_tasks.clear();
    qDeleteAll(m_pendingEvents);
}

QSharedPointer<Task::ITask> CApplication::initialize()
{
    QFuture<QSharedPointer<IResponse>> future = m_work.run([this]() {
        m_ready.storeRelease(1);
        return QSharedPointer<IResponse>(new CApplicationResponse());
    });

    QSharedPointer<Task::ITask> task(new Task::CFutureTask(future), &QObject::deleteLater);
    Task::connectResolved(task.data(), this, [this](QSharedPointer<IResponse>) { flushPendingEvents(); });
    return task;
}

QSharedPointer<Task::ITask> CApplication::finalize()
{
    return QSharedPointer<Task::ITask>();
}

void CApplication::applicationEvent(QMLEvent event)
{
    if (isReady()) {
        emit invokeJSCall(PageEvent::applicationEvent, CApplicationEvent(event).toVariantMap());
        return;
    }
    m_pendingEvents.append(new QMLEvent(event));
}

void CApplication::flushPendingEvents()
{
    while (!m_pendingEvents.isEmpty()) {
        QMLEvent* event = m_pendingEvents.first();
        emit invokeJSCall(PageEvent::applicationEvent, CApplicationEvent(*event).toVariantMap());
        m_pendingEvents.removeFirst();
        delete event;
    }
}
