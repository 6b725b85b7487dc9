#include "bootblock/boot_refs.h"

#include <optional>
#include <vector>

#include "bootblock/bootext.h"
#include "core/module_types.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/record.h"

namespace {

// Windows count start positions, not bytes. The tag and fixup windows begin at S - 0x20000, the
// bootblock ones at S - 0x10000; both fixup windows therefore end at S - 0x2000.
constexpr uint64_t kTagWindow = 0x1B000, kFixupWindow = 0x1E000, kBootblockFixupWindow = 0xE000;
constexpr uint64_t kBootblockWindow = 0x10000;
constexpr uint64_t kEarlierTagFrom = 0x12000, kEarlierTagWindow = 0x11000;
constexpr const char kHtTag[] = "HTINITENTRYPOINT";
constexpr const char kMemTag[] = "MEMINITENTRYPOINT";
constexpr const char kBootextTag[] = "BOOTEXTROMENTRYPOINT";
constexpr const char kGdtTag[] = "BootGDTtable";
constexpr const char kFixupTag[] = "FixupDescriptor";
// Offsets from the first letter of "BootGDTtable" to the 32-bit words that rebase_gdt shifts.
constexpr uint64_t kGdtWords[] = {38, 46, 62};

template <size_t N>
uint32_t find_tag(const Bytes& img, uint64_t from, uint64_t positions, const char (&tag)[N]) {
    // A repeated search reaches 0 after a hit on the window's last position; the last-position
    // argument below would then lie before `from`. N counts the terminating zero, hence N - 1 for
    // the text length.
    if (positions == 0) return kNotFound;
    return find_text(img, from, from + positions - 1, tag, N - 1);
}

// The descriptor bases of a GDT copy follow the code from one segment to another.
void rebase_gdt(Image& image, const BootextValues& bx, uint64_t gdt, uint32_t old_base, uint32_t new_base) {
    const Bytes& img = image.data;
    for (uint64_t off : kGdtWords) {
        uint32_t w;
        // The difference is added to the whole word: moving from 0xE0000 to 0xF0000 turns
        // 0x9B0E1234 into 0x9B0F1234. Unsigned wraparound makes a move to a lower base work as
        // well.
        if (rd32(img, gdt + off, &w)) bootext_write32(image, bx, gdt + off, w - old_base + new_base);
    }
}

void memory_init_main_block(Image& image, const BootextValues& bx, uint32_t entry, uint32_t gdt) {
    const Bytes& img = image.data;
    const uint64_t low = img.size() - 0x20000, bb_from = img.size() - kBootblockWindow;
    const bool gdt_present = gdt != kNotFound;
    const bool btmem = arena_holds_type(img, kTypeBootMemInit);
    // The segment each GDT copy was built for, from the last tag in its 64 KiB.
    std::optional<uint16_t> ext_old, bb_old;
    for (uint32_t p = find_tag(img, low, kTagWindow, kMemTag); p != kNotFound;
         p = find_tag(img, uint64_t{p} + 1, low + kTagWindow - (uint64_t{p} + 1), kMemTag)) {
        bootext_write32(image, bx, uint64_t{p} + 17, entry);
        if (gdt_present && bx.found) {
            const uint16_t old = get16(img, uint64_t{p} + 25);
            (p - low < 0x10000 ? ext_old : bb_old) = old;
            bootext_write16(image, bx, uint64_t{p} + 25, bx.segment);
        }
        if (btmem) break;
    }
    if (!gdt_present || !bx.found) return;
    if (ext_old) rebase_gdt(image, bx, gdt, uint32_t{*ext_old} * 16, uint32_t{bx.segment} * 16);
    if (btmem) return;
    const uint32_t copy = find_tag(img, bb_from, kBootblockWindow, kGdtTag);
    if (copy == kNotFound || copy == gdt) return;
    if (bb_old) rebase_gdt(image, bx, copy, uint32_t{*bb_old} * 16, 0xF0000);
    if (bytes_match(img, uint64_t{copy} + 66, kMemTag, 17)) bootext_write16(image, bx, uint64_t{copy} + 66 + 25, 0xF000);
}

void memory_init_boot_block(Image& image, const BootextValues& bx, uint32_t entry, bool gdt_present) {
    const Bytes& img = image.data;
    const uint64_t bb_from = img.size() - kBootblockWindow;
    std::optional<uint16_t> old;
    const uint32_t p = find_tag(img, bb_from, kBootblockWindow, kMemTag);
    if (p != kNotFound) {
        bootext_write32(image, bx, uint64_t{p} + 17, entry);
        // gdt_present comes from the caller's search of the wider window, so it can be true
        // although the last 64 KiB hold no copy; the second search below settles that.
        if (gdt_present) {
            old = get16(img, uint64_t{p} + 25);
            bootext_write16(image, bx, uint64_t{p} + 25, 0xF000);
        }
    }
    if (!gdt_present || !old) return;
    const uint32_t copy = find_tag(img, bb_from, kBootblockWindow, kGdtTag);
    if (copy != kNotFound) rebase_gdt(image, bx, copy, uint32_t{*old} * 16, 0xF0000);
}

FixupResult bootblock_tables(Image& image, const BootextValues& bx, const FixupValues& v) {
    const Bytes& img = image.data;
    const uint64_t base = img.size() - kBootblockWindow;
    std::vector<FixupEntry> entries;
    for (uint32_t p = find_tag(img, base, kBootblockFixupWindow, kFixupTag); p != kNotFound;
         p = find_tag(img, uint64_t{p} + 1, base + kBootblockFixupWindow - (uint64_t{p} + 1), kFixupTag)) {
        const FixupStatus st = read_fixup_table(img, p, &entries);
        // A refused table ends the walk, but tables already applied keep their new values.
        if (st != FixupStatus::ok) return {st, FixupArea::bootblock};
        apply_fixup_entries(image, bx, base, FixupArea::bootblock, entries, v);
    }
    return {};
}

}  // namespace

void set_ht_init_entry(Image& image, uint32_t entry) {
    const Bytes& img = image.data;
    if (img.size() < kMinImageSize) return;
    const BootextValues bx = read_bootext(img, BbssSearch::after_layout_code);
    const uint32_t p = find_tag(img, img.size() - 0x20000, kTagWindow, kHtTag);
    // The tag text is 16 characters long, so the entry address sits directly behind it.
    if (p != kNotFound) bootext_write32(image, bx, uint64_t{p} + 16, entry);
}

void update_memory_init_refs(Image& image, MemInitMode mode, uint32_t entry) {
    const Bytes& img = image.data;
    if (img.size() < kMinImageSize) return;
    const BootextValues bx = read_bootext(img, BbssSearch::after_layout_code);
    const uint64_t low = img.size() - 0x20000;
    const uint32_t bt = find_tag(img, low, kTagWindow, kBootextTag);
    // The segment word lies 22 bytes from the tag's start, two past its 20-character text. Without
    // "*BBSS*" the segment is unknown and the word stays.
    if (bt != kNotFound && bx.found) bootext_write16(image, bx, uint64_t{bt} + 22, bx.segment);
    const uint32_t gdt = find_tag(img, low, kTagWindow, kGdtTag);
    if (mode == MemInitMode::main_block)
        memory_init_main_block(image, bx, entry, gdt);
    else
        memory_init_boot_block(image, bx, entry, gdt != kNotFound);
}

EarlierMemInit update_earlier_memory_init_refs(Image& image, uint32_t entry) {
    const Bytes& img = image.data;
    if (img.size() < kMinImageSize) return EarlierMemInit::no_signature;
    const BootextValues bx = read_bootext(img, BbssSearch::earlier);
    // Stricter than update_memory_init_refs, which still writes entry addresses when "*BBSS*" is
    // missing.
    if (!bx.found) return EarlierMemInit::no_signature;
    // The checksum byte follows every tag patched inside the bootext, not
    // only the last one: several tags may have held different values.
    const uint64_t from = img.size() - kEarlierTagFrom, end = from + kEarlierTagWindow;
    EarlierMemInit result = EarlierMemInit::no_tag;
    for (uint32_t p = find_tag(img, from, kEarlierTagWindow, kMemTag); p != kNotFound;) {
        bootext_write32(image, bx, uint64_t{p} + 17, entry);
        result = EarlierMemInit::patched;
        // Resumes behind the address just written, so its bytes are not searched. A tag near the
        // window's end can push `next` to or past `end`, where end - next would wrap.
        const uint64_t next = uint64_t{p} + 17 + 4;
        p = next < end ? find_tag(img, next, end - next, kMemTag) : kNotFound;
    }
    return result;
}

FixupResult apply_fixup_tables(Image& image, int t, uint32_t load, uint32_t entry) {
    const Bytes& img = image.data;
    if (img.size() < kMinImageSize) return {};
    const BootextValues bx = read_bootext(img, BbssSearch::after_layout_code);
    const FixupValues v{t, load, entry, bx.segment};
    const bool bb_present = arena_holds_type(img, static_cast<uint16_t>(kTypeBootMemInit + t));
    const uint64_t low = img.size() - 0x20000;
    std::vector<FixupEntry> entries;
    for (uint32_t p = find_tag(img, low, kFixupWindow, kFixupTag); p != kNotFound;
         p = find_tag(img, uint64_t{p} + 1, low + kFixupWindow - (uint64_t{p} + 1), kFixupTag)) {
        const uint64_t i = p - low;
        if (i == 0x10000) continue;
        const FixupArea area = i < 0x10000 ? FixupArea::bootext : FixupArea::bootblock;
        const FixupStatus st = read_fixup_table(img, p, &entries);
        if (st != FixupStatus::ok) return {st, area};
        if (area == FixupArea::bootblock) {
            apply_fixup_entries(image, bx, img.size() - kBootblockWindow, area, entries, v);
            continue;
        }
        // Without "*BBSS*" the bootext table's base and segment are unknown.
        if (bx.found) apply_fixup_entries(image, bx, bx.start, area, entries, v);
        if (bb_present) break;
    }
    return {};
}

FixupResult apply_bootblock_fixup_table(Image& image, int t, uint32_t load, uint32_t entry) {
    const Bytes& img = image.data;
    if (img.size() < kMinImageSize) return {};
    const BootextValues bx = read_bootext(img, BbssSearch::after_layout_code);
    // The segment is passed along, but the categories applied to a bootblock table use only the
    // load and entry addresses.
    return bootblock_tables(image, bx, FixupValues{t, load, entry, bx.segment});
}

bool arena_holds_type(const Bytes& img, uint16_t type_id) {
    const ArenaBounds a = locate_arena(img);
    // No arena counts as no such record, so the main-block updates then go on past the first table
    // or tag.
    if (!a.found) return false;
    ChainRule rule;
    rule.area_end = a.end;
    rule.room_end = a.end;
    rule.erased_size_ends = false;
    for (ChainCursor c = chain_cursor(img, a.start, rule); chain_read(c); chain_step(c))
        if (c.h.type_id == type_id) return true;
    return false;
}

FixupResult update_boot_block_references(Image& image, uint16_t type_id, uint32_t load, uint32_t entry) {
    if (type_id == kTypeHtInit) {
        set_ht_init_entry(image, entry);
    } else if (type_id == kTypeMinit) {
        update_memory_init_refs(image, MemInitMode::main_block, entry);
    } else if (type_id == kTypeBootMemInit) {
        update_memory_init_refs(image, MemInitMode::boot_block, entry);
    } else if (kNumberedPe32Types.holds(type_id)) {
        return apply_fixup_tables(image, type_id - kTypeHtInit, load, entry);
    } else if (kNumberedArenaTypes.holds(type_id)) {
        return apply_bootblock_fixup_table(image, type_id - kTypeBootMemInit, load, entry);
    }
    return {};
}
