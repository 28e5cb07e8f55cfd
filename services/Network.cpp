#include "Network.h"

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

Network::Network(QObject* parent)
    : INetwork(parent)
{
    connect(&m_manager, &QNetworkConfigurationManager::onlineStateChanged, this,
            &INetwork::networkStatusChange);
}

Network::~Network() = default;

bool Network::isOnline()
{
    return m_manager.isOnline();
}

QT_WARNING_POP
