// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "INetwork.h"

#include <QtGlobal>

// The bearer classes are deprecated in Qt 5.15; they are still the
// toolkit's way to learn the system's online state.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfigurationManager>

// The system's online state from the toolkit's network configuration
// manager. Every change the manager reports is re-emitted unchanged as
// networkStatusChange. The manager checks the network interfaces on its own
// schedule (Qt's generic backend polls about every 10 s), so a change reaches
// us that much later. Lives on the interface thread; the change signal is
// delivered there.
class Network : public INetwork
{
    Q_OBJECT
public:
    explicit Network(QObject* parent = nullptr);
    ~Network() override;

    bool isOnline() override;

protected:
    // Someone listens for changes: the manager starts watching.
    void connectNotify(const QMetaMethod& signal) override;

private:
    // Made on first use (the first isOnline or the first listener): the
    // manager loads the bearer plugins and scans the interfaces, which the
    // start need not wait for.
    QNetworkConfigurationManager* manager();

    QNetworkConfigurationManager* m_manager = nullptr;
};
QT_WARNING_POP
