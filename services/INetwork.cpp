#include "INetwork.h"

INetwork::INetwork(QObject* parent)
    : QObject(parent)
{
}

INetwork::~INetwork() = default;
