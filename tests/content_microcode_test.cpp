#include <gtest/gtest.h>

#include <string>

#include "content/microcode_table.h"
#include "platform/console.h"
#include "temp_dir.h"

namespace {

// An update in the Intel layout whose words sum to 0.
void put_intel(Bytes& b, uint64_t at, uint32_t signature, uint32_t revision, uint8_t flags, uint32_t total = 0,
               uint32_t date = 0x05152003) {
    const uint32_t size = total ? total : 2048;
    for (uint32_t i = 0; i < size; ++i) b[at + i] = static_cast<uint8_t>(0x30 + i % 7);
    wr32(b, at + 0x00, 1);
    wr32(b, at + 0x04, revision);
    wr32(b, at + 0x08, date);
    wr32(b, at + 0x0C, signature);
    wr32(b, at + 0x14, 1);
    wr32(b, at + 0x18, flags);
    wr32(b, at + 0x20, total);
    wr32(b, at + 0x10, 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= size; i += 4) sum += get32(b, at + i);
    wr32(b, at + 0x10, 0u - sum);
}

// A patch with bridge IDs: its word at 0x0C sums the patch data.
void put_bridge(Bytes& b, uint64_t at, uint32_t north, uint32_t south, uint32_t patch, uint32_t cpuid) {
    for (uint32_t i = 0; i < 2048; ++i) b[at + i] = static_cast<uint8_t>(i * 13 + 1);
    wr32(b, at + 0x04, patch);
    wr32(b, at + 0x10, north);
    wr32(b, at + 0x14, south);
    wr32(b, at + 0x18, cpuid);
    uint32_t sum = 0;
    for (uint32_t i = 0x40; i < 0x740; i += 4) sum += get32(b, at + i);
    wr32(b, at + 0x0C, sum);
}

std::string entry(const Bytes& b, uint64_t at, int c, int* next, bool bridge = false, uint32_t size = 2048) {
    con_capture_begin();
    *next = print_microcode_entry(b, at, c, size, bridge);
    return con_capture_end();
}

std::string table(const Bytes& image, const MicrocodePlaces& p) {
    con_capture_begin();
    print_microcode_table(image, p);
    return con_capture_end();
}

const std::string kTitle = "\n                          ** Micro Code Information **\n";
// The heading fills all 80 columns and the rule line has 81 characters: on
// the console both run into the next row.
const std::string kFourColumns =
    "Update ID  CPUID   | Update ID  CPUID   | Update ID  CPUID   | Update ID  CPUID \n"
    "\n"
    "-------------------+--------------------+--------------------+------------------\n"
    "-\n";

// A small image (four banks) with its boot-block signature in window A and
// the fixed microcode area at window base + 0x4000.
struct SmallImage {
    Bytes img = Bytes(0x40000, 0xFF);
    MicrocodePlaces places;
    uint64_t fixed;
    SmallImage() {
        const uint64_t base = img.size() - 0x20000, sig = base + 0x100;
        std::memcpy(&img[sig], "*BBSS*", 6);
        wr16(img, sig + 6 + 27, 0x4000);
        places.signature_found = true;
        places.signature = sig;
        places.window_base = base;
        fixed = base + 0x4000;
    }
};

}  // namespace

TEST(MicrocodeEntry, IntelEntryInTheFourColumnLayout) {
    Bytes b(2048);
    put_intel(b, 0, 0x00000F29, 0x17, 0x04);
    int c = 0;
    EXPECT_EQ(entry(b, 0, 18, &c), "PGA478 17 00000F29| ");
    EXPECT_EQ(c, 39);
}

TEST(MicrocodeEntry, SocketNames) {
    struct Case {
        uint8_t flags, family;
        const char* name;
    } cases[] = {
        {1, 0x0F, "SERVER"}, {2, 0x06, "SLOT1 "}, {4, 0x0F, "PGA478"}, {4, 0x0E, "SLOT2 "}, {8, 0x06, "MOBILE"},
        {16, 0x10, "PGA423"}, {16, 0x06, "PPGA  "}, {32, 0x0F, "SLOT1 "}, {0, 0x0F, "SLOT1 "},
    };
    for (const Case& k : cases) {
        Bytes b(2048);
        put_intel(b, 0, static_cast<uint32_t>(k.family) << 8 | 0x29, 0x0A, k.flags);
        int c = 0;
        EXPECT_EQ(entry(b, 0, 18, &c).substr(0, 6), k.name) << int(k.flags) << " " << int(k.family);
    }
}

TEST(MicrocodeEntry, FourToALineThenANewRow) {
    Bytes b(5 * 2048);
    for (int i = 0; i < 5; ++i) put_intel(b, 2048u * i, 0x0F20u + i, 0x10 + i, 0x04);
    con_capture_begin();
    int c = 18;
    std::vector<int> cols;
    for (int i = 0; i < 5; ++i) {
        c = print_microcode_entry(b, 2048u * i, c, 2048, false);
        cols.push_back(c);
    }
    std::string out = con_capture_end();
    EXPECT_EQ(cols, (std::vector<int>{39, 60, 81, 18, 39}));
    // The fourth entry fills the 80th column, so the console's row ends there
    // and the line end that follows leaves an empty row.
    EXPECT_EQ(out,
              "PGA478 10 00000F20| PGA478 11 00000F21 | PGA478 12 00000F22 | PGA478 13 00000F23\n"
              "\n"
              "PGA478 14 00000F24| ");
    std::vector<size_t> bars;
    for (size_t i = out.find('|'); i < 80; i = out.find('|', i + 1)) bars.push_back(i);
    EXPECT_EQ(bars, (std::vector<size_t>{18, 39, 60}));
}

TEST(MicrocodeEntry, IntelTestNeedsItsFieldsAndAZeroSum) {
    struct Case {
        const char* name;
        uint32_t field;  // set to 0, the sum kept at 0 through the checksum
    } cases[] = {{"header version", 0x00}, {"revision", 0x04}, {"date", 0x08}, {"signature", 0x0C},
                 {"loader revision", 0x14}};
    for (const Case& k : cases) {
        Bytes b(2048);
        put_intel(b, 0, 0x0F29, 0x17, 4);
        const uint32_t old = get32(b, k.field);
        wr32(b, k.field, 0);
        wr32(b, 0x10, get32(b, 0x10) + old);
        EXPECT_FALSE(microcode_intel_entry(b, 0, 2048)) << k.name;
        int c = 0;
        EXPECT_EQ(entry(b, 0, 18, &c), "") << k.name;
        EXPECT_EQ(c, 18) << k.name;
    }
    Bytes b(2048);
    put_intel(b, 0, 0x0F29, 0x17, 4);
    EXPECT_TRUE(microcode_intel_entry(b, 0, 2048));
    b[100] ^= 1;
    EXPECT_FALSE(microcode_intel_entry(b, 0, 2048));
}

TEST(MicrocodeEntry, BridgeModeTwoToALine) {
    Bytes b(2 * 2048, 0);
    put_bridge(b, 0, 0x10DE005E, 0x10DE0050, 0x00000001, 0x00000F48);
    put_bridge(b, 2048, 0x10DE005E, 0x10DE0050, 0x00000002, 0x00020F32);
    con_capture_begin();
    int c = print_microcode_entry(b, 0, 40, 2048, true);
    EXPECT_EQ(c, 80);
    c = print_microcode_entry(b, 2048, c, 2048, true);
    EXPECT_EQ(c, 40);
    EXPECT_EQ(con_capture_end(),
              "10DE005E 10DE0050   00000001 00000F48  | 10DE005E 10DE0050   00000002 00020F32\n");
}

TEST(MicrocodeEntry, BridgeTestPart) {
    Bytes ids(2048), none(2048);
    put_bridge(ids, 0, 0x10DE005E, 0x10DE0050, 0x0000ABCD, 0x00000F48);
    put_bridge(none, 0, 0, 0, 0x0000ABCD, 0x00000F48);
    int c = 0;
    EXPECT_EQ(entry(ids, 0, 40, &c), "10DE005E 10DE0050 0000ABCD 00000F48     | ");
    EXPECT_EQ(c, 80);
    EXPECT_EQ(entry(ids, 0, 80, &c), "10DE005E 10DE0050 0000ABCD 00000F48   \n");
    EXPECT_EQ(c, 40);
    // Without bridge IDs the column rule of the four-column layout applies;
    // the separator lands inside the text just printed, as on the console.
    EXPECT_EQ(entry(none, 0, 18, &c), " 0000ABCD 00000F48 | ");
    EXPECT_EQ(c, 39);
}

TEST(MicrocodeTable, AllThreePlacesInTheFourColumnLayout) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    SmallImage s;
    put_intel(s.img, s.fixed, 0x0F29, 0x17, 0x04);
    put_intel(s.img, s.fixed + 2048, 0x0F24, 0x07, 0x08);
    s.img[s.fixed + 4096] = 0x00;  // the area's entries end here
    put_intel(s.img, s.fixed + 6144, 0x0F12, 0x01, 0x01);

    Bytes module(4096);
    put_intel(module, 0, 0x0695, 0x20, 0x10);
    put_intel(module, 2048, 0x06B1, 0x1D, 0x02);
    ASSERT_TRUE(write_file(kCpuFileName, module));
    s.places.microcode_size = 4096;

    const uint64_t block = 0x30000;
    put_intel(s.img, block, 0x0F41, 0x03, 0x04, 0x800);
    put_intel(s.img, block + 0x800, 0x0F43, 0x04, 0x04, 0x1000);
    wr32(s.img, block + 0x1800 + 0x20, 0xFFFFFFFF);
    put_intel(s.img, block + 0x1800 + 0x800, 0x0F44, 0x05, 0x04);  // after the end mark
    s.places.extension_pointer = true;
    s.places.ncpu_start = block;
    s.places.ncpu_size = 0x4000;

    EXPECT_EQ(table(s.img, s.places),
              kTitle + kFourColumns +
                  "PGA478 17 00000F29| MOBILE 07 00000F24 | PPGA   20 00000695 | SLOT1  1D 000006B1\n"
                  "\n"
                  "PGA478 03 00000F41| PGA478 04 00000F43 | ");
    EXPECT_FALSE(file_exists(kCpuFileName));
}

TEST(MicrocodeTable, LayoutComesFromTheFirstFixedEntry) {
    // The area starts with 0xFF: none of it is listed, but its first 2048
    // bytes pass the bridge test and choose the two-column headings.
    SmallImage s;
    put_bridge(s.img, s.fixed, 0x11111111, 0x22222222, 3, 0x0F48);
    s.img[s.fixed] = 0xFF;
    EXPECT_EQ(table(s.img, s.places),
              kTitle +
                  "    Bridge ID                          |     Bridge ID                         \n"
                  " North    South     Update ID  CPUID   |  North    South     Update ID  CPUID  \n"
                  "---------------------------------------+----------------------------------------\n");
}

TEST(MicrocodeTable, PatchLayoutListsTheBlockInBridgeMode) {
    SmallImage s;
    put_intel(s.img, s.fixed, 0x0F29, 0x17, 0x04);  // not listed in this layout
    const uint64_t block = 0x30000;
    put_bridge(s.img, block, 0x10DE005E, 0x10DE0050, 1, 0x0F48);
    put_bridge(s.img, block + 2048, 0x10DE005E, 0x10DE0050, 2, 0x0F32);
    s.places.patch_layout = true;
    s.places.extension_pointer = true;
    s.places.ncpu_start = block;
    s.places.ncpu_size = 2 * 2048 + 2047;  // the third entry would run past the block
    EXPECT_EQ(table(s.img, s.places),
              kTitle +
                  "    Bridge ID                          |     Bridge ID                         \n"
                  " North    South     Patch  ID  CPUID   |  North    South     Patch  ID  CPUID  \n"
                  "---------------------------------------+----------------------------------------\n"
                  "10DE005E 10DE0050   00000001 00000F48  | 10DE005E 10DE0050   00000002 00000F32\n");
}

TEST(MicrocodeTable, LargeImageFindsTheAreaThroughThePositionValue) {
    Bytes img(0x80000, 0xFF);
    MicrocodePlaces p;
    p.signature_found = true;
    p.window_base = img.size() - 0x20000;
    p.signature = p.window_base + 0x40;
    std::memcpy(&img[p.signature], "*BBSS*", 6);
    wr16(img, p.signature + 6 + 27, 0x12F0);  // the low byte does not count
    p.block_position = 0x7A000;
    uint64_t start = 0;
    ASSERT_TRUE(fixed_microcode_start(img, p, &start));
    EXPECT_EQ(start, 0x71200u);
    put_intel(img, start, 0x0F29, 0x17, 0x04);
    EXPECT_EQ(table(img, p), kTitle + kFourColumns + "PGA478 17 00000F29| ");
}

TEST(MicrocodeTable, HostileSizesStayInsideTheirData) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    SmallImage s;
    // No boot-block signature: nothing fixed is listed.
    s.places.signature_found = false;
    put_intel(s.img, s.fixed, 0x0F29, 0x17, 0x04);
    // A module size beyond the file: the file's entries are listed.
    Bytes module(2048);
    put_intel(module, 0, 0x0695, 0x20, 0x10);
    ASSERT_TRUE(write_file(kCpuFileName, module));
    s.places.microcode_size = 0xFFFFFFFF;
    // A block running past the image whose entry sizes are tiny, odd and huge.
    const uint64_t block = 0x3F000;
    wr32(s.img, block + 0x20, 3);
    wr32(s.img, block + 3 + 0x20, 1);
    wr32(s.img, block + 4 + 0x20, 0x7FFFFFFF);
    s.places.extension_pointer = true;
    s.places.ncpu_start = block;
    s.places.ncpu_size = 0xFFFFFFF0;
    EXPECT_EQ(table(s.img, s.places), kTitle + kFourColumns + "PPGA   20 00000695| ");
    // A block that starts past the image lists nothing.
    s.places.microcode_size = 0;
    s.places.ncpu_start = 0x7FFFFFFF;
    EXPECT_EQ(table(s.img, s.places), kTitle + kFourColumns);
}

namespace {

const std::string kEarlierFourColumns =
    "Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n"
    "------------------+--------------------+--------------------+-------------------\n";

}  // namespace

// The earlier edition's table: short entries, one column rule for either
// part of an entry, 64 KiB of fixed area and never the patch layout.
TEST(MicrocodeTable, EarlierForm) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    SmallImage s;
    s.places.earlier_form = true;
    s.places.patch_layout = true;  // the earlier table has no patch layout
    for (int i = 0; i < 33; ++i) put_intel(s.img, s.fixed + 2048u * i, 0x10F29 + i, 0x17, 0x04);
    Bytes module(4096);
    put_intel(module, 0, 0x0695, 0x20, 0x10);
    put_bridge(module, 2048, 0x10DE005E, 0x10DE0050, 0x12, 0x0F48);
    ASSERT_TRUE(write_file(kCpuFileName, module));
    s.places.microcode_size = 4096;

    std::string want = kTitle + kEarlierFourColumns;
    // 32 fixed entries of the 33, four to a row.
    for (int i = 0; i < 32; ++i) {
        char e[32];
        std::snprintf(e, sizeof e, "PGA478 17   %04X", 0x0F29 + i);
        want += e;
        want += i % 4 == 3 ? "\n" : "  |  ";
    }
    // The bridge part runs past column 39, where the cursor then goes back to
    // for its rule: the "|" lands inside the entry, as on the console.
    want += "PPGA   20   0695  |  10DE005E 10DE0050 |   0012     0F48";
    EXPECT_EQ(table(s.img, s.places), want);
    EXPECT_FALSE(file_exists(kCpuFileName));
}

TEST(MicrocodeTable, EarlierFormBridgeHeadingsAndEntries) {
    SmallImage s;
    s.places.earlier_form = true;
    put_bridge(s.img, s.fixed, 0x10DE005E, 0x10DE0050, 0x01, 0x0F48);
    put_bridge(s.img, s.fixed + 2048, 0, 0, 0x02, 0x0F32);
    put_bridge(s.img, s.fixed + 4096, 0x10DE005E, 0x10DE0050, 0x03, 0x0F33);
    EXPECT_EQ(table(s.img, s.places),
              kTitle +
                  "    Bridge ID                          |     Bridge ID                         \n"
                  " North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n"
                  "---------------------------------------+----------------------------------------\n"
                  // Rules at columns 40 and 61; the third entry runs over the
                  // row's end and, being past column 63, ends its row.
                  "10DE005E 10DE0050     0001     0F48     |       0002     0F32|  10DE005E 10DE005\n"
                  "0     0003     0F33\n");
}

TEST(MicrocodeTable, EarlierFormLargeImageAreaStart) {
    Bytes img(0x80000, 0xFF);
    MicrocodePlaces p;
    p.earlier_form = true;
    p.signature_found = true;
    p.window_base = img.size() - 0x20000;
    p.signature = p.window_base + 0x40;
    std::memcpy(&img[p.signature], "*BBSS*", 6);
    wr16(img, p.signature + 6 + 27, 0x12F7);  // only the low nibble does not count
    p.block_position = 0x17A000;               // nor do the bits above the 64 KiB bank
    uint64_t start = 0;
    ASSERT_TRUE(fixed_microcode_start(img, p, &start));
    EXPECT_EQ(start, 0x712F0u);
}
