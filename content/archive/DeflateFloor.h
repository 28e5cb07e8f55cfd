// SPDX-License-Identifier: Apache-2.0
#pragma once

// A lower bound, in bits, of the deflate data zlib writes for a short input
// as one block (zlib writes one block for fewer than 16383 input bytes), as
// compress2 and qCompress do at level 9 with the default window, memory
// level and strategy. It is cheap next to compressing: one pass to find the
// byte values and the repeated 3-byte strings, and Huffman costs over a few
// hundred counts.
//
// The bound holds for zlib's output, whatever its parse:
// - A match copies at least 3 earlier bytes, so a byte that lies in no
//   repeated 3-byte string ("forced") is sent as a literal; so is the first
//   occurrence of every byte value. Byte values absent from the input have
//   no code.
// - A fixed block costs at least 7 bits (end of block) plus the fixed code
//   of every forced literal.
// - A dynamic block costs at least: 14 bits of counts; 3 bits per entry of
//   the code-length code (at least 4 entries, and more when the literal
//   code, which zlib always builds complete, must use a length of 4 or less
//   because it has fewer than 32 symbols); the code lengths, whose runs of
//   zeros are exactly the gaps between present byte values and are sent as
//   zlib sends them (symbols 0, 17 and 18 with their extra bits), with at
//   least one symbol per value of a run of up to three present values, two
//   for a longer run, and two for the distance code, all of it costed by the
//   optimal Huffman code over those counts (the nonzero lengths split in two
//   symbols where the literal code must use two lengths); and the optimal
//   Huffman cost of the forced literals with the end-of-block code.
// - A stored block costs 5 bytes more than the input.
class DeflateFloor
{
public:
    // The largest input the bound is computed for; longer inputs get 0.
    static constexpr int kMaxInput = 4096;

    // Bits of deflate data zlib writes at least for `data` (the 3-bit
    // block header included), or 0 when `size` is 0 or above kMaxInput.
    static long long bits(const unsigned char* data, int size);
};
