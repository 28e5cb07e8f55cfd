// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>

// Tells whether the computer is online and reports every change of that
// state. The device and network commands hold one for their whole life.
class INetwork : public QObject
{
    Q_OBJECT
public:
    explicit INetwork(QObject* parent = nullptr);
    ~INetwork() override;

    virtual bool isOnline() = 0;

signals:
    void networkStatusChange(bool isOnline);
};
