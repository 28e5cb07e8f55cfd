// SPDX-License-Identifier: Apache-2.0
#include "InstanceMessage.h"

#include <QString>
#include <QtEndian>

InstanceMessageDecoder::Status InstanceMessageDecoder::feed(const char* data, qint64 size)
{
    if (m_status != Status::NeedMore || size <= 0)
        return m_status;

    if (m_expectedSize == -1) {
        const qint64 take = qMin<qint64>(4 - m_header.size(), size);
        m_header.append(data, int(take));
        data += take;
        size -= take;
        if (m_header.size() < 4)
            return m_status;
        const qint32 announced = qFromLittleEndian<qint32>(m_header.constData());
        // The length comes from outside: it is checked before any memory is
        // set aside for it.
        if (announced < 0 || announced > kMaxSize) {
            m_status = Status::Invalid;
            return m_status;
        }
        m_expectedSize = announced;
        m_text.reserve(announced);
    }

    m_text.append(data, int(qMin<qint64>(m_expectedSize - m_text.size(), size)));
    if (m_text.size() < m_expectedSize)
        return m_status;

    m_arguments = QString::fromUtf8(m_text).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    m_text.clear();
    m_status = Status::Complete;
    return m_status;
}

QByteArray InstanceMessageDecoder::encode(const QStringList& arguments)
{
    const QByteArray text = arguments.join(QLatin1Char('\n')).toUtf8();
    QByteArray message(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(static_cast<qint32>(text.size()), message.data());
    return message + text;
}
