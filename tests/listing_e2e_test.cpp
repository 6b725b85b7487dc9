// The listing as the programs print it, piped: the demo image in both editions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "demo_image.h"
#include "e2e_util.h"
#include "listing_fixtures.h"
#include "platform/files.h"

namespace {

// Splits the value into 16-bit halves so that at least five digits appear: 0x2000 gives
// 02000h(8.00K), 0x20000 gives 20000h(128.00K). The detour through float changes the printed
// kilobytes only for very large values.
std::string size_text(uint32_t v) {
    char b[40];
    snprintf(b, sizeof b, "%01X%04Xh(%.2fK)", v >> 16, v & 0xFFFF, static_cast<double>(static_cast<float>(v) / 1024));
    return b;
}

// A row as a console shows it: the compressed column at 40, the name at 56.
std::string row_text(const std::string& lead, uint32_t original, uint32_t compressed, const std::string& name) {
    // With a 21-character lead the original size starts at column 23. Each resize pads to its
    // column, and the max keeps it from cutting a longer text short.
    std::string r = lead + "  " + size_text(original);
    r.resize(std::max<size_t>(r.size(), 40), ' ');
    r += size_text(compressed);
    r.resize(std::max<size_t>(r.size(), 56), ' ');
    return r + name + "\n";
}

// argv0 is given apart from the path of the binary, and the scratch directory is the program's
// working directory, so demo.bin can be named without a path.
e2e::Output run_program(const char* program, const char* argv0, const e2e::Scratch& dir,
                        std::vector<std::string> args) {
    e2e::Invocation inv;
    inv.program = program;
    inv.argv0 = argv0;
    inv.args = std::move(args);
    inv.cwd = dir.path;
    return e2e::run(inv);
}
e2e::Output run_zarig(const e2e::Scratch& dir, std::vector<std::string> args) {
    return run_program(ZARIG_BIN, "zarig", dir, std::move(args));
}

// The demo image's System BIOS and module rows, with the record lengths the builder made.
std::string demo_rows(const BuiltImage& b, uint32_t* total) {
    // The System BIOS counts as its record length plus one, but never less than 0x10000: a 0x8000
    // byte record is listed as 10000h, a 0x14000 byte one as 14001h.
    const uint32_t bios = b.system_bios_length + 1 > 0x10000 ? b.system_bios_length + 1 : 0x10000;
    const uint32_t* len = b.module_length.data();
    EXPECT_EQ(b.module_length.size(), 9u);
    *total = bios;
    // Callers reuse this sum of the System BIOS and the module records for their totals lines, so
    // it must be complete before those are formatted.
    for (uint32_t l : b.module_length) *total += l;
    // Types, original sizes and names are fixed text here and only the record lengths come from
    // the builder, so a change to the demo image's modules has to be repeated here.
    return row_text("  0. System BIOS     ", 0x20000, bios, "6A69S000.BIN") +
           row_text("  1. CPU micro code  ", 0x1800, len[0], "CPUCODE.BIN") +
           row_text("  2. ACPI table      ", 0x1800, len[1], "ACPITBL.BIN") +
           row_text("  3. LOGO BitMap     ", 0x25BC, len[2], "oemlogo.bmp") +
           row_text("  4. EPA LOGO        ", 0x21B4, len[3], "epalogo.bmp") +
           row_text("  5. FNT0 ROM        ", 0x1000, len[4], "font0.bin") +
           row_text("  6. VGA ROM[1]      ", 0x8000, len[5], "vga.rom") +
           row_text("  7. PCI ROM[A]      ", 0x6000, len[6], "lan.rom") +
           row_text("  8. GROUP ROM[ 2]   ", 0x1000, len[7], "group2.bin") +
           row_text("  9. ISA ROM[A]      ", 0x2000, len[8], "isa.rom");
}

// The demo image, checked to be the one CMake built, in a directory of its own.
Bytes demo_in(const e2e::Scratch& dir, BuiltImage* b) {
    // The image is built again in the test and compared with the demo.bin of the build directory,
    // so a stale file there fails here; the program then gets the fresh copy.
    const Bytes demo = build(demo_image_spec(), b);
    Bytes built_by_cmake;
    EXPECT_TRUE(file_read_all(std::string(ZARIG_BUILD_DIR) + "/demo.bin", built_by_cmake));
    EXPECT_EQ(built_by_cmake, demo) << "build/demo.bin is not the demo image of this build";
    dir.write("demo.bin", demo);
    return demo;
}

}  // namespace

TEST(ListingProgram, DemoImage) {
    e2e::Scratch dir;
    BuiltImage b;
    const Bytes demo = demo_in(dir, &b);
    e2e::Output o = run_zarig(dir, {"demo.bin", "/d"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(dir.read("demo.bin"), demo);
    // The listing must leave nothing behind: neither a changed image nor this file.
    EXPECT_FALSE(dir.exists("CPU_FILE.STV"));

    uint32_t total = 0;
    std::string expect =
        "----------------------------------\n"
        "\n              ********     demo.bin BIOS component ********\n\n"
        " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n"
        "===============================================================================\n" +
        demo_rows(b, &total) +
        "(SP) TOPHOLE           02000h(8.00K)    02000h(8.00K)   TOP_HOLE.BIN\n"
        "(SP) NCPUCODE          01000h(4.00K)    01000h(4.00K)   NCPUCODE.BIN\n"
        "(SP) HOLE0             1800h(6.00K)       1800h(6.00K)      hole0.rom\n"
        "(SP) HOLE1             BB8h(2.93K)        BB8h(2.93K)       hole1.bin\n"
        "\n"
        "  Total hole area space      = 04000h(16.00K)\n"
        "(BB) Compress BT-VGA   02000h(8.00K)    02025h(8.04K)   btvga.rom\n";
    // The top hole lies below the non-compressed CPU code block.
    ASSERT_LT(b.top_start, b.ncpu_start);
    // A separate statement, because demo_rows() sets total while expect is being put together and
    // the order of evaluation inside one expression is not fixed. 64 is 32 for each of the two
    // blocks, CPU code and top hole. The remaining space ends at the lower block, which is why
    // top_start is used.
    expect += "  Total compress code space  = E0000h(896.00K)\n"
              "  Total compressed code size = " + size_text(total + b.ncpu_size + b.top_size + 64) + "\n" +
              "  Remain compress code space = " + size_text(b.top_start - total) + "\n" +
              "  Top Hole wasted code space = " + size_text(b.ncpu_start - b.top_start - b.top_size - 32) + "\n" +
              "\n ****** On Board VGA ROM In BootBlock ******\n"
              "\n *** NVMM MEMINIT V1.02 08/27/08 * Start Offset => 4100, End Offset => 5100 ***\n"
              " *** PMU Version => 8503 (2008/05 Build 03) ***\n"
              "\n              ********     demo.bin Bootblock component ********\n\n"
              " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n"
              "===============================================================================\n"
              "  1. MEM INIT IN BB    00601h(1.50K)    00632h(1.55K)   meminit.efi\n";
    // Only the part before the microcode table is compared. The heading begins with a newline of
    // its own, so the cut falls before that newline.
    const size_t table = o.out.find(kMicrocodeHeading);
    ASSERT_NE(table, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(0, table), expect);
    EXPECT_EQ(o.err, "");
}

TEST(ListingProgram, PipedColumnsAndAnUnchangedImage) {
    e2e::Scratch dir;
    ImageSpec s = listing_spec(0x8000);
    // 0x200 bytes of data become 0x224 with the 36 bytes the record adds for an eight-character
    // name. With the 0x10000 of the System BIOS that makes 10224h, and E0000h - 10224h leaves
    // CFDDCh.
    s.modules = {stored(0x4003, "acpi.bin", 0x200)};
    const Bytes img = build(s);
    dir.write("list.bin", img);
    // The option is given in upper case here and in lower case in the other tests, so both
    // spellings are covered.
    e2e::Output o = run_zarig(dir, {"list.bin", "/D"});
    EXPECT_EQ(o.code, 0);
    const size_t table = o.out.find(kMicrocodeHeading);
    ASSERT_NE(table, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(0, table), "----------------------------------\n" + std::string(kHeading) +
                                          "  0. System BIOS       08000h(32.00K)   10000h(64.00K)  sysbios.bin\n"
                                          "  1. ACPI table        00200h(0.50K)    00224h(0.54K)   acpi.bin\n"
                                          "\n"
                                          "  Total compress code space  = E0000h(896.00K)\n"
                                          "  Total compressed code size = 10224h(64.54K)\n"
                                          "  Remain compress code space = CFDDCh(831.46K)\n");
    EXPECT_EQ(dir.read("list.bin"), img);
}

TEST(ListingProgram, DemoImageInTheEarlierEdition) {
    e2e::Scratch dir;
    BuiltImage b;
    const Bytes demo = demo_in(dir, &b);
    e2e::Output o = run_program(ZARIG_LEGACY_BIN, "zarig-legacy", dir, {"demo.bin", "/d"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(dir.read("demo.bin"), demo);

    uint32_t total = 0;
    // Called before expect is built, so that total is already set when the totals lines use it.
    const std::string rows = demo_rows(b, &total);
    // No top hole, hole rows, PMU note or arena table; the rule fills the row.
    const std::string expect =
        "\n              ********     demo.bin BIOS component ********\n\n"
        " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n"
        "================================================================================\n" +
        rows +
        "(SP) NCPUCODE          01000h(4.00K)    01000h(4.00K)   NCPUCODE.BIN\n"
        "(BB) Compress BT-VGA   02000h(8.00K)    02025h(8.04K)   btvga.rom\n"
        "\n  Total compress code space  = E0000h(896.00K)\n"
        "  Total compressed code size = " + size_text(total + b.ncpu_size + 32) + "\n" +
        "  Remain compress code space = " + size_text(0xE0000 - total - b.ncpu_size) + "\n" +
        "\n ****** On Board VGA ROM In BootBlock ******\n"
        "\n *** NVMM MEMINIT V1.02 08/27/08 * Start Offset => 4100, End Offset => 5100 ***\n";
    // The first line, a banner, is skipped, so what is compared starts right after its newline and
    // runs up to the microcode heading.
    const size_t banner_end = o.out.find('\n');
    const size_t table = o.out.find(kMicrocodeHeading);
    ASSERT_NE(table, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(banner_end + 1, table - banner_end - 1), expect);
}

