// SPDX-License-Identifier: Apache-2.0
// What a later instance sends the master, as the master handles it: the
// bytes arrive in pieces the input itself chooses, and the arguments of a
// complete message go through the link finder. The first input byte sets
// the piece size; every way of cutting the same bytes must decode alike.

#include "FuzzSupport.h"
#include "InstanceMessage.h"
#include "OpenUriArguments.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzz::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0] % 16;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));

    InstanceMessageDecoder whole;
    whole.feed(input);
    InstanceMessageDecoder pieces;
    for (int at = 0; at < input.size(); at += piece)
        pieces.feed(input.constData() + at, qMin(piece, input.size() - at));
    if (whole.status() != pieces.status() || whole.arguments() != pieces.arguments())
        abort();

    if (whole.status() != InstanceMessageDecoder::Status::Complete)
        return 0;
    // The arguments encoded again decode to themselves (unless replacement
    // characters grew the text beyond the largest message), and the link
    // finder copes with anything.
    const QStringList arguments = whole.arguments();
    const QByteArray encoded = InstanceMessageDecoder::encode(arguments);
    InstanceMessageDecoder again;
    if (encoded.size() - 4 <= InstanceMessageDecoder::kMaxSize
        && (again.feed(encoded) != InstanceMessageDecoder::Status::Complete || again.arguments() != arguments))
        abort();
    const QStringList texts =
        OpenUriArguments::texts(arguments, {QStringLiteral("daveri"), QStringLiteral("algebra1")});
    if (texts.size() > arguments.size())
        abort();
    return 0;
}
