// SPDX-License-Identifier: Apache-2.0
#include "InstanceMessage.h"

#include <QString>
#include <QtEndian>

const char InstanceMessageDecoder::kEscapedMarker[] = "\x01v2";

namespace {

// Backslashes are doubled before line feeds are written as "\n". A literal backslash followed by
// "n" becomes three characters, backslash, backslash, n, which unescaped() reads back as a
// backslash and an n, not a line feed.
QString escaped(const QString& argument)
{
    QString text;
    text.reserve(argument.size());
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\'))
            text += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            text += QLatin1String("\\n");
        else
            text += c;
    }
    return text;
}

// Undoes escaped(); a backslash before anything else, or at the end, is
// kept as it is.
QString unescaped(const QString& line)
{
    QString argument;
    argument.reserve(line.size());
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            const QChar next = line.at(i + 1);
            if (next == QLatin1Char('\\') || next == QLatin1Char('n')) {
                argument += next == QLatin1Char('n') ? QLatin1Char('\n') : QLatin1Char('\\');
                // Skips the second character of the pair, which has already been consumed.
                ++i;
                continue;
            }
        }
        argument += c;
    }
    return argument;
}

} // namespace

InstanceMessageDecoder::Status InstanceMessageDecoder::feed(const char* data, qint64 size)
{
    // A finished or invalid decoder, or an empty chunk, changes nothing.
    if (m_status != Status::NeedMore || size <= 0)
        return m_status;

    if (m_expectedSize == -1) {
        // The length may arrive split across chunks, so only the bytes still missing from four are
        // taken. Chunks of 3 and then 10 bytes leave the header one byte short first, then fill it
        // and pass the remaining 9 bytes on as text.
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

    // Bytes beyond the announced length are never stored.
    m_text.append(data, int(qMin<qint64>(m_expectedSize - m_text.size(), size)));
    if (m_text.size() < m_expectedSize)
        return m_status;

    // Splitting always yields at least one element, even for a zero-length text (one empty
    // string), so first() is valid.
    m_arguments = QString::fromUtf8(m_text).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    // Only texts that begin with the marker are unescaped; plain texts keep their backslashes as
    // sent.
    if (m_arguments.first() == QLatin1String(kEscapedMarker)) {
        m_arguments.removeFirst();
        for (QString& argument : m_arguments)
            argument = unescaped(argument);
    }
    m_text.clear();
    m_status = Status::Complete;
    return m_status;
}

QByteArray InstanceMessageDecoder::encode(const QStringList& arguments)
{
    QStringList lines{QLatin1String(kEscapedMarker)};
    for (const QString& argument : arguments)
        lines.append(escaped(argument));
    const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
    QByteArray message(4, Qt::Uninitialized);
    // The length counts UTF-8 bytes, not characters, matching what feed() counts on the other end.
    qToLittleEndian<qint32>(static_cast<qint32>(text.size()), message.data());
    return message + text;
}
