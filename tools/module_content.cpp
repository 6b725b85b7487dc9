/*
 * Makes module contents from numbers and short texts, so the same arguments give the same bytes on
 * every run. Most makers fill a buffer with pseudo-random bytes first, then write the header
 * fields over them; the logo, the font and the PE32 image start from zeros instead. Checksums come
 * last, since a later change to a covered byte would break them. Sizes too small for the fixed
 * fields are raised or replaced before anything is written.
 */
#include "module_content.h"

#include <algorithm>
#include <cstring>

namespace {

// Adds the bytes from `from` up to but not including `to`, and keeps the sum modulo 256.
uint8_t sum8(const Bytes& b, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i < to; ++i) s += b[i];
    return static_cast<uint8_t>(s);
}

// Texts shorter than their field leave the rest of it as it is.
void put_text(Bytes& b, size_t at, const char* text, size_t len) { std::memcpy(b.data() + at, text, strnlen(text, len)); }

}  // namespace

// The unsigned arithmetic wraps at 32 bits by design. Bits 16 to 23 are taken because the low bits
// of such a sequence repeat after short periods. A larger size with the same seed only adds bytes
// at the end.
Bytes make_code(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

Bytes make_option_rom(const OptionRomSpec& plan) {
    // Room for the header and its PCI data structure even when byte 2 says less.
    const size_t size = plan.blocks ? size_t{plan.blocks} * 512 : 0x40;
    Bytes b = make_code(size, plan.seed);
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = plan.blocks;
    // The jump ends at offset 5, so its displacement of 0x3C leads to 0x41, behind the PCI
    // structure that ends at 0x34.
    b[3] = 0xEB;  // short jump to the entry code
    b[4] = 0x3C;
    b[5] = 0x90;
    // A pointer of 0 says that there is no PCI structure; the bytes from 0x1C on then stay as
    // generated.
    put16(b.data() + 0x18, plan.pci ? 0x1C : 0);
    put16(b.data() + 0x1A, 0);
    if (plan.pci) {
        uint8_t* p = b.data() + 0x1C;
        std::memset(p, 0, 0x18);
        std::memcpy(p, "PCIR", 4);
        put16(p + 4, plan.vendor);
        put16(p + 6, plan.device);
        put16(p + 10, 0x18);
        p[14] = plan.sub_class;
        p[15] = plan.base_class;
        put16(p + 16, plan.blocks);
        put16(p + 18, 1);
        p[21] = 0x80;  // last image
    }
    // The last byte is cleared so that the sum covers only the others. If they add up to 0x34, the
    // byte becomes 0xCC and the total is 0.
    b[b.size() - 1] = 0;
    b[b.size() - 1] = static_cast<uint8_t>(0u - sum8(b, 0, b.size()));
    return b;
}

Bytes make_microcode_entry(uint32_t signature, uint32_t revision, uint32_t flags, uint32_t date,
                           uint32_t total_size) {
    // The minimum leaves room for the 48-byte header and the data word at 0x30 that the loop below
    // may change. The size is then rounded down to whole 32-bit words, so 2050 becomes 2048.
    if (total_size < 0x40) total_size = 0x40;
    total_size &= ~3u;
    Bytes b = make_code(total_size, signature ^ revision);
    std::memset(b.data(), 0, 48);
    put32(b.data() + 0x00, 1);
    put32(b.data() + 0x04, revision);
    put32(b.data() + 0x08, date);
    put32(b.data() + 0x0C, signature);
    put32(b.data() + 0x14, 1);
    put32(b.data() + 0x18, flags);
    put32(b.data() + 0x1C, total_size - 48);
    put32(b.data() + 0x20, total_size);
    // The checksum field is still 0 from the memset while the words are added. Should they add up
    // to 0, raising one data word by 1 gives a sum of 1 and a checksum of 0xFFFFFFFF, so a second
    // pass is the last.
    for (;;) {
        uint32_t sum = 0;
        for (size_t i = 0; i < total_size; i += 4) sum += le32(b.data() + i);
        const uint32_t check = 0u - sum;
        if (check != 0) {
            put32(b.data() + 0x10, check);
            return b;
        }
        // The checksum word must not be 0: change the data and try again.
        put32(b.data() + 0x30, le32(b.data() + 0x30) + 1);
    }
}

Bytes make_logo16(uint16_t width, uint16_t height, uint32_t seed) {
    static const uint8_t kPalette[16][3] = {
        {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
        {170, 85, 0},    {170, 170, 170}, {85, 85, 85},    {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
        {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
    };
    // The width is rounded up to whole groups of 8 pixels at 4 bits each: 20 pixels become 24,
    // which makes 12 bytes per row and 3 per plane.
    const size_t pitch = (size_t{width} + 7) / 8 * 8 / 2, plane = pitch / 4;
    Bytes b(8 + pitch * height + 4 + 48, 0);
    put_text(b, 0, "VKBM", 4);
    put16(b.data() + 4, width);
    put16(b.data() + 6, height);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = b.data() + 8 + y * pitch;
        for (size_t x = 0; x < width; ++x) {
            // Blocks of 16 by 8 pixels take the next colour to the right and downwards, which
            // gives diagonal stripes; the seed shifts them.
            const unsigned index = (x / 16 + y / 8 + seed) % 16;
            // Bit n of the colour index goes into plane n, with the leftmost pixel in the highest
            // bit. Colour 5 at x = 9 sets 0x40 in byte 1 of planes 0 and 2.
            for (unsigned bit = 0; bit < 4; ++bit)
                if (index >> bit & 1) row[bit * plane + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    size_t at = 8 + pitch * height;
    put_text(b, at, "RGB ", 4);
    at += 4;
    for (const auto& c : kPalette) {
        // Blue, green, red, as 6-bit values.
        b[at++] = static_cast<uint8_t>(c[2] >> 2);
        b[at++] = static_cast<uint8_t>(c[1] >> 2);
        b[at++] = static_cast<uint8_t>(c[0] >> 2);
    }
    return b;
}

Bytes make_acpi_table(const char signature[4], const char oem_id[6], const char table_id[8], uint32_t length,
                      uint32_t seed) {
    if (length < 36) length = 36;
    Bytes b = make_code(length, seed);
    // Clearing the 36-byte header pads short texts with zeros and keeps the checksum byte at 0
    // until the final sum.
    std::memset(b.data(), 0, 36);
    put_text(b, 0, signature, 4);
    put32(b.data() + 4, length);
    b[8] = 2;
    put_text(b, 10, oem_id, 6);
    put_text(b, 16, table_id, 8);
    put32(b.data() + 24, 1);
    put_text(b, 28, "ZBLD", 4);
    put32(b.data() + 32, 0x20080827);
    b[9] = static_cast<uint8_t>(0u - sum8(b, 0, b.size()));
    return b;
}

Bytes make_font(uint32_t seed) {
    Bytes b(256 * 16, 0);
    // Rows 0, 1, 14 and 15 stay blank, and the mask 0x7E clears the outer columns, so neighbouring
    // glyphs do not touch.
    for (size_t g = 0; g < 256; ++g)
        for (size_t r = 2; r < 14; ++r) b[g * 16 + r] = static_cast<uint8_t>((g * 37 + r * 11 + seed) & 0x7E);
    return b;
}

Bytes make_pe32(uint32_t image_base, const Bytes& code, const std::vector<uint32_t>& abs_refs) {
    // The section headers start at 0x138. Two of them at 40 bytes each end at 0x188, which fits
    // below the code at 0x200.
    constexpr uint32_t kPe = 0x40, kOpt = kPe + 4 + 20, kSections = kOpt + 0xE0, kCode = kPe32CodeRva;
    const uint32_t code_size = static_cast<uint32_t>(code.size());
    const uint32_t text_end = (kCode + code_size + 0x1F) & ~0x1Fu;
    // One block per 4 KiB page, each padded to a multiple of 4 bytes with a type-0 entry.
    std::vector<uint32_t> refs;
    // The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap and
    // pass the test.
    for (uint32_t r : abs_refs)
        if (uint64_t{r} + 4 <= code_size) refs.push_back(r);
    // Sorting brings offsets of the same page together, which the loop below needs to make one
    // block per page.
    std::sort(refs.begin(), refs.end());
    Bytes reloc;
    for (size_t i = 0; i < refs.size();) {
        const uint32_t page = (kCode + refs[i]) & ~0xFFFu;
        Bytes block(8, 0);
        for (; i < refs.size() && ((kCode + refs[i]) & ~0xFFFu) == page; ++i) {
            // Type 3 sits in the top four bits and the offset within the page in the other twelve.
            // Code offset 0xE10 has the address 0x1010, so it goes into the block for page 0x1000
            // as 0x3010.
            const uint16_t e = static_cast<uint16_t>(0x3000 | ((kCode + refs[i]) & 0xFFF));
            block.push_back(static_cast<uint8_t>(e));
            block.push_back(static_cast<uint8_t>(e >> 8));
        }
        if (block.size() % 4) block.insert(block.end(), 2, 0);
        put32(block.data(), page);
        put32(block.data() + 4, static_cast<uint32_t>(block.size()));
        reloc.insert(reloc.end(), block.begin(), block.end());
    }
    const uint32_t reloc_size = static_cast<uint32_t>(reloc.size());
    const uint32_t image_size = reloc.empty() ? text_end : text_end + ((reloc_size + 0x1F) & ~0x1Fu);
    // The extra byte is the trailing 0x00, which image_size does not count.
    Bytes b(image_size + 1, 0);
    put_text(b, 0, "MZ", 2);
    put32(b.data() + 0x3C, kPe);
    put_text(b, kPe, "PE\0\0", 4);
    uint8_t* f = b.data() + kPe + 4;
    put16(f + 0, 0x014C);  // i386
    put16(f + 2, reloc.empty() ? 1 : 2);
    put16(f + 16, 0xE0);   // optional header with 16 data directories
    put16(f + 18, 0x0102);
    uint8_t* o = b.data() + kOpt;
    put16(o + 0, 0x010B);  // PE32
    put32(o + 4, code_size);
    put32(o + 16, kCode);  // entry point
    put32(o + 20, kCode);  // base of code
    put32(o + 28, image_base);
    put32(o + 32, 0x20);   // section and file alignment alike: laid out as in memory
    put32(o + 36, 0x20);
    put32(o + 56, image_size);
    put32(o + 60, kCode);
    put16(o + 68, 10);     // EFI application
    put32(o + 92, 16);
    uint8_t* s = b.data() + kSections;
    put_text(b, kSections, ".text", 5);
    put32(s + 8, code_size);
    put32(s + 12, kCode);
    put32(s + 16, code_size);
    put32(s + 20, kCode);
    put32(s + 36, 0x60000020);
    std::memcpy(b.data() + kCode, code.data(), code.size());
    // The bytes already there, taken modulo the code size, choose the target. A value of 0x1234
    // with 0x100 bytes of code gives offset 0x34, so image_base + 0x234 is stored.
    for (uint32_t r : refs) {
        // An address inside the code, as the linker would have left it.
        const uint32_t rva = kCode + le32(b.data() + kCode + r) % (code_size ? code_size : 1);
        put32(b.data() + kCode + r, image_base + rva);
    }
    if (!reloc.empty()) {
        // Data directories start at offset 96 of the optional header with 8 bytes each, and base
        // relocations are number 5.
        put32(o + 96 + 5 * 8, text_end);  // the base relocation directory
        put32(o + 96 + 5 * 8 + 4, reloc_size);
        uint8_t* r = s + 40;
        put_text(b, kSections + 40, ".reloc", 6);
        put32(r + 8, reloc_size);
        put32(r + 12, text_end);
        put32(r + 16, (reloc_size + 0x1F) & ~0x1Fu);
        put32(r + 20, text_end);
        put32(r + 36, 0x42000040);
        std::memcpy(b.data() + text_end, reloc.data(), reloc.size());
    }
    return b;
}

Bytes make_memory_module(size_t size, const std::string& a, const std::string& b, const std::string& c) {
    // Each text ends in a zero byte, so a reader can find the next one. One-letter texts make 10
    // bytes in all, which raises the module to at least 0x1A.
    const std::string texts = "NVMM" + a + '\0' + b + '\0' + c + '\0';
    if (size < 0x10 + texts.size()) size = 0x10 + texts.size();
    Bytes m = make_code(size, 0x4E564D4D);
    std::memcpy(m.data() + 0x10, texts.data(), texts.size());
    return m;
}

Bytes make_pmu_rom(size_t size, uint8_t version, uint8_t build) {
    // The minimum covers the version bytes, which lie at 0x10 and 0x11 because byte 4 holds 0x16.
    if (size < 0x20) size = 0x20;
    Bytes m = make_code(size, 0x504D55);
    m[0] = 'P';
    m[1] = 'M';
    m[4] = 0x16;
    m[0x16 - 6] = version;
    m[0x16 - 5] = build;
    return m;
}
