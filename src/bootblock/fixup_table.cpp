/*
 * Turns a FixupDescriptor table into a list of entries, then writes module addresses to the places
 * they name. read_fixup_table checks the table before adding entries, so apply_fixup_entries
 * should be given a list only after an ok status.
 */
#include "bootblock/fixup_table.h"

namespace {

// Six count bytes, one per category, fill offsets 18 to 23; the 3-byte entries follow.
constexpr uint64_t kCounts = 18, kEntries = 24, kEntrySize = 3;

}  // namespace

FixupStatus read_fixup_table(const Bytes& img, uint64_t pos, std::vector<FixupEntry>* entries) {
    entries->clear();
    if (!span_ok(img.size(), pos, kEntries)) return FixupStatus::unsupported;
    if (img[pos + 15] != 0 || img[pos + 16] != 9) return FixupStatus::unsupported;
    unsigned total = 0;
    uint8_t sum = 0;
    for (unsigned c = 0; c < 6; ++c) {
        total += img[pos + kCounts + c];
        // The check byte holds the sum modulo 256 while `total` keeps the full count: six counts
        // of 50 give 300 entries and a check byte of 44.
        sum = static_cast<uint8_t>(sum + img[pos + kCounts + c]);
    }
    if (sum != img[pos + 17]) return FixupStatus::define_error;
    if (!span_ok(img.size(), pos + kEntries, uint64_t{total} * kEntrySize)) return FixupStatus::define_error;
    uint64_t at = pos + kEntries;
    // Entries carry no category of their own; it follows from their order. Counts 2, 0, 1 make the
    // first two entries category 0 and the third category 2.
    for (uint8_t c = 0; c < 6; ++c)
        for (unsigned i = 0; i < img[pos + kCounts + c]; ++i, at += kEntrySize)
            entries->push_back({le16(img.data() + at), img[at + 2], c});
    return FixupStatus::ok;
}

void apply_fixup_entries(Image& image, const BootextValues& bx, uint64_t base, FixupArea area,
                         const std::vector<FixupEntry>& entries, const FixupValues& v) {
    const Bytes& img = image.data;
    const uint32_t seg16 = uint32_t{v.segment} * 16;
    const bool own_type_only = area == FixupArea::bootblock;
    for (const FixupEntry& e : entries) {
        if (own_type_only && e.category != 1 && e.category != 3 && e.category != 5) continue;
        const uint64_t at = base + e.offset;
        const bool mine = e.type == v.type;
        uint32_t old = 0;
        switch (e.category) {
            case 0:
                if (!rd32(img, at + 2, &old)) break;
                // The top byte belongs to another field and is kept: 0x9B000000 with segment
                // 0xE400 becomes 0x9B0E4000.
                bootext_write32(image, bx, at + 2, (old & 0xFF000000u) | (seg16 & 0xFFFFFFu));
                break;
            case 1:
                // Both places are checked first, so the address is written whole or not at all.
                // Load 0x12345678 puts 0x345678 at +2 and 0x12 at +7.
                if (!mine || !rd32(img, at + 2, &old) || !span_ok(img.size(), at + 7, 1)) break;
                bootext_write32(image, bx, at + 2, (old & 0xFF000000u) | (v.load & 0xFFFFFFu));
                {
                    const uint8_t high = static_cast<uint8_t>(v.load >> 24);
                    bootext_write(image, bx, at + 7, &high, 1);
                }
                break;
            case 2:
                if ((!mine && e.type != 0) || !rd32(img, at, &old)) break;
                // Bits 16 to 23 show whether the base was added before: 0x00001234 becomes
                // 0x000E5234 with segment 0xE400, and a second run leaves it.
                if ((old & 0x00FF0000u) == 0) bootext_write32(image, bx, at, old + seg16);
                break;
            case 3:
                // No bounds test is needed here, as bootext_write refuses a span outside the
                // image.
                if (mine) bootext_write32(image, bx, at, v.entry);
                break;
            case 4:
                bootext_write16(image, bx, at, v.segment);
                break;
            case 5:
                if (mine) bootext_write32(image, bx, at, v.load);
                break;
            default:
                break;
        }
    }
}

const char* fixup_message(FixupStatus st, FixupArea area) {
    const bool ext = area == FixupArea::bootext;
    if (st == FixupStatus::unsupported)
        return ext ? "This version of FixupDescriptor table in bootext hasn't been supported!"
                   : "This version of FixupDescriptor table in bootblock hasn't been supported!";
    if (st == FixupStatus::define_error)
        return ext ? "FixupDescriptor table define error in bootext! Please update it!"
                   : "FixupDescriptor table define error in bootblock! Please update it!";
    return "";
}
