// SPDX-License-Identifier: Apache-2.0
#include "INetwork.h"

INetwork::INetwork(QObject* parent)
    : QObject(parent)
{
}

INetwork::~INetwork() = default;
