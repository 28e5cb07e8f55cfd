// SPDX-License-Identifier: Apache-2.0
#include "StateManager.h"

#include <QGlobalStatic>

// Created on first use, thread-safely; destroyed at process exit.
Q_GLOBAL_STATIC(StateManager, s_instance)

StateManager* StateManager::instance()
{
    return s_instance();
}
