// SPDX-License-Identifier: Apache-2.0
#include "TaskRegistry.h"

#include "CTask.h"

#include <QTimer>

void startTask(QSharedPointer<Task::ITask> task, TaskRegistry* registry, QObject* context)
{
    const QString id = task->id();
    registry->insert(id, task);

    // The handler captures the registry, id and context but not the task, so the task's own
    // connections hold no reference to it. If a second end signal arrives, take finds no entry and
    // returns null, so the task is dropped only once.
    auto remove = [registry, id, context] {
        QSharedPointer<Task::ITask> held = registry->take(id);
        if (held) {
            // Keep the task alive until control is back in the event loop.
            QTimer::singleShot(0, context, [held] {});
        }
    };
    Task::connectResolved(task.data(), context, [remove](QSharedPointer<IResponse>) { remove(); });
    Task::connectRejected(task.data(), context, [remove](QSharedPointer<IResponse>) { remove(); });
    Task::connectCanceled(task.data(), context, remove);
    // The task runs only after all three handlers are connected, so a task that ends inside run is
    // still removed.
    task->run();
}
