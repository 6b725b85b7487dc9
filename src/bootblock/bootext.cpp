#include "bootblock/bootext.h"

Bootext find_bootext(const Bytes& img, uint64_t from) {
    Bootext b;
    const uint64_t s = img.size();
    if (s < 0x20000) return b;
    for (uint64_t p = from; p < from + 0x6000; ++p) {
        uint16_t word;
        if (!bytes_match(img, p, "*BBSS*", 6) || !rd16(img, p + 6, &word)) continue;
        const uint64_t base = s - 0x20000;
        b.offset = word & 0xFFF0u;
        b.start = static_cast<uint32_t>(base + b.offset);
        b.segment = static_cast<uint16_t>(word >> 4 | word << 12);
        b.length = get16(img, uint64_t{b.start} + 10);
        b.checksum_pos = static_cast<uint32_t>(base + ((b.offset + b.length - 1u) & 0xFFFFu));
        b.found = true;
        return b;
    }
    return b;
}

bool bootext_write(Bytes& img, const Bootext& b, uint64_t pos, const uint8_t* bytes, size_t len) {
    if (!span_ok(img.size(), pos, len)) return false;
    unsigned delta = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint64_t at = pos + i;
        if (b.found && at >= b.start && at < b.checksum_pos) delta += 0x100u + bytes[i] - img[at];
        img[at] = bytes[i];
    }
    if (b.found && b.checksum_pos < img.size() && (pos + len <= b.checksum_pos || pos > b.checksum_pos))
        img[b.checksum_pos] = static_cast<uint8_t>(img[b.checksum_pos] + delta);
    return true;
}
