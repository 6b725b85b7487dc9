// The component listing: names, size columns and whole listings as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/edition.h"
#include "core/run.h"
#include "demo_image.h"
#include "e2e_util.h"
#include "listing_fixtures.h"
#include "image/geometry.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"
#include "ops/listing.h"
#include "model/listing_names.h"
#include "platform/console.h"
#include "platform/files.h"

// The IDs sit at the ends of the numbered families and just outside them. Families count from
// their first ID: 0x4044 - 0x4029 = 27 gives GROUP ROM[27], and 0x409F - 0x4086 = 25 gives the
// letter Z. Trailing spaces belong to the names and differ in number, so they must not be tidied
// up.
TEST(ListingNames, ExactTextsAtTheEdgesOfEveryRange) {
    struct Case {
        uint16_t id, offset;
        const char* name;
    } cases[] = {
        {0x4000, 0, "LOGO BitMap     "},  {0x4001, 0, "CPU micro code  "},  {0x4007, 0, "VRS ROM         "},
        {0x4008, 0, "FNT0 ROM        "},  {0x400D, 0, "FNT5 ROM        "},  {0x400E, 0, "YGROUP ROM      "},
        {0x4012, 0, "OEM0 CODE       "},  {0x4019, 0, "OEM7 CODE       "},  {0x401A, 0, "EPA2 ROM        "},
        {0x401F, 0, "EPA7 ROM        "},  {0x4020, 0, "LOGO2 ROM       "},  {0x4025, 0, "LOGO7 ROM       "},
        {0x4028, 0, "ROS ROM         "},  {0x4029, 0, "GROUP ROM[ 0]   "},  {0x402E, 0, "GROUP ROM[ 5]   "},
        {0x4044, 0, "GROUP ROM[27]   "},  {0x4045, 0, "NoCompress ROM  "},  {0x4047, 0, "OSB LOGO1 ROM   "},
        {0x404D, 0, "OSB LOGO7 ROM   "},  {0x404F, 0, "OSB BMP1 ROM    "},  {0x4055, 0, "OSB BMP7 ROM    "},
        {0x4058, 0, "JPEG1 ROM        "}, {0x405A, 0, "JPEG3 ROM        "}, {0x405C, 0, "JPEG ENGINE"},
        {0x405D, 0, "BIOSF0            "}, {0x405E, 0, "BIOSF1           "}, {0x4066, 0, "BIOSF9           "},
        {0x4067, 0, "GV3              "}, {0x4068, 0, "Other(4068:0000)"},  {0x4069, 0, "MINIT           "},
        {0x406A, 0, "EFI0            "},  {0x4073, 0, "EFI9            "},  {0x4077, 0, "FLSH CODE       "},
        {0x4078, 2, "Other(4078:0002)"},  {0x407A, 0, "HTINIT           "}, {0x407B, 0, "1 PE32 in MB     "},
        {0x407E, 0, "4 PE32 in MB     "}, {0x407F, 0, "XGROUP CODE     "},  {0x4080, 0, "VGA ROM[1]      "},
        {0x4085, 0, "VGA ROM[6]      "},  {0x4086, 0, "PCI ROM[A]      "},  {0x409F, 0, "PCI ROM[Z]      "},
        {0x40A0, 0xE000, "ISA ROM[A]      "}, {0x40A3, 0, "ISA ROM[D]      "}, {0x40A4, 0, "ISA ROM[1]      "},
        {0x40A7, 0, "ISA ROM[4]      "},  {0x40A8, 0, "Other(40A8:0000)"},  {0x40B0, 0, "SROM0           "},
        {0x40B4, 0, "SROM4           "},  {0x40B5, 0, "SETUP0           "}, {0x40B6, 0, "SETUP1           "},
        {0x40B7, 0, "SMI32     "},        {0x40B8, 0, "SMIAP     "},        {0x40B9, 0, "ExtF ROM         "},
        {0x40BA, 0, "Other(40BA:0000)"},  {0x40BC, 0, "GIF0 ROM         "}, {0x40BF, 0, "GIF3 ROM         "},
        {0x40C0, 0, "ACPI SDT ROM[A] "},  {0x40C3, 0, "ACPI SDT ROM[D] "},  {0x40C9, 0, "ACPI SDT ROM[J] "},
        {0x40CA, 0, "TSEG0            "}, {0x40CB, 0, "TSEG1           "},  {0x40CD, 0, "TSEG3           "},
        {0x40CE, 0, "Other(40CE:0000)"},  {0x4101, 0, "VERSION TABLE   "},  {0x4100, 0, "Other(4100:0000)"},
        {0x3FFF, 0, "Other(3FFF:0000)"},  {0x5000, 0xABCD, "Other(5000:ABCD)"},
    };
    for (const Case& c : cases) EXPECT_EQ(listing_name(c.id, c.offset), c.name) << std::hex << c.id;
}

// These types are named apart from those of the module chain: 0x4069 is MINIT in listing_name()
// but Other here.
TEST(ListingNames, ArenaNames) {
    EXPECT_EQ(arena_listing_name(0x3010, 0), "MEM INIT IN BB  ");
    EXPECT_EQ(arena_listing_name(0x3011, 0), "1 PE32 IN BB  ");
    EXPECT_EQ(arena_listing_name(0x3014, 0), "4 PE32 IN BB  ");
    EXPECT_EQ(arena_listing_name(0x3015, 7), "Other(3015:0007)");
    EXPECT_EQ(arena_listing_name(0x4069, 0), "Other(4069:0000)");
}

// The value is printed as its upper 16 bits and then four digits of the lower, so small values
// still take five digits and 0xFFFFF000 takes eight.
TEST(ListingSizes, HexPartsAndKilobytes) {
    struct Case {
        uint32_t v;
        // Selects float or double for the kilobytes. 0xFFFFFF7F is 4294967167, between the floats
        // 4294967040 and 4294967296; the lower is nearer, so float prints 4194303.75 where double
        // prints 4194303.87.
        bool single;
        const char* text;
    } cases[] = {
        {0x12345, true, "12345h(72.82K)"},
        {0x8000, true, "08000h(32.00K)"},
        {0x14001, true, "14001h(80.00K)"},
        {0, true, "00000h(0.00K)"},
        {0xFFFFF000u, true, "FFFFF000h(4194300.00K)"},
        // Only large values show the single precision.
        {0xFFFFFF7Fu, true, "FFFFFF7Fh(4194303.75K)"},
        {0xFFFFFF7Fu, false, "FFFFFF7Fh(4194303.87K)"},
    };
    for (const Case& c : cases) {
        con_capture_begin();
        print_size(c.v, c.single);
        EXPECT_EQ(con_capture_end(), c.text) << std::hex << c.v;
    }
}

// ---- whole listings of builder images ----

namespace {

struct Listed {
    std::string text;     // up to the microcode table, which has tests of its own
    std::string microcode;
    Bytes image_after;
    bool cpu_file = false;
};

// Lists an image inside the test process, without starting a program: it computes the geometry,
// lets adjust alter it, captures what list_components() prints and splits the text at the
// microcode heading. The checks are EXPECT, as ASSERT cannot stand in a function that returns a
// value.
Listed list_bytes(const Bytes& img, void (*adjust)(Geometry&) = nullptr) {
    e2e::Scratch dir;
    char buf[4096];
    // The working directory belongs to the whole process, so the old one is kept and set again at
    // the end; in between, files written by relative name land in the scratch directory.
    const std::string old = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    Run run;
    run.ed = &kZarigEdition;
    run.image_name = "list.bin";
    run.image.data = img;
    EXPECT_EQ(compute_geometry(run.image.data, kZarigEdition, GeometryRequest{}, &run.geo), GeometryStatus::ok);
    // Runs after the geometry has passed its check, so a test can point the listing at a place of
    // its own choice.
    if (adjust) adjust(run.geo);
    con_capture_begin();
    list_components(run);
    Listed out;
    out.text = con_capture_end();
    const size_t table = out.text.find(kMicrocodeHeading);
    EXPECT_NE(table, std::string::npos);
    if (table != std::string::npos) {
        out.microcode = out.text.substr(table);
        out.text.resize(table);
    }
    out.image_after = run.image.data;
    // Has to be asked before the scratch directory object goes away at the end of the function.
    out.cpu_file = dir.exists("CPU_FILE.STV");
    EXPECT_EQ(chdir(old.c_str()), 0);
    return out;
}


}  // namespace

TEST(ListingText, EmptyChain) {
    // With no modules the System BIOS alone makes the totals: its 0x8000 byte record counts as
    // 0x10000, and E0000h - 10000h leaves D0000h.
    ImageSpec s = listing_spec(0x8000);
    Listed l = list_bytes(build(s));
    EXPECT_EQ(l.text, std::string(kHeading) +
                          "  0. System BIOS       08000h(32.00K)   10000h(64.00K)  sysbios.bin\n"
                          "\n"
                          "  Total compress code space  = E0000h(896.00K)\n"
                          "  Total compressed code size = 10000h(64.00K)\n"
                          "  Remain compress code space = D0000h(832.00K)\n");
}

TEST(ListingText, NamesSizesAndThreeTotals) {
    // This record is longer than 0x10000, so its own length plus one is listed, 14001h, where
    // shorter records show 10000h.
    ImageSpec s = listing_spec(0x14000);
    s.system_bios.data.resize(0x9000);
    s.modules = {stored(0x4068, "a.bin", 0x100),
                 stored(0x402E, "group5.bin", 0x1234),
                 stored(0x4086, "pci.rom", 0x800),
                 stored(0x40A7, "isa.rom", 0x600, 0xD000),
                 stored(0x40C3, "ssdt.aml", 0x40),
                 // A name that ends beyond the 64 header bytes.
                 stored(0x4080, std::string(50, 'v') + ".rom", 0x200)};
    Listed l = list_bytes(build(s));
    // The name column starts at 56, so 24 characters fill an 80-column line and the other 30 of
    // the 54 go on the next.
    const std::string v54 = std::string(50, 'v') + ".rom";
    EXPECT_EQ(l.text, std::string(kHeading) +
                          "  0. System BIOS       09000h(36.00K)   14001h(80.00K)  sysbios.bin\n"
                          "  1. Other(4068:0000)  00100h(0.25K)    00121h(0.28K)   a.bin\n"
                          "  2. GROUP ROM[ 5]     01234h(4.55K)    0125Ah(4.59K)   group5.bin\n"
                          "  3. PCI ROM[A]        00800h(2.00K)    00823h(2.03K)   pci.rom\n"
                          "  4. ISA ROM[4]        00600h(1.50K)    00623h(1.53K)   isa.rom\n"
                          "  5. ACPI SDT ROM[D]   00040h(0.06K)    00064h(0.10K)   ssdt.aml\n"
                          "  6. VGA ROM[1]        00200h(0.50K)    00252h(0.58K)   " +
                          v54.substr(0, 24) + "\n" + v54.substr(24) + "\n" +
                          "\n"
                          "  Total compress code space  = E0000h(896.00K)\n"
                          "  Total compressed code size = 16478h(89.12K)\n"
                          "  Remain compress code space = C9B88h(806.88K)\n");
}

TEST(ListingText, ANegativeRemainingSpaceShowsAsItsTwosComplement) {
    ImageSpec s = listing_spec(0x8000);
    s.modules = {stored(0x4000, "logo.bmp", 0x100)};
    BuiltImage b;
    Bytes img = build(s, &b);
    // The record claims to run 0x1000 bytes past the end of the module area.
    const uint32_t len = b.module_area_end + 0x1000 - b.chain_start;
    // 25 + 8 + 3 is what the record holds besides packed data, 8 being the length of logo.bmp. The
    // record length comes to 0xD1000, which with the 0x10000 of the System BIOS makes E1000h;
    // 0xE0000 - 0xE1000 is -0x1000, shown as FFFFF000h.
    put32(img.data() + b.chain_start + kRecPackedSize, len - (25 + 8 + 3));
    Listed l = list_bytes(img);
    EXPECT_EQ(l.text, std::string(kHeading) +
                          "  0. System BIOS       08000h(32.00K)   10000h(64.00K)  sysbios.bin\n"
                          "  1. LOGO BitMap       00100h(0.25K)    D1000h(836.00K) logo.bmp\n"
                          "\n"
                          "  Total compress code space  = E0000h(896.00K)\n"
                          "  Total compressed code size = E1000h(900.00K)\n"
                          "  Remain compress code space = FFFFF000h(4194300.00K)\n");
}

TEST(ListingText, TopHoleGivesItsRowAndAFourthTotal) {
    ImageSpec s = listing_spec(0x8000);
    s.modules = {stored(0x4002, "epa.bmp", 0x300)};
    s.top.present = true;
    // The remaining space ends at the hole: 0x80000 - 0x10323 = 0x6FCDD. The hole adds its 0x2000
    // bytes and 0x20 to the compressed total, 0x12343, and the space wasted above it is 0xE0000 -
    // 0x80000 - 0x2000 - 0x20 = 0x5DFE0.
    s.top.offset = 0x80000;
    s.top.data = make_code(0x2000, 1);
    Listed l = list_bytes(build(s));
    EXPECT_EQ(l.text, std::string(kHeading) +
                          "  0. System BIOS       08000h(32.00K)   10000h(64.00K)  sysbios.bin\n"
                          "  1. EPA LOGO          00300h(0.75K)    00323h(0.78K)   epa.bmp\n"
                          "(SP) TOPHOLE           02000h(8.00K)    02000h(8.00K)   TOP_HOLE.BIN\n"
                          "\n"
                          "  Total compress code space  = E0000h(896.00K)\n"
                          "  Total compressed code size = 12343h(72.82K)\n"
                          "  Remain compress code space = 6FCDDh(447.22K)\n"
                          "  Top Hole wasted code space = 5DFE0h(375.97K)\n");
}

namespace {

// A small chain to spoil: two records after the System BIOS.
struct Spoiled {
    Bytes img;
    // Holds where the builder put each record, so that a test can overwrite a field of a chosen
    // one in img.
    BuiltImage built;
};

Spoiled spoilable() {
    ImageSpec s = listing_spec(0x8000);
    s.modules = {stored(0x4000, "a.bin", 0x100), stored(0x4003, "b.bin", 0x100), stored(0x4008, "c.bin", 0x100)};
    s.reset_vector = false;
    Spoiled sp;
    sp.img = build(s, &sp.built);
    return sp;
}

// Writes the marker without its terminating zero and the 16-bit values right behind it. The caller
// must leave room for both before the end of the image; the blocks used below take at most 14
// bytes.
void put_block(Bytes& img, uint64_t at, const char* marker, std::initializer_list<uint16_t> values) {
    std::memcpy(img.data() + at, marker, std::strlen(marker));
    uint64_t p = at + std::strlen(marker);
    for (uint16_t v : values) {
        put16(img.data() + p, v);
        p += 2;
    }
}

// The last 16-byte block the paragraph search still reports as found.
uint64_t last_found_block(const Bytes& img) { return img.size() - 0x20000 + 0x1DFE0; }

}  // namespace

// A record's length is its packed size plus 33 for a five-character name, in 32 bits: 0xFFFFFFF0 +
// 0x21 wraps to 0x11, 0 - 33 + 33 is 0, and 0xFFFFFFFE + 0x21 wraps to 0x1F. The damaged record
// still gets its row, with the wrapped length.
TEST(ListingBadImages, RecordLengthsThatRunAwayEndTheRowsAndNothingIsRead) {
    struct Case {
        const char* what;
        uint32_t packed;          // for the second record
        const char* second_row;   // its compressed column as printed
    } cases[] = {
        {"past the end of the image", 0xFFFFFFF0u, "00011h(0.02K)"},
        {"wrapping to 0 in 32 bits", 0u - (30 + 3), "00000h(0.00K)"},
        {"0xFFFFFFFE", 0xFFFFFFFEu, "0001Fh(0.03K)"},
    };
    for (const Case& c : cases) {
        Spoiled sp = spoilable();
        put32(sp.img.data() + sp.built.module_pos[1] + kRecPackedSize, c.packed);
        Listed l = list_bytes(sp.img);
        EXPECT_NE(l.text.find(std::string("  2. ACPI table      ") + "  00100h(0.25K)    " + c.second_row), std::string::npos)
            << c.what << "\n" << l.text;
        // c.bin follows unharmed, but the walk has to end at the damaged record; the totals are
        // printed all the same.
        EXPECT_EQ(l.text.find("  3. "), std::string::npos) << c.what;
        EXPECT_NE(l.text.find("  Remain compress code space = "), std::string::npos) << c.what;
        EXPECT_EQ(l.image_after, sp.img) << c.what;
    }
}

TEST(ListingBadImages, NamesAndMarkersAtTheVeryEndAreReadOnlyAsFarAsTheImage) {
    {
        // A record at the last bytes of the image whose name would run past them.
        Spoiled sp = spoilable();
        const uint64_t at = sp.img.size() - 30;
        // The fill serves as the name. It starts at byte 22, so only 8 of the 255 characters
        // claimed in byte 21 lie inside the image, and those 8 are what the row shows.
        Bytes h(30, 'N');
        // The compressed column is this byte, the packed size and 3 added up: 255 + 16 + 3 = 274 =
        // 0x112.
        h[0] = 0xFF;
        std::memcpy(h.data() + 2, "-lh5-", 5);
        put32(h.data() + 7, 0x10);
        put32(h.data() + 11, 0x20);
        put16(h.data() + 17, 0x4000);
        h[21] = 0xFF;
        std::copy(h.begin(), h.end(), sp.img.begin() + static_cast<ptrdiff_t>(at));
        // Moves the start of the chain to the record made above. list_bytes() takes a plain
        // function pointer, so the lambda cannot capture the position and repeats the 30.
        Listed l = list_bytes(sp.img, [](Geometry& g) { g.chain_start = static_cast<uint32_t>(g.size - 30); });
        EXPECT_NE(l.text.find("  1. LOGO BitMap       00020h(0.03K)    00112h(0.27K)   NNNNNNNN\n"), std::string::npos)
            << l.text;
    }
    {
        // Offsets in the markers point at the last bytes of the image.
        Spoiled sp = spoilable();
        Bytes& img = sp.img;
        const uint64_t s = img.size();
        // Each block takes one 16-byte paragraph, counted down from the last place searched, so
        // the markers do not overlap.
        put_block(img, last_found_block(img), "*BT-VGA*", {0xFFF0, 0xFFFF});
        put_block(img, last_found_block(img) - 16, "*NVDAMM*", {0xFFF0, 0xFFFF});
        put_block(img, last_found_block(img) - 32, "*NVDPMU*", {4, 0xFFFF, 0xE});
        put_block(img, last_found_block(img) - 48, "BTZARIGARENA", {0xFFFF});
        // The marker ends with the image, so the version text that the demo image has after it is
        // missing from the note expected below.
        std::memcpy(img.data() + s - 4, "NVMM", 4);
        Listed l = list_bytes(img);
        // No boot block VGA row and no PMU note may come from offsets like these, while the NVMM
        // note prints its two values as they stand and the Bootblock heading still appears.
        EXPECT_EQ(l.text.find("(BB)"), std::string::npos);
        EXPECT_NE(l.text.find("\n *** NVMM   * Start Offset => fff0, End Offset => ffff ***\n"), std::string::npos)
            << l.text;
        EXPECT_EQ(l.text.find("PMU Version"), std::string::npos);
        EXPECT_NE(l.text.find("list.bin Bootblock component"), std::string::npos);
        EXPECT_EQ(l.image_after, img);
    }
    {
        // A hole table at the last place searched, its directory beyond the image.
        Spoiled sp = spoilable();
        // A table whose directory cannot be read still gets its total line, in which the first
        // value, 3, comes out as 03000h.
        const uint64_t at = sp.img.size() - 0x1FFFF + 65529;
        put_block(sp.img, at, "*HOLE*", {3, 0xFFFF});
        Listed l = list_bytes(sp.img);
        EXPECT_NE(l.text.find("\n\n  Total hole area space      = 03000h(12.00K)\n"), std::string::npos) << l.text;
    }
}

TEST(ListingText, TheChainsMicrocodeModuleReachesTheMicrocodeTable) {
    // Both packings go through the same checks: the microcode table needs the module's contents,
    // which for the compressed one means unpacking the record first.
    for (Packing p : {Packing::stored, Packing::lh5_runs}) {
        ImageSpec s = listing_spec(0x8000);
        ModuleSpec m = stored(0x4001, "CPUCODE.BIN", 0);
        m.data = make_microcode_entry(0xF29, 0x17, 0x04, 0x08272008);
        const Bytes second = make_microcode_entry(0x6F6, 0xD1, 0x01, 0x11032006);
        m.data.insert(m.data.end(), second.begin(), second.end());
        m.packing = p;
        s.modules = {m};
        Listed l = list_bytes(build(s));
        EXPECT_NE(l.text.find("  1. CPU micro code    01000h(4.00K)"), std::string::npos) << l.text;
        EXPECT_NE(l.microcode.find("PGA478 17 00000F29"), std::string::npos) << l.microcode;
        EXPECT_NE(l.microcode.find("SLOT1  D1 000006F6"), std::string::npos) << l.microcode;
        EXPECT_FALSE(l.cpu_file);
    }
}

TEST(ListingNames, TheEarlierEditionNamesOnlyItsOwnTypes) {
    struct Case {
        uint16_t id;
        const char* legacy;
    } cases[] = {
        {0x4074, "Other(4074:0000)"}, {0x407A, "Other(407A:0000)"}, {0x407E, "Other(407E:0000)"},
        {0x40B7, "Other(40B7:0000)"}, {0x40BC, "Other(40BC:0000)"}, {0x40C0, "Other(40C0:0000)"},
        {0x40C9, "Other(40C9:0000)"}, {0x40CD, "Other(40CD:0000)"},
        // Carried by switches of both editions, or named by a slot family.
        {0x4073, "EFI9            "}, {0x404E, "OSB BMP ROM     "}, {0x4090, "PCI ROM[K]      "},
        {0x4044, "GROUP ROM[27]   "}, {0x40B6, "SETUP1           "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listing_name(c.id, 0, kLegacyEdition), c.legacy) << std::hex << c.id;
        // Not a check of the names themselves: it holds the call without an edition to the result
        // for kZarigEdition.
        EXPECT_EQ(listing_name(c.id, 0, kZarigEdition), listing_name(c.id, 0)) << std::hex << c.id;
    }
}
