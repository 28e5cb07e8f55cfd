// SPDX-License-Identifier: Apache-2.0
#include "Network.h"

#include <QMetaMethod>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

Network::Network(QObject* parent)
    : INetwork(parent)
{
}

Network::~Network() = default;

QNetworkConfigurationManager* Network::manager()
{
    if (!m_manager) {
        m_manager = new QNetworkConfigurationManager(this);
        connect(m_manager, &QNetworkConfigurationManager::onlineStateChanged, this,
                &INetwork::networkStatusChange);
    }
    return m_manager;
}

bool Network::isOnline()
{
    return manager()->isOnline();
}

void Network::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&INetwork::networkStatusChange))
        manager();
    INetwork::connectNotify(signal);
}

QT_WARNING_POP
