// Rebasing PE32 modules: the relocation rules on small hand-made files, the
// refusals of hostile ones, and real toolchain output against pefile.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bootblock/pe32.h"
#include "e2e_util.h"

namespace {

// The signature takes 4 bytes and the file header 20, hence + 24. 96 fixed bytes and 16
// directories of 8 follow, which puts the section table at 0x138. Its two 40-byte headers end at
// 0x188, below the first section at 0x200.
constexpr uint32_t kPe = 0x40, kOpt = kPe + 24, kTable = kOpt + 96 + 16 * 8;
// Both section starts serve as RVA and as file offset, so a test can index the file with the
// address a relocation entry names.
constexpr uint32_t kText = 0x200, kReloc = 0x400, kBase = 0x00400000;

struct PeParts {
    Bytes reloc;                    // the ".reloc" section's content
    uint32_t reloc_vsize = 0;       // 0: the content's size
    uint32_t entry = kText + 0x10;
    uint32_t base_of_code = kText;
    bool text = true;               // name the first section ".text"
};

// Headers, a ".text" section at 0x200 of 0x200 bytes and a ".reloc" section at
// 0x400: the file is laid out as it runs.
Bytes make_pe(const PeParts& p) {
    // Zero-filled, so what is not set below reads as 0, including the raw sizes in both section
    // headers. The file ends with the last byte of p.reloc, with no padding.
    Bytes b(kReloc + p.reloc.size(), 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(&b[0x3C], kPe);
    std::memcpy(&b[kPe], "PE\0\0", 4);
    put16(&b[kPe + 4], 0x014C);
    put16(&b[kPe + 6], 2);
    put16(&b[kPe + 20], 96 + 16 * 8);
    put16(&b[kOpt], 0x010B);
    put32(&b[kOpt + 16], p.entry);
    put32(&b[kOpt + 20], p.base_of_code);
    put32(&b[kOpt + 28], kBase);
    // Sixteen directories are announced but their entries stay zero. The relocation data can
    // therefore be found only through the section named ".reloc".
    put32(&b[kOpt + 92], 16);
    std::memcpy(&b[kTable], p.text ? ".text" : ".code", 5);
    put32(&b[kTable + 8], 0x200);
    put32(&b[kTable + 12], kText);
    put32(&b[kTable + 20], kText);
    std::memcpy(&b[kTable + 40], ".reloc", 6);
    put32(&b[kTable + 40 + 8], p.reloc_vsize ? p.reloc_vsize : static_cast<uint32_t>(p.reloc.size()));
    put32(&b[kTable + 40 + 12], kReloc);
    put32(&b[kTable + 40 + 20], kReloc);
    // Neighbouring filler bytes differ, so a write to the wrong place shows up in the comparisons.
    for (uint32_t i = kText; i < kReloc; ++i) b[i] = static_cast<uint8_t>(i * 7);
    // With no content the file is exactly kReloc bytes long and &b[kReloc] would index past its
    // end.
    if (!p.reloc.empty()) std::memcpy(&b[kReloc], p.reloc.data(), p.reloc.size());
    return b;
}

// Builds one base relocation block: page RVA, block size, then 16-bit entries. The size counts the
// 8-byte header, so one entry gives 10. Passing `size` writes a value that disagrees with the
// content, for the malformed cases.
Bytes block(uint32_t page, std::vector<uint16_t> entries, std::optional<uint32_t> size = std::nullopt) {
    Bytes b(8);
    put32(&b[0], page);
    put32(&b[4], size.value_or(static_cast<uint32_t>(8 + 2 * entries.size())));
    // Little-endian, low byte first. The top 4 bits are the type and the low 12 the offset in the
    // page: 0x3300 is type 3 at 0x300.
    for (uint16_t e : entries) {
        b.push_back(static_cast<uint8_t>(e));
        b.push_back(static_cast<uint8_t>(e >> 8));
    }
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Works on f in place, so a test that needs the old bytes must copy them first. *entry is written
// even when the call fails.
Pe32Error rebase(Bytes& f, uint32_t load, uint32_t* entry = nullptr, EntryMode mode = EntryMode::memory_layout,
                 bool checksum = false) {
    uint32_t e = 0;
    Pe32Error r = relocate_pe32(f, Pe32Relocation{load, mode, checksum}, &e);
    if (entry) *entry = e;
    return r;
}

TEST(Pe32Relocate, EntryTypesAndCarries) {
    // Fields at 0x300 (32-bit), 0x310 and 0x320 (16-bit high, low), 0x330 (type 0).
    PeParts p;
    // Page 0 makes each entry's low 12 bits the file offset itself.
    p.reloc = block(0, {0x3300, 0x1310, 0x2320, 0x0330, 0x5340});
    Bytes f = make_pe(p);
    put32(&f[0x300], 0x00401234);
    put16(&f[0x310], 0xFFFF);  // the carry out of 16 bits is dropped
    put16(&f[0x320], 0xFFF0);
    put32(&f[0x330], 0x11223344);
    put32(&f[0x340], 0x55667788);  // a type the rules do not know changes nothing
    const Bytes before = f;
    ASSERT_EQ(rebase(f, kBase + 0x10000), Pe32Error::none);
    EXPECT_EQ(le32(&f[0x300]), 0x00411234u);
    EXPECT_EQ(le16(&f[0x310]), 0x0000u);  // + 1
    EXPECT_EQ(le16(&f[0x320]), 0xFFF0u);  // + 0
    EXPECT_EQ(le32(&f[0x330]), 0x11223344u);
    EXPECT_EQ(le32(&f[0x340]), 0x55667788u);
    // kPe + 52 is the image base field, the same place as kOpt + 28 in make_pe.
    EXPECT_EQ(le32(&f[kPe + 52]), kBase + 0x10000);
    // Everything else stays.
    for (size_t i = 0; i < f.size(); ++i)
        if ((i < 0x300 || i >= 0x324) && (i < kPe + 52 || i >= kPe + 56)) {
            // The skipped ranges hold the three patched fields and the image base. The fields at
            // 0x330 and 0x340 lie outside them and are compared here again.
            ASSERT_EQ(f[i], before[i]) << i;
        }

    // A delta below the base wraps modulo 2^32; type 2 takes the low half.
    f = before;
    // The delta is 0xFFFFFFF0, so its high half is 0xFFFF and its low half 0xFFF0. The start is
    // the untouched copy because the first pass already moved the image base.
    ASSERT_EQ(rebase(f, kBase - 0x10), Pe32Error::none);
    EXPECT_EQ(le32(&f[0x300]), 0x00401224u);
    EXPECT_EQ(le16(&f[0x310]), 0xFFFEu);  // + 0xFFFF
    EXPECT_EQ(le16(&f[0x320]), 0xFFE0u);  // + 0xFFF0
}

TEST(Pe32Relocate, BlockOfSizeZeroEndsThePass) {
    PeParts p;
    // If the zero-size block were merely stepped over, the third block would patch 0x304. The 0xEE
    // bytes after it would make a nonsense block header.
    p.reloc = cat({block(0, {0x3300}), block(0, {}, 0), block(0, {0x3304}), Bytes(0x40, 0xEE)});
    p.reloc_vsize = 0x60;  // the section says more follows
    Bytes f = make_pe(p);
    ASSERT_EQ(rebase(f, kBase + 0x100), Pe32Error::none);
    // A fresh make_pe(p) supplies the value from before the rebase.
    EXPECT_EQ(le32(&f[0x300]), 0x100u + le32(&make_pe(p)[0x300]));
    EXPECT_EQ(le32(&f[0x304]), le32(&make_pe(p)[0x304]));
}

TEST(Pe32Relocate, WithoutRelocSectionOnlyTheBaseChanges) {
    PeParts p;
    Bytes f = make_pe(p);
    // Six bytes, so the whole of ".reloc" is overwritten and no letter of it remains.
    std::memcpy(&f[kTable + 40], ".data\0", 6);
    Bytes expect = f;
    put32(&expect[kPe + 52], 0xFFFE0000u);
    ASSERT_EQ(rebase(f, 0xFFFE0000u), Pe32Error::none);
    EXPECT_EQ(f, expect);
}

TEST(Pe32Relocate, EntryAddressByLayout) {
    PeParts p;
    // A bare header of size 8 is a valid block without entries, so nothing but the image base
    // moves.
    p.reloc = block(0, {});
    p.entry = 0x1234;
    p.base_of_code = 0x1000;
    uint32_t entry = 0;
    Bytes f = make_pe(p);
    ASSERT_EQ(rebase(f, 0xFFFF0000u, &entry), Pe32Error::none);
    EXPECT_EQ(entry, 0xFFFF1234u);
    f = make_pe(p);
    ASSERT_EQ(rebase(f, 0xFFFF0000u, &entry, EntryMode::file_layout), Pe32Error::none);
    // The offset into the code, 0x234, is added to where ".text" starts in the file, 0x200: the
    // result is 0xFFFF0434.
    EXPECT_EQ(entry, 0xFFFF0000u + 0x1234 - 0x1000 + kText);
    p.text = false;  // no ".text": its raw data counts as 0
    f = make_pe(p);
    ASSERT_EQ(rebase(f, 0xFFFF0000u, &entry, EntryMode::file_layout), Pe32Error::none);
    EXPECT_EQ(entry, 0xFFFF0234u);
}

TEST(Pe32Relocate, ChecksumByteMakesTheFileSumToZero) {
    PeParts p;
    p.reloc = block(0, {0x3300});
    for (uint8_t last : {0x00, 0x5A}) {  // a stale checksum byte is replaced, not added to
        Bytes f = make_pe(p);
        // The extra byte lies behind the relocation data, so replacing it harms no block.
        f.push_back(last);
        ASSERT_EQ(rebase(f, 0xFFFD0000u, nullptr, EntryMode::memory_layout, true), Pe32Error::none);
        unsigned sum = 0;
        // The sum covers the patched fields too, so the checksum has to be computed after the
        // relocations are applied.
        for (uint8_t b : f) sum += b;
        EXPECT_EQ(sum & 0xFF, 0u);
    }
}

TEST(Pe32Relocate, HostileFilesAreRefusedUnchanged) {
    // Each case patches its own fresh file of 0x40C bytes: 0x400 plus one 12-byte block with two
    // entries.
    auto with = [](auto patch) {
        PeParts p;
        p.reloc = block(0, {0x3300, 0x3304});
        Bytes f = make_pe(p);
        patch(f);
        return f;
    };
    struct Case {
        const char* what;
        Bytes file;
        Pe32Error want;
    } cases[] = {
        {"too short", Bytes(0x3F, 0), Pe32Error::too_short},
        {"header offset past the end", with([](Bytes& f) { put32(&f[0x3C], 0xFFFFFFF0u); }), Pe32Error::header_offset},
        {"header offset leaves no optional header", with([](Bytes& f) { put32(&f[0x3C], static_cast<uint32_t>(f.size() - 100)); }),
         Pe32Error::header_offset},
        {"no signature", with([](Bytes& f) { f[kPe] = 'N'; }), Pe32Error::not_pe32},
        {"64-bit optional header", with([](Bytes& f) { put16(&f[kOpt], 0x020B); }), Pe32Error::not_pe32},
        {"directories past the end", with([](Bytes& f) { put32(&f[kOpt + 92], 0x20000000u); }), Pe32Error::directories},
        {"sections past the end", with([](Bytes& f) { put16(&f[kPe + 6], 0xFFFF); }), Pe32Error::sections},
        {"reloc data past the end", with([](Bytes& f) { put32(&f[kTable + 40 + 20], 0x7FFFFFFFu); }),
         Pe32Error::reloc_section},
        {"block header past the end", with([](Bytes& f) { put32(&f[kTable + 40 + 20], static_cast<uint32_t>(f.size() - 4)); }),
         Pe32Error::block_header},
        {"block size 6", with([](Bytes& f) { put32(&f[kReloc + 4], 6); }), Pe32Error::block_size},
        {"odd block size", with([](Bytes& f) { put32(&f[kReloc + 4], 11); }), Pe32Error::block_size},
        {"block past its section", with([](Bytes& f) { put32(&f[kReloc + 4], 0x100); }), Pe32Error::block_past_section},
        {"block past the file", with([](Bytes& f) {
             put32(&f[kReloc + 4], 0x100);
             // The section now claims 0x1000 bytes, so a block of 0x100 fits in it but would end
             // at 0x500, beyond the file's 0x40C.
             put32(&f[kTable + 40 + 8], 0x1000);
         }), Pe32Error::block_past_file},
        {"entry past the data", with([](Bytes& f) { put32(&f[kReloc], static_cast<uint32_t>(f.size()) - 0x300 - 2); }),
         Pe32Error::entry_target},
        {"16-bit entry past the data", with([](Bytes& f) {
             // The page becomes 0x10B and the target 0x40B, the last byte of the file. A 16-bit
             // field needs one byte more.
             put32(&f[kReloc], static_cast<uint32_t>(f.size()) - 0x300 - 1);
             put16(&f[kReloc + 8], 0x2300);
         }), Pe32Error::entry_target},
        {"page RVA far away", with([](Bytes& f) { put32(&f[kReloc], 0xFFFFF000u); }), Pe32Error::entry_target},
    };
    for (Case& c : cases) {
        const Bytes before = c.file;
        // The load address is a valid one, so the refusal comes from the patched file.
        EXPECT_EQ(rebase(c.file, 0xFFFE0000u), c.want) << c.what;
        EXPECT_EQ(c.file, before) << c.what;
        EXPECT_STRNE(pe32_error_text(c.want), "") << c.what;
    }
}

#ifdef ZARIG_PE32_FIXTURES
std::vector<std::string> fixture_names() { return {"meminit", "pages", "htinit"}; }

// Real toolchain output rebased by us and by pefile, byte for byte, for a
// set of load addresses (delta up, down, 0, and across the 4 GiB wrap).
TEST(Pe32Interop, SameBytesAsPefile) {
    // The last two are not multiples of 0x1000, so the delta has low bits set even for a
    // page-aligned image base.
    const uint32_t loads[] = {0x00400000, 0xFFFE0000, 0xFFFFE000, 0x00010000, 0xFFF81230, 0x7FFF0080};
    for (const std::string& name : fixture_names()) {
        const std::string path = std::string(ZARIG_PE32_FIXTURES) + "/" + name + ".efi";
        // The output names carry only the load address, so each fixture has its own scratch
        // object.
        e2e::Scratch dir;
        Bytes original;
        {
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_TRUE(f) << path;
            // c is an int so that a 0xFF byte is not taken for EOF.
            for (int c; (c = std::fgetc(f)) != EOF;) original.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
        e2e::Invocation inv;
        inv.program = "/usr/bin/python3";
        inv.args = {std::string(ZARIG_SOURCE_DIR) + "/tests/pefile_rebase.py", path, dir.path};
        // One Python run handles all addresses. The same "%08X" text is used below to name the
        // result files, so both formats must stay alike.
        for (uint32_t l : loads) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", l);
            inv.args.push_back(hex);
        }
        const e2e::Output o = e2e::run(inv);
        // Exit code 2 suppresses the installation hint; any other failure shows it.
        ASSERT_EQ(o.code, 0) << "pefile could not rebase " << name << ": " << o.err
                             << (o.code == 2 ? "" : "(is python3-pefile installed? apt-get install python3-pefile)");
        Pe32Fields fields;
        // Read from the original, since rebasing overwrites the image base that the last check
        // compares with.
        ASSERT_EQ(read_pe32(original, &fields), Pe32Error::none) << name;
        for (uint32_t l : loads) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", l);
            Bytes ours = original;
            uint32_t entry = 0;
            ASSERT_EQ(rebase(ours, l, &entry), Pe32Error::none) << name;
            EXPECT_EQ(entry, l + fields.entry_point) << name;
            const Bytes theirs = dir.read(std::string(hex) + ".bin");
            ASSERT_EQ(ours.size(), theirs.size()) << name << " at " << hex;
            EXPECT_TRUE(ours == theirs) << name << " at " << hex;
            // At its own image base the delta is 0 and the file may stay identical. At any other
            // address at least the image base field must differ.
            if (l != fields.image_base) {
                EXPECT_NE(ours, original) << name;
            }
        }
    }
}
#endif

}  // namespace
