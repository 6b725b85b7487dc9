// The add-mode chain walk on builder images: replacement, slot numbering,
// slot limits, the new header, and the CPU microcode copied out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/edition.h"
#include "core/run.h"
#include "e2e_util.h"
#include "image/geometry.h"
#include "image/image.h"
#include "image/record.h"
#include "image_builder.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "module_content.h"
#include "plan_fixtures.h"
#include "ops/chain_walk.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// The device number gives the ROM its identity for the walk, while the seed only varies the bytes.
// Two calls with one device and different seeds therefore stand for an old and a new build of the
// same ROM, which the walk replaces; a different device makes a ROM that needs a slot of its own.
Bytes vga_rom(uint16_t device, uint32_t seed, uint8_t base_class = 0x03) {
    OptionRomSpec s;
    s.blocks = 4;
    s.device = device;
    s.base_class = base_class;
    s.seed = seed;
    return make_option_rom(s);
}

// Without PCI data there is no device number to go by, so the tests tell these ROMs apart by
// content alone: another seed, or one changed byte, makes another ROM.
Bytes isa_rom(uint32_t seed) {
    OptionRomSpec s;
    s.blocks = 2;
    s.pci = false;
    s.seed = seed;
    return make_option_rom(s);
}

// A module named after its type ID.
ModuleSpec module(uint16_t id, const Bytes& data, Packing packing = Packing::stored) {
    return plan_fixture::module(id, "m" + std::to_string(id) + ".bin", data, packing);
}

struct Chained {
    uint16_t type_id;
    uint32_t pos;
};

// A builder image loaded as a run would hold it, in a directory of its own
// for the working files.
struct WalkFixture {
    // Destroyed only after the destructor body has run, so the process has already left this
    // directory by then.
    e2e::Scratch dir;
    std::string old_cwd;
    Run run;
    BuiltImage built;
    // Kept after add() returns because tests compare the written record with it. The next add()
    // overwrites it.
    Bytes prepared;

    // Uses EXPECT throughout since GoogleTest's ASSERT macros return from the function, which a
    // constructor does not allow. A failed setup step is reported and the test still goes on.
    explicit WalkFixture(const ImageSpec& plan) {
        char buf[4096];
        // Remembers where the process was, which may be the directory of another live fixture. If
        // getcwd fails, "." makes the later way back a change to the same place.
        old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
        std::string error;
        EXPECT_TRUE(build_image(plan, &built, &error)) << error;
        run.ed = &kZarigEdition;
        run.image_name = "walk.bin";
        run.image.data = built.bytes;
        EXPECT_EQ(compute_geometry(run.image.data, kZarigEdition, GeometryRequest{}, &run.geo), GeometryStatus::ok);
    }
    // Fixtures alive at the same time nest: the later one is destroyed first and returns to the
    // directory of the earlier one, which then returns to the original.
    ~WalkFixture() { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }

    // One add switch as far as the walk goes; a module given an end of the
    // chain is written there, as adding would.
    AddWalkResult add(int number, uint32_t wanted, const Bytes& content, const char* type_text,
                      uint32_t isa_address = 0, const std::string& name = "new.rom") {
        prepared = pack_to_record(content, name, type_text, kPackStore);
        // The request points at content and prepared instead of holding copies, so both have to
        // live until the walk returns.
        AddWalkRequest req;
        req.number = number;
        req.wanted_id = wanted;
        req.content = &content;
        req.isa_address = isa_address;
        req.input_name = name;
        req.prepared = &prepared;
        con_capture_begin();
        AddWalkResult res = walk_chain_add(run, req);
        output = con_capture_end();
        // Reaching the end of the chain is not enough to write: close to the end of the module
        // area the walk stops there without reading a header, and then there is nothing to place.
        if (res.stop == WalkStop::end_of_chain && res.header_read) {
            // The header buffer first, the rest of the record from the file.
            Bytes rec = res.header;
            // The header buffer may reach past a short record and is then cut to length. Otherwise
            // the rest comes from prepared at the same offset: with a 60 character name the header
            // takes 87 bytes, and copying goes on at prepared[87].
            if (res.record_length <= rec.size())
                rec.resize(res.record_length);
            else
                rec.insert(rec.end(), prepared.begin() + static_cast<ptrdiff_t>(rec.size()),
                           prepared.begin() + static_cast<ptrdiff_t>(res.record_length));
            // Writes straight into the image bytes, past whatever image_rollback keeps track of. A
            // test that rolls back has to undo this copy itself.
            std::copy(rec.begin(), rec.end(), run.image.data.begin() + res.position);
        }
        return res;
    }

    // Reads the chain afresh from the image bytes, so it shows what the walk and add() left there.
    // Only an end mark stops the loop, so call it on images whose chain is intact.
    std::vector<Chained> chain() const {
        std::vector<Chained> out;
        uint64_t pos = run.geo.chain_start;
        for (;;) {
            RecordHeader h = read_record_header(run.image.data, pos);
            if (is_end_of_chain(h)) return out;
            out.push_back({h.type_id, static_cast<uint32_t>(pos)});
            pos += record_length(h);
        }
    }
    std::vector<uint16_t> chain_ids() const {
        std::vector<uint16_t> ids;
        for (const Chained& c : chain()) ids.push_back(c.type_id);
        return ids;
    }

    std::string output;
};

// The order of the vector is the order of the records in the chain, which the slot and position
// checks depend on.
ImageSpec image_with(const std::vector<ModuleSpec>& modules) {
    ImageSpec s = basic_image_spec(0x100000);
    s.modules = modules;
    return s;
}

uint16_t header_type_id(const AddWalkResult& r) { return le16(r.header.data() + kRecTypeId); }
// The first byte counts the header without its first two bytes, hence the + 2, and the second byte
// holds the sum. The size test comes first so that the sum is not taken over a buffer that is too
// short.
bool header_sum_valid(const Bytes& h) { return h.size() >= h[0] + 2u && compute_header_sum(h.data()) == h[1]; }

}  // namespace

// In each case the new ROM gets the lowest VGA slot not held by a stored one, however the chain
// orders them: both 0x4080, 0x4082 and 0x4082, 0x4080 leave 0x4081.
TEST(ChainWalkSlots, ChainOrderDecidesTheSlot) {
    struct Case {
        std::vector<uint16_t> ids;
        uint16_t slot;
    } cases[] = {
        {{}, 0x4080},
        {{0x4081, 0x4080}, 0x4082},
        {{0x4080, 0x4082}, 0x4081},
        {{0x4082, 0x4080}, 0x4081},
        {{0x4080, 0x4081, 0x4082}, 0x4083},
    };
    for (const Case& c : cases) {
        std::vector<ModuleSpec> mods;
        // Devices count up from 0x10 and stay clear of the added 0x99, so nothing is replaced and
        // only the numbering is tested.
        for (size_t i = 0; i < c.ids.size(); ++i) mods.push_back(module(c.ids[i], vga_rom(uint16_t(0x10 + i), uint32_t(i))));
        // A record outside the VGA slots at the end, so the walk has to pass it before it reaches
        // the place for the new ROM.
        mods.push_back(module(0x4000, make_code(300, 7)));
        WalkFixture f(image_with(mods));
        AddWalkResult r = f.add(kSwVga, 0x4080, vga_rom(0x99, 50), "4080:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(r.position, f.built.chain_end);
        EXPECT_EQ(r.wanted_id, c.slot) << "after " << c.ids.size() << " ROMs";
        EXPECT_TRUE(r.header_adjusted);
        EXPECT_EQ(header_type_id(r), c.slot);
        EXPECT_TRUE(header_sum_valid(r.header));
        // The module is stored, not compressed, so its data takes its original size, and
        // prepared[0] + 2 is the header in front of it.
        EXPECT_EQ(r.record_length, f.prepared[0] + 2u + le32(f.prepared.data() + kRecOriginalSize));
    }
}

TEST(ChainWalkSlots, SameContentIsReplacedAndTheNewModuleTakesItsSlotAtTheEnd) {
    WalkFixture f(image_with({module(0x4080, vga_rom(1, 1)), module(0x4081, vga_rom(2, 2)),
                              module(0x4082, vga_rom(3, 3), Packing::lh5_runs), module(0x4000, make_code(500, 9))}));
    // Copied out before the add, because closing the gap of the removed ROM moves this record
    // down.
    const Bytes logo(f.run.image.data.begin() + f.built.module_pos[3],
                     f.run.image.data.begin() + f.built.module_pos[3] + f.built.module_length[3]);
    // Same identity as the ROM in 0x4082, other bytes.
    AddWalkResult r = f.add(kSwVga, 0x4080, vga_rom(3, 77), "4080:0");
    ASSERT_EQ(r.stop, WalkStop::end_of_chain);
    EXPECT_EQ(r.wanted_id, 0x4082);
    // Nothing else was removed, so the end of the chain moved down by exactly the length of the
    // old 0x4082 record.
    EXPECT_EQ(r.position, f.built.chain_end - f.built.module_length[2]);
    std::vector<Chained> c = f.chain();
    ASSERT_EQ(f.chain_ids(), (std::vector<uint16_t>{0x4080, 0x4081, 0x4000, 0x4082}));
    EXPECT_TRUE(std::equal(logo.begin(), logo.end(), f.run.image.data.begin() + c[2].pos));
    EXPECT_TRUE(f.output.empty()) << f.output;
    // Working files have relative names and so land in the fixture's directory. One of them stays
    // behind after the walk, the other must not.
    EXPECT_TRUE(file_exists("original.tmp"));
    EXPECT_FALSE(file_exists("FILE_BUF.STV"));
}

TEST(ChainWalkSlots, TheCompareGroupSpansVgaPciAndIsa) {
    // A PCI ROM with the identity of a stored VGA ROM replaces it.
    {
        WalkFixture f(image_with({module(0x4080, vga_rom(5, 1)), module(0x4081, vga_rom(6, 2))}));
        // The match is found across the type ranges, but the new ROM is numbered in the range of
        // its own switch: 0x4080 goes away and the ROM becomes 0x4086 instead of inheriting the
        // slot.
        AddWalkResult r = f.add(kSwPci, 0x4086, vga_rom(5, 40), "4086:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(r.wanted_id, 0x4086);
        EXPECT_EQ(f.chain_ids(), (std::vector<uint16_t>{0x4081, 0x4086}));
    }
    // An ISA ROM equal to a stored PCI ROM is refused, and nothing changes.
    {
        const Bytes rom = isa_rom(3);
        WalkFixture f(image_with({module(0x4080, vga_rom(5, 1)), module(0x4087, rom)}));
        const Bytes before = f.run.image.data;
        // The stored copy sits under a PCI ID, 0x4087, while the switch asks for 0x40A4, so the
        // refusal has to come from the content and not from the type ID.
        AddWalkResult r = f.add(kSwIsa, 0x40A4, rom, "40A4:0", 0, "isa.rom");
        EXPECT_EQ(r.stop, WalkStop::isa_exists);
        EXPECT_EQ(f.output, "CAUTION : This [isa.rom] ISA ROM Exist\n");
        EXPECT_EQ(f.run.image.data, before);
    }
    // One byte apart is another ISA ROM.
    {
        Bytes rom = isa_rom(3), other = rom;
        other[100] ^= 1;
        WalkFixture f(image_with({module(0x40A4, rom)}));
        // Since the flipped byte makes it a different ROM, the stored one keeps 0x40A4 and the new
        // one moves on to 0x40A5.
        AddWalkResult r = f.add(kSwIsa, 0x40A4, other, "40A4:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(r.wanted_id, 0x40A5);
    }
}

TEST(ChainWalkSlots, SixVgaSlots) {
    std::vector<ModuleSpec> mods;
    for (uint16_t i = 0; i < 6; ++i) mods.push_back(module(uint16_t(0x4080 + i), vga_rom(uint16_t(0x20 + i), i)));
    {
        WalkFixture f(image_with(mods));
        // Device 0x40 matches none of the stored 0x20 to 0x25, so no slot is freed and the walk
        // stops with the image unchanged.
        AddWalkResult r = f.add(kSwVga, 0x4080, vga_rom(0x40, 9), "4080:0");
        EXPECT_EQ(r.stop, WalkStop::slot_limit);
        EXPECT_EQ(f.output, "WARNING : VGA ROM Max 6 slots.\n");
        EXPECT_EQ(f.run.image.data, f.built.bytes);
    }
    {
        WalkFixture f(image_with(mods));
        // Device 0x23 is the ROM in 0x4083. Its removal frees that slot, so a full range still
        // accepts a replacement, which goes to the end of the chain.
        AddWalkResult r = f.add(kSwVga, 0x4080, vga_rom(0x23, 99), "4080:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(r.wanted_id, 0x4083);
        EXPECT_EQ(f.chain_ids(), (std::vector<uint16_t>{0x4080, 0x4081, 0x4082, 0x4084, 0x4085, 0x4083}));
    }
}

TEST(ChainWalkSlots, PciSlotsOverflowIntoTheIsaRange) {
    std::vector<ModuleSpec> mods;
    // 26 ROMs fill 0x4086 to 0x409F. The next number, 0x4086 + 26, is 0x40A0, where the ISA test
    // below starts, and the walk hands it out without a warning.
    for (uint16_t i = 0; i < 26; ++i) mods.push_back(module(uint16_t(0x4086 + i), vga_rom(uint16_t(0x100 + i), i, 0x02)));
    WalkFixture f(image_with(mods));
    AddWalkResult r = f.add(kSwPci, 0x4086, vga_rom(0x300, 5, 0x02), "4086:0");
    ASSERT_EQ(r.stop, WalkStop::end_of_chain);
    EXPECT_EQ(r.wanted_id, 0x40A0);
    EXPECT_EQ(header_type_id(r), 0x40A0);
}

// Slots seen as taken are remembered in the Run, not worked out anew for each switch. A slot freed
// by a later switch can therefore still count as taken.
TEST(ChainWalkSlots, SlotMarksOutliveASwitch) {
    const Bytes b = vga_rom(0x0B, 2);
    const ImageSpec plan = image_with({module(0x4080, vga_rom(0x0A, 1)), module(0x4081, b)});
    WalkFixture f(plan);
    AddWalkResult first = f.add(kSwVga, 0x4080, vga_rom(0x0C, 3), "4080:0");
    ASSERT_EQ(first.stop, WalkStop::end_of_chain);
    EXPECT_EQ(first.wanted_id, 0x4082);
    // The second switch of the run: a ROM equal to the one in 0x4081.
    AddWalkResult second = f.add(kSwVga, 0x4080, vga_rom(0x0B, 44), "4080:0");
    ASSERT_EQ(second.stop, WalkStop::end_of_chain);
    EXPECT_EQ(second.wanted_id, 0x4083);
    EXPECT_EQ(f.chain_ids(), (std::vector<uint16_t>{0x4080, 0x4082, 0x4083}));

    // A new run over the same image starts without marks and fills 0x4081 again.
    WalkFixture g(plan);
    g.add(kSwVga, 0x4080, vga_rom(0x0C, 3), "4080:0");
    const Bytes img = g.run.image.data;
    const Geometry geo = g.run.geo;
    // Clears the marks while image bytes, edition and geometry are carried over, so the marks are
    // the only thing that can change the result. The leading :: is needed because inside a TEST
    // body plain Run names a member of testing::Test.
    g.run = ::Run{};
    g.run.ed = &kZarigEdition;
    g.run.image.data = img;
    g.run.geo = geo;
    AddWalkResult again = g.add(kSwVga, 0x4080, vga_rom(0x0B, 44), "4080:0");
    EXPECT_EQ(again.wanted_id, 0x4081);
}

TEST(ChainWalkSlots, IsaAddressAndIsaSlots) {
    {
        WalkFixture f(image_with({module(0x4000, make_code(100, 1))}));
        // The ID offset field has 16 bits and takes the low part of the address: 0xCE000 becomes
        // 0xE000.
        AddWalkResult r = f.add(kSwIsa, 0x40A0, isa_rom(1), "40A0:0", 0xCE000);
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(header_type_id(r), 0x40A0);
        EXPECT_EQ(le16(r.header.data() + kRecIdOffset), 0xE000);
        // The sum is that of the header with an ID offset of 0.
        Bytes zeroed = r.header;
        // The offset goes in after the sum is made, so the header only checks out once the field
        // is back at 0. Code that verifies such a header has to allow for this.
        put16(zeroed.data() + kRecIdOffset, 0);
        EXPECT_TRUE(header_sum_valid(zeroed));
        EXPECT_FALSE(header_sum_valid(r.header));
    }
    {
        std::vector<ModuleSpec> mods;
        // Four ROMs fill 0x40A4 to 0x40A7. A request starting at 0x40A4 does not fall back to the
        // free numbers from 0x40A0 on, so it hits the limit, although the message speaks of 8
        // slots.
        for (uint16_t i = 0; i < 4; ++i) mods.push_back(module(uint16_t(0x40A4 + i), isa_rom(10 + i)));
        WalkFixture f(image_with(mods));
        AddWalkResult r = f.add(kSwIsa, 0x40A4, isa_rom(30), "40A4:0");
        EXPECT_EQ(r.stop, WalkStop::slot_limit);
        EXPECT_EQ(f.output, "WARNING : ISA ROM Max 8 slots.\n");
    }
}

TEST(ChainWalkSlots, AcpiSdtSlots) {
    std::vector<ModuleSpec> mods;
    for (uint16_t i = 0; i < 10; ++i) {
        char table_id[9];
        // Gives exactly the 8 characters of an ACPI table ID, TABLE000 to TABLE009, and the ninth
        // byte holds the terminator.
        snprintf(table_id, sizeof table_id, "TABLE%03u", i);
        mods.push_back(module(uint16_t(0x40C0 + i), make_acpi_table("SSDT", "ZARIG ", table_id, 64, i)));
    }
    {
        WalkFixture f(image_with(mods));
        AddWalkResult r = f.add(kSwAcpiModule, 0x40C0, make_acpi_table("SSDT", "ZARIG ", "OTHER   ", 80, 1), "40C0:0");
        // A full SDT range ends the whole run, unlike the VGA and ISA ranges, which report
        // slot_limit.
        EXPECT_EQ(r.stop, WalkStop::end_run);
        EXPECT_EQ(f.output, "ERROR : ACPI SDT ROM Max 10 slots.\n");
    }
    {
        WalkFixture f(image_with(mods));
        // Same signature, OEM ID and table ID as slot D, other content.
        AddWalkResult r = f.add(kSwAcpiModule, 0x40C0, make_acpi_table("SSDT", "ZARIG ", "TABLE003", 200, 5), "40C0:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        // TABLE003 was the fourth table, in 0x40C3. Removing it frees the only slot in a full
        // range, so the new table gets the same number.
        EXPECT_EQ(r.wanted_id, 0x40C3);
    }
}

TEST(ChainWalkReplace, EveryRecordOfTheTypeIdIsRemoved) {
    WalkFixture f(image_with({module(0x4000, make_code(200, 1)), module(0x4003, make_code(100, 2)),
                              module(0x4000, make_code(300, 3), Packing::lh5_runs), module(0x4008, make_code(50, 4))}));
    AddWalkResult r = f.add(kSwLogo, 0x4000, make_code(120, 5), "4000:0");
    ASSERT_EQ(r.stop, WalkStop::end_of_chain);
    // A type without slots keeps the ID it was prepared with, so the header goes out as packed.
    EXPECT_FALSE(r.header_adjusted);
    EXPECT_EQ(r.position, f.built.chain_end - f.built.module_length[0] - f.built.module_length[2]);
    EXPECT_EQ(f.chain_ids(), (std::vector<uint16_t>{0x4003, 0x4008, 0x4000}));
    // The freed end is erased up to the insertion limit.
    for (uint64_t p = r.position + r.record_length; p < insertion_limit(f.run.geo); ++p)
        ASSERT_EQ(f.run.image.data[p], 0xFF) << p;
}

// With equal records side by side, a walk that skipped the record right behind a removed one, or
// took it for the one already handled, would leave a 0x4000 behind.
TEST(ChainWalkReplace, IdenticalRecordsBackToBackAreAllRemoved) {
    const ModuleSpec logo = module(0x4000, make_code(200, 1));
    WalkFixture f(image_with({logo, logo, logo, module(0x4003, make_code(100, 2))}));
    AddWalkResult r = f.add(kSwLogo, 0x4000, make_code(120, 5), "4000:0");
    ASSERT_EQ(r.stop, WalkStop::end_of_chain);
    EXPECT_EQ(f.chain_ids(), (std::vector<uint16_t>{0x4003, 0x4000}));
}

TEST(ChainWalkReplace, LongStoredNameKeepsAValidHeaderSum) {
    WalkFixture f(image_with({module(0x4080, vga_rom(1, 1))}));
    const std::string name(60, 'n');
    // Slot 0x4080 is taken, so the ID in the header changes to 0x4081 and the sum has to be made
    // again over all 85 counted bytes, long name included.
    AddWalkResult r = f.add(kSwVga, 0x4080, vga_rom(2, 2), "4080:0", 0, name);
    ASSERT_EQ(r.stop, WalkStop::end_of_chain);
    ASSERT_EQ(r.header.size(), 25u + 60 + 2);
    EXPECT_EQ(header_type_id(r), 0x4081);
    EXPECT_TRUE(header_sum_valid(r.header));
    // The record written from it unpacks.
    Bytes archive(f.run.image.data.begin() + r.position, f.run.image.data.begin() + r.position + r.record_length);
    // The record length stops at the last data byte. The 0 added here is the end mark of an LHA
    // archive.
    archive.push_back(0);
    Bytes out;
    EXPECT_EQ(unpack_to_bytes(archive, out), UnpackStatus::ok);
    EXPECT_EQ(out, vga_rom(2, 2));
}

TEST(ChainWalkMicrocode, CopiedOutByAnyAddSwitchUnlessReplaced) {
    const Bytes code = make_microcode_entry(0x6F6, 0xD1, 1, 0x11032006, 4096);
    for (Packing p : {Packing::stored, Packing::lh5_runs}) {
        WalkFixture f(image_with({module(0x4001, code, p), module(0x4000, make_code(64, 1))}));
        // The logo switch has nothing to do with 0x4001; the walk copies the microcode out merely
        // because it passes the record.
        AddWalkResult r = f.add(kSwLogo, 0x4000, make_code(80, 2), "4000:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(f.run.microcode_size, code.size());
        Bytes copied;
        ASSERT_TRUE(file_read_all("CPU_FILE.STV", copied));
        // A stored record's data is taken with its separator byte.
        ASSERT_EQ(copied.size(), code.size() + (p == Packing::stored ? 1 : 0));
        EXPECT_TRUE(std::equal(code.begin(), code.end(), copied.begin()));

        // Now the microcode record is itself the one being replaced, so it is not copied out, and
        // the size left by the first walk has to go back to 0.
        AddWalkResult again = f.add(kSwCpucode, 0x4001, code, "4001:0");
        ASSERT_EQ(again.stop, WalkStop::end_of_chain);
        EXPECT_EQ(f.run.microcode_size, 0u);
    }
}

TEST(ChainWalkStops, WhereTheWalkEndsWithoutAPlace) {
    const Bytes data = make_code(0x400, 1);
    {
        // The chain reaches the end limit (here the top hole) less 64.
        ImageSpec s = image_with({module(0x4000, data)});
        s.top.present = true;
        s.top.data = make_code(0x100, 3);
        // The record takes 25 bytes, 10 for the name m16384.bin, 3 more and 0x400 of data. From a
        // chain start of 0x10000 that puts the hole 40 bytes behind the chain, within the margin
        // of 64.
        s.top.offset = 0x10000 + (25 + 10 + 3 + 0x400) + 40;
        WalkFixture f(s);
        // Makes sure the geometry found the hole where it was put; otherwise the stop below would
        // prove nothing.
        ASSERT_EQ(f.run.geo.tophole_start, s.top.offset);
        AddWalkResult r = f.add(kSwEpa, 0x4002, make_code(10, 2), "4002:0");
        EXPECT_EQ(r.stop, WalkStop::end_limit);
        EXPECT_EQ(r.position, f.built.chain_end);
        EXPECT_FALSE(r.header_read);
    }
    {
        // Bytes that are no record where the chain goes on.
        WalkFixture f(image_with({module(0x4000, data)}));
        // Zeros are neither erased flash, which would read as the end of the chain, nor a valid
        // header.
        std::fill_n(f.run.image.data.begin() + f.built.chain_end, 32, 0x00);
        AddWalkResult r = f.add(kSwEpa, 0x4002, make_code(10, 2), "4002:0");
        EXPECT_EQ(r.stop, WalkStop::not_a_record);
        EXPECT_EQ(r.position, f.built.chain_end);
    }
    {
        // An end of the chain too close to the end of the module area gets no header.
        WalkFixture f(image_with({}));
        // Moves the start of an empty chain to 32 bytes before the end. The erased bytes there
        // still read as an end of chain, but a header does not fit.
        f.run.geo.chain_start = f.run.geo.module_area_end - 32;
        AddWalkResult r = f.add(kSwEpa, 0x4002, make_code(10, 2), "4002:0");
        EXPECT_EQ(r.stop, WalkStop::end_of_chain);
        EXPECT_EQ(r.position, f.run.geo.module_area_end - 32);
        EXPECT_FALSE(r.header_read);
    }
}

TEST(ChainWalkStops, ARecordThatCannotBeRemovedEndsTheWalk) {
    // The insertion limit lies below the record to replace, as in an image
    // whose extension pointer names a place inside the chain.
    WalkFixture f(image_with({module(0x4003, make_code(100, 1)), module(0x4000, make_code(100, 2))}));
    f.run.geo.ext_pointer_present = true;
    f.run.geo.ncpu_start = f.built.module_pos[1];
    const Bytes before = f.run.image.data;
    AddWalkResult r = f.add(kSwLogo, 0x4000, make_code(10, 3), "4000:0");
    // The failed removal is reported like a bad record, with the position of the record that had
    // to stay, and the image is left as it was.
    EXPECT_EQ(r.stop, WalkStop::not_a_record);
    EXPECT_EQ(r.position, f.built.module_pos[1]);
    EXPECT_EQ(f.run.image.data, before);
}

TEST(ChainWalkStops, RecordLengthsThatWrapAroundEndTheWalk) {
    WalkFixture f(image_with({module(0x4000, make_code(100, 1)), module(0x4003, make_code(100, 2))}));
    // 0x22 + 3 + packed wraps to exactly 0 in 32 bits.
    const uint32_t pos = f.built.module_pos[1];
    // Unsigned arithmetic makes header byte + 3 + packed size come to 2^32, which is 0 in 32 bits.
    // A walk that trusted this length would stay on the same record.
    put32(f.run.image.data.data() + pos + kRecPackedSize, 0u - (f.run.image.data[pos] + 3u));
    AddWalkResult r = f.add(kSwEpa, 0x4002, make_code(10, 2), "4002:0");
    EXPECT_EQ(r.stop, WalkStop::end_limit);
    // The same record as the one being replaced: removing it erases up to the limit.
    AddWalkResult removed = f.add(kSwAcpi, 0x4003, make_code(10, 3), "4003:0");
    EXPECT_EQ(removed.stop, WalkStop::end_of_chain);
    EXPECT_EQ(removed.position, pos);
}

// Removals of one walk are made together; the chain comes out as if each
// had closed its gap at once: the kept records in order, then erased bytes
// up to the insertion limit, whatever lay behind the old end of the chain.
TEST(ChainWalkReplace, ManyRemovalsGiveTheChainOfOneByOne) {
    struct Case {
        const char* what;
        std::vector<bool> replaced;  // per record: of the type being added
        bool litter_behind;          // bytes that are no erased flash behind the chain
    };
    const Case cases[] = {
        {"first and last", {true, false, false, true}, false},
        {"back to back in the middle", {false, true, true, true, false}, false},
        {"every other", {true, false, true, false, true, false, true, false}, true},
        {"only replaced", {true, true, true}, true},
    };
    for (const Case& c : cases) {
        std::vector<ModuleSpec> mods;
        // Kept records get different IDs, and data sizes grow by 37 (100, 137, 174), so a record
        // moved by the wrong distance or out of order shows up in the comparison.
        for (size_t i = 0; i < c.replaced.size(); ++i)
            mods.push_back(module(c.replaced[i] ? 0x4000 : static_cast<uint16_t>(0x4010 + i),
                                  make_code(100 + 37 * i, static_cast<uint32_t>(i + 1)),
                                  i % 2 ? Packing::lh5_runs : Packing::stored));
        WalkFixture f(image_with(mods));
        const uint32_t limit = insertion_limit(f.run.geo);
        // Starts 200 bytes behind the chain, so the walk still finds erased flash at the end of
        // the chain and stops there as usual.
        if (c.litter_behind)
            for (uint32_t p = f.built.chain_end + 200; p < f.built.chain_end + 300; ++p) f.run.image.data[p] = 0x5A;
        // Taken after the litter is laid, so the rollback check also expects the litter back.
        const Bytes before = f.run.image.data;

        // The expected image is put together independently of the walk: the untouched front, the
        // kept records in order, erased bytes up to the limit, then everything from the limit on
        // as before.
        Bytes expect(before.begin(), before.begin() + f.built.chain_start);
        for (size_t i = 0; i < c.replaced.size(); ++i)
            if (!c.replaced[i])
                expect.insert(expect.end(), before.begin() + f.built.module_pos[i],
                              before.begin() + f.built.module_pos[i] + f.built.module_length[i]);
        const size_t new_at = expect.size();
        expect.resize(limit, 0xFF);
        expect.insert(expect.end(), before.begin() + limit, before.end());

        AddWalkResult r = f.add(kSwLogo, 0x4000, make_code(120, 99), "4000:0");
        ASSERT_EQ(r.stop, WalkStop::end_of_chain) << c.what;
        ASSERT_EQ(r.position, new_at) << c.what;
        // The prepared record can be used as it is, because 0x4000 has no slots and its header is
        // not adjusted.
        std::copy(f.prepared.begin(), f.prepared.begin() + static_cast<ptrdiff_t>(r.record_length),
                  expect.begin() + static_cast<ptrdiff_t>(new_at));
        EXPECT_EQ(f.run.image.data, expect) << c.what;
        // What the switch wrote goes back whole.
        image_rollback(f.run.image);
        std::copy(before.begin() + new_at, before.begin() + new_at + r.record_length,
                  f.run.image.data.begin() + static_cast<ptrdiff_t>(new_at));  // the fixture's own write
        EXPECT_EQ(f.run.image.data, before) << c.what;
    }
}
