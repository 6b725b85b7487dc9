#include <gtest/gtest.h>

#include <set>

#include "cli/driver.h"
#include "core/edition.h"
#include "core/switch_table.h"

// A lookup that finds nothing gives 0, which is no valid switch number. The slash is part of the
// text, so "vga" fails, and a longer text such as "/pci1" does not fall back to "/PCI". Switches
// such as /TOPHOLE exist in one edition only: 144 against 0.
TEST(SwitchTable, FindIsCaseInsensitiveAndWhole) {
    struct Case {
        const char* text;
        int zarig;
        int legacy;
    } cases[] = {
        {"/PCI", 13, 13},        {"/Pci", 13, 13},        {"/pci1", 0, 0},        {"/vga", 1, 1},
        {"/NoCompress", 54, 54}, {"/nocompress", 54, 54}, {"/EFI9", 109, 109},    {"/MPDRV", 110, 0},
        {"/TSEG3", 164, 0},      {"/boi", 138, 0},        {"/TOPHOLE", 144, 0},   {"/err", 0, 0},
        {"vga", 0, 0},           {"", 0, 0},              {"/OSB_BMP7_GUI", 152, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_switch(kZarigEdition, c.text), c.zarig) << c.text;
        EXPECT_EQ(find_switch(kLegacyEdition, c.text), c.legacy) << c.text;
    }
}

// Code that walks the numbers from 1 to kSwMax must expect a null entry at 6, 114 and 115. Numbers
// just outside the table, 0 and 165, give null as well instead of reading past it.
TEST(SwitchTable, NumbersHaveTheirGaps) {
    std::set<int> missing;
    for (int n = 1; n <= kSwMax; ++n)
        if (!switch_entry(n)) missing.insert(n);
    EXPECT_EQ(missing, (std::set<int>{6, 114, 115}));
    EXPECT_EQ(switch_entry(0), nullptr);
    EXPECT_EQ(switch_entry(165), nullptr);
}

// Number 37 has an entry but an empty display name, and the gap at 6 gives an empty string too.
// EXPECT_STREQ tells a null pointer from "", so callers get a printable string in both cases.
TEST(SwitchTable, DisplayNamesAndAlignment) {
    EXPECT_STREQ(display_name(13), "PCI");
    EXPECT_STREQ(display_name(59), "OsbBmp3");
    EXPECT_STREQ(display_name(66), "OsbLogo3");
    EXPECT_STREQ(display_name(37), "");
    EXPECT_STREQ(display_name(50), "Flash ROM");
    EXPECT_STREQ(display_name(6), "");
    // The 128-byte group is not one unbroken range: 131 lies between 130 and 134, yet takes 16.
    for (int n : {127, 128, 129, 130, 134, 135, 136, 137}) EXPECT_EQ(data_alignment(n), 128) << n;
    for (int n : {1, 99, 117, 126, 131, 144}) EXPECT_EQ(data_alignment(n), 16) << n;
}

// The relocatable records' alignment comes from the switches that place them;
// compaction re-places records by it.
TEST(SwitchTable, RelocatableAlignmentByType) {
    struct Case {
        uint16_t type_id;
        uint32_t alignment;
    } cases[] = {
        {0x4069, 16},  {0x407A, 16},  {0x3010, 16},  {0x407B, 128}, {0x407E, 128}, {0x3011, 128},
        {0x3014, 128}, {0x4068, 0},   {0x407F, 0},   {0x3015, 0},   {0x4080, 0},   {0x0000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(relocatable_alignment(c.type_id), c.alignment) << std::hex << c.type_id;
}

// A few rows whose fields the operations branch on.
TEST(SwitchTable, KindRows) {
    EXPECT_EQ(switch_row(kSwNcr).slots, SlotFamily::pci);
    EXPECT_EQ(switch_row(kSwIsa).slots, SlotFamily::isa);
    EXPECT_EQ(switch_row(kSwAcpiModule).slots, SlotFamily::acpi);
    EXPECT_EQ(switch_row(kSwAcpi).slots, SlotFamily::none);
    EXPECT_EQ(switch_row(kSwNcCpucode).place, KindPlace::cpu_code_block);
    EXPECT_EQ(switch_row(kSwBtmem).place, KindPlace::arena);
    EXPECT_EQ(switch_row(kSwBtvga).fixed, FixedPlace::boot_vga);
    EXPECT_EQ(switch_row(kSwHole7).fixed, FixedPlace::hole);
    EXPECT_EQ(hole_index(kSwHole0), 0);
    EXPECT_EQ(hole_index(kSwHole7), 7);
    EXPECT_EQ(hole_index(kSwTophole), -1);
    EXPECT_EQ(switch_row(kSwOsbBmp7Gui).bitmap, BitmapStyle::osb_24bit);
    EXPECT_FALSE(switch_row(kSwCals).writes_image);
    EXPECT_FALSE(switch_row(kSwD).writes_image);
    // A number of no switch is a plain module.
    EXPECT_EQ(switch_row(6).kind, SwitchKind::module);
    EXPECT_EQ(slot_row(SlotFamily::isa).ids.last, 0x40A7);
    EXPECT_EQ(slot_row(SlotFamily::pci).limit_notice, nullptr);
}

// The argument after the switch matters for kSwOther, where it becomes the type ID text unchanged:
// "8000:0" gives 8000h, and ":5" gives ID 0 and still counts as ok. Different switches may map to
// one number, as kSwNcr and kSwAha do with 13.
TEST(SwitchTable, ModuleIdentity) {
    struct Case {
        int number;
        const char* next;
        int group;
        IdentityStatus status;
        int mapped;
        const char* text;
        uint32_t type_id;
    } cases[] = {
        {kSwVga, nullptr, 0, IdentityStatus::ok, 1, "4080:0", 0x4080},
        {kSwNcr, nullptr, 0, IdentityStatus::ok, 13, "4086:0", 0x4086},
        {kSwAha, nullptr, 0, IdentityStatus::ok, 13, "4086:0", 0x4086},
        {kSwAcpitbl, nullptr, 0, IdentityStatus::ok, 11, "4003:0", 0x4003},
        {kSwIsa, nullptr, 0, IdentityStatus::ok, 17, "40A0:0", 0x40A0},
        {kSwOther, "8000:0", 0, IdentityStatus::ok, 4, "8000:0", 0x8000},
        {kSwOther, ":5", 0, IdentityStatus::ok, 4, ":5", 0},
        {kSwOther, "123456:0", 0, IdentityStatus::ok, 4, "123456:0", 0x123456},
        {kSwOther, "80G0:0", 0, IdentityStatus::bad_argument, 4, "", 0},
        {kSwOther, nullptr, 0, IdentityStatus::bad_argument, 4, "", 0},
        {kSwGroup, nullptr, 0, IdentityStatus::ok, 53, "4029:0", 0x4029},
        {kSwGroup, nullptr, 5, IdentityStatus::ok, 53, "402E:0", 0x402E},
        {kSwGroup, nullptr, 27, IdentityStatus::ok, 53, "4045:0", 0x4045},
        {kSwGroup, nullptr, 93, IdentityStatus::ok, 53, "0:0", 0},
        {kSwGroup, nullptr, 78, IdentityStatus::no_group_row, 53, "", 0},
        {kSwD, nullptr, 0, IdentityStatus::ok, 7, "", 0},
    };
    for (const Case& c : cases) {
        ModuleIdentity id;
        EXPECT_EQ(switch_module_identity(kZarigEdition, c.number, c.next, c.group, &id), c.status) << c.number;
        // The identity is compared only on success; the mapped number in the failing rows is not
        // checked.
        if (c.status != IdentityStatus::ok) continue;
        EXPECT_EQ(id.number, c.mapped);
        EXPECT_EQ(id.type_id_text, c.text);
        EXPECT_EQ(id.type_id, c.type_id) << c.text;
    }
}

// Group IDs do not simply count up from 4029h. Group 26 is 4029h + 1Ah = 4043h, but group 27 is
// 4045h where counting would give 4044h. From group 74 on the two editions part.
TEST(SwitchTable, GroupTables) {
    struct Row {
        int n;
        int zarig;   // -1: no row
        int legacy;
    } rows[] = {
        {0, 0x4029, 0x4029},  {26, 0x4043, 0x4043}, {27, 0x4045, 0x4045}, {28, 0x4046, 0x4046},
        {73, 0x4073, 0x4073}, {74, 0x4074, 0x4101}, {77, 0x4077, 0x40B2}, {79, -1, 0x40B4},
        {80, 0x407A, 0x40B5}, {81, 0x407B, 0x40B6}, {82, 0x407C, -1}, {83, 0x4101, -1},
        {84, 0x40B0, -1},     {92, 0x40B8, -1},     {93, 0x0000, -1},     {94, 0x40BC, -1},
        {98, 0x40B9, -1},     {99, 0x4046, -1},     {106, 0x404D, -1},    {107, 0x404E, -1},
        {114, 0x4055, -1},    {115, 0x40CA, -1},    {118, 0x40CD, -1},    {119, -1, -1},
        {-1, -1, -1},
    };
    for (const Row& r : rows) {
        // Starts at a value that no row expects, so a first lookup that reports success without
        // storing an ID is noticed.
        uint16_t id = 0xFFFF;
        bool z = group_type_id(kZarigEdition, r.n, &id);
        // The test is >= 0 and not > 0 because group 93 has a row whose ID is 0; only -1 means no
        // row.
        EXPECT_EQ(z, r.zarig >= 0) << r.n;
        if (z) {
            EXPECT_EQ(id, r.zarig) << r.n;
        }
        bool l = group_type_id(kLegacyEdition, r.n, &id);
        EXPECT_EQ(l, r.legacy >= 0) << r.n;
        if (l) {
            EXPECT_EQ(id, r.legacy) << r.n;
        }
    }
}

// Parsing skips leading blanks and stops at the first character that is no digit: "12g4" gives
// 12h. Empty text gives 0, and a decimal value too large for a signed 32-bit number is held at
// 7FFFFFFFh.
TEST(CommandNumbers, DecimalAndHexConversions) {
    EXPECT_EQ(decimal_value("  42x"), 42);
    EXPECT_EQ(decimal_value("-7"), -7);
    EXPECT_EQ(decimal_value(""), 0);
    EXPECT_EQ(decimal_value("1,"), 1);
    EXPECT_EQ(decimal_value("99999999999"), 0x7FFFFFFF);
    EXPECT_EQ(hex_value("0x1F"), 0x1F);
    EXPECT_EQ(hex_value("FFFD0000"), 0x7FFFFFFF);  // saturates like a 32-bit conversion
    EXPECT_EQ(hex_value("12g4"), 0x12);
}

// Top addresses need all 32 bits, so FFFD0000 must come through whole here, although hex_value
// holds it at 7FFFFFFFh. Nine F digits are held at FFFFFFFFh, and a minus sign is refused.
TEST(CommandNumbers, TopHoleAddress) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    } cases[] = {
        {"FFFD0000", true, 0xFFFD0000}, {"ffe00000", true, 0xFFE00000}, {"0x10000", true, 0x10000},
        {"7FFFFFFE", true, 0x7FFFFFFE}, {"7FFFFFFF", true, 0x7FFFFFFF}, {"80000000", true, 0x80000000},
        {"-1", false, 0},               {"FFFFFFFFF", true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        uint32_t a = 0;
        EXPECT_EQ(tophole_address(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.address) << c.text;
        }
    }
}

// Dots and commas both separate the fields. An empty or absent field counts as 0, a fifth field is
// ignored, and each value keeps its low byte: 300 - 256 = 44.
TEST(CommandNumbers, BoiAddress) {
    struct Case {
        const char* text;
        uint8_t bytes[4];
    } cases[] = {
        {"192.0.2.10", {192, 0, 2, 10}}, {"192.0.2.10,", {192, 0, 2, 10}}, {"192,0,2,10", {192, 0, 2, 10}},
        {"10..5.1", {10, 0, 5, 1}},      {"1.2", {1, 2, 0, 0}},              {"300.1.2.3.4", {44, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // The nines show whether all four bytes are written: "1.2" must end in 0, 0 and not in 9,
        // 9.
        uint8_t out[4] = {9, 9, 9, 9};
        boi_address(c.text, out);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " byte " << i;
    }
}
