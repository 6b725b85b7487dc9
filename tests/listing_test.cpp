// The component listing: names, size columns and whole listings as text.
#include <gtest/gtest.h>

#include <string>

#include "ops/listing.h"
#include "ops/listing_names.h"
#include "platform/console.h"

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

TEST(ListingNames, ArenaNames) {
    EXPECT_EQ(arena_listing_name(0x3010, 0), "MEM INIT IN BB  ");
    EXPECT_EQ(arena_listing_name(0x3011, 0), "1 PE32 IN BB  ");
    EXPECT_EQ(arena_listing_name(0x3014, 0), "4 PE32 IN BB  ");
    EXPECT_EQ(arena_listing_name(0x3015, 7), "Other(3015:0007)");
    EXPECT_EQ(arena_listing_name(0x4069, 0), "Other(4069:0000)");
}

TEST(ListingSizes, HexPartsAndKilobytes) {
    struct Case {
        uint32_t v;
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

#include <unistd.h>

#include "cli/edition.h"
#include "cli/run.h"
#include "demo_image.h"
#include "e2e_util.h"
#include "image/geometry.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"

namespace {

const char kHeading[] =
    "\n              ********     list.bin BIOS component ********\n\n"
    " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n"
    "===============================================================================\n";

ModuleSpec stored(uint16_t id, const std::string& name, size_t size, uint16_t id_offset = 0) {
    ModuleSpec m;
    m.type_id = id;
    m.id_offset = id_offset;
    m.name = name;
    m.data = make_code(size, id);
    m.packing = Packing::stored;
    return m;
}

// A 1 MiB image whose System BIOS record is exactly `bios_length` bytes long.
ImageSpec listing_spec(uint32_t bios_length) {
    ImageSpec s = basic_image_spec(0x100000);
    s.system_bios.packing = Packing::lh5_runs;
    s.system_bios.record_length = bios_length;
    return s;
}

struct Listed {
    std::string text;
    Bytes image_after;
    bool cpu_file = false;
};

Listed list_bytes(const Bytes& img) {
    e2e::Scratch dir;
    char buf[4096];
    const std::string old = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    Run run;
    run.ed = &kZarigEdition;
    run.image_name = "list.bin";
    run.image.data = img;
    EXPECT_EQ(compute_geometry(run.image.data, kZarigEdition, GeometryRequest{}, &run.geo), GeometryStatus::ok);
    con_capture_begin();
    list_components(run);
    Listed out;
    out.text = con_capture_end();
    out.image_after = run.image.data;
    out.cpu_file = dir.exists("CPU_FILE.STV");
    EXPECT_EQ(chdir(old.c_str()), 0);
    return out;
}

Bytes build(const ImageSpec& spec, BuiltImage* built = nullptr) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(spec, &b, &error)) << error;
    if (built) *built = b;
    return b.bytes;
}

}  // namespace

TEST(ListingText, EmptyChain) {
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
