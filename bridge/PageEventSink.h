// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QVariantMap>

// Where a command family sends its page events. The dispatcher implements
// it by emitting its invokeJSCall signal, so an event built by a family
// reaches the bridge in one call, on the interface thread.
class PageEventSink
{
public:
    virtual ~PageEventSink() = default;
    virtual void emitEvent(const QString& name, QVariantMap data) = 0;
};
