// Modules at fixed places through the built programs: hole areas, the top
// module, the boot-on-internet block, the boot-block VGA ROM and the chipset
// modules. Every run's check values are computed again here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "check_values.h"
#include "e2e_util.h"
#include "e2e_fixtures.h"
#include "image_builder.h"
#include "packing/pack_files.h"
#include "module_content.h"
#include "plain_sums.h"

using Bench = e2e_fixture::BuiltBench;
using e2e_fixture::slice;

namespace {

// Each run's expected output starts with this row, so a comparison of the whole output needs it in
// front.
const std::string kDashes = "----------------------------------\n";
// The image size in most of these tests. Positions near the top are written as distances below it.
constexpr uint32_t S = 0x100000;


// The range from `from` to from + len must lie inside b, as nothing checks it. A length of 0 gives
// true.
bool all_are(const Bytes& b, uint64_t from, uint64_t len, uint8_t v) {
    return std::all_of(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + len),
                       [v](uint8_t x) { return x == v; });
}

// The positions at which two images differ.
std::vector<uint64_t> changed(const Bytes& a, const Bytes& b) {
    // Compares just the length both images share; a difference in size itself is not reported.
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}


// ---- holes ----

constexpr uint32_t kHoleTable = S - 0x20000 + 0x10;
// 0xE5000 / 4096 = 0xE5. The hole table gives places in pages of 4 KiB, so the directory has to
// start on a page boundary.
constexpr uint16_t kDirectoryPage = (S - 0x20000 + 0x5000) / 4096;

// Start and length are in 4 KiB pages: hole(0, 0xC0, 2) covers 0x2000 bytes from 0xC0000.
HoleSpec hole(int number, uint16_t page, uint16_t pages) {
    HoleSpec h;
    h.number = number;
    h.start_page = page;
    h.pages = pages;
    return h;
}

ImageSpec hole_image(const std::vector<HoleSpec>& holes) {
    ImageSpec s = basic_image_spec(S);
    s.holes.present = true;
    s.holes.pos = kHoleTable;
    s.holes.directory_page = kDirectoryPage;
    s.holes.holes = holes;
    return s;
}

// The page number is widened before multiplying; page 0xE5 gives byte position 0xE5000.
constexpr uint64_t kDirectory = uint64_t{kDirectoryPage} * 4096;

}  // namespace

TEST(HoleRun, AddWritesTheSlotTheContentAndTheChecksum) {
    struct Case {
        const char* what;
        size_t size;
        bool checksum;
        const char* name;
    } cases[] = {
        {"smaller than its hole", 5000, false, "a.rom"},
        {"exactly its hole, with checksum", 8192, true, "exact.rom"},
        {"smaller, with checksum", 100, true, "CHECKSUM.ROM"},
        {"a name of 26 characters is cut without terminator", 10, false, "abcdefghijklmnopqrstuvwxyz"},
    };
    for (const Case& c : cases) {
        // Hole 0 has two pages, 8192 bytes, which the "exactly its hole" case fills to the last
        // byte. Hole 1 is never filled and shows what an unused slot looks like.
        Bench b(hole_image({hole(0, 0xC0, 2), hole(1, 0xC2, 1)}));
        const Bytes file = make_code(c.size, 7);
        b.dir.write(c.name, file);
        std::vector<std::string> args = {"bios.bin", "/HOLE1", c.name};
        args[1] = "/HOLE0";
        if (c.checksum) args.push_back("Checksum");
        e2e::Output o = b.run(args);
        EXPECT_EQ(o.code, 0) << c.what;
        EXPECT_EQ(o.out, kDashes + "Combine " + c.name + " file to bios.bin...\n" + c.name + " doesn't compress \n")
            << c.what;
        const Bytes img = b.image();
        const uint64_t start = 0xC0000, room = 0x2000;
        Bytes expect = file;
        if (c.checksum) {
            // The plain sum of the hole's other bytes, the image's own bytes beyond the module included.
            Bytes whole = slice(b.built.bytes, start, room);
            std::copy(file.begin(), file.end(), whole.begin());
            expect = whole;
            // The hole's last byte takes the sum of the 0x1FFF bytes before it. When the file
            // fills the hole, its own last byte is replaced by that sum.
            expect[room - 1] = static_cast<uint8_t>(plain_byte_sum(whole, 0, room - 1));
            if (file.size() == room) expect.resize(room);
        }
        EXPECT_EQ(slice(img, start, expect.size()), expect) << c.what;
        if (!c.checksum) {
            // Without the checksum argument the rest of the hole keeps the bytes the image had; it
            // is not padded.
            EXPECT_EQ(slice(img, start + file.size(), room - file.size()),
                      slice(b.built.bytes, start + file.size(), room - file.size()))
                << c.what;
        }
        // A fresh directory: two slots and the end mark; slot 1 stays empty.
        EXPECT_EQ(le16(&img[kDirectory]), 0x90) << c.what;
        // A slot has 32 bytes: a word of 0x90 plus the hole number, the module's size in four
        // bytes at offset 2, and 26 bytes of name at offset 6. The size is the file's, not the
        // hole's.
        EXPECT_EQ(le32(&img[kDirectory + 2]), c.size) << c.what;
        // A name of 26 characters fills its field with no zero behind it, so the read has to be
        // bounded; a plain string read would run on into the next slot.
        const std::string stored(reinterpret_cast<const char*>(&img[kDirectory + 6]),
                                 strnlen(reinterpret_cast<const char*>(&img[kDirectory + 6]), 26));
        EXPECT_EQ(stored, std::string(c.name).substr(0, 26)) << c.what;
        EXPECT_TRUE(all_are(img, kDirectory + 32, 32, 0)) << c.what;
        EXPECT_EQ(le16(&img[kDirectory + 64]), 0xFFFF) << c.what;
        expect_check_values(img, b.built, c.what);
    }
}

TEST(HoleRun, RefusalsLeaveTheImageAlone) {
    struct Case {
        const char* what;
        std::vector<HoleSpec> holes;
        bool damaged;
        uint16_t directory_page;
        const char* sw;
        size_t size;
        std::string message;
        int code;  // under /err
    } cases[] = {
        {"no hole table", {}, false, kDirectoryPage, "/HOLE0", 10, "BIOS file doesn't support Hole \n", 0},
        {"no entry for the hole", {hole(0, 0xC0, 1)}, false, kDirectoryPage, "/HOLE2", 10,
         "Hole Structure information of BIOS file doesn't match \n", 0},
        {"one byte larger than its hole", {hole(0, 0xC0, 1)}, false, kDirectoryPage, "/HOLE0", 4097,
         "Hole Structure information of BIOS file doesn't match \n", 0},
        {"hole past the end of the image", {hole(3, 0xFFF, 2)}, true, kDirectoryPage, "/HOLE3", 10,
         "/HOLE3: hole 3 (FFF000h, 2000h bytes) runs past the end of the image.\n", 121},
        {"directory past the end of the image", {hole(0, 0xC0, 1)}, true, 0x100, "/HOLE0", 10,
         "/HOLE0: the hole directory (100000h) runs past the end of the image.\n", 118},
        {"directory inside the hole", {hole(0, kDirectoryPage, 1)}, true, kDirectoryPage, "/HOLE0", 10,
         "/HOLE0: the hole directory lies inside hole 0.\n", 118},
        {"directory over the hole table", {hole(0, 0xC0, 1)}, true, kHoleTable / 4096, "/HOLE0", 10,
         "/HOLE0: the hole directory overlaps the hole table.\n", 118},
    };
    // The numbers sit right at the limits: 4097 bytes against one page of 4096; directory page
    // 0x100, which is 0x100000 and thus the first byte past the image; and page 0xE0, whose
    // directory would start 0x10 bytes below the hole table at 0xE0010.
    for (const Case& c : cases) {
        ImageSpec plan = hole_image(c.holes);
        plan.holes.present = !c.holes.empty();
        plan.holes.damaged = c.damaged;
        plan.holes.directory_page = c.directory_page;
        Bench b(plan);
        b.dir.write("m.rom", make_code(c.size, 3));
        e2e::Output o = b.run({"bios.bin", c.sw, "m.rom", "/err"});
        EXPECT_EQ(o.code, c.code) << c.what;
        // Only the start of the output is compared, since text may follow the message. The packing
        // line comes first, so the file was read before the hole was refused.
        const std::string head = kDashes + "Combine m.rom file to bios.bin...\nm.rom doesn't compress \n" + c.message;
        EXPECT_EQ(o.out.substr(0, head.size()), head) << c.what << "\n" << o.out;
        // The whole image is compared, so a refused add may not leave a slot, content or a new sum
        // behind.
        EXPECT_EQ(b.image(), b.built.bytes) << c.what;
    }
}

// Slots follow the hole number; the directory grows to reach one past the
// table's entry count, so that the listing and release see it.
TEST(HoleRun, AHoleNumberedPastTheEntryCountGrowsTheDirectory) {
    // The table has two entries but the second is hole 5. Its slot starts at 5 * 32 = 160 and the
    // end mark moves to 6 * 32 = 192; a directory sized by the entry count would stop at 64.
    Bench b(hole_image({hole(0, 0xC0, 1), hole(5, 0xC1, 1)}));
    b.dir.write("five.rom", make_code(600, 5));
    ASSERT_EQ(b.run({"bios.bin", "/HOLE5", "five.rom", "/err"}).code, 0);
    Bytes img = b.image();
    // Slots 0 to 4 have to be zeroed when the directory grows, or leftover bytes there could be
    // read as modules.
    EXPECT_TRUE(all_are(img, kDirectory, 5 * 32, 0));
    EXPECT_EQ(le16(&img[kDirectory + 160]), 0x95);
    EXPECT_EQ(le16(&img[kDirectory + 192]), 0xFFFF);
    EXPECT_EQ(slice(img, 0xC1000, 600), make_code(600, 5));
    expect_check_values(img, b.built, "hole 5");
    e2e::Output o = b.run({"bios.bin", "/d"});
    EXPECT_NE(o.out.find("(SP) HOLE5 "), std::string::npos) << o.out;

    // A directory already in use grows the same way.
    b.dir.write("zero.rom", make_code(60, 6));
    ASSERT_EQ(b.run({"bios.bin", "/HOLE0", "zero.rom"}).code, 0);
    img = b.image();
    EXPECT_EQ(le16(&img[kDirectory]), 0x90);
    // Filling slot 0 afterwards must not rebuild the directory, which would lose the module in
    // slot 5.
    EXPECT_EQ(le16(&img[kDirectory + 160]), 0x95);
    EXPECT_EQ(b.run({"bios.bin", "/HOLE5", "release"}).out, kDashes + "Can't found [HOLE5] ROM...\nHOLE5 is release\n");
}

TEST(HoleRun, ExtractGivesTheModuleBackWhole) {
    struct Case {
        const char* what;
        std::string answer;
        const char* file;
    } cases[] = {
        {"a typed name", "out.rom\n", "out.rom"},
        {"an empty answer", "\n", "tempdrive.rom"},
        {"end of input at the prompt", "", "tempdrive.rom"},
        {"a name longer than 26 characters is cut", "abcdefghijklmnopqrstuvwxyz0123\n", "abcdefghijklmnopqrstuvwxyz"},
    };
    // The message follows the prompt on its row; the console wraps at 80 columns.
    auto shown = [](const std::string& name) {
        // The text before the name is 63 characters long. "tempdrive.rom" makes 76 and stays on
        // one row; the 26-character name makes 89, so 17 of its characters stay on the first row
        // and 9 go to the next.
        const std::string row = "Enter an extract file Name: (tempdrive.rom) HOLE2 extracted to " + name;
        return row.size() <= 80 ? row + "\n" : row.substr(0, 80) + "\n" + row.substr(80) + "\n";
    };
    for (const Case& c : cases) {
        // Hole 2 has 18 pages, 73728 bytes. The module of 70000 bytes is larger than 65535, so a
        // size kept in 16 bits would bring back a shortened file.
        Bench b(hole_image({hole(0, 0xC0, 1), hole(2, 0xC1, 18)}));
        const Bytes file = make_code(70000, 11);
        b.dir.write("big.rom", file);
        ASSERT_EQ(b.run({"bios.bin", "/HOLE2", "big.rom"}).code, 0);
        const Bytes added = b.image();
        e2e::Output o = b.run({"bios.bin", "/HOLE2", "extract"}, c.answer);
        EXPECT_EQ(o.out, kDashes + "Can't found [HOLE2] ROM...\n" + shown(c.file)) << c.what;
        // Equality also covers the length: the extract ends at the size in the slot and leaves out
        // the unused rest of the hole.
        EXPECT_EQ(b.dir.read(c.file), file) << c.what;
        EXPECT_EQ(b.image(), added) << c.what;
    }
}

TEST(HoleRun, ReleaseZeroesOnlyItsSlotAndTheHoleCanBeFilledAgain) {
    Bench b(hole_image({hole(0, 0xC0, 1), hole(1, 0xC1, 1)}));
    b.dir.write("a.rom", make_code(3000, 1));
    b.dir.write("b.rom", make_code(2000, 2));
    b.dir.write("c.rom", make_code(1000, 3));
    ASSERT_EQ(b.run({"bios.bin", "/HOLE0", "a.rom"}).code, 0);
    ASSERT_EQ(b.run({"bios.bin", "/HOLE1", "b.rom"}).code, 0);
    const Bytes filled = b.image();

    e2e::Output o = b.run({"bios.bin", "/HOLE0", "release"});
    EXPECT_EQ(o.out, kDashes + "Can't found [HOLE0] ROM...\nHOLE0 is release\n");
    Bytes img = b.image();
    EXPECT_TRUE(all_are(img, kDirectory, 32, 0));
    // 34 bytes are slot 1 and the two-byte end mark behind it; both must survive the release of
    // slot 0.
    EXPECT_EQ(slice(img, kDirectory + 32, 34), slice(filled, kDirectory + 32, 34));
    EXPECT_EQ(slice(img, 0xC0000, 3000), make_code(3000, 1));  // the content stays
    expect_check_values(img, b.built, "release");

    o = b.run({"bios.bin", "/HOLE0", "extract"}, "x.rom\n");
    EXPECT_EQ(o.out, kDashes + "Can't found [HOLE0] ROM...\nThis Hole area doesn't have data. \n");
    // The empty slot is noticed before a file is made, so the name typed on input creates nothing.
    EXPECT_FALSE(b.dir.exists("x.rom"));

    ASSERT_EQ(b.run({"bios.bin", "/HOLE0", "c.rom"}).code, 0);
    img = b.image();
    // The released slot is reused in place. The size is now 1000, although 3000 bytes of the old
    // module had stayed in the hole.
    EXPECT_EQ(le16(&img[kDirectory]), 0x90);
    EXPECT_EQ(le32(&img[kDirectory + 2]), 1000u);
    EXPECT_EQ(slice(img, kDirectory + 32, 34), slice(filled, kDirectory + 32, 34));
    expect_check_values(img, b.built, "add again");

    // The listing's hole rows: sizes at columns 40 and 60 of the row.
    auto row = [](const char* head, const char* size, const char* name) {
        // The size text is written twice, behind the heading and again at column 40; resize pads
        // with blanks up to each column.
        std::string r = std::string(head) + size;
        r.resize(40, ' ');
        r += size;
        r.resize(60, ' ');
        return r + name + "\n";
    };
    o = b.run({"bios.bin", "/d"});
    // 0x3E8 is 1000 bytes, 0.98K, and 0x7D0 is 2000 bytes, 1.95K. The total counts the two holes
    // of 4096 bytes, not the modules in them.
    EXPECT_NE(o.out.find(row("(SP) HOLE0           ", "  3E8h(0.98K)", "c.rom") +
                         row("(SP) HOLE1           ", "  7D0h(1.95K)", "b.rom") +
                         "\n  Total hole area space      = 02000h(8.00K)\n"),
              std::string::npos)
        << o.out;
}

// Hole rows print the kilobytes of the exact size, not of a single-precision
// copy: a slot claiming 8000007h bytes shows 131072.01K, not 131072.00K (the
// name at column 60 covers the rest of the column).
TEST(HoleRun, ListingRowsShowTheExactKilobytes) {
    HoleSpec h = hole(0, 0xC0, 1);
    h.in_use = true;
    h.name = "huge.rom";
    h.content = make_code(16, 1);
    // The slot claims far more than the 16 bytes really stored. 0x8000007 needs 28 bits and a
    // float keeps 24, so a single-precision copy would round it to 0x8000000.
    h.slot_size = 0x8000007;
    Bench b(hole_image({h}));
    const e2e::Output o = b.run({"bios.bin", "/d"});
    // The first size text is cut after 17 characters, where the second one starts at column 40.
    EXPECT_NE(o.out.find("\n(SP) HOLE0             8000007h(131072.0  8000007h(131072.01huge.rom\n"),
              std::string::npos)
        << o.out;
}

TEST(HoleRun, TheImageItselfIsNoExtractTarget) {
    Bench b(hole_image({hole(0, 0xC0, 1)}));
    b.dir.write("a.rom", make_code(300, 1));
    ASSERT_EQ(b.run({"bios.bin", "/HOLE0", "a.rom"}).code, 0);
    const Bytes added = b.image();
    e2e::Output o = b.run({"bios.bin", "/HOLE0", "extract", "/err"}, "bios.bin\n");
    EXPECT_NE(o.out.find("/HOLE0: can't extract to \"bios.bin\":"), std::string::npos) << o.out;
    EXPECT_EQ(o.code, 118);
    // Compared with the image after the add: had the extract gone ahead, bios.bin would now hold
    // the 300-byte module.
    EXPECT_EQ(b.image(), added);
}

// The listing and the chain extracts of the same run or the next one write
// these names: a hole module put there would be overwritten.
TEST(HoleRun, AWorkingFileIsNoExtractTarget) {
    Bench b(hole_image({hole(0, 0xC0, 1)}));
    b.dir.write("a.rom", make_code(300, 1));
    ASSERT_EQ(b.run({"bios.bin", "/HOLE0", "a.rom"}).code, 0);
    const Bytes added = b.image();
    for (const char* name : {"original.tmp", "FILE_BUF.BIN", "cpu_file.stv", "TOP_HOLE.BIN"}) {
        e2e::Output o = b.run({"bios.bin", "/HOLE0", "extract", "/err"}, std::string(name) + "\n");
        std::string flat = o.out;  // the console wraps the refusal at 80 columns
        flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
        EXPECT_NE(flat.find(std::string("/HOLE0: can't extract to \"") + name +
                            "\": the tool uses that file as a working file."),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(o.code, 118) << name;
        EXPECT_FALSE(b.dir.exists(name)) << name;
        EXPECT_EQ(b.image(), added);
    }
}

// ---- the boot-on-internet block ----

namespace {

ImageSpec boi_image() {
    ImageSpec s = basic_image_spec(S);
    s.boi.present = true;
    s.boi.use_dhcp = 0;
    const uint8_t server[4] = {10, 0, 0, 1}, mask[4] = {255, 255, 0, 0}, dns[4] = {10, 0, 0, 53};
    std::memcpy(s.boi.server_ip, server, 4);
    std::memcpy(s.boi.net_mask, mask, 4);
    std::memcpy(s.boi.dns, dns, 4);
    s.boi.use_proxy = 0;
    // 0x1F90 is stored low byte first, so it appears as 0x90, 0x1F at the end of the 28 field
    // bytes.
    s.boi.proxy_port = 0x1F90;
    return s;
}

// The nine values go by position: use DHCP, server, static address, net mask, gateway, DNS, use
// proxy, proxy address, proxy port. An argument that is just "," leaves its field alone but must
// be there to hold the place.
std::vector<std::string> boi_args(const std::vector<std::string>& nine) {
    std::vector<std::string> a = {"bios.bin", "/BOI"};
    a.insert(a.end(), nine.begin(), nine.end());
    return a;
}

}  // namespace

TEST(BoiRun, SetWritesTheGivenFieldsAndKeepsTheBootextChecksum) {
    struct Case {
        const char* what;
        std::vector<std::string> nine;
        // The 28 field bytes expected after the run, from offset 4 of the block.
        std::vector<uint8_t> fields;
    } cases[] = {
        {"every field",
         {"1", "192.0.2.10", "192.0.2.20", "255.255.255.0", "192.0.2.1", "192.0.2.53", "0", "192.0.2.80", "32896"},
         {1, 192, 0, 2, 10, 192, 0, 2, 20, 255, 255, 255, 0, 192, 0, 2, 1, 192, 0, 2, 53, 0, 192, 0, 2, 80, 0x80, 0x80}},
        {"use DHCP 5 is stored as 1",
         {"5", ",", ",", ",", ",", ",", ",", ",", ","},
         {1, 10, 0, 0, 1, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 10, 0, 0, 53, 0, 0, 0, 0, 0, 0x90, 0x1F}},
        {"only the DNS address",
         {",", ",", ",", ",", ",", "192.0.2.53,", ",", ",", ","},
         {0, 10, 0, 0, 1, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 192, 0, 2, 53, 0, 0, 0, 0, 0, 0x90, 0x1F}},
        {"use proxy 0 to 1, the port argument ,32896 not given",
         {",", ",", ",", ",", ",", ",", "1", "192,0,2,80", ",32896"},
         {0, 10, 0, 0, 1, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 10, 0, 0, 53, 1, 192, 0, 2, 80, 0x90, 0x1F}},
    };
    // The cases cover the spellings too: a comma behind an address or commas in place of its dots
    // are accepted, while a comma in front makes the whole argument count as not given. Port 32896
    // is 0x8080, the same in either byte order; the kept port 90 1F shows the order.
    for (const Case& c : cases) {
        Bench b(boi_image());
        e2e::Output o = b.run(boi_args(c.nine), "", false);
        EXPECT_EQ(o.out, kDashes) << c.what;
        EXPECT_EQ(o.code, 0) << c.what;
        const Bytes img = b.image();
        const uint32_t at = b.built.boi;
        EXPECT_EQ(slice(img, at + 4, 28), Bytes(c.fields.begin(), c.fields.end())) << c.what;
        expect_check_values(img, b.built, c.what);
        // Inside the bootext only the fields and the checksum byte moved, by the fields' byte-sum change.
        const Bytes& old = b.built.bytes;
        // Bytes outside the bootext are skipped here because the image's other check values may
        // move there.
        for (uint64_t p : changed(old, img)) {
            if (p >= b.built.bootext_start && p <= b.built.bootext_checksum) {
                EXPECT_TRUE((p >= at + 4 && p < at + 32) || p == b.built.bootext_checksum) << c.what << " " << p;
            }
        }
        // The difference may wrap, and the mask in the comparison brings it back to one byte.
        // Setting just use DHCP from 0 to 1 raises the sum by 1, so the checksum must rise by 1 as
        // well.
        const unsigned delta = plain_byte_sum(img, at, at + 32) - plain_byte_sum(old, at, at + 32);
        EXPECT_EQ(img[b.built.bootext_checksum], (old[b.built.bootext_checksum] + delta) & 0xFF) << c.what;
    }
}

TEST(BoiRun, ShowPrintsTheBlock) {
    ImageSpec plan = boi_image();
    plan.boi.use_proxy = 1;
    const uint8_t proxy[4] = {192, 0, 2, 80};
    std::memcpy(plan.boi.proxy_ip, proxy, 4);
    Bench b(plan);
    // With no values behind it the switch just prints the block. The addresses appear in decimal,
    // the port and the two flags in hex.
    e2e::Output o = b.run({"bios.bin", "/BOI"});
    EXPECT_EQ(o.out, kDashes +
                         "====================  Boot on internet parameters setting  ====================\n"
                         "        Use DHCP = 0h\n"
                         "        Server IP = 10.0.0.1        Static IP = 0.0.0.0\n"
                         "        Net Mask  = 255.255.0.0        Gate Way  = 0.0.0.0\n"
                         "        DNS      = 10.0.0.53\n"
                         "        Use Proxy = 1h\n"
                         "        Proxy IP = 192.0.2.80        Proxy Port = 1F90h\n");
    EXPECT_EQ(b.image(), b.built.bytes);
}

TEST(BoiRun, WithoutABlockNothingChanges) {
    Bench b(basic_image_spec(S));
    EXPECT_EQ(b.run({"bios.bin", "/BOI"}).out,
              kDashes + "====================  Boot on internet parameters setting  ====================\n");
    // Setting without a block prints no message and no heading, whereas showing prints the heading
    // alone.
    e2e::Output o = b.run(boi_args({"1", "1.2.3.4", ",", ",", ",", ",", ",", ",", ","}));
    EXPECT_EQ(o.out, kDashes);
    EXPECT_EQ(b.image(), b.built.bytes);
}

// The checksum byte covers the bootext only: a block outside it changes no checksum.
TEST(BoiRun, ABlockOutsideTheBootextLeavesItsChecksumAlone) {
    ImageSpec plan = boi_image();
    // 0xEB000 puts the block outside the range of the bootext checksum. The other check values
    // still have to follow the change, which the last check covers.
    plan.boi.pos = S - 0x15000;
    Bench b(plan);
    ASSERT_EQ(b.run(boi_args({"1", ",", ",", ",", ",", "1.2.3.4", ",", ",", ","})).code, 0);
    const Bytes img = b.image();
    EXPECT_EQ(img[b.built.boi + 4], 1);
    EXPECT_EQ(img[b.built.bootext_checksum], b.built.bytes[b.built.bootext_checksum]);
    expect_check_values(img, b.built, "outside");
}

TEST(BoiRun, NotTheFirstSwitchSetsNothing) {
    Bench b(boi_image());
    // The release in front finds no font, so it changes nothing either, and the whole image can be
    // compared with the built one.
    e2e::Output o = b.run({"bios.bin", "/fnt0", "release", "/BOI", "/err"});
    EXPECT_EQ(o.out, kDashes + "Can't found [FNT0] ROM...\n/BOI: its parameters are read only when it is the first "
                               "switch; nothing is set.\n\n!!! Combine BOI have some error.\n");
    EXPECT_EQ(o.code, 138);
    EXPECT_EQ(b.image(), b.built.bytes);
}

// ---- the top module ----

namespace {

// The switch takes an address as the distance from the image end in wrapping 32-bit arithmetic:
// target 0xC0000 becomes FFFC0000. %08X gives the eight digits.
std::string top_switch(uint32_t target) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/TopHole:%08X", target - S);
    return buf;
}

// The font gives the chain one module, so its end is a real lower bound for placing the top
// module.
ImageSpec top_image() {
    ImageSpec s = basic_image_spec(S);
    ModuleSpec font;
    font.type_id = 0x4008;
    font.name = "font0.bin";
    font.data = make_font(1);
    s.modules.push_back(font);
    return s;
}

// The 32 bytes behind a top module: the marker at 0, the module's length without the trailer at 8,
// and the name at 16. The name's 12 characters are copied without a terminator; the zero fill
// behind them ends it.
Bytes trailer(uint32_t length) {
    Bytes t(32, 0);
    std::memcpy(t.data(), "$TopHole", 8);
    put32(t.data() + 8, length);
    std::memcpy(t.data() + 16, "TOP_HOLE.BIN", 12);
    return t;
}

void expect_top_module(const Bytes& img, uint32_t at, const Bytes& module, const std::string& what) {
    EXPECT_EQ(slice(img, at, module.size()), module) << what;
    EXPECT_EQ(slice(img, at + module.size(), 32), trailer(static_cast<uint32_t>(module.size()))) << what;
}

// Stops before the number, so a test can append the exact shortfall or accept any.
const std::string kNoSpace = "bios.bin have not enough space for adding ROM. (Over ";

}  // namespace

TEST(TopModuleRun, PlacesAgainstTheChainEndAndTheAreaEnd) {
    const Bytes module = make_code(0x1000, 9);
    const ImageSpec plan = top_image();
    // Built once just to learn where the chain and the module area end. The bench builds the same
    // plan, so the positions hold for its image too.
    BuiltImage probe;
    std::string error;
    ASSERT_TRUE(build_image(plan, &probe, &error)) << error;
    const uint32_t z = probe.module_area_end, c = probe.chain_end;
    struct Case {
        const char* what;
        uint32_t target;
        const char* over;  // null: it fits
    } cases[] = {
        {"ends with its trailer at the end of the area", z - 0x1000 - 32, nullptr},
        {"five bytes past the end of the area", z - 0x1000 - 27, "0005h"},
        {"at the end of the chain", c, nullptr},
        {"one byte below the end of the chain", c - 1, "0001h"},
    };
    // A module needs its own length plus 32 bytes. From z - 0x1000 - 27 it would end at z + 5,
    // hence 0005h; one byte below the chain end it overlaps by 0001h. The shortfall is the overlap
    // at whichever end is crossed.
    for (const Case& k : cases) {
        Bench b(plan);
        b.dir.write("top.bin", module);
        e2e::Output o = b.run({"bios.bin", top_switch(k.target), "top.bin", "/err"});
        const std::string head = kDashes + "Combine top.bin file to bios.bin...\n";
        if (!k.over) {
            EXPECT_EQ(o.out, head) << k.what;
            EXPECT_EQ(o.code, 0) << k.what;
            const Bytes img = b.image();
            expect_top_module(img, k.target, module, k.what);
            expect_check_values(img, b.built, k.what);
            e2e::Output l = b.run({"bios.bin", "/d"});
            // The listed size is 0x1000, without the trailer.
            EXPECT_NE(l.out.find("(SP) TOPHOLE           01000h(4.00K)"), std::string::npos) << k.what << l.out;
        } else {
            EXPECT_EQ(o.out, head + kNoSpace + k.over + " bytes)\n\n\n!!! Combine TOPHOLE have some error.\n")
                << k.what;
            EXPECT_EQ(o.code, 144) << k.what;
            EXPECT_EQ(b.image(), b.built.bytes) << k.what;
        }
    }
}

// A top module placed right at the chain's end, even at its very start, is
// the end limit of the chain: listed, verified and refused for room as such,
// never taken for data that is no record.
TEST(TopModuleRun, AtTheChainEndItIsTheChainsEndLimit) {
    constexpr uint32_t kSmall = 0x40000;
    const Bytes module = make_code(0x1000, 9);
    struct Case {
        const char* what;
        uint32_t size;
        bool records;
        uint32_t above_end;  // the module's distance from the chain's end
    } cases[] = {
        {"no record, at the chain's start", kSmall, false, 0},
        {"no record, one byte above it", kSmall, false, 1},
        {"behind the records", S, true, 0},
    };
    for (const Case& k : cases) {
        ImageSpec plan = k.records ? top_image() : basic_image_spec(k.size);
        Bench b(plan);
        const uint32_t target = b.built.chain_end + k.above_end;
        char top[32];
        std::snprintf(top, sizeof top, "/TopHole:%08X", static_cast<uint32_t>(target - k.size));
        b.dir.write("top.bin", module);
        b.dir.write("opt.rom", e2e_fixture::option_rom(0x8168, 3));
        e2e::Output o = b.run({"bios.bin", top, "top.bin", "/err"});
        ASSERT_EQ(o.code, 0) << k.what << o.out;
        const Bytes placed = b.image();
        expect_top_module(placed, target, module, k.what);

        e2e::Output v = b.run({"--verify", "bios.bin"});
        EXPECT_EQ(v.code, 0) << k.what << v.out;
        char chain[64];
        std::snprintf(chain, sizeof chain, "ends at %Xh on its end limit, free %Xh", b.built.chain_end, k.above_end);
        EXPECT_NE(v.out.find(chain), std::string::npos) << k.what << v.out;

        e2e::Output l = b.run({"bios.bin", "/d"});
        EXPECT_EQ(l.code, 0) << k.what;
        EXPECT_NE(l.out.find("(SP) TOPHOLE           01000h(4.00K)"), std::string::npos) << k.what << l.out;

        e2e::Output a = b.run({"bios.bin", "/pci", "opt.rom", "/err"});
        EXPECT_EQ(a.code, 13) << k.what << a.out;
        EXPECT_NE(a.out.find(kNoSpace), std::string::npos) << k.what << a.out;
        EXPECT_EQ(a.out.find("ends in no module record"), std::string::npos) << k.what << a.out;
        EXPECT_EQ(b.image(), placed) << k.what;
    }
}

TEST(TopModuleRun, ReplacingErasesTheOldModuleWhereverTheNewOneGoes) {
    ImageSpec plan = top_image();
    plan.top.present = true;
    plan.top.offset = 0xD0000;
    plan.top.data = make_code(0x1000, 4);
    const Bytes module = make_code(0x800, 5);
    // The old module and its trailer fill 0xD0000 up to 0xD1020. The first target lies clear of
    // it; the second ends at 0xD0800 + 0x800 + 32 = 0xD1020, so the new module sits on the old
    // one's upper half.
    for (uint32_t target : {0xC0000u, 0xD0800u}) {
        Bench b(plan);
        b.dir.write("new.bin", module);
        ASSERT_EQ(b.run({"bios.bin", top_switch(target), "new.bin"}).code, 0);
        const Bytes img = b.image();
        expect_top_module(img, target, module, "new");
        // Goes through the old module's bytes and leaves out those the new one covers. Erasing
        // after the new module was written would fail the overlapping case.
        for (uint64_t p = 0xD0000; p < 0xD1020; ++p)
            if (p < target || p >= target + module.size() + 32) {
                ASSERT_EQ(img[p], 0xFF) << std::hex << p;
            }
        expect_check_values(img, b.built, "replace");
        // The next run finds the new module and gives it back as it was added.
        EXPECT_EQ(b.run({"bios.bin", "/TOPHOLE", "extract"}).out, kDashes + "Can't found [TOPHOLE] ROM...\n");
        // The fresh run knows the new module just from the image, so this also proves that its
        // trailer can be found and that its length is right.
        EXPECT_EQ(b.dir.read("TOP_HOLE.BIN"), module);
    }
}

TEST(TopModuleRun, TheCpuCodeBlockMovesOutOfItsWay) {
    ImageSpec plan = top_image();
    plan.ncpu.present = true;
    plan.ncpu.data = make_code(0x800, 6);
    BuiltImage probe;
    std::string error;
    ASSERT_TRUE(build_image(plan, &probe, &error)) << error;
    // z is the end of the module area, c the end of the chain and n the length of the CPU code
    // block; with its own 32-byte trailer the block takes n + 32 bytes.
    const uint32_t z = probe.module_area_end, n = 0x800, c = probe.chain_end;
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t length;
        uint32_t block_to;  // 0: does not fit
        const char* over;
    } cases[] = {
        {"room above: the block stays at the top", z - n - 64 - 0x1000 - 32, 0x1000, z - n - 32, nullptr},
        {"no room above: the block goes right below", z - 0x1000 - 32, 0x1000, z - 0x1000 - 32 - n - 32, nullptr},
        {"no room below either", c + n + 31, z - (c + n + 31) - 32, 0, "0001h"},
    };
    // In the first case the module and its trailer end at z - n - 64, below the block at z - n -
    // 32. In the second they end at z, so the block goes below the target. In the third just n +
    // 31 bytes lie between chain and target where n + 32 are needed, hence 0001h.
    for (const Case& k : cases) {
        const Bytes module = make_code(k.length, 7);
        Bench b(plan);
        b.dir.write("top.bin", module);
        e2e::Output o = b.run({"bios.bin", top_switch(k.target), "top.bin", "/err"});
        const Bytes img = b.image();
        if (!k.block_to) {
            EXPECT_NE(o.out.find(kNoSpace + k.over), std::string::npos) << k.what << o.out;
            // When the block has nowhere to go, it must not have been erased or moved already.
            EXPECT_EQ(img, b.built.bytes) << k.what;
            continue;
        }
        ASSERT_EQ(o.code, 0) << k.what << o.out;
        expect_top_module(img, k.target, module, k.what);
        EXPECT_EQ(slice(img, k.block_to, n), plan.ncpu.data) << k.what;
        // The trailer moves with the block: its marker comes right behind the n bytes, and the
        // block's length follows at offset 8.
        EXPECT_EQ(slice(img, k.block_to + n, 8), Bytes({'*', 'A', 'L', 'I', 'N', '1', '6', '*'})) << k.what;
        EXPECT_EQ(le32(&img[k.block_to + n + 8]), n) << k.what;
        // The extension pointer follows the block.
        EXPECT_EQ(le32(&img[b.built.bs1 + 11]), k.block_to - S) << k.what;
        // When the block moved, its old place must read 0xFF except where the new module now lies.
        if (k.block_to != probe.ncpu_start) {
            for (uint64_t p = probe.ncpu_start; p < uint64_t{probe.ncpu_start} + n + 32; ++p)
                if (p < k.target || p >= k.target + module.size() + 32) {
                    ASSERT_EQ(img[p], 0xFF) << k.what;
                }
        }
        expect_check_values(img, b.built, k.what);
    }
}

TEST(TopModuleRun, ExtractAndReleaseAtTheEndOfAGoodRun) {
    ImageSpec plan = top_image();
    plan.top.present = true;
    plan.top.offset = 0xD0000;
    plan.top.data = make_code(0x1000, 4);
    Bench b(plan);
    e2e::Output o = b.run({"bios.bin", "/TOPHOLE", "extract"});
    EXPECT_EQ(o.out, kDashes + "Can't found [TOPHOLE] ROM...\n");
    EXPECT_EQ(b.dir.read("TOP_HOLE.BIN"), plan.top.data);
    EXPECT_EQ(b.image(), b.built.bytes);

    // A run that fails under /err leaves the image untouched by the release.
    o = b.run({"bios.bin", "/TOPHOLE", "release", "/fnt1", "missing.bin", "/err"});
    EXPECT_NE(o.code, 0);
    EXPECT_EQ(b.image(), b.built.bytes);

    o = b.run({"bios.bin", "/TOPHOLE", "release"});
    EXPECT_EQ(o.code, 0);
    const Bytes img = b.image();
    EXPECT_TRUE(all_are(img, 0xD0000, 0x1020, 0xFF));
    // The erase must stop right behind the trailer; these 0x100 bytes would show one that ran too
    // far.
    EXPECT_EQ(slice(img, 0xD1020, 0x100), slice(b.built.bytes, 0xD1020, 0x100));
    expect_check_values(img, b.built, "release");

    // Without a top module the extract file is empty.
    b.run({"bios.bin", "/TOPHOLE", "extract"});
    // An extract with nothing to give still creates the file, and replaces the module written by
    // the first extract with an empty one.
    EXPECT_TRUE(b.dir.exists("TOP_HOLE.BIN"));
    EXPECT_TRUE(b.dir.read("TOP_HOLE.BIN").empty());
}

TEST(TopModuleRun, WithoutTopHoleSupportATrailerIsNoTopModule) {
    ImageSpec plan = top_image();
    plan.top.present = true;
    plan.top.offset = 0xD0000;
    plan.top.data = make_code(0x1000, 4);
    // The module and its trailer are in the image, but the support setting decides: neither
    // listing nor extract may go by the trailer alone.
    plan.bs1.top_hole_support = false;
    Bench b(plan);
    EXPECT_EQ(b.run({"bios.bin", "/d"}).out.find("TOPHOLE"), std::string::npos);
    b.run({"bios.bin", "/TOPHOLE", "extract"});
    EXPECT_TRUE(b.dir.read("TOP_HOLE.BIN").empty());
}

// A chain that reaches into the last 64 bytes below its end limit gives the
// walk no end: the shortfall is counted from that limit, here the end of the
// module area, as there is no top module.
TEST(TopModuleRun, AChainRunningIntoTheAreaEndLeavesNoRoom) {
    ImageSpec plan = top_image();
    BuiltImage probe;
    std::string error;
    ASSERT_TRUE(build_image(plan, &probe, &error)) << error;
    const uint32_t z = probe.module_area_end;
    ModuleSpec filler;
    filler.type_id = 0x4009;
    filler.name = "fill.bin";
    filler.packing = Packing::stored;
    filler.data = make_code(0x100, 2);
    plan.modules.push_back(filler);
    ASSERT_TRUE(build_image(plan, &probe, &error)) << error;
    // The plan is built with a 0x100-byte filler to measure the chain end, and the filler then
    // grows by what is missing up to z - 40. This works because a stored module lengthens the
    // chain byte for byte; the assertion below confirms it.
    plan.modules.back().data = make_code(0x100 + (z - 40 - probe.chain_end), 2);
    Bench b(plan);
    ASSERT_EQ(b.built.chain_end, z - 40);
    b.dir.write("tiny.bin", make_code(8, 3));
    // Eight bytes and the 32-byte trailer would end exactly at z, so it is not the upper end of
    // the area that refuses this module.
    const e2e::Output o = b.run({"bios.bin", top_switch(z - 40), "tiny.bin", "/err"});
    EXPECT_EQ(o.out, kDashes + "Combine tiny.bin file to bios.bin...\n" + kNoSpace +
                         "0018h bytes)\n\n\n!!! Combine TOPHOLE have some error.\n");
    EXPECT_EQ(o.code, 144);
    EXPECT_EQ(b.image(), b.built.bytes);
}

TEST(TopModuleRun, RefusedInputs) {
    Bench b(top_image());
    b.dir.write("empty.bin", Bytes{});
    b.dir.write("top.bin", make_code(16, 1));
    struct Case {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"bios.bin", top_switch(0xC0000), "empty.bin", "/err"}, "/TOPHOLE: empty.bin is empty; nothing is written.\n"},
        // Written alone it has no address, and a module never fits.
        {{"bios.bin", "/TOPHOLE", "top.bin", "/err"}, kNoSpace},
    };
    // Both refusals end with the same code and an untouched image; the message tells them apart.
    // The second case accepts any shortfall, as the expected text stops before the number.
    for (const Case& c : cases) {
        e2e::Output o = b.run(c.args);
        EXPECT_NE(o.out.find(c.tail), std::string::npos) << o.out;
        EXPECT_EQ(o.code, 144);
        EXPECT_EQ(b.image(), b.built.bytes);
    }
}

// ---- the boot-block VGA ROM and the chipset modules ----

namespace {

// A block is 512 bytes: 16 blocks make a ROM of 0x2000 bytes.
Bytes vga_rom(uint8_t blocks, uint32_t seed) {
    OptionRomSpec r;
    r.blocks = blocks;
    r.seed = seed;
    return make_option_rom(r);
}

ImageSpec split_image() {
    ImageSpec s = basic_image_spec(S);
    s.boot.split = true;
    return s;
}

}  // namespace

TEST(BootVgaRun, CopiedBehindItsMarker) {
    const Bytes old_rom = vga_rom(16, 1);  // 0x2000 bytes
    struct Case {
        const char* what;
        uint8_t blocks;
        uint32_t room;  // the area behind the marker up to S - 0x2000
        bool fits;
    } cases[] = {
        {"exactly its area", 16, 0x2000, true},
        {"smaller: the rest becomes 0xFF", 8, 0x3000, true},
        {"one block too large", 17, 0x2000, false},
    };
    for (const Case& c : cases) {
        ImageSpec plan = split_image();
        plan.btbk_vga.present = true;
        // The marker takes 16 bytes and the area runs from behind it to S - 0x2000. For a room of
        // 0x2000 the marker is at 0xFBFF0 and the ROM at 0xFC000. 17 blocks are 0x2200 bytes and
        // no longer fit.
        plan.btbk_vga.marker_pos = S - 0x2000 - c.room - 16;
        plan.btbk_vga.rom = old_rom;
        Bench b(plan);
        const Bytes rom = vga_rom(c.blocks, 2);
        b.dir.write("vga.rom", rom);
        e2e::Output o = b.run({"bios.bin", "/btvga", "vga.rom", "/err"});
        const Bytes img = b.image();
        const uint64_t at = S - 0x2000 - c.room;
        if (!c.fits) {
            // The switch's display name is empty.
            EXPECT_EQ(o.out, kDashes + "bios.bin have not enough space for adding ROM.\n\n\n!!! Combine  have "
                                       "some error.\n")
                << c.what;
            EXPECT_EQ(o.code, 37) << c.what;
            EXPECT_EQ(img, b.built.bytes) << c.what;
            continue;
        }
        EXPECT_EQ(o.out, kDashes + "Adding vga.rom into BootBlock ..... Success\n") << c.what;
        EXPECT_EQ(slice(img, at, rom.size()), rom) << c.what;
        // In the smaller case 0x1000 bytes replace a ROM of 0x2000, so the old ROM's second half
        // would remain if the rest were not filled.
        EXPECT_TRUE(all_are(img, at + rom.size(), c.room - rom.size(), 0xFF)) << c.what;
        // The bytes right above the area must be untouched, which shows that the fill stops at S -
        // 0x2000.
        EXPECT_EQ(slice(img, S - 0x2000, 0x50), slice(b.built.bytes, S - 0x2000, 0x50)) << c.what;
        expect_check_values(img, b.built, c.what);
    }
}

TEST(BootVgaRun, PackedIntoTheAreaItsMarkerDescribes) {
    const Bytes rom = vga_rom(16, 3);
    // Packed in advance with the same name and address, so both the expected bytes and their exact
    // size are known before the area is laid out.
    const Bytes archive = pack_to_record(rom, "vga.rom", "4000:0", 0);
    const uint16_t start = 0x0100;
    for (uint32_t room : {static_cast<uint32_t>(archive.size()) + 0x40, static_cast<uint32_t>(archive.size())}) {
        ImageSpec plan = split_image();
        plan.bt_vga.present = true;
        plan.bt_vga.marker_pos = S - 0x1F000;
        plan.bt_vga.start = start;
        // Start and end are 16-bit offsets into the last 64 KiB of the image, so the ROM goes to S
        // - 0x10000 + start, here 0xF0100.
        plan.bt_vga.end = static_cast<uint16_t>(start + room);
        Bench b(plan);
        b.dir.write("vga.rom", rom);
        e2e::Output o = b.run({"bios.bin", "/btvga", "vga.rom", "/err"});
        const Bytes img = b.image();
        const uint64_t at = S - 0x10000 + start;
        if (room == archive.size()) {
            // The packed ROM must be strictly smaller than its area.
            EXPECT_NE(o.out.find("bios.bin have not enough space for adding ROM.\n\n"), std::string::npos) << o.out;
            EXPECT_EQ(o.code, 37);
            EXPECT_EQ(img, b.built.bytes);
            continue;
        }
        EXPECT_EQ(o.code, 0) << o.out;
        EXPECT_NE(o.out.find("Adding vga.rom into BootBlock ..... Success\n"), std::string::npos) << o.out;
        EXPECT_EQ(slice(img, at, archive.size()), archive);
        Bytes unpacked;
        // Unpacking what lies in the image proves that it can be used, not just that it equals the
        // archive made above.
        ASSERT_EQ(unpack_to_bytes(slice(img, at, archive.size()), unpacked), UnpackStatus::ok);
        EXPECT_EQ(unpacked, rom);
        EXPECT_TRUE(all_are(img, at + archive.size(), room - archive.size(), 0xFF));
        expect_check_values(img, b.built, "packed");
        // The listing gives the unpacked size, 16 * 512 = 0x2000, not the room the archive takes.
        EXPECT_NE(b.run({"bios.bin", "/d"}).out.find("(BB) Compress BT-VGA   02000h(8.00K)"), std::string::npos);
    }
}

TEST(BootVgaRun, NotAVgaRomOrNoAreaAtAll) {
    Bench b(split_image());
    b.dir.write("data.bin", make_code(0x400, 1));
    b.dir.write("vga.rom", vga_rom(4, 1));
    e2e::Output o = b.run({"bios.bin", "/btvga", "data.bin", "/err"});
    EXPECT_EQ(o.out, kDashes + "The ROM Not VGA BIOS\n\n\n!!! Combine  have some error.\n");
    EXPECT_EQ(o.code, 37);
    EXPECT_EQ(b.image(), b.built.bytes);
    o = b.run({"bios.bin", "/btvga", "vga.rom", "/err"});
    // With a proper VGA ROM but no area for it, the run ends with code 0 and no message. Only the
    // check values may then differ from the built image.
    EXPECT_EQ(o.out, kDashes);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(only_check_values_differ(b.image(), b.built.bytes, b.built));

    // A file shorter than its length byte says is refused before anything is copied.
    ImageSpec plan = split_image();
    plan.btbk_vga.present = true;
    plan.btbk_vga.marker_pos = S - 0x6010;
    Bench cut(plan);
    Bytes rom = vga_rom(16, 4);
    // The length byte still says 16 blocks, 2000h bytes, but the file now has half of that. The
    // area behind the marker runs from S - 0x6000 to S - 0x2000, so a whole ROM would have fitted
    // and room is not the reason for the refusal.
    rom.resize(0x1000);
    cut.dir.write("cut.rom", rom);
    o = cut.run({"bios.bin", "/btvga", "cut.rom", "/err"});
    EXPECT_EQ(o.out, kDashes + "/btvga: cut.rom is shorter than the 2000h bytes its length byte gives.\n\n!!! "
                               "Combine  have some error.\n");
    EXPECT_EQ(cut.image(), cut.built.bytes);
}

TEST(ChipsetRun, MemoryModuleFillsItsAreaWithZeros) {
    const uint16_t start = 0x4100, end = 0x5100;
    struct Case {
        const char* what;
        size_t size;
        bool fits;
    } cases[] = {
        {"exactly its area", end - start, true},
        {"smaller", 0x600, true},
        {"one byte larger", end - start + 1u, false},
    };
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(S);
        plan.memory_module.present = true;
        plan.memory_module.marker_pos = S - 0xC000;
        plan.memory_module.start = start;
        plan.memory_module.end = end;
        // The old module has 0xC00 bytes, twice the 0x600 of the smaller case, so bytes of it
        // would stay visible if the rest of the area were not cleared.
        plan.memory_module.module = make_memory_module(0xC00, " OLD", "V0.01", "01/01/07");
        // Both editions must place the module alike; they differ in where a refusal is shown, and
        // the check values are compared just for the later one.
        for (bool legacy : {false, true}) {
            Bench b(plan);
            const Bytes module = make_memory_module(c.size, " MEMINIT", "V1.02", "08/27/08");
            b.dir.write("mm.bin", module);
            e2e::Output o = b.run({"bios.bin", "/NVMM", "mm.bin", "/err"}, "", legacy);
            const Bytes img = b.image();
            if (!c.fits) {
                // The earlier edition shows the refusal and the summary on the console window.
                if (legacy) {
                    EXPECT_EQ(o.err, "bios.bin have not enough space for adding ROM.\n!!! Combine NVMM have some error.\n")
                        << c.what;
                } else {
                    EXPECT_NE(o.out.find("bios.bin have not enough space for adding ROM.\n\n"), std::string::npos)
                        << c.what << o.out;
                }
                EXPECT_NE(o.code, 0) << c.what;
                EXPECT_EQ(img, b.built.bytes) << c.what;
                continue;
            }
            EXPECT_NE(o.out.find("Adding mm.bin into BootBlock .....(Start 4100) Success\n"), std::string::npos)
                << c.what << o.out;
            // The offsets count within the last 64 KiB, so 0x4100 is position 0xF4100. The
            // program's message prints the bare offset in hex.
            const uint64_t at = S - 0x10000 + start;
            EXPECT_EQ(slice(img, at, module.size()), module) << c.what;
            EXPECT_TRUE(all_are(img, at + module.size(), end - start - module.size(), 0x00)) << c.what;
            if (!legacy) expect_check_values(img, b.built, c.what);
        }
    }
    // Without the marker there is no area at all. That gives a message of its own instead of the
    // one about space.
    Bench none(basic_image_spec(S));
    none.dir.write("mm.bin", make_code(16, 1));
    e2e::Output o = none.run({"bios.bin", "/NVMM", "mm.bin", "/err"});
    EXPECT_EQ(o.out, kDashes + "bios.bin isn't nVidia chipset BIOS ROM.\n\n\n!!! Combine NVMM have some error.\n");
    EXPECT_EQ(o.code, 97);
}

TEST(ChipsetRun, PmuRomGoesWhereItsSegmentSays) {
    struct Case {
        const char* what;
        uint32_t size;
        uint16_t segment, offset;
        uint64_t target;  // 0: refused
        std::string message;
    } cases[] = {
        {"256 KiB: segment F000 is the start of the last 64 KiB", 0x40000, 0xF000, 0x0000, 0x30000, ""},
        {"2 MiB counts from segment 0", 0x200000, 0x1000, 0x0010, 0x10010, ""},
        {"a place past the end of the image", 0x40000, 0xFFFF, 0xFFF0, 0,
         "/NVPMU: the PMU ROM (800h bytes at 4FFE0h) runs past the end of the image.\n"},
    };
    // The place is segment * 16 + offset. Below 1 MiB the image counts as ending at 1 MiB: for 256
    // KiB, 0xC0000 is taken off, so F000:0000 becomes 0x30000 and FFFF:FFF0 becomes 0x4FFE0, past
    // the end at 0x40000. For 2 MiB nothing is taken off, and 1000:0010 is 0x10010.
    for (const Case& c : cases) {
        ImageSpec plan = basic_image_spec(c.size);
        plan.pmu.present = true;
        plan.pmu.marker_pos = c.size - 0xAE00;
        plan.pmu.segment = c.segment;
        plan.pmu.offset = c.offset;
        Bench b(plan);
        const Bytes rom = make_pmu_rom(0x800, 0x85, 0x03);
        b.dir.write("pmu.bin", rom);
        e2e::Output o = b.run({"bios.bin", "/NVPMU", "pmu.bin", "/err"});
        const Bytes img = b.image();
        if (!c.target) {
            EXPECT_EQ(o.out, kDashes + c.message + "\n!!! Combine NVPMU have some error.\n") << c.what;
            EXPECT_EQ(o.code, 116) << c.what;
            EXPECT_EQ(img, b.built.bytes) << c.what;
            continue;
        }
        char line[80];
        std::snprintf(line, sizeof line, "Adding pmu.bin into BIOS .....(Start %llx) .....Success\n",
                      static_cast<unsigned long long>(c.target));
        EXPECT_EQ(o.out, kDashes + line) << c.what;
        EXPECT_EQ(slice(img, c.target, rom.size()), rom) << c.what;
        expect_check_values(img, b.built, c.what);
        // The listing finds the ROM again at the computed place and turns its version bytes 0x85
        // and 0x03 into the date and build.
        EXPECT_NE(b.run({"bios.bin", "/d"}).out.find(" *** PMU Version => 8503 (2008/05 Build 03) ***\n"),
                  std::string::npos)
            << c.what;
    }
}

// A later switch of the same run keeps below the new top module.
TEST(TopModuleRun, LaterSwitchesOfTheRunKeepBelowIt) {
    Bench b(top_image());
    // Leaves just 0x100 bytes between the chain and the top module, too few for the font that the
    // next switch adds.
    const uint32_t target = b.built.chain_end + 0x100;
    const Bytes module = make_code(0x400, 8);
    b.dir.write("top.bin", module);
    b.dir.write("font.bin", make_font(7));
    e2e::Output o = b.run({"bios.bin", top_switch(target), "top.bin", "/fnt1", "font.bin"});
    // The font is measured against the module placed a moment ago in the same run. With the limit
    // found at the start it would have been accepted and written over that module.
    EXPECT_NE(o.out.find(kNoSpace), std::string::npos) << o.out;
    const Bytes img = b.image();
    expect_top_module(img, target, module, "after the font");
    // The gap stays erased, so the refused font left no partial record behind the chain.
    EXPECT_TRUE(all_are(img, b.built.chain_end, 0x100, 0xFF));
    expect_check_values(img, b.built, "top module kept");
}
