// The relocatable kinds through the built programs: PE32 modules of the
// chain and of the boot-block arena rebased where they land, the boot block
// pointed at them, records re-placed when compaction moves them, and the
// refusals that leave the image as it was. After every editing run the
// image's check values hold by a plain recomputation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"
#include "plain_sums.h"

using e2e_fixture::BuiltBench;
using e2e_fixture::boot_tag;

namespace {

constexpr uint32_t S = 0x80000;
constexpr uint32_t kBootext = S - 0x12000;  // the builder's bootext start
constexpr uint32_t kTop = S - 0x10000;
constexpr uint32_t kUserBase = 0x00400000;  // where the user's files are linked
const std::string kDashes = "----------------------------------\n";
const std::vector<uint32_t> kRefs = {0x10, 0x44, 0x100, 0x1F0};

Bytes user_pe(uint32_t seed) { return make_pe32(kUserBase, make_code(0x300, seed), kRefs); }


// The sum bytes, the word sum and the bootext checksum byte, computed again.
// The sum bytes hold when the image's word-sum correction, made after them,
// lies above what they cover.
void expect_check_values(const Bytes& img, const BuiltImage& b, const std::string& what, bool word_sum_flag = false) {
    EXPECT_EQ(plain_word_sum(img), 0u) << what;
    const uint64_t late = word_sum_flag ? b.bb_position : img.size() - 0x1FAC;
    if (late >= b.sum_block + 0xFFEu) {
        EXPECT_EQ(img[b.sum_block + 0xFFE], plain_byte_sum(img, b.system_bios_pos, b.sum_block + 0xFFE)) << what;
    }
    EXPECT_EQ(img[b.bootext_checksum], plain_byte_sum(img, b.bootext_start, b.bootext_checksum)) << what;
}

struct Placed {
    RecordHeader h;
    uint32_t pad = 0, data = 0, load = 0;
    Bytes pe;  // the record's data, original size bytes
};

Placed placed_at(const Bytes& img, uint64_t pos) {
    Placed p;
    p.h = read_record_header(img, pos);
    p.pad = p.h.raw[p.h.header_size];
    p.data = static_cast<uint32_t>(pos + p.h.header_size + 2 + p.pad);
    p.load = p.data - S;
    p.pe.assign(img.begin() + p.data, img.begin() + p.data + p.h.original_size);
    return p;
}

// A stored record with its data on the boundary, holding `user` rebased for
// the address it lies at (a checksum byte behind it for the main-block kinds).
void expect_rebased(const Placed& p, const Bytes& user, uint32_t alignment, bool checksum, const std::string& what) {
    EXPECT_EQ(record_method_char(p.h), '0') << what;
    EXPECT_EQ(p.h.id_offset, 0) << what;
    EXPECT_GE(p.pad, 1u) << what;
    EXPECT_LE(p.pad, alignment) << what;
    EXPECT_EQ(p.data % alignment, 0u) << what;
    EXPECT_EQ(p.h.packed_size, p.h.original_size + p.pad) << what;
    ASSERT_EQ(p.pe.size(), user.size() + (checksum ? 1 : 0)) << what;
    const uint32_t pe_off = le32(&user[0x3C]);
    EXPECT_EQ(le32(&p.pe[pe_off + 52]), p.load) << what;
    for (uint32_t r : kRefs) {
        const uint32_t at = kPe32CodeRva + r;
        EXPECT_EQ(le32(&p.pe[at]) - p.load, le32(&user[at]) - kUserBase) << what << " ref " << r;
    }
    if (checksum) {
        EXPECT_EQ(plain_byte_sum(p.pe, 0, p.pe.size()), 0u) << what;
    }
}

ImageSpec base_image() {
    ImageSpec s = basic_image_spec(S);
    ModuleSpec font;
    font.type_id = 0x4008;
    font.name = "font0.bin";
    font.data = make_font(1);
    s.modules = {font};
    s.tags = {boot_tag(BootTag::mem_init, kBootext + 0x200, 0, 0x0C00), boot_tag(BootTag::ht_init, kBootext + 0x240),
              boot_tag(BootTag::mem_init, kTop + 0x300, 0, 0xE000)};
    FixupTableSpec ext;
    ext.pos = kBootext + 0x300;
    ext.entries = {{3, 0x500, 1, 0}, {5, 0x504, 1, 0}, {3, 0x508, 4, 0}, {5, 0x50C, 4, 0}};
    FixupTableSpec bb;
    bb.pos = kTop + 0x400;
    bb.entries = {{3, 0x600, 1, 0}, {5, 0x604, 1, 0}};
    s.fixups = {ext, bb};
    return s;
}

void add_arena(ImageSpec& s, uint16_t size, std::vector<ArenaModuleSpec> modules = {}) {
    s.arena.present = true;
    s.arena.marker_pos = S - 0xC000;
    s.arena.size = size;
    s.arena.modules = std::move(modules);
}

TEST(Pe32Chain, ModulesAreRebasedWhereTheyLandAndTheBootBlockPointsThere) {
    struct Case {
        const char* sw;
        uint16_t type;
        uint32_t alignment;
        uint32_t entry_field;  // where the entry address goes; 0: none
        uint32_t load_field;   // where the load address goes; 0: none
    } cases[] = {
        {"/MINIT", 0x4069, 16, kBootext + 0x200 + 17, 0},
        {"/HTINIT", 0x407A, 16, kBootext + 0x240 + 16, 0},
        {"/1PE32", 0x407B, 128, kBootext + 0x500, kBootext + 0x504},
        {"/4PE32", 0x407E, 128, kBootext + 0x508, kBootext + 0x50C},
    };
    for (const Case& c : cases) {
        BuiltBench b(base_image());
        const Bytes user = user_pe(c.type);
        b.dir.write("in.efi", user);
        e2e::Output o = b.run({"bios.bin", c.sw, "in.efi"});
        EXPECT_EQ(o.out, kDashes + "Adding in.efi  100.0%\n") << c.sw;
        EXPECT_EQ(o.code, 0) << c.sw;
        const Bytes img = b.image();
        const Placed p = placed_at(img, b.built.chain_end);
        EXPECT_EQ(p.h.type_id, c.type) << c.sw;
        expect_rebased(p, user, c.alignment, true, c.sw);
        if (c.entry_field) {
            EXPECT_EQ(le32(&img[c.entry_field]), p.load + kPe32CodeRva) << c.sw;
        }
        if (c.load_field) {
            EXPECT_EQ(le32(&img[c.load_field]), p.load) << c.sw;
        }
        EXPECT_EQ(img[b.built.bs1 + 6] & 0x80, 0x80) << c.sw;  // the checksum flag
        expect_check_values(img, b.built, c.sw);
        // The archive holds the record as written; the relocation's files are gone.
        const Bytes archive = b.dir.read("bios.rom");
        EXPECT_EQ(Bytes(archive.begin(), archive.end() - 1),
                  Bytes(img.begin() + b.built.chain_end, img.begin() + p.data + p.pe.size()))
            << c.sw;
        for (const char* gone : {"tempdrive.rom", "tempdrive1.rom", "TempPe32File.BIN"})
            EXPECT_FALSE(b.dir.exists(gone)) << c.sw << " " << gone;

        // Extract gives the rebased file back, without its checksum byte.
        o = b.run({"bios.bin", c.sw, "extract", "out.efi"});
        EXPECT_EQ(o.code, 0) << c.sw;
        EXPECT_EQ(b.dir.read("out.efi"), Bytes(p.pe.begin(), p.pe.end() - 1)) << c.sw;

        // Adding it again replaces it: one record of the type, rebased again.
        o = b.run({"bios.bin", c.sw, "in.efi"});
        const Bytes again = b.image();
        const Placed q = placed_at(again, b.built.chain_end);
        EXPECT_EQ(q.h.type_id, c.type) << c.sw;
        expect_rebased(q, user, c.alignment, true, std::string(c.sw) + " again");
        expect_check_values(again, b.built, std::string(c.sw) + " again");

        // Released, the chain ends where it did before.
        o = b.run({"bios.bin", c.sw, "release"});
        EXPECT_EQ(o.code, 0) << c.sw;
        const Bytes released = b.image();
        for (uint64_t i = b.built.chain_end; i < b.built.module_area_end; ++i) ASSERT_EQ(released[i], 0xFF) << c.sw;
        expect_check_values(released, b.built, std::string(c.sw) + " released");
    }
}

#ifdef ZARIG_PE32_FIXTURES
TEST(Pe32Chain, ToolchainModuleExtractsAsRebased) {
    BuiltBench b(base_image());
    Bytes fixture;
    {
        FILE* f = std::fopen(ZARIG_PE32_FIXTURES "/meminit.efi", "rb");
        ASSERT_TRUE(f);
        for (int ch; (ch = std::fgetc(f)) != EOF;) fixture.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
    }
    b.dir.write("meminit.efi", fixture);
    ASSERT_EQ(b.run({"bios.bin", "/MINIT", "meminit.efi"}).code, 0);
    const Bytes img = b.image();
    const Placed p = placed_at(img, b.built.chain_end);
    EXPECT_EQ(p.data % 16, 0u);
    EXPECT_EQ(p.pe.size(), fixture.size() + 1);
    EXPECT_EQ(le32(&p.pe[le32(&fixture[0x3C]) + 52]), p.load);
    EXPECT_EQ(plain_byte_sum(p.pe, 0, p.pe.size()), 0u);
    expect_check_values(img, b.built, "toolchain module");
    ASSERT_EQ(b.run({"bios.bin", "/MINIT", "extract", "out.efi"}).code, 0);
    EXPECT_EQ(b.dir.read("out.efi"), Bytes(p.pe.begin(), p.pe.end() - 1));
}
#endif

TEST(Pe32Arena, TwoKindsInOneRunEachWithItsAlignment) {
    ImageSpec s = base_image();
    add_arena(s, 0x2000);
    BuiltBench b(s);
    const Bytes mem = user_pe(1), pe = user_pe(2);
    b.dir.write("mem.efi", mem);
    b.dir.write("pe.efi", pe);
    e2e::Output o = b.run({"bios.bin", "/BTMEM", "mem.efi", "/1PE32B", "pe.efi"});
    EXPECT_EQ(o.out, kDashes + "Adding mem.efi  100.0%\nAdding pe.efi  100.0%\n");
    EXPECT_EQ(o.code, 0);
    const Bytes img = b.image();
    const Placed first = placed_at(img, b.built.arena_start);
    EXPECT_EQ(first.h.type_id, 0x3010);
    expect_rebased(first, mem, 16, false, "/BTMEM");
    const Placed second = placed_at(img, b.built.arena_start + record_length(first.h));
    EXPECT_EQ(second.h.type_id, 0x3011);
    expect_rebased(second, pe, 128, false, "/1PE32B");
    // Boot-block mode: the bootblock's memory-init tag; the bootblock table.
    EXPECT_EQ(le32(&img[kTop + 0x300 + 17]), first.load + kPe32CodeRva);
    EXPECT_EQ(le16(&img[kTop + 0x300 + 25]), 0xE000);  // no GDT: the segment stays
    EXPECT_EQ(le32(&img[kTop + 0x604]), second.load);
    EXPECT_EQ(le32(&img[kTop + 0x600]), second.load + kPe32CodeRva);
    EXPECT_EQ(le32(&img[kBootext + 0x504]), 0u);  // the bootext table is not the boot block's
    expect_check_values(img, b.built, "arena");

    // The listing shows them; extract gives each whole file back, rebased.
    o = b.run({"bios.bin", "/d"});
    EXPECT_NE(o.out.find("MEM INIT IN BB"), std::string::npos);
    EXPECT_NE(o.out.find("1 PE32 IN BB"), std::string::npos);
    ASSERT_EQ(b.run({"bios.bin", "/1PE32B", "extract", "x.efi"}).code, 0);
    EXPECT_EQ(b.dir.read("x.efi"), second.pe);
}

TEST(Pe32Arena, AnExistingModuleOfTheTypeIsReplacedWithACaution) {
    ImageSpec s = base_image();
    add_arena(s, 0x2000, {{0x3010, "old.efi", make_code(0x200, 7), kRefs}, {0x3011, "pe1.efi", make_code(0x240, 8), kRefs}});
    for (bool err : {false, true}) {
        BuiltBench b(s);
        const Bytes mem = user_pe(3);
        b.dir.write("new.efi", mem);
        std::vector<std::string> args = {"bios.bin", "/BTMEM", "new.efi"};
        if (err) args.push_back("/err");
        e2e::Output o = b.run(args);
        EXPECT_NE(o.out.find("Adding new.efi  100.0%\nCAUTION : This [new.efi] Memory sizing module Exist in BB\n"
                             "Adding pe1.efi  100.0%\n"),
                  std::string::npos)
            << o.out;
        // Counted as failed for the exit status, but the module is added.
        EXPECT_EQ(o.code, err ? 117 : 0);
        const Bytes img = b.image();
        const Placed moved = placed_at(img, b.built.arena_start);
        EXPECT_EQ(moved.h.type_id, 0x3011);
        EXPECT_EQ(moved.data % 128, 0u);
        EXPECT_EQ(le32(&moved.pe[le32(&moved.pe[0x3C]) + 52]), moved.load);
        EXPECT_EQ(le32(&img[kTop + 0x604]), moved.load);  // the bootblock table follows it
        const Placed added = placed_at(img, b.built.arena_start + record_length(moved.h));
        EXPECT_EQ(added.h.type_id, 0x3010);
        expect_rebased(added, mem, 16, false, "new /BTMEM");
        EXPECT_EQ(le32(&img[kTop + 0x300 + 17]), added.load + kPe32CodeRva);
        for (uint64_t i = added.data + added.pe.size(); i < b.built.arena_end; ++i) ASSERT_EQ(img[i], 0xFF) << i;
        if (!err) expect_check_values(img, b.built, "caution");
    }
}

TEST(Pe32Arena, SpaceBoundaries) {
    const Bytes pe = user_pe(4);
    const std::string name = "pe.efi";
    const uint32_t marker = S - 0xC000, start = marker + 16;
    const uint32_t head = 25 + static_cast<uint32_t>(name.size()) + 2;
    const uint32_t pad = 128 - (start + head) % 128;
    const uint32_t exact = head + pad + static_cast<uint32_t>(pe.size());
    struct Case {
        const char* what;
        uint16_t size;
        bool fits;
    } cases[] = {{"ends exactly at the arena end", static_cast<uint16_t>(exact), true},
                 {"one byte short", static_cast<uint16_t>(exact - 1), false}};
    for (const Case& c : cases) {
        ImageSpec s = base_image();
        add_arena(s, c.size);
        BuiltBench b(s);
        b.dir.write(name, pe);
        e2e::Output o = b.run({"bios.bin", "/1PE32B", name});
        const std::string refusal = "bios.bin have not enough space for adding ROM in bootblock.\n\n";
        EXPECT_EQ(o.out, kDashes + "Adding pe.efi  100.0%\n" + (c.fits ? "" : refusal)) << c.what;
        if (c.fits) {
            const Bytes img = b.image();
            EXPECT_EQ(placed_at(img, start).pe, Bytes(img.begin() + start + head + pad, img.begin() + start + exact));
            expect_rebased(placed_at(img, start), pe, 128, false, c.what);
        } else {
            EXPECT_EQ(b.image(), b.built.bytes) << c.what;
        }
    }

    // Stepping over a record onto arena end - 64 leaves no room.
    ImageSpec s = base_image();
    add_arena(s, 0x1000, {{0x3010, "mem.efi", make_code(0x100, 9)}});
    BuiltImage probe;
    std::string error;
    ASSERT_TRUE(build_image(s, &probe, &error)) << error;
    const uint64_t first = record_length(read_record_header(probe.bytes, probe.arena_start));
    s.arena.size = static_cast<uint16_t>(first + 64);
    BuiltBench b(s);
    b.dir.write(name, pe);
    e2e::Output o = b.run({"bios.bin", "/2PE32B", name, "/err"});
    EXPECT_NE(o.out.find("bios.bin have not enough space for adding ROM in bootblock.\n\n"), std::string::npos);
    EXPECT_EQ(o.code, 130);
    EXPECT_EQ(b.image(), b.built.bytes);
}

TEST(Pe32Compaction, MovedRecordsAreRePlacedAndTheBootBlockFollows) {
    ImageSpec s = base_image();
    s.bs1.flags = 0x80;  // the image asks for checksum bytes
    ModuleSpec minit;
    minit.type_id = 0x4069;
    minit.name = "meminit.efi";
    minit.pe32 = Pe32Spec{make_code(0x280, 11), kRefs};
    ModuleSpec pe1;
    pe1.type_id = 0x407B;
    pe1.name = "pe1.efi";
    pe1.pe32 = Pe32Spec{make_code(0x200, 12), kRefs};
    s.modules.push_back(minit);
    s.modules.push_back(pe1);
    BuiltBench b(s);
    const Placed old_minit = placed_at(b.built.bytes, b.built.module_pos[1]);
    const Placed old_pe1 = placed_at(b.built.bytes, b.built.module_pos[2]);

    e2e::Output o = b.run({"bios.bin", "/fnt0", "release"});
    EXPECT_EQ(o.out, kDashes + "Adding meminit.efi  100.0%\nAdding pe1.efi  100.0%\n[FNT0] ROM is release\n");
    const Bytes img = b.image();
    const Placed m = placed_at(img, b.built.chain_start);
    EXPECT_EQ(m.h.type_id, 0x4069);
    EXPECT_NE(m.load, old_minit.load);
    // The file as stored there, checked against the one the builder linked.
    ASSERT_EQ(m.pe.size(), old_minit.pe.size());
    EXPECT_EQ(le32(&m.pe[le32(&m.pe[0x3C]) + 52]), m.load);
    for (uint32_t r : kRefs) {
        const uint32_t at = kPe32CodeRva + r;
        EXPECT_EQ(le32(&m.pe[at]) - m.load, le32(&old_minit.pe[at]) - old_minit.load);
    }
    EXPECT_EQ(m.data % 16, 0u);
    EXPECT_EQ(m.h.id_offset, 0);
    EXPECT_EQ(plain_byte_sum(m.pe, 0, m.pe.size()), 0u);
    EXPECT_EQ(le32(&img[kBootext + 0x200 + 17]), m.load + kPe32CodeRva);

    const Placed p = placed_at(img, b.built.chain_start + record_length(m.h));
    EXPECT_EQ(p.h.type_id, 0x407B);
    EXPECT_EQ(p.data % 128, 0u);
    EXPECT_EQ(le32(&p.pe[le32(&p.pe[0x3C]) + 52]), p.load);
    EXPECT_EQ(le32(&p.pe[kPe32CodeRva + kRefs[0]]) - p.load, le32(&old_pe1.pe[kPe32CodeRva + kRefs[0]]) - old_pe1.load);
    EXPECT_EQ(le32(&img[kBootext + 0x504]), p.load);
    EXPECT_EQ(le32(&img[kTop + 0x604]), p.load);
    expect_check_values(img, b.built, "compaction");
    // The re-placement's files stay: the content, stored again, and the record as re-placed.
    EXPECT_EQ(b.dir.read("tempMemI.bin"), Bytes(old_pe1.pe.begin(), old_pe1.pe.end()));
    EXPECT_TRUE(b.dir.exists("FILE_BUF2.BIN"));
    const Bytes replaced = b.dir.read("bios2.rom");
    EXPECT_EQ(replaced, Bytes(img.begin() + b.built.chain_start + record_length(m.h),
                              img.begin() + p.data + p.pe.size()));
    EXPECT_FALSE(b.dir.exists("tempdrive.rom"));

    ASSERT_EQ(b.run({"bios.bin", "/MINIT", "extract", "out.efi"}).code, 0);
    EXPECT_EQ(b.dir.read("out.efi"), Bytes(m.pe.begin(), m.pe.end() - 1));
}

// A type-1 main-block module as the tool would have placed it.
ModuleSpec chain_pe1() {
    ModuleSpec pe1;
    pe1.type_id = 0x407B;
    pe1.name = "pe1.efi";
    pe1.pe32 = Pe32Spec{make_code(0x200, 12), kRefs};
    return pe1;
}

TEST(Pe32Refusals, NothingOfTheFailingSwitchReachesTheImage) {
    // A sound bootext table first, a malformed bootblock table after it: the
    // run ends without a half-patched boot block.
    ImageSpec s = base_image();
    FixupTableSpec bad;
    bad.pos = kTop + 0x800;
    bad.counts = std::vector<uint8_t>{1, 0, 0, 0, 0, 0};
    bad.count_sum = 2;
    bad.write_fields = false;
    s.fixups.push_back(bad);
    {
        BuiltBench b(s);
        b.dir.write("pe.efi", user_pe(5));
        e2e::Output o = b.run({"bios.bin", "/1PE32", "pe.efi"});
        EXPECT_EQ(o.out, kDashes + "Adding pe.efi  100.0%\nFixupDescriptor table define error in bootblock! Please update it!");
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(b.image(), b.built.bytes);
    }
    {
        // The switch before it stays, with its check values.
        BuiltBench b(s);
        b.dir.write("pe.efi", user_pe(5));
        b.dir.write("font.bin", make_font(9));
        e2e::Output o = b.run({"bios.bin", "/fnt1", "font.bin", "/1PE32", "pe.efi"});
        EXPECT_EQ(o.code, 0);
        const Bytes img = b.image();
        EXPECT_NE(img, b.built.bytes);
        EXPECT_EQ(le32(&img[kBootext + 0x504]), 0u);
        expect_check_values(img, b.built, "earlier switch kept");
    }

    {
        // A record that compaction moves meets the malformed table as well.
        // Under /err the caller learns of it: the switch fails, the loop ends,
        // and nothing of the switch reaches the image, whichever path met the table.
        ImageSpec moved = s;
        moved.modules.push_back(chain_pe1());
        const std::string refusal = "FixupDescriptor table define error in bootblock! Please update it!";
        struct ErrCase {
            std::vector<std::string> args;
            std::string out;
            int code;
        } err_cases[] = {
            {{"bios.bin", "/fnt0", "release"}, kDashes + "Adding pe1.efi  100.0%\n" + refusal, 0},
            {{"bios.bin", "/1PE32", "pe.efi", "/err"},
             kDashes + "Adding pe.efi  100.0%\n" + refusal + "\n!!! Combine 1PE32 have some error.\n", 127},
            {{"bios.bin", "/fnt0", "release", "/fnt1", "font.bin", "/err"},
             kDashes + "Adding pe1.efi  100.0%\n" + refusal + "\n!!! Combine FNT0 have some error.\n", 18},
        };
        for (const ErrCase& c : err_cases) {
            BuiltBench b(moved);
            b.dir.write("pe.efi", user_pe(5));
            b.dir.write("font.bin", make_font(9));
            e2e::Output o = b.run(c.args);
            EXPECT_EQ(o.out, c.out) << c.args[1];
            EXPECT_EQ(o.code, c.code) << c.args[1];
            EXPECT_EQ(b.image(), b.built.bytes) << c.args[1];
        }
    }

    {
        // A moved record that cannot be unpacked ends the run as the codec's
        // failures do, and the switch does not reach the image.
        ImageSpec moved = base_image();
        moved.modules.push_back(chain_pe1());
        BuiltBench b(moved);
        Bytes img = b.built.bytes;
        img[b.built.module_pos[1] + 1] ^= 0x5A;  // the record's header sum
        b.dir.write("bios.bin", img);
        e2e::Output o = b.run({"bios.bin", "/fnt0", "release"});
        EXPECT_EQ(o.out, kDashes + "Header sum error\n");
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(b.image(), img);
    }

    {
        // A moved record of a relocatable type that holds no PE32 file cannot
        // be rebased; moved as it is, the boot block would point at other bytes.
        ImageSpec moved = base_image();
        ModuleSpec junk;
        junk.type_id = 0x407B;
        junk.name = "junk.bin";
        junk.data = make_code(0x80, 13);
        junk.packing = Packing::stored;
        moved.modules.push_back(junk);
        for (bool err : {false, true}) {
            BuiltBench b(moved);
            std::vector<std::string> args = {"bios.bin", "/fnt0", "release"};
            if (err) args.push_back("/err");
            e2e::Output o = b.run(args);
            EXPECT_EQ(o.out, kDashes + "Adding junk.bin  100.0%\n"
                                       "junk.bin is refused as a PE32 module: PE32 headers past the end of the file.\n"
                                       "junk.bin cannot be moved.\n" +
                                 (err ? "\n!!! Combine FNT0 have some error.\n" : ""));
            EXPECT_EQ(o.code, err ? 18 : 0);
            EXPECT_EQ(b.image(), b.built.bytes);
        }
    }

    struct Case {
        const char* what;
        std::vector<std::string> args;
        Bytes file;
        std::string message;
        int code;
    } cases[] = {
        {"a lying header offset", {"/MINIT", "bad.efi", "/err"}, [] {
             Bytes f = user_pe(6);
             put32(&f[0x3C], 0x7FFFFFF0);
             return f;
         }(), "bad.efi is refused as a PE32 module: PE32 headers past the end of the file.\n", 99},
        {"a relocation entry past the data", {"/1PE32B", "bad.efi", "/err"}, [] {
             Bytes f = user_pe(6);
             const uint32_t pe = le32(&f[0x3C]);
             const uint32_t reloc = le32(&f[pe + 24 + 96 + 16 * 8 + 40 + 20]);
             put32(&f[reloc], 0x00FFF000);  // the page RVA
             return f;
         }(), "bad.efi is refused as a PE32 module: relocation entry pointing past the data.\n", 128},
        {"no arena", {"/BTMEM", "ok.efi", "/err"}, user_pe(7),
         "bios.bin have no bootblock zarig arena define.\n\n", 117},
    };
    for (Case& c : cases) {
        ImageSpec plan = base_image();
        if (c.args[0] != "/BTMEM") add_arena(plan, 0x1000);
        BuiltBench b(plan);
        b.dir.write(c.args[1], c.file);
        std::vector<std::string> args = {"bios.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::Output o = b.run(args);
        EXPECT_NE(o.out.find(c.message), std::string::npos) << c.what << ": " << o.out;
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(b.image(), b.built.bytes) << c.what;
    }
}

}  // namespace

namespace {

struct SumLayout {
    const char* what;
    bool word_sum_flag;
    bool split;
};

TEST(Pe32CheckValues, EveryEditingRunInEveryLayout) {
    const SumLayout layouts[] = {{"plain", false, false}, {"word-sum flag", true, false}, {"split", false, true}};
    const std::vector<std::vector<std::string>> runs = {
        {"/MINIT", "a.efi"},
        {"/1PE32", "b.efi", "/1PE32B", "c.efi"},
        {"/fnt0", "release"},
        {"/2PE32", "b.efi", "/fnt0", "release", "/2PE32", "b.efi"},
        {"/BTMEM", "a.efi", "/1PE32B", "release", "/MINIT", "release"},
    };
    for (const SumLayout& l : layouts) {
        for (const auto& r : runs) {
            ImageSpec s = base_image();
            s.boot.word_sum_flag = l.word_sum_flag;
            s.boot.split = l.split;
            if (l.word_sum_flag) {
                // The data area lies above what the sum bytes cover.
                s.boot.sum_block = S - 0x20000 + 0x6000;
                s.boot.bb_position = S - 0x20000 + 0x7000;
            }
            s.bs1.flags = 0x80;
            add_arena(s, 0x1000, {{0x3011, "old.efi", make_code(0x240, 3), kRefs}});
            ModuleSpec minit;
            minit.type_id = 0x4069;
            minit.name = "meminit.efi";
            minit.pe32 = Pe32Spec{make_code(0x280, 11), kRefs};
            s.modules.push_back(minit);
            BuiltBench b(s);
            b.dir.write("a.efi", user_pe(21));
            b.dir.write("b.efi", user_pe(22));
            b.dir.write("c.efi", user_pe(23));
            std::vector<std::string> args = {"bios.bin"};
            args.insert(args.end(), r.begin(), r.end());
            const std::string what = std::string(l.what) + ": " + r[0] + " " + r[1];
            const e2e::Output o = b.run(args);
            EXPECT_EQ(o.code, 0) << what << "\n" << o.out;
            const Bytes img = b.image();
            EXPECT_NE(img, b.built.bytes) << what;
            expect_check_values(img, b.built, what, l.word_sum_flag);
            if (l.word_sum_flag) {
                EXPECT_EQ(plain_byte_sum(img, 0, img.size()), 0u) << what;
            }
        }
    }
}

}  // namespace
