// The boot block's references to relocated modules, on builder images: the
// bootext values, the entry tags and GDT copies in both memory-init modes,
// the fixup tables, the checksum flag, and the bootext checksum byte, which
// must always equal the plain sum of its area afterwards.
#include <gtest/gtest.h>

#include <string>

#include "bootblock/boot_refs.h"
#include "bootblock/bootext.h"
#include "bootblock/bs1_flags.h"
#include "bootblock/relocated_record.h"
#include "image_builder.h"
#include "module_content.h"
#include "plain_sums.h"
#include "plan_fixtures.h"

namespace {

constexpr uint32_t S = 0x100000;
constexpr uint32_t kBootext = S - 0x12000;  // the builder's bootext start
constexpr uint32_t kTop = S - 0x10000;      // the last 64 KiB

BuiltImage build(const ImageSpec& plan) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(plan, &b, &error)) << error;
    return b;
}

// The checksum byte holds the plain sum of the bytes before it in the bootext.
void expect_bootext_sum(const Bytes& img, const BuiltImage& b, const char* what) {
    EXPECT_EQ(img[b.bootext_checksum], plain_byte_sum(img, b.bootext_start, b.bootext_checksum)) << what;
}

using plan_fixture::boot_tag;

BootTagSpec gdt(uint32_t pos, uint32_t a, uint32_t b, uint32_t c) {
    BootTagSpec s = boot_tag(BootTag::gdt, pos);
    s.bases[0] = a;
    s.bases[1] = b;
    s.bases[2] = c;
    return s;
}

void add_arena(ImageSpec& s, std::initializer_list<uint16_t> types) {
    s.arena.present = true;
    s.arena.marker_pos = S - 0xC000;
    s.arena.size = 0x2000;
    for (uint16_t t : types) s.arena.modules.push_back({t, "bb.efi", make_code(0x80, t)});
}

TEST(Bootext, ValuesFromTheBbssWord) {
    ImageSpec s = basic_image_spec(S);
    s.boot.w0 = 0xE00F;
    const BuiltImage b = build(s);
    const BootextValues bx = read_bootext(b.bytes, BbssSearch::after_layout_code);
    ASSERT_TRUE(bx.found);
    EXPECT_TRUE(bx.has_layout_code);
    EXPECT_EQ(bx.layout_code, 6);
    EXPECT_EQ(bx.offset, 0xE000u);
    EXPECT_EQ(bx.start, S - 0x12000);
    EXPECT_EQ(bx.segment, 0xFE00);
    EXPECT_EQ(bx.length, 0x1800);
    EXPECT_EQ(bx.checksum_pos, b.bootext_checksum);

    // Without "*BBSS*" nothing is found, and a write moves no checksum byte.
    s.boot.present = false;
    Image im;
    im.data = build(s).bytes;
    Bytes& img = im.data;
    EXPECT_FALSE(read_bootext(img, BbssSearch::after_layout_code).found);
}

TEST(Bootext, WritesInsideTheAreaKeepTheChecksumByte) {
    const BuiltImage b = build(basic_image_spec(S));
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    const BootextValues bx = read_bootext(img, BbssSearch::after_layout_code);
    const uint8_t v[] = {0x12, 0x34, 0x56};
    ASSERT_TRUE(bootext_write(im, bx, kBootext + 0x400, v, sizeof v));
    expect_bootext_sum(img, b, "inside");
    const uint8_t before = img[b.bootext_checksum];
    ASSERT_TRUE(bootext_write(im, bx, S - 0x8000, v, sizeof v));  // outside the bootext
    EXPECT_EQ(img[b.bootext_checksum], before);
    EXPECT_FALSE(bootext_write(im, bx, S - 2, v, sizeof v));  // past the end: nothing written
    EXPECT_EQ(img[S - 2], b.bytes[S - 2]);
}

TEST(BootRefs, HtInitEntry) {
    for (uint32_t at : {kBootext + 0x100, S - 0x6000}) {  // in the bootext, and outside it
        ImageSpec s = basic_image_spec(S);
        s.tags = {boot_tag(BootTag::ht_init, at, 0x11223344)};
        const BuiltImage b = build(s);
        Image im;
        im.data = b.bytes;
        Bytes& img = im.data;
        set_ht_init_entry(im, 0xFFFD4321);
        EXPECT_EQ(le32(&img[at + 16]), 0xFFFD4321u);
        expect_bootext_sum(img, b, "HT init");
        // Nothing but the field and the checksum byte changed.
        for (size_t i = 0; i < img.size(); ++i) {
            if ((i >= at + 16 && i < at + 20) || i == b.bootext_checksum) continue;
            ASSERT_EQ(img[i], b.bytes[i]) << i;
        }
    }
}

// A bootext copy of the memory-init entry and GDT built for segment 0x0C00, a
// bootblock copy built for 0xE000 whose tag follows its GDT.
ImageSpec memory_init_image() {
    ImageSpec s = basic_image_spec(S);
    s.tags = {
        boot_tag(BootTag::bootext_entry, kBootext + 0x100, 0, 0x1234),
        boot_tag(BootTag::mem_init, kBootext + 0x200, 0x11111111, 0x0C00),
        gdt(kBootext + 0x300, 0x0000C010, 0x0000C020, 0x0400C030),
        gdt(kTop + 0x400, 0x000E0010, 0x000E0020, 0x000E0030),
        boot_tag(BootTag::mem_init, kTop + 0x400 + 66, 0x22222222, 0xE000),
    };
    return s;
}

TEST(BootRefs, MemoryInitMainBlockMode) {
    const BuiltImage b = build(memory_init_image());
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    const uint16_t seg = read_bootext(img, BbssSearch::after_layout_code).segment;
    ASSERT_EQ(seg, 0x0E00);
    update_memory_init_refs(im, MemInitMode::main_block, 0xFFF81234);
    EXPECT_EQ(le16(&img[kBootext + 0x100 + 22]), seg);
    EXPECT_EQ(le32(&img[kBootext + 0x200 + 17]), 0xFFF81234u);
    EXPECT_EQ(le16(&img[kBootext + 0x200 + 25]), seg);
    // The bootext GDT follows the code from 0x0C00 to 0x0E00.
    EXPECT_EQ(le32(&img[kBootext + 0x300 + 38]), 0x0000E010u);
    EXPECT_EQ(le32(&img[kBootext + 0x300 + 46]), 0x0000E020u);
    EXPECT_EQ(le32(&img[kBootext + 0x300 + 62]), 0x0400E030u);
    // The bootblock copy runs at 0xF0000 and its tag gets the segment 0xF000.
    EXPECT_EQ(le32(&img[kTop + 0x400 + 38]), 0x000F0010u);
    EXPECT_EQ(le32(&img[kTop + 0x400 + 62]), 0x000F0030u);
    EXPECT_EQ(le32(&img[kTop + 0x400 + 66 + 17]), 0xFFF81234u);
    EXPECT_EQ(le16(&img[kTop + 0x400 + 66 + 25]), 0xF000);
    expect_bootext_sum(img, b, "main-block mode");
}

TEST(BootRefs, MemoryInitOldSegmentIsTheLastTagsOfItsHalf) {
    // Two tags in each half: every tag gets the entry and the segment, and
    // the old segment each GDT copy is rebased from is the one read last (in
    // the bootblock, the copy's own tag behind it).
    ImageSpec s = memory_init_image();
    s.tags.push_back(boot_tag(BootTag::mem_init, kBootext + 0x280, 0x33333333, 0x0D00));
    s.tags.push_back(boot_tag(BootTag::mem_init, kTop + 0x200, 0x44444444, 0xD000));
    const BuiltImage b = build(s);
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    update_memory_init_refs(im, MemInitMode::main_block, 0xFFF81234);
    EXPECT_EQ(le32(&img[kBootext + 0x280 + 17]), 0xFFF81234u);
    EXPECT_EQ(le16(&img[kBootext + 0x280 + 25]), 0x0E00);
    EXPECT_EQ(le32(&img[kTop + 0x200 + 17]), 0xFFF81234u);
    // 0x0D00 to 0x0E00 in the bootext; 0xE000 (the copy's own tag) to 0xF000 in the bootblock.
    EXPECT_EQ(le32(&img[kBootext + 0x300 + 38]), 0x0000D010u);
    EXPECT_EQ(le32(&img[kBootext + 0x300 + 62]), 0x0400D030u);
    EXPECT_EQ(le32(&img[kTop + 0x400 + 38]), 0x000F0010u);
    EXPECT_EQ(le32(&img[kTop + 0x400 + 62]), 0x000F0030u);
    expect_bootext_sum(img, b, "two tags a half");
}

TEST(BootRefs, MemoryInitMainBlockWithABootBlockModule) {
    ImageSpec s = memory_init_image();
    add_arena(s, {0x3010});
    const BuiltImage b = build(s);
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    update_memory_init_refs(im, MemInitMode::main_block, 0xFFF81234);
    EXPECT_EQ(le32(&img[kBootext + 0x200 + 17]), 0xFFF81234u);
    EXPECT_EQ(le32(&img[kBootext + 0x300 + 38]), 0x0000E010u);
    // Only the first tag; the bootblock copy keeps pointing at the arena's module.
    for (uint32_t i = kTop + 0x400; i < kTop + 0x400 + 66 + 27; ++i) ASSERT_EQ(img[i], b.bytes[i]) << i;
    expect_bootext_sum(img, b, "with BTMEM");
}

TEST(BootRefs, MemoryInitBootBlockMode) {
    const BuiltImage b = build(memory_init_image());
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    update_memory_init_refs(im, MemInitMode::boot_block, 0xFFFF4000);
    const uint32_t tag_at = kTop + 0x400 + 66;
    EXPECT_EQ(le32(&img[tag_at + 17]), 0xFFFF4000u);
    EXPECT_EQ(le16(&img[tag_at + 25]), 0xF000);
    EXPECT_EQ(le32(&img[kTop + 0x400 + 38]), 0x000F0010u);
    EXPECT_EQ(le32(&img[kTop + 0x400 + 46]), 0x000F0020u);
    // The bootext's own entry and GDT stay; its entry segment is set all the same.
    for (uint32_t i = kBootext + 0x200; i < kBootext + 0x300 + 66; ++i) ASSERT_EQ(img[i], b.bytes[i]) << i;
    EXPECT_EQ(le16(&img[kBootext + 0x100 + 22]), 0x0E00);
    // The segment write lies in the bootext: its checksum byte follows it.
    expect_bootext_sum(img, b, "boot-block mode");
}

// A bootext table and a bootblock table, each field holding a known value.
ImageSpec fixup_image() {
    ImageSpec s = basic_image_spec(S);
    FixupTableSpec ext;
    ext.pos = kBootext + 0x200;
    ext.entries = {
        {0, 0x400, 0, 0xAA001234},  // every type: base = segment x 16, high byte kept
        {1, 0x410, 1, 0xBB000000, 0x77},
        {1, 0x420, 2, 0xCC000000, 0x66},  // another type: left alone
        {2, 0x430, 1, 0x00001000},
        {2, 0x434, 0, 0x00002000},  // type 0 stands for every type
        {2, 0x438, 1, 0x00051000},  // byte 2 not 0: unchanged
        {3, 0x440, 1, 0},
        {4, 0x448, 3, 0},
        {5, 0x450, 1, 0},
        {5, 0x454, 2, 0x99999999},
    };
    FixupTableSpec bb;
    bb.pos = kTop + 0x200;
    bb.entries = {
        {0, 0x800, 1, 0x12345678},  // categories 0, 2 and 4 are skipped in the boot block
        {1, 0x810, 1, 0x11000000, 0x22},
        {2, 0x820, 1, 0x00001000},
        {3, 0x830, 1, 0},
        {4, 0x838, 1, 0x5555},
        {5, 0x840, 1, 0},
    };
    s.fixups = {ext, bb};
    return s;
}

TEST(FixupTables, MainBlockModuleBothTables) {
    const BuiltImage b = build(fixup_image());
    ASSERT_EQ(b.fixup_base.size(), 2u);
    ASSERT_EQ(b.fixup_base[0], kBootext);
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    const uint32_t load = 0xFFF12380, entry = 0xFFF12400;
    const FixupResult r = apply_fixup_tables(im, 1, load, entry);
    ASSERT_EQ(r.status, FixupStatus::ok);
    const uint32_t x = kBootext, seg16 = 0x0E00 * 16;
    EXPECT_EQ(le32(&img[x + 0x402]), 0xAA000000u | seg16);
    EXPECT_EQ(le32(&img[x + 0x412]), 0xBBF12380u);
    EXPECT_EQ(img[x + 0x417], 0xFF);
    EXPECT_EQ(le32(&img[x + 0x422]), 0xCC000000u);
    EXPECT_EQ(img[x + 0x427], 0x66);
    EXPECT_EQ(le32(&img[x + 0x430]), 0x1000u + seg16);
    EXPECT_EQ(le32(&img[x + 0x434]), 0x2000u + seg16);
    EXPECT_EQ(le32(&img[x + 0x438]), 0x00051000u);
    EXPECT_EQ(le32(&img[x + 0x440]), entry);
    EXPECT_EQ(le16(&img[x + 0x448]), 0x0E00);
    EXPECT_EQ(le32(&img[x + 0x450]), load);
    EXPECT_EQ(le32(&img[x + 0x454]), 0x99999999u);
    const uint32_t t = kTop;
    EXPECT_EQ(le32(&img[t + 0x802]), 0x12345678u);
    EXPECT_EQ(le32(&img[t + 0x812]), 0x11F12380u);
    EXPECT_EQ(img[t + 0x817], 0xFF);
    EXPECT_EQ(le32(&img[t + 0x820]), 0x1000u);
    EXPECT_EQ(le32(&img[t + 0x830]), entry);
    EXPECT_EQ(le16(&img[t + 0x838]), 0x5555);
    EXPECT_EQ(le32(&img[t + 0x840]), load);
    expect_bootext_sum(img, b, "fixups");
}

TEST(FixupTables, BootBlockModuleOfTheSameTypeKeepsTheBootblockTable) {
    ImageSpec s = fixup_image();
    add_arena(s, {0x3011});
    const BuiltImage b = build(s);
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    ASSERT_EQ(apply_fixup_tables(im, 1, 0xFFF12380, 0xFFF12400).status, FixupStatus::ok);
    EXPECT_EQ(le32(&img[kBootext + 0x450]), 0xFFF12380u);
    for (uint32_t i = kTop + 0x800; i < kTop + 0x848; ++i) ASSERT_EQ(img[i], b.bytes[i]) << i;

    // The boot-block module itself patches the bootblock table only.
    img = b.bytes;
    ASSERT_EQ(apply_bootblock_fixup_table(im, 1, 0xFFFF5000, 0xFFFF5100).status, FixupStatus::ok);
    EXPECT_EQ(le32(&img[kTop + 0x840]), 0xFFFF5000u);
    EXPECT_EQ(le32(&img[kTop + 0x830]), 0xFFFF5100u);
    EXPECT_EQ(le32(&img[kTop + 0x820]), 0x1000u);
    for (uint32_t i = kBootext + 0x400; i < kBootext + 0x458; ++i) ASSERT_EQ(img[i], b.bytes[i]) << i;
}

TEST(FixupTables, MalformedTablesAndNone) {
    struct Case {
        const char* what;
        uint32_t pos;
        uint8_t version, header_size;
        std::vector<uint8_t> counts;
        uint8_t count_sum;
        FixupStatus want;
        FixupArea area;
    } cases[] = {
        {"define error in bootext", kBootext + 0x200, 0, 9, {1, 0, 0, 0, 0, 0}, 2, FixupStatus::define_error,
         FixupArea::bootext},
        {"define error in bootblock", kTop + 0x200, 0, 9, {1, 0, 0, 0, 0, 0}, 2, FixupStatus::define_error,
         FixupArea::bootblock},
        {"version 1", kBootext + 0x200, 1, 9, {0, 0, 0, 0, 0, 0}, 0, FixupStatus::unsupported, FixupArea::bootext},
        {"header size 8", kTop + 0x200, 0, 8, {0, 0, 0, 0, 0, 0}, 0, FixupStatus::unsupported, FixupArea::bootblock},
    };
    for (const Case& c : cases) {
        ImageSpec s = basic_image_spec(S);
        FixupTableSpec t;
        t.pos = c.pos;
        t.version = c.version;
        t.header_size = c.header_size;
        t.counts = c.counts;
        t.count_sum = c.count_sum;
        t.write_fields = false;
        t.entries = {{0, 0x400, 0, 0}};
        s.fixups = {t};
        Image im;
        im.data = build(s).bytes;
        const FixupResult r = apply_fixup_tables(im, 1, 1, 2);
        EXPECT_EQ(r.status, c.want) << c.what;
        EXPECT_EQ(r.area, c.area) << c.what;
        EXPECT_STRNE(fixup_message(r.status, r.area), "") << c.what;
    }
    EXPECT_STREQ(fixup_message(FixupStatus::define_error, FixupArea::bootext),
                 "FixupDescriptor table define error in bootext! Please update it!");
    EXPECT_STREQ(fixup_message(FixupStatus::unsupported, FixupArea::bootblock),
                 "This version of FixupDescriptor table in bootblock hasn't been supported!");

    // Entries that run past the end of the image are a define error, never read.
    ImageSpec s = basic_image_spec(S);
    FixupTableSpec t;
    t.pos = S - 40;
    t.counts = std::vector<uint8_t>{200, 0, 0, 0, 0, 0};
    t.write_fields = false;
    s.fixups = {t};
    s.reset_vector = false;
    Image im;
    im.data = build(s).bytes;
    Bytes& img = im.data;
    std::vector<FixupEntry> entries;
    EXPECT_EQ(read_fixup_table(img, S - 40, &entries), FixupStatus::define_error);
    EXPECT_EQ(read_fixup_table(img, S - 20, &entries), FixupStatus::unsupported);  // the header cut off

    // No table at all: nothing changes.
    const BuiltImage plain = build(basic_image_spec(S));
    img = plain.bytes;
    EXPECT_EQ(apply_fixup_tables(im, 2, 0xFFF00000, 0xFFF00010).status, FixupStatus::ok);
    EXPECT_EQ(apply_bootblock_fixup_table(im, 2, 0xFFF00000, 0xFFF00010).status, FixupStatus::ok);
    EXPECT_EQ(img, plain.bytes);
}

TEST(Pe32ChecksumFlag, MarkSetsEveryRecordAndKeepsTheBootextSum) {
    // A "*BS1" inside the bootext moves its checksum byte; one outside does not.
    ImageSpec s = basic_image_spec(S);
    s.bs1.pos = kBootext + 0x1000;
    const BuiltImage b = build(s);
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    EXPECT_FALSE(read_bs1_flags(img).pe32_checksum);
    mark_pe32_checksums(im);
    EXPECT_TRUE(read_bs1_flags(img).pe32_checksum);
    EXPECT_EQ(img[kBootext + 0x1000 + 6], 0x80);
    expect_bootext_sum(img, b, "marked");

    // Already set: nothing changes at all.
    s.bs1.flags = 0x81;
    const BuiltImage set = build(s);
    img = set.bytes;
    mark_pe32_checksums(im);
    EXPECT_EQ(img, set.bytes);

    s = basic_image_spec(S);  // the "*BS1" outside the bootext
    const BuiltImage out = build(s);
    img = out.bytes;
    mark_pe32_checksums(im);
    EXPECT_EQ(img[out.bs1 + 6], 0x80);
    EXPECT_EQ(img[out.bootext_checksum], out.bytes[out.bootext_checksum]);
}

TEST(RelocatedRecord, PadAndLoadAddress) {
    // pad is 1 to the alignment, never 0: a boundary already met gets a whole one.
    struct Case {
        uint64_t pos;
        uint8_t header_size;
        uint32_t alignment, pad;
    } cases[] = {
        {0x7E000 - 2 - 37, 37, 128, 128}, {0x7E000 - 2 - 37, 37, 16, 16}, {0x1000, 37, 16, 9},
        {0x1000, 37, 128, 89},            {0x1001, 37, 16, 8},            {0x1000 - 40, 37, 128, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(record_pad(c.pos, c.header_size, c.alignment), c.pad) << c.pos << "/" << c.alignment;

    // Data at 0x7E000 of a 512 KiB image runs at 0xFFFFE000.
    const std::string name = "meminit.efi";  // header size 36
    Bytes header(38, 0);
    header[0] = 36;
    std::memcpy(&header[2], "-lh0-", 5);
    header[21] = static_cast<uint8_t>(name.size());
    std::memcpy(&header[22], name.data(), name.size());
    const Bytes pe = make_pe32(0x00400000, make_code(0x100, 5), {0x10, 0x40});
    put32(&header[7], static_cast<uint32_t>(pe.size()));
    put32(&header[11], static_cast<uint32_t>(pe.size()));
    RecordPlace at;
    at.pos = 0x7E000 - 16 - 38;
    at.alignment = 16;
    at.image_size = 0x80000;
    RelocatedRecord r;
    ASSERT_EQ(relocate_record(header, pe, at, &r), Pe32Error::none);
    EXPECT_EQ(r.pad, 16u);
    EXPECT_EQ(r.load, 0xFFFFE000u);
    EXPECT_EQ(r.entry, 0xFFFFE000u + kPe32CodeRva);
    EXPECT_EQ(r.bytes.size(), 38 + 16 + pe.size());
    EXPECT_EQ(r.bytes[36], 16);  // the extension size
    EXPECT_EQ(le32(&r.bytes[7]), pe.size() + 16);
    EXPECT_EQ(r.record_length, 36 + 3 + pe.size() + 16);
    EXPECT_EQ(le32(&r.bytes[38 + 16 + kPe32CodeRva + 0x10]) - 0xFFFFE000u,
              le32(&pe[kPe32CodeRva + 0x10]) - 0x00400000u);
}

}  // namespace

// The earlier edition's update: every tag from S - 0x12000 within 0x11000
// positions, each write inside the bootext moving its checksum byte.
TEST(BootRefs, EarlierMemoryInitUpdate) {
    ImageSpec s = basic_image_spec(S);
    s.tags = {boot_tag(BootTag::mem_init, kBootext + 0x180, 0x11111111, 0x0C00),
              boot_tag(BootTag::mem_init, kBootext + 0x100, 0x22222222, 0x0C00),  // another old value
              boot_tag(BootTag::mem_init, kTop + 0x10, 0x33333333, 0xE000),       // above the bootext
              boot_tag(BootTag::mem_init, S - 0x1000, 0x44444444, 0xE000)};       // past the window
    const BuiltImage b = build(s);
    Image im;
    im.data = b.bytes;
    Bytes& img = im.data;
    const uint32_t entry = 0xFFF81234;
    EXPECT_EQ(update_earlier_memory_init_refs(im, entry), EarlierMemInit::patched);
    Bytes want = b.bytes;
    for (uint32_t at : {kBootext + 0x180, kBootext + 0x100, kTop + 0x10}) put32(&want[at + 17], entry);
    want[b.bootext_checksum] = img[b.bootext_checksum];
    EXPECT_EQ(img, want);
    expect_bootext_sum(img, b, "earlier update");
    // The earlier bootext search starts at S - 0x12000 and looks at 8192 positions.
    EXPECT_TRUE(read_bootext(b.bytes, BbssSearch::earlier).found);
    s.boot.signature_offset = 0x2040;
    s.tags.pop_back();
    const BuiltImage low = build(s);
    img = low.bytes;
    EXPECT_FALSE(read_bootext(img, BbssSearch::earlier).found);
    EXPECT_EQ(update_earlier_memory_init_refs(im, entry), EarlierMemInit::no_signature);
    EXPECT_EQ(img, low.bytes);
    // No tag: nothing changes.
    s = basic_image_spec(S);
    const BuiltImage none = build(s);
    img = none.bytes;
    EXPECT_EQ(update_earlier_memory_init_refs(im, entry), EarlierMemInit::no_tag);
    EXPECT_EQ(img, none.bytes);
}
