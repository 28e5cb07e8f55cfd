// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QStringList>

// The one message a later instance sends the master: a signed 32-bit
// little-endian length N, then N bytes of UTF-8 text, the later instance's
// argument list (program path first) as lines joined with line feeds.
//
// Two forms of the text:
// - escaped (what encode() writes): a first line of exactly kEscapedMarker
//   (U+0001 "v2"), then one line per argument in which a backslash is
//   written "\\" and a line feed "\n". An argument holding a line feed
//   arrives as one argument.
// - plain (what earlier versions write): the arguments joined as they are;
//   an argument holding a line feed arrives as two.
// A text whose first line is the marker is escaped; any other is plain. An
// earlier master reading an escaped message sees the marker as one more
// argument, which is no link, and every argument without a backslash or a
// line feed exactly as it was.
//
// The decoder is fed the bytes as they arrive, in chunks of any size, and
// says whether it needs more, has a complete message or has seen bytes that
// are no such message (a negative length, or one above kMaxSize). Once
// complete or invalid it stays so and ignores further bytes: nothing else is
// ever sent on the connection. Qt Core only; no I/O.
class InstanceMessageDecoder
{
public:
    enum class Status { NeedMore, Invalid, Complete };

    // The largest message accepted. A later instance of the shell sends a
    // few hundred bytes; anything above this is not one, and the master never
    // sets aside memory for a length it will not accept.
    static constexpr qint32 kMaxSize = 1024 * 1024;

    Status feed(const char* data, qint64 size);
    Status feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    Status status() const { return m_status; }

    // The announced length; -1 until its four bytes have arrived.
    qint32 expectedSize() const { return m_expectedSize; }
    // The argument list of a complete message (split at every line feed,
    // empty parts kept, escapes undone in the escaped form); empty otherwise.
    QStringList arguments() const { return m_arguments; }

    // The bytes a later instance sends for `arguments`: the escaped form.
    static QByteArray encode(const QStringList& arguments);

    // The first line of the escaped form.
    static const char kEscapedMarker[];

private:
    Status m_status = Status::NeedMore;
    qint32 m_expectedSize = -1;
    QByteArray m_header;
    QByteArray m_text;
    QStringList m_arguments;
};
