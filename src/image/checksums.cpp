/*
 * Computes and rewrites the image's check values, which are sums that wrap at 256 for bytes and at
 * 65536 for words. Each update works on the bytes as they stand, so other changes to the image
 * must come first. The sum bytes are part of the image word sum, so they are settled before the
 * word. When that word in turn lies among the bytes they cover, update_sums_together solves for
 * both at once.
 */
#include "image/checksums.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

uint8_t byte_sum(const Bytes& b, uint64_t from, uint64_t to) {
    to = std::min<uint64_t>(to, b.size());
    unsigned sum = 0;
    for (uint64_t i = from; i < to; ++i) sum += b[i];
    return static_cast<uint8_t>(sum);
}

uint16_t word_sum(const Bytes& b) {
    uint32_t sum = 0;
    const size_t words = b.size() / 2;
    for (size_t i = 0; i < words; ++i) sum += static_cast<uint32_t>(b[2 * i] | b[2 * i + 1] << 8);
    return static_cast<uint16_t>(sum);
}

bool update_sum_bytes(Bytes& b, uint32_t from, uint32_t sum_block) {
    const uint64_t first = uint64_t{sum_block} + 0xFFE;
    if (!span_ok(b.size(), first, 2) || from > first) return false;
    const uint8_t sum = byte_sum(b, from, first);
    const uint8_t old = b[first];
    b[first] = sum;
    // The second byte moves by the same difference: if the first goes from 0x10 to 0x15, a second
    // byte of 0x40 becomes 0x45.
    b[first + 1] = static_cast<uint8_t>(b[first + 1] + static_cast<uint8_t>(sum - old));
    return true;
}

void adjust_sum_bytes(Bytes& b, uint32_t sum_block, uint8_t d) {
    const uint64_t first = uint64_t{sum_block} + 0xFFE;
    if (!span_ok(b.size(), first, 2)) return;
    b[first] = static_cast<uint8_t>(b[first] + d);
    // Both additions wrap at 256, so a drop is passed as its complement: d = 0xFF lowers the first
    // byte by 1 and this one by 2.
    b[first + 1] = static_cast<uint8_t>(b[first + 1] + 2 * d);
}

bool bootext_checksum(const Bytes& b, uint32_t bootext_start, uint64_t* at, uint8_t* computed) {
    uint16_t length;
    if (!rd16(b, uint64_t{bootext_start} + 0xA, &length) || length == 0) return false;
    // The length includes the checksum byte itself. A start of 0x1000 and a length of 0x200 put it
    // at 0x11FF, with the sum taken over 0x1000 to 0x11FE.
    const uint64_t last = uint64_t{bootext_start} + length - 1;
    if (last >= b.size()) return false;
    *at = last;
    *computed = byte_sum(b, bootext_start, last);
    return true;
}

bool update_bootext_checksum(Bytes& b, uint32_t bootext_start) {
    uint64_t at;
    uint8_t sum;
    if (!bootext_checksum(b, bootext_start, &at, &sum)) return false;
    b[at] = sum;
    return true;
}

bool update_image_sums(Bytes& b, const ImageSumPlace& place) {
    const uint64_t area = place.position_value;
    if (place.word_sum_flag) {
        if (bytes_match(b, area, "IMD$", 4)) return false;
        if (area < b.size()) {
            const uint64_t end = std::min<uint64_t>(area + 1024, b.size());
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(area), b.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
        }
    }
    // The amount that brings the word sum to 0. It is added to the old word, which the sum already
    // includes: for a sum of 0x1234 it is 0xEDCC, and a word of 0xFFFF becomes 0xEDCB.
    const uint16_t c = static_cast<uint16_t>(0x10000u - word_sum(b));
    // For an image below 0x1FAC bytes the subtraction wraps, so the size is tested before the
    // position is used.
    const uint64_t word_at = place.word_sum_flag ? area : b.size() - 0x1FAC;
    uint16_t w;
    if (b.size() < 0x1FAC || !rd16(b, word_at, &w)) return false;
    wr16(b, word_at, static_cast<uint16_t>(w + c));
    if (!place.word_sum_flag) return true;

    // On erased words each pair raises the byte sum by 1 and leaves the word sum alone: FFFF FFFF
    // has byte sum 0xFC, 0000 FFFE has 0xFD. At most 255 pairs are needed, which with the sum word
    // take 1022 of the 1024 erased bytes.
    const uint8_t pairs = static_cast<uint8_t>(0x100u - byte_sum(b, 0, b.size()));
    for (unsigned i = 0; i < pairs; ++i) {
        const uint64_t at = area + 2 + 4 * uint64_t{i};
        uint16_t first, second;
        if (!rd16(b, at, &first) || !rd16(b, at + 2, &second)) break;
        wr16(b, at, static_cast<uint16_t>(first + 1));
        wr16(b, at + 2, static_cast<uint16_t>(second - 1));
    }
    return true;
}

namespace {

// What a byte adds to the image's word sum.
uint16_t word_share(const Bytes& b, uint64_t at, uint8_t value) {
    if (at >= b.size() / 2 * 2) return 0;  // an odd last byte is not counted
    return static_cast<uint16_t>(at & 1 ? value << 8 : value);
}

}  // namespace

SumsTogether update_sums_together(Bytes& b, uint32_t from, uint32_t sum_block, uint64_t word_at) {
    const uint64_t first = uint64_t{sum_block} + 0xFFE;
    if (!span_ok(b.size(), first, 2) || from > first || !span_ok(b.size(), word_at, 2)) return SumsTogether::apart;
    // Tested byte by byte, as a word that straddles `from` adds only its high byte to the range.
    const bool lo_in = word_at >= from && word_at < first;
    const bool hi_in = word_at + 1 >= from && word_at + 1 < first;
    // Both words are whole words of the sum, and the word is not a sum byte.
    if ((!lo_in && !hi_in) || word_at % 2 != 0 || (word_at + 2 > first && word_at < first + 2))
        return SumsTogether::apart;

    const uint8_t gap = static_cast<uint8_t>(b[first + 1] - b[first]);  // what the second byte keeps
    const uint16_t w = static_cast<uint16_t>(b[word_at] | b[word_at + 1] << 8);
    // The range and the image without the word and the two sum bytes.
    const uint8_t rest = static_cast<uint8_t>(byte_sum(b, from, first) - (lo_in ? b[word_at] : 0) -
                                              (hi_in ? b[word_at + 1] : 0));
    const uint16_t others = static_cast<uint16_t>(word_sum(b) - w - word_share(b, first, b[first]) -
                                                  word_share(b, first + 1, b[first + 1]));
    // Gives the one word that brings the image's word sum to 0 for a chosen first sum byte.
    auto word_for = [&](uint8_t s1) {
        const uint8_t s2 = static_cast<uint8_t>(s1 + gap);
        return static_cast<uint16_t>(0u - others - word_share(b, first, s1) - word_share(b, first + 1, s2));
    };
    auto holds = [&](uint8_t s1, uint16_t word) {
        const uint8_t range = static_cast<uint8_t>(rest + (lo_in ? word & 0xFF : 0) + (hi_in ? word >> 8 : 0));
        return range == s1;
    };
    auto write = [&](uint8_t s1, uint16_t word) {
        b[first] = s1;
        b[first + 1] = static_cast<uint8_t>(s1 + gap);
        wr16(b, word_at, word);
    };

    // The usual order: the sum byte over the bytes as they are, then the word.
    const uint8_t usual = static_cast<uint8_t>(rest + (lo_in ? w & 0xFF : 0) + (hi_in ? w >> 8 : 0));
    // The word depends on the sum byte and the sum byte on the word, so all 256 values are tried,
    // beginning with the usual one.
    for (unsigned k = 0; k < 256; ++k) {
        const uint8_t s1 = static_cast<uint8_t>(usual + k);
        const uint16_t word = word_for(s1);
        if (holds(s1, word)) {
            write(s1, word);
            return SumsTogether::kept;
        }
    }
    // The image's word sum still comes to 0 here; it is the first sum byte that no longer matches
    // its range.
    write(usual, word_for(usual));
    return SumsTogether::impossible;
}
