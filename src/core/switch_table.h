// The command vocabulary: switch texts, numbers, type IDs, display names.
#pragma once
#include <cstdint>
#include <string>

struct Edition;

enum SwitchFlag : uint8_t {
    kSwNoReserve = 1,        // the `noreserve` keyword is read for this first switch
    kSwOsbNumbers = 2,       // the two OSB numbers are read for this first switch
    kSwKeepsExecutable = 4,  // an "MZ" input is a module in its own right, not a payload carrier
    kSwPartScreen = 8,       // a bitmap input becomes a logo for part of the screen
};

// What a switch does: the operations are chosen by this, as a command table
// chooses its handler.
enum class SwitchKind : uint8_t {
    module,       // a plain module of the compressed chain
    vga_rom,      // option ROM slot kinds
    pci_rom,
    isa_rom,
    acpi_sdt,     // ACPI SDT slot kind
    other,        // type ID text from the next argument
    group,        // type ID from the group table
    listing,      // no module: the component listing
    logo,         // bitmap logo for the whole screen
    epa,          // bitmap logo for part of the screen
    osb_logo,     // OSB bitmaps
    osb_bmp,
    osb_24bit,    // OSB bitmaps from 24-bit pictures
    jpeg,
    gif,
    mib,
    microcode,    // the CPU microcode module
    acpi_tables,  // the ACPI tables module
    flash,        // packed as given, whatever its content
    nocompress,   // stored and aligned
    ncpu,         // the non-compressed CPU code block
    size_probe,   // compressed size only, nothing written
    pe32_main,    // PE32 modules rebased in the main block
    arena,        // the boot-block module arena
    hole,         // hole areas
    top_module,   // the fixed-address top module
    boi,          // the boot-on-internet parameter block
    btvga,        // the boot-block VGA ROM
    chipset,      // chipset memory and PMU modules
};

struct SwitchEntry {
    const char* text;
    int number;
    const char* type_id_text;  // null: no type ID of its own
    const char* display;
    int alignment;
    SwitchKind kind;
    uint8_t flags;
};

// Switch numbers the code refers to by name.
enum SwitchNumber : int {
    kSwVga = 1,
    kSwNcr = 2,
    kSwAha = 3,
    kSwOther = 4,
    kSwLogo = 5,
    kSwD = 7,
    kSwCpucode = 8,
    kSwEpa = 9,
    kSwAcpi = 10,
    kSwAcpitbl = 11,
    kSwVsa = 12,
    kSwPci = 13,
    kSwHpm = 14,
    kSwHpc = 15,
    kSwIsa = 17,
    kSwMib = 25,
    kSwEpa1 = 26,
    kSwLogo1 = 27,
    kSwBtvga = 37,
    kSwGroup = 53,
    kSwNoCompress = 54,
    kSwOsbLogo = 55,
    kSwOsbBmp = 56,
    kSwOsbBmp7 = 63,
    kSwNcCpucode = 71,
    kSwNvmm = 97,
    kSwCals = 98,
    kSwMinit = 99,
    kSwEfi9 = 109,
    kSwNvpmu = 116,
    kSwBtmem = 117,
    kSwHole0 = 118,
    kSwHole7 = 125,
    kSwAcpiModule = 131,
    kSwBoi = 138,
    kSwTophole = 144,
    kSwOsbBmpGui = 145,
    kSwOsbBmp7Gui = 152,
    kSwMax = 164,
};

// 0 when the text is no switch of the edition; letter case is ignored.
int find_switch(const Edition& ed, const char* text);
// Null for numbers that belong to no switch.
const SwitchEntry* switch_entry(int number);
const char* display_name(int number);
// The kind of switch `number`; a number of no switch is a plain module.
SwitchKind switch_kind(int number);
bool switch_has_flag(int number, SwitchFlag flag);
int data_alignment(int number);

struct ModuleIdentity {
    int number = 0;               // after the /ncr and /aha mapping
    bool has_type = false;        // false for the listing and the placements of their own
    std::string type_id_text;     // becomes the packer's current type ID text
    uint32_t type_id = 0;         // compared with offset 17 of records (above 0xFFFF matches none)
};

enum class IdentityStatus { ok, bad_argument, no_group_row };

// The identity of switch `number`; `next_arg` is the argument after the switch
// (the type ID text of /other) or null.
IdentityStatus switch_module_identity(const Edition& ed, int number, const char* next_arg, int group_number,
                                      ModuleIdentity* out);
// False for a group number the edition's group table does not list.
bool group_type_id(const Edition& ed, int group_number, uint16_t* type_id);
