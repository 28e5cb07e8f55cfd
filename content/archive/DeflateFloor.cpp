// SPDX-License-Identifier: Apache-2.0
#include "DeflateFloor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The cost in bits of an optimal prefix code for these counts (zeros are
// ignored). With a single symbol each use still costs a bit, as zlib gives
// every code at least one bit.
long long huffmanCost(long long* counts, int size)
{
    int used = 0;
    for (int i = 0; i < size; ++i) {
        if (counts[i] > 0)
            counts[used++] = counts[i];
    }
    if (used == 0)
        return 0;
    if (used == 1)
        return counts[0];
    std::sort(counts, counts + used);
    // Two queues: the sorted leaves and the merged nodes, which come out in
    // ascending order too.
    long long merged[260];
    int leaf = 0;
    int head = 0;
    int tail = 0;
    long long cost = 0;
    auto takeSmallest = [&]() {
        if (head < tail && (leaf >= used || merged[head] < counts[leaf]))
            return merged[head++];
        return counts[leaf++];
    };
    for (int joins = 0; joins < used - 1; ++joins) {
        const long long a = takeSmallest();
        const long long b = takeSmallest();
        cost += a + b;
        merged[tail++] = a + b;
    }
    return cost;
}

// Positions of the later occurrences of repeated 3-byte strings: the only
// bytes a match can cover.
class RepeatFinder
{
public:
    // Marks covered[i] for every byte of a 3-byte string that occurred
    // before; returns how many are marked.
    int mark(const unsigned char* data, int size, bool* covered)
    {
        std::memset(covered, 0, size_t(size));
        if (size < 3)
            return 0;
        if (++m_generation == 0) {
            std::memset(m_stamps, 0, sizeof m_stamps);
            m_generation = 1;
        }
        int marked = 0;
        for (int p = 0; p + 2 < size; ++p) {
            const uint32_t key = uint32_t(data[p]) | uint32_t(data[p + 1]) << 8 | uint32_t(data[p + 2]) << 16;
            uint32_t slot = (key * 2654435761u) >> (32 - kBits);
            for (;;) {
                if (m_stamps[slot] != m_generation) {
                    m_stamps[slot] = m_generation;
                    m_keys[slot] = key;
                    break;
                }
                if (m_keys[slot] == key) {
                    for (int i = p; i < p + 3; ++i) {
                        marked += covered[i] ? 0 : 1;
                        covered[i] = true;
                    }
                    break;
                }
                slot = (slot + 1) & (kSlots - 1);
            }
        }
        return marked;
    }

private:
    // Twice the largest input: the table is never more than half full.
    static constexpr int kBits = 13;
    static constexpr int kSlots = 1 << kBits;
    uint32_t m_keys[kSlots];
    uint32_t m_stamps[kSlots] = {};
    uint32_t m_generation = 0;
};

static_assert(DeflateFloor::kMaxInput * 2 <= (1 << 13), "the repeat table must stay half empty");

} // namespace

long long DeflateFloor::bits(const unsigned char* data, int size)
{
    if (size <= 0 || size > kMaxInput)
        return 0;
    static thread_local RepeatFinder finder;
    bool covered[kMaxInput];
    const int coverable = finder.mark(data, size, covered);

    long long forced[257] = {};
    bool present[257] = {};
    long long fixedBits = 7; // end of block
    for (int i = 0; i < size; ++i) {
        const unsigned char byte = data[i];
        present[byte] = true;
        if (!covered[i]) {
            ++forced[byte];
            fixedBits += byte < 144 ? 8 : 9;
        }
    }
    present[256] = true;
    forced[256] = 1; // end of block
    int distinct = 0;
    for (int b = 0; b < 256; ++b)
        distinct += present[b] ? 1 : 0;
    const long long literalBits = huffmanCost(forced, 257);

    // The code lengths of the literal code, 0..256, as zlib's run-length
    // encoding sends them: zeros exactly where byte values are absent.
    long long zeros = 0;   // symbol 0, one per zero in a run of 1 or 2
    long long short17 = 0; // symbol 17: 3-10 zeros, 3 extra bits
    long long long18 = 0;  // symbol 18: 11-138 zeros, 7 extra bits
    long long lengths = 2; // symbols for nonzero lengths; the distance code sends at least two
    const bool matchesPossible = coverable > 0;
    for (int i = 0; i <= 256;) {
        int j = i;
        while (j <= 256 && present[j] == present[i])
            ++j;
        int run = j - i;
        if (!present[i]) {
            while (run > 0) {
                const int part = std::min(run, 138);
                if (part < 3)
                    zeros += part;
                else if (part <= 10)
                    ++short17;
                else
                    ++long18;
                run -= part;
            }
        } else {
            // Up to three lengths in a row are sent one by one; a longer
            // run takes at least two symbols (a length and a repeat, or two
            // different lengths). The last run may go on into the length
            // codes when matches are possible, so it counts once then.
            const bool last = j > 256;
            if (last && matchesPossible)
                lengths += 1;
            else
                lengths += run <= 3 ? run : 2;
        }
        i = j;
    }
    // The literal code has at least distinct + 1 symbols and at most one
    // more per possible match. zlib's codes are complete, so unless that
    // range holds a power of two the code uses two lengths at least: the
    // nonzero lengths are then two symbols of the code-length code, and
    // the cheapest such split is 1 and the rest (the optimal cost is
    // concave in the counts).
    const long long minSymbols = distinct + 1;
    const long long maxSymbols = distinct + 1 + coverable / 3;
    bool powerOfTwoInRange = false;
    for (long long power = 1; power <= maxSymbols; power *= 2)
        powerOfTwoInRange = powerOfTwoInRange || power >= minSymbols;
    long long codeLengthCounts[5] = {zeros, short17, long18, lengths, 0};
    if (!powerOfTwoInRange && lengths >= 2) {
        codeLengthCounts[3] = lengths - 1;
        codeLengthCounts[4] = 1;
    }
    const long long codeLengthBits = huffmanCost(codeLengthCounts, 5) + 3 * short17 + 7 * long18;

    // Entries of the code-length code: at least 4; a complete literal code
    // with fewer than 2^k symbols uses a length below k, whose entry comes
    // late in the order zlib sends them in (lengths 4, 3, 2, 1 are entries
    // 12, 14, 16, 18 at the earliest).
    int entries = 4;
    if (maxSymbols < 4)
        entries = 18;
    else if (maxSymbols < 8)
        entries = 16;
    else if (maxSymbols < 16)
        entries = 14;
    else if (maxSymbols < 32)
        entries = 12;
    const long long dynamicBits = 14 + 3 * entries + codeLengthBits + literalBits;

    // A stored block: the header padded to a byte, the two lengths, the bytes.
    const long long storedBits = 8LL * (size + 5);
    return std::min(storedBits, 3 + std::min(fixedBits, dynamicBits));
}
