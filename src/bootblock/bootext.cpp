/*
 * Works out the bootext's place from the word after "*BBSS*" and writes bytes while carrying their
 * change into its checksum byte. read_bootext comes first and its result goes into each write; it
 * must be read again if that word or the length field changes.
 */
#include "bootblock/bootext.h"

#include "image/geometry.h"
#include "image/image.h"

namespace {

constexpr uint64_t kBs1From = 0x16000, kBbssWindow = 0x6000;
constexpr uint64_t kEarlierFrom = 0x12000, kEarlierWindow = 0x2000;

}  // namespace

bool find_first_bs1(const Bytes& img, uint64_t* pos) {
    const uint64_t s = img.size();
    if (s < kBs1From) return false;
    for (uint64_t p = s - kBs1From; p + 4 <= s; p += 4)
        if (bytes_match(img, p, "*BS1", 4)) {
            *pos = p;
            return true;
        }
    return false;
}

BootextValues read_bootext(const Bytes& img, BbssSearch how) {
    BootextValues bx;
    const uint64_t s = img.size();
    if (s < kMinImageSize) return bx;
    uint64_t from = s - kBs1From, window = kBbssWindow, bs1 = 0;
    if (how == BbssSearch::earlier) {
        from = s - kEarlierFrom;
        window = kEarlierWindow;
    } else if (find_first_bs1(img, &bs1)) {
        bx.has_layout_code = true;
        bx.layout_code = get8(img, bs1 + 5);
        // The window keeps its full 0x6000 positions and moves along with the new start.
        if (how == BbssSearch::after_layout_code) from = bs1 + 6;
    }
    const uint32_t at = find_text(img, from, from + window - 1, "*BBSS*", 6);
    if (at == kNotFound || !span_ok(s, uint64_t{at} + 6, 2)) return bx;
    bx.found = true;
    bx.bbss = at;
    bx.word = get16(img, uint64_t{at} + 6);
    bx.offset = bx.word & 0xFFF0u;
    bx.start = static_cast<uint32_t>(s - 0x20000 + bx.offset);
    // Rotates the word right by 4 bits: 0x400E gives offset 0x4000 and segment 0xE400, and 0xE400
    // * 16 = 0xE0000 + 0x4000.
    bx.segment = static_cast<uint16_t>(bx.word >> 4 | bx.word << 12);
    bx.length = get16(img, uint64_t{bx.start} + 10);
    // Offset 0x4000 with length 0x8000 puts the byte at S - 0x20000 + 0xBFFF. The mask keeps it
    // within that 64 KiB.
    bx.checksum_pos = s - 0x20000 + ((uint64_t{bx.offset} + bx.length - 1) & 0xFFFF);
    return bx;
}

bool bootext_write(Image& image, const BootextValues& bx, uint64_t pos, const uint8_t* data, size_t len) {
    uint8_t* w = image_write_span(image, pos, len);
    if (!w) return false;
    // A zero length makes the area empty, so no write then moves the checksum.
    const uint64_t area_end = bx.length ? uint64_t{bx.start} + bx.length - 1 : bx.start;
    uint8_t change = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint64_t p = pos + i;
        // The old byte is still needed for the difference, so it is overwritten only afterwards.
        // Changing 0x10 to 0x30 raises the checksum by 0x20, modulo 256.
        if (bx.found && p >= bx.start && p < area_end && p != bx.checksum_pos)
            change = static_cast<uint8_t>(change + data[i] - w[i]);
        w[i] = data[i];
    }
    if (change && bx.checksum_pos < image.data.size()) {
        uint8_t* sum = image_write_span(image, bx.checksum_pos, 1);
        *sum = static_cast<uint8_t>(*sum + change);
    }
    return true;
}

bool bootext_write16(Image& img, const BootextValues& bx, uint64_t pos, uint16_t v) {
    uint8_t b[2];
    put16(b, v);
    return bootext_write(img, bx, pos, b, 2);
}

bool bootext_write32(Image& img, const BootextValues& bx, uint64_t pos, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    return bootext_write(img, bx, pos, b, 4);
}
