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
    b[first + 1] = static_cast<uint8_t>(b[first + 1] + static_cast<uint8_t>(sum - old));
    return true;
}

void adjust_sum_bytes(Bytes& b, uint32_t sum_block, uint8_t d) {
    const uint64_t first = uint64_t{sum_block} + 0xFFE;
    if (!span_ok(b.size(), first, 2)) return;
    b[first] = static_cast<uint8_t>(b[first] + d);
    b[first + 1] = static_cast<uint8_t>(b[first + 1] + 2 * d);
}

bool bootext_checksum(const Bytes& b, uint32_t bootext_start, uint64_t* at, uint8_t* computed) {
    uint16_t length;
    if (!rd16(b, uint64_t{bootext_start} + 0xA, &length) || length == 0) return false;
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
    const uint16_t c = static_cast<uint16_t>(0x10000u - word_sum(b));
    const uint64_t word_at = place.word_sum_flag ? area : b.size() - 0x1FAC;
    uint16_t w;
    if (b.size() < 0x1FAC || !rd16(b, word_at, &w)) return false;
    wr16(b, word_at, static_cast<uint16_t>(w + c));
    if (!place.word_sum_flag) return true;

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
