// The command vocabulary: switch texts, numbers, type IDs, display names.
#pragma once
#include <cstdint>
#include <string>

#include "core/module_types.h"

struct Edition;

enum SwitchFlag : uint8_t {
    kSwNoReserve = 1,        // the `noreserve` keyword is read for this first switch
    kSwOsbNumbers = 2,       // the two OSB numbers are read for this first switch
    kSwKeepsExecutable = 4,  // an "MZ" input is a module in its own right, not a payload carrier
    kSwPartScreen = 8,       // a bitmap input becomes a logo for part of the screen
    kSwBitmapBack = 16,      // an extracted module is converted back into a bitmap file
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

// Which input a kind prepares from the named file. Whatever the kind, a file
// that is a module record is used as it is, a "BM" file is a bitmap and an
// "MZ" file a payload carrier, unless the kind looks at less (see below).
enum class KindInput : uint8_t {
    none,            // no input: the listing
    parameters,      // parameters from the command line instead of a file: /BOI
    packed,          // compressed as it is
    as_given,        // compressed whatever its content; a module record is still used as it is
    mib,             // a MIB document converted first; a module record is still used as it is
    jpeg,            // wrapped first
    gif,             // copied into its working file first
    stored_aligned,  // stored, whatever its content, for a data start on a 16-byte boundary
    cpu_code,        // the CPU code block's data, whatever its content
    pe32,            // stored with a checksum byte, whatever its content, rebased where it lands
    size_only,       // compressed for its size alone
    own,             // read by the placement itself (the arena, the fixed places)
};

// Where a kind's module goes.
enum class KindPlace : uint8_t {
    listing,         // nothing is placed: the component listing is shown
    nothing,         // nothing is placed: the size probe, /BOI
    chain,           // a record at the chain's end, in place of the one of its type ID
    chain_aligned,   // the same, its data on a 16-byte boundary of the image
    chain_rebased,   // the same, rebased for where it lands, the boot block pointed at it
    cpu_code_block,  // the non-compressed CPU code block
    arena,           // the boot-block module arena
    fixed_place,     // a place of its own outside the chain (see FixedPlace)
};

enum class FixedPlace : uint8_t { none, hole, top_module, boot_vga, chipset };

// The option ROM and ACPI SDT slot families: a module of one goes to the
// first slot that holds no other content of the family.
enum class SlotFamily : uint8_t { none, vga, pci, isa, acpi };

// What a "BM" input becomes.
enum class BitmapStyle : uint8_t { logo, osb, osb_24bit };

// What extracting does beyond unpacking.
enum class KindExtract : uint8_t {
    plain,
    jpeg_unwrap,     // the JPEG wrapping is taken off
    drop_checksum,   // the checksum byte placing added goes, when the image says it is there
};

// Where the module's identity comes from.
enum class KindIdentity : uint8_t { own, from_argument, from_group };

// One row per kind: everything the operations ask of a kind.
struct KindRow {
    SwitchKind kind;
    KindInput input;
    KindPlace place;
    FixedPlace fixed;
    SlotFamily slots;
    BitmapStyle bitmap;
    KindExtract extract;
    KindIdentity identity;
    bool writes_image;      // false: the switch only reads the image
    bool missing_forgiven;  // an input that did not open leaves an earlier failure's exit code in place
};

const KindRow& kind_row(SwitchKind kind);

// A slot family's type IDs and what is said when a new module finds no free slot.
struct SlotRow {
    SlotFamily family;
    TypeFamily ids;
    const char* limit_notice;  // a notice, and the switch fails; null: see limit_error
    const char* limit_error;   // an error that ends the run; null: no limit of its own
    const char* list_line;     // release and extract list the family's modules: slot character, stored name
};

const SlotRow& slot_row(SlotFamily family);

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
// The row of switch `number`'s kind.
const KindRow& switch_row(int number);
bool switch_has_flag(int number, SwitchFlag flag);
int data_alignment(int number);
// The hole area 0 to 7 that switch `number` places into; -1 for a switch of no hole.
int hole_index(int number);
// The alignment of a relocatable record's data, as the switch that places the
// type `type_id` aligns it; 0 for a type no such switch places.
uint32_t relocatable_alignment(uint16_t type_id);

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
