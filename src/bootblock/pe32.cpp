/*
 * Rebases a PE32 file to a new load address and computes its entry address. relocate_pe32 has
 * read_pe32 check the headers and locate the section table, then runs apply_reloc_section for each
 * section named ".reloc", reading the original and patching a copy. The new image base, the entry
 * address and the optional checksum byte follow in that order. The copy replaces the file only at
 * the end, so an error on the way just drops it.
 */
#include "bootblock/pe32.h"

#include <cstring>

namespace {

constexpr uint64_t kFileHeader = 20, kOptionalFixed = 96, kSectionHeader = 40;

// The 8-byte name field read as a NUL-terminated text.
bool section_named(const uint8_t* field, const char* name) {
    // `name` may have at most 8 characters. One of exactly 8 fills the field and has no NUL, and
    // testing n == 8 first keeps field[n] inside the field. The NUL test stops ".text" from
    // matching ".text1".
    const size_t n = std::strlen(name);
    return std::memcmp(field, name, n) == 0 && (n == 8 || field[n] == 0);
}

// Applies the base relocations of one ".reloc" section to `t`, reading the
// blocks from `s`. Every block and entry is checked before it is used.
Pe32Error apply_reloc_section(const Bytes& s, Bytes& t, const uint8_t* sh, uint32_t delta) {
    const uint64_t size = s.size();
    // `remaining` counts down the virtual size while `p` walks the raw data. Fewer than 8 bytes
    // left cannot hold a block header and end the walk without an error.
    uint64_t remaining = le32(sh + 8);  // virtual size
    uint64_t p = le32(sh + 20);         // pointer to raw data
    if (remaining >= 8 && p > size) return Pe32Error::reloc_section;
    while (remaining >= 8) {
        if (!span_ok(size, p, 8)) return Pe32Error::block_header;
        const uint32_t page = le32(s.data() + p), block = le32(s.data() + p + 4);
        remaining -= 8;
        // A zero size ends the list early and is not an error, so it is tested before the size
        // check.
        if (block == 0) break;
        if (block < 8 || (block & 1)) return Pe32Error::block_size;
        // The block size includes its 8-byte header: a block of 12 holds 2 entries. The header is
        // already taken off `remaining`, so only the entry bytes are compared with it.
        const uint64_t entries = (uint64_t{block} - 8) / 2;
        if (entries * 2 > remaining) return Pe32Error::block_past_section;
        if (!span_ok(size, p, block)) return Pe32Error::block_past_file;
        for (uint64_t i = 0; i < entries; ++i) {
            // The top 4 bits are the type, the low 12 the offset in the page: 0x3010 with page
            // 0x1000 patches the 32-bit value at 0x1010. Type 1 adds the high half of delta to a
            // 16-bit value, type 2 the low half; other types, such as the padding type 0, change
            // nothing.
            const uint16_t e = le16(s.data() + p + 8 + 2 * i);
            const unsigned type = e >> 12;
            const uint64_t target = uint64_t{page} + (e & 0x0FFF);
            if (type == 3) {
                // `t` is a copy of `s`, so one size bounds both. The 64-bit target cannot wrap
                // past the check.
                if (!span_ok(size, target, 4)) return Pe32Error::entry_target;
                put32(t.data() + target, le32(t.data() + target) + delta);
            } else if (type == 1 || type == 2) {
                if (!span_ok(size, target, 2)) return Pe32Error::entry_target;
                const uint16_t add = static_cast<uint16_t>(type == 1 ? delta >> 16 : delta);
                put16(t.data() + target, static_cast<uint16_t>(le16(t.data() + target) + add));
            }
        }
        remaining -= entries * 2;
        p += block;
    }
    return Pe32Error::none;
}

}  // namespace

const char* pe32_error_text(Pe32Error e) {
    switch (e) {
        case Pe32Error::none: return "no error";
        case Pe32Error::too_short: return "too short for a PE32 file";
        case Pe32Error::header_offset: return "PE32 headers past the end of the file";
        case Pe32Error::not_pe32: return "no PE32 signature or 32-bit optional header";
        case Pe32Error::directories: return "data directories past the end of the file";
        case Pe32Error::sections: return "section table past the end of the file";
        case Pe32Error::reloc_section: return ".reloc data past the end of the file";
        case Pe32Error::block_header: return "relocation block past the end of the file";
        case Pe32Error::block_size: return "relocation block size below 8 or odd";
        case Pe32Error::block_past_section: return "relocation block past its .reloc section";
        case Pe32Error::block_past_file: return "relocation entries past the end of the file";
        case Pe32Error::entry_target: return "relocation entry pointing past the data";
        case Pe32Error::empty: return "empty file";
    }
    return "unknown error";
}

Pe32Error read_pe32(const Bytes& f, Pe32Fields* out) {
    *out = Pe32Fields{};
    const uint64_t size = f.size();
    // The header offset is a 4-byte field at 0x3C, so 0x40 bytes must exist before it is read.
    if (size < 0x40) return Pe32Error::too_short;
    const uint64_t pe = le32(f.data() + 0x3C);
    // One test covers the signature, the file header and the fixed optional header, 120 bytes; the
    // field reads below rely on it.
    if (!span_ok(size, pe, 4 + kFileHeader + kOptionalFixed)) return Pe32Error::header_offset;
    const uint8_t* fh = f.data() + pe + 4;
    const uint8_t* opt = fh + kFileHeader;
    if (std::memcmp(f.data() + pe, "PE\0\0", 4) != 0 || le16(opt) != 0x010B) return Pe32Error::not_pe32;
    out->header_offset = static_cast<uint32_t>(pe);
    out->sections = le16(fh + 2);
    out->entry_point = le32(opt + 16);
    out->base_of_code = le32(opt + 20);
    out->image_base = le32(opt + 28);
    out->directories = le32(opt + 92);
    const uint64_t dirs = pe + 4 + kFileHeader + kOptionalFixed;
    if (!span_ok(size, dirs, uint64_t{out->directories} * 8)) return Pe32Error::directories;
    // With the headers at 0x80 and 16 directories, dirs is 0x80 + 120 = 0xF8 and the table starts
    // at 0xF8 + 128 = 0x178.
    const uint64_t table = dirs + uint64_t{out->directories} * 8;
    if (!span_ok(size, table, uint64_t{out->sections} * kSectionHeader)) return Pe32Error::sections;
    out->section_table = static_cast<uint32_t>(table);
    for (uint32_t i = 0; i < out->sections; ++i) {
        const uint8_t* sh = f.data() + table + i * kSectionHeader;
        // The loop goes on after a match, so among several sections of this name the last one
        // counts.
        if (section_named(sh, ".text")) {
            out->has_text = true;
            out->text_raw = le32(sh + 20);
        }
    }
    return Pe32Error::none;
}

Pe32Error relocate_pe32(Bytes& file, const Pe32Relocation& rel, uint32_t* entry) {
    Pe32Fields f;
    if (Pe32Error e = read_pe32(file, &f); e != Pe32Error::none) return e;
    if (rel.checksum && file.empty()) return Pe32Error::empty;
    // Blocks are read from the unchanged file, so a relocation that lands on
    // the relocation data itself cannot change what is read next.
    Bytes t = file;
    // Unsigned wrap lets the base move either way: from 0x10000 to 0xFFFF0000 delta is 0xFFFE0000,
    // and a stored 0x11234 becomes 0xFFFF1234.
    const uint32_t delta = rel.load - f.image_base;
    for (uint32_t i = 0; i < f.sections; ++i) {
        const uint8_t* sh = file.data() + f.section_table + i * kSectionHeader;
        if (!section_named(sh, ".reloc")) continue;
        if (Pe32Error e = apply_reloc_section(file, t, sh, delta); e != Pe32Error::none) return e;
    }
    // The image base field lies at 4 + 20 + 28 = 52. The headers are read again afterwards, so the
    // entry address builds on the new base.
    put32(t.data() + f.header_offset + 52, rel.load);
    Pe32Fields now;
    // For the file layout, load 0xFFF80000, entry point 0x1200, base of code 0x1000 and raw
    // pointer 0x400 give 0xFFF80600.
    read_pe32(t, &now);
    *entry = rel.mode == EntryMode::memory_layout
                 ? now.image_base + now.entry_point
                 : now.image_base + now.entry_point - now.base_of_code + (now.has_text ? now.text_raw : 0);
    if (rel.checksum) {
        // This must follow every other change to the bytes. The last byte is overwritten, not
        // appended: if the others sum to 0x1234 it becomes 0xCC.
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < t.size(); ++i) sum += t[i];
        t.back() = static_cast<uint8_t>(0u - sum);
    }
    file.swap(t);
    return Pe32Error::none;
}
