// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "InstanceMessage.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

class InstanceGuardPrivate;

// The master's side of one connected later instance: reads the announced
// length and the argument text, answers "ACK" and hands the arguments to the
// guard. Deletes itself when the peer goes away or sends invalid data.
class ClientInstance : public QObject
{
    Q_OBJECT
public:
    ClientInstance(QLocalSocket* socket, InstanceGuardPrivate* guard);
    ~ClientInstance() override;

private slots:
    void newData();
    void socketError(QLocalSocket::LocalSocketError error);

private:
    void dropInvalid();

    InstanceGuardPrivate* m_guard;
    QPointer<QLocalSocket> m_socket;
    InstanceMessageDecoder m_decoder;
    bool m_done = false;
};
