/*
 * Locates the parts of an image by searching for their marker texts and decoding the words stored
 * beside them. compute_geometry rejects sizes the arithmetic cannot handle, then fills one
 * Geometry in a fixed order: the boot block, the start of the module chain, the noncompressed
 * block and, where the edition has it, the top module. Later steps read module_area_end and
 * chain_start as the earlier ones left them. The other searches work on the image alone, apart
 * from split_bootext_start, which needs the signature fields already filled in.
 */
#include "image/geometry.h"

#include <cstring>
#include <string>

#include "core/edition.h"
#include "image/chain.h"
#include "image/record.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kWindow = 0x10000;
constexpr uint64_t kLargeImage = 5 * 0x10000;

uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

// Like find_text, with letters compared without regard to case.
uint32_t find_text_nocase(const Bytes& img, uint64_t from, uint64_t last, const char* text, size_t len) {
    if (len == 0 || img.size() < len) return kNotFound;
    const uint64_t end = img.size() - len;  // last position where the text fits
    if (last > end) last = end;
    const uint8_t first = static_cast<uint8_t>(text[0]);
    // memchr can skip ahead only when the first character has no case, such as the '-' of "-lh5-";
    // a text that begins with a letter is compared position by position.
    const bool letter = lower(first) != first || (first >= 'a' && first <= 'z');
    for (uint64_t p = from; p <= last; ++p) {
        if (!letter) {
            const void* hit = std::memchr(img.data() + p, first, static_cast<size_t>(last - p + 1));
            if (!hit) break;
            p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - img.data());
        }
        size_t i = 0;
        while (i < len && lower(img[p + i]) == lower(static_cast<uint8_t>(text[i]))) ++i;
        if (i == len) return static_cast<uint32_t>(p);
    }
    return kNotFound;
}

// Record length plus the one byte the System BIOS space always counts, at
// least a bank; never past the end of the image.
uint32_t chain_start_after(const Bytes& img, uint64_t pos) {
    // The sum is 64-bit, so an erased packed size of 0xFFFFFFFF cannot wrap and is cut to the
    // image size below. With a header size of 0x25, a packed size of 0x8000 gives n = 0x8029 and
    // the chain starts a full 0x10000 after pos; a packed size of 0x20000 gives 0x20029, used as
    // it is.
    const uint64_t n = uint64_t{get8(img, pos)} + 3 + get32(img, pos + kRecPackedSize) + 1;
    const uint64_t start = pos + (n > 0x10000 ? n : 0x10000);
    return static_cast<uint32_t>(start < img.size() ? start : img.size());
}

// Needs an image of at least 0x20000 bytes, or the window positions wrap. The window at S -
// 0x20000 is searched before the last 64 KB, so a signature there wins. Without a signature the
// two defaults set here stand.
void find_boot_block(const Bytes& img, Geometry* geo) {
    const uint64_t s = img.size();
    geo->module_area_end = 0xB000;
    geo->sum_block = 0;
    const uint64_t window_a = s - 0x20000, window_b = s - 0x10000;
    uint32_t sig = find_text(img, window_a, window_a + 0xFFF9, "*BBSS*", 6);
    uint64_t base = window_a;
    if (sig == kNotFound) {
        // A signature so close to the end that its table would run past the file is no signature.
        sig = find_text(img, window_b, s - 20, "*BBSS*", 6);
        base = window_b;
    }
    if (sig == kNotFound) return;
    geo->has_signature = true;
    geo->signature = sig;
    geo->window_base = static_cast<uint32_t>(base);
    // The flag byte is trusted only inside the signature's own window.
    geo->word_sum_flag = sig - base >= 26 && (img[sig - 26] & 2) != 0;

    const uint64_t e = uint64_t{sig} + 6;
    const uint16_t w0 = get16(img, e), w2 = get16(img, e + 2), w6 = get16(img, e + 6), w12 = get16(img, e + 12);
    const uint32_t wb = geo->window_base;
    geo->split_boot_block = (w2 & 0xF) != 0 && s >= kLargeImage;
    if (!geo->split_boot_block) {
        geo->sum_block = wb + (w2 & 0xF000u);
    } else {
        const uint32_t b = w0 & 0xF000u;
        const uint32_t l = get16(img, uint64_t{wb} + b + 0xA);
        const uint32_t v = ((b + l) & 0xF000u) | (w0 & 0xFu);
        // The low four bits of v name a 64 KB bank, 15 being the last one, and the top four bits a
        // 4 KB page in it. For S = 0x80000, v = 0xF00E gives 0x70000 - 0x10000 + 0xF000 = 0x6F000.
        geo->sum_block = static_cast<uint32_t>(s) - 0x10000u - (15u - (v & 0xFu)) * 0x10000u + (v & 0xF000u);
    }
    geo->module_area_end = wb + (w6 & 0xF000u);
    geo->has_bb_position = true;
    // In a split boot block the low byte of w12 is the bank and the high byte gives the offset
    // within it: 0x4007 becomes 0x74000. Otherwise its top four bits are a page in the signature's
    // window.
    geo->bb_position = geo->split_boot_block ? (w12 & 0xFFu) * 0x10000u + (w12 & 0xFF00u) : wb + (w12 & 0xF000u);
}

bool find_chain_start(const Bytes& img, const Edition& ed, Geometry* geo) {
    const uint64_t s = img.size();
    if (s < kLargeImage) {
        if (get16(img, kRecTypeId) == 0x5000) {
            geo->system_bios_pos = 0;
            geo->chain_start = chain_start_after(img, 0);
        } else {
            geo->chain_start = 0;
            // This replaces the end that find_boot_block set, so that function has to run first.
            geo->module_area_end = static_cast<uint32_t>(s - 0x20000);
        }
        return true;
    }
    const char* text = ed.lh_any_method ? "-lh" : "-lh5-";
    const size_t len = std::strlen(text);
    // Either limit makes the text end by byte 0xFFFE of the window: 0xFFFC + 3 and 0xFFFA + 5 are
    // both 0xFFFF. The search starts at w + 2 because the method text sits two bytes into its
    // record, which keeps p - 2 inside the window.
    const uint32_t last = ed.lh_any_method ? 0xFFFC : 0xFFFA;
    for (uint64_t w = 0; w < s; w += kWindow) {
        uint32_t p = find_text_nocase(img, w + 2, w + last, text, len);
        if (p == kNotFound) continue;
        geo->system_bios_pos = p - 2;
        // The length comes from the record itself, wherever it starts in its window.
        geo->chain_start = chain_start_after(img, geo->system_bios_pos);
        return true;
    }
    return false;
}

void find_noncompressed_block(const Bytes& img, const Edition& ed, const GeometryRequest& req, Geometry* geo) {
    geo->pointer_read = req.pointer_wanted;
    if (req.pointer_wanted && read_extension_pointer(img, ed, &geo->ext_block_start)) geo->ext_pointer_present = true;
    if (!ed.ncpu_at_area_top) {
        if (!geo->ext_pointer_present) return;
        geo->ncpu_start = geo->ext_block_start;
        geo->ncpu_size = find_ncpu_block_size(img, geo->ncpu_start);
        return;
    }
    const uint32_t z = geo->module_area_end;
    // The descriptor fills the 32 bytes below the area end, so its name is at z - 16 and its size
    // at z - 24. Comparing 13 bytes includes the zero after the name. With z = 0x30000 and n =
    // 0x4000 the data starts at 0x2BFE0.
    if (z < 24 || !bytes_match(img, z - 16, "NCPUCODE.BIN", 13)) return;
    uint32_t n = 0;
    if (!rd32(img, z - 24, &n) || n == 0) return;
    geo->ncpu_size = n;
    // A block too large for the area leaves no room below it.
    geo->ncpu_start = uint64_t{n} + 32 <= z ? z - n - 32 : 0;
}

}  // namespace

uint32_t find_text(const Bytes& img, uint64_t from, uint64_t last, const char* text, size_t len) {
    if (len == 0 || img.size() < len) return kNotFound;
    const uint64_t end = img.size() - len;
    if (last > end) last = end;
    const uint8_t first = static_cast<uint8_t>(text[0]);
    for (uint64_t p = from; p <= last;) {
        const void* hit = std::memchr(img.data() + p, first, static_cast<size_t>(last - p + 1));
        if (!hit) break;
        p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - img.data());
        if (std::memcmp(img.data() + p, text, len) == 0) return static_cast<uint32_t>(p);
        ++p;
    }
    return kNotFound;
}

uint32_t paragraph_marker_search(const Bytes& img, uint64_t start, const char* marker, bool check_option_rom) {
    const size_t len = std::strlen(marker);
    for (uint32_t off = 0; off <= kParagraphLimit; off += 16) {
        if (start + off >= img.size()) break;
        if (img[start + off] != static_cast<uint8_t>(marker[0]) || !bytes_match(img, start + off, marker, len)) continue;
        // A marker at offset 0x1DFF0 gives 0x1E000, the same answer as no marker, so callers see a
        // block as found only below that offset.
        if (!check_option_rom) return off + 16;
        return bytes_match(img, start + off + 16, "\x55\xAA", 2) ? 1 : 0;
    }
    return check_option_rom ? 0 : kParagraphLimit;
}

ArenaBounds locate_arena(const Bytes& img) {
    ArenaBounds a;
    const uint64_t s = img.size();
    if (s < kMinImageSize) return a;
    const uint32_t r = paragraph_marker_search(img, s - 0x20000, "BTZARIGARENA", false);
    if (r >= kParagraphLimit) return a;
    // Undoes the + 16 in the search result to get back to the marker block. The size word follows
    // its 12 letters: with S = 0x80000, r = 0x110 and a size of 0x400, the marker is at 0x60100
    // and the arena runs from 0x60110 to 0x60510.
    const uint64_t marker = s - 0x20000 + r - 16;
    uint16_t size = 0;
    if (!rd16(img, marker + 12, &size)) return a;
    const uint64_t start = marker + 16 < s ? marker + 16 : s;
    const uint64_t end = start + size < s ? start + size : s;
    a.found = true;
    a.marker = static_cast<uint32_t>(marker);
    a.start = static_cast<uint32_t>(start);
    a.end = static_cast<uint32_t>(end);
    return a;
}

uint32_t find_extension_marker(const Bytes& img, const Edition& ed) {
    const uint64_t s = img.size();
    const uint64_t from = s > 0x1FFFF ? s - 0x1FFFF : 0;
    uint64_t last = s;
    if (ed.pointer_on_request) {
        if (s < 0x4004) return kNotFound;
        last = s - 0x4004;
    }
    return find_text(img, from, last, "*BS1", 4);
}

bool read_extension_pointer(const Bytes& img, const Edition& ed, uint32_t* block_start) {
    const uint32_t m = find_extension_marker(img, ed);
    uint32_t value = 0;
    if (m == kNotFound || !rd32(img, uint64_t{m} + 11, &value)) return false;
    // Zero and the erased value both mean there is no pointer, and block_start is then left alone.
    // Otherwise adding the size wraps at 4 GiB: 0xFFFD0000 in a 0x80000-byte image becomes offset
    // 0x50000.
    if (value == 0 || value == 0xFFFFFFFFu) return false;
    *block_start = address_to_offset(value, img.size());
    return true;
}

void put_ncpu_descriptor(uint8_t* at, uint32_t size) {
    // Clearing first leaves a zero behind the name, which the 13-byte comparison in
    // find_noncompressed_block depends on.
    std::memset(at, 0, kNcpuDescriptorBytes);
    std::memcpy(at, "*ALIN16*", 8);
    put32(at + 8, size);
    std::memcpy(at + 16, "NCPUCODE.BIN", 12);
}

uint32_t find_ncpu_block_size(const Bytes& img, uint32_t block_start) {
    if (img.size() < 0x4000) return 0;
    const uint32_t p = find_text(img, block_start, img.size() - 0x4000, "*ALIN16*", 8);
    uint32_t size = 0;
    if (p == kNotFound || !rd32(img, uint64_t{p} + 8, &size)) return 0;
    return size;
}

TopHole find_top_hole(const Bytes& img, uint32_t chain_start, uint32_t module_area_end) {
    TopHole hole;
    const uint64_t s = img.size();

    // Top-hole support: bit 4 of byte 15 of the first "*BS1" in 4-byte steps.
    bool supported = false;
    const int64_t from = static_cast<int64_t>(s) - 0x16000;
    for (int64_t k = 0; k < 0x15FF0; k += 4) {
        const int64_t p = from + k;
        if (p < 0) continue;
        if (static_cast<uint64_t>(p) >= s) break;
        if (img[static_cast<uint64_t>(p)] != '*' || !bytes_match(img, static_cast<uint64_t>(p), "*BS1", 4)) continue;
        uint8_t flags = 0;
        supported = rd8(img, static_cast<uint64_t>(p) + 15, &flags) && (flags & 0x10) != 0;
        break;
    }
    if (!supported) return hole;

    ChainRule rule;
    rule.area_end = s;
    // The walk ends where chain_read first fails, and the trailer search starts from there, so
    // marker text inside the modules already walked is not taken for a trailer.
    ChainCursor c = chain_cursor(img, chain_start, rule);
    while (chain_read(c)) chain_step(c);
    const uint64_t pos = c.pos;

    // Windows of 64 KB that overlap by 8 bytes; every position below 0xFFF8 of each.
    for (uint64_t w = pos; w < module_area_end && w < s; w += 0xFFF8) {
        uint64_t p = w;
        const uint64_t last = w + 0xFFF7;
        while (p <= last) {
            const uint32_t m = find_text(img, p, last, "$TopHole", 8);
            if (m == kNotFound) break;
            uint32_t length = 0;
            // A length larger than the marker's position would start the module before the file.
            if (rd32(img, uint64_t{m} + 8, &length) && length != 0 && length != 0xFFFFFFFFu && length <= m) {
                // The marker follows the module's data and the length does not count it: a marker
                // at 0x5F000 with length 0x2000 puts the module at 0x5D000.
                hole.start = m - length;
                hole.size = length;
                return hole;
            }
            p = uint64_t{m} + 1;
        }
    }
    return hole;
}

bool split_bootext_start(const Bytes& img, const Geometry& geo, uint32_t* start) {
    if (!geo.split_boot_block || !geo.has_signature || img.size() < kMinImageSize) return false;
    const uint64_t base = img.size() - 0x20000;
    uint16_t w;
    // When the signature lies in the lower window this is the word find_boot_block reads as w0.
    // Its low four bits serve as a bank number there and are masked off here: 0xE00F with a base
    // of 0x60000 gives 0x6E000.
    if (!rd16(img, base + (geo.signature - geo.window_base) + 6, &w)) return false;
    *start = static_cast<uint32_t>(base + (w & 0xFFF0u));
    return true;
}

GeometryStatus compute_geometry(const Bytes& img, const Edition& ed, const GeometryRequest& req, Geometry* geo) {
    *geo = Geometry{};
    const uint64_t s = img.size();
    if (s < kMinImageSize) return GeometryStatus::too_small;
    if (s > 0xFFFFFFFFu) return GeometryStatus::too_large;
    geo->size = s;
    geo->target_offset =
        ed.has_tophole && req.tophole_first ? address_to_offset(req.tophole_address, s) : static_cast<uint32_t>(s);
    geo->logo_option = img[s - 0x1FA6];
    find_boot_block(img, geo);
    // On this failure geo already holds the boot-block fields, while those of the later steps keep
    // their defaults.
    if (!find_chain_start(img, ed, geo)) return GeometryStatus::no_system_bios;
    find_noncompressed_block(img, ed, req, geo);
    if (ed.has_tophole) {
        TopHole t = find_top_hole(img, geo->chain_start, geo->module_area_end);
        geo->tophole_start = t.start;
        geo->tophole_size = t.size;
    }
    return GeometryStatus::ok;
}
