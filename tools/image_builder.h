// The synthetic image builder: the one place that lays out an image of this
// family from its parts, as the firmware build and the tool itself place them,
// and gives it the check values a finished image carries.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

enum class Packing {
    packed,    // the packer's choice: "-lh5-" when the encoder makes the data smaller, else stored
    stored,    // "-lh0-"
    lh5,       // the encoder when it gives "-lh5-", else the builder's run-block stream
    lh5_runs,  // always the run-block stream: exact sizes, whatever the encoder does
};

// A PE32 module that the builder links for the address where its record
// puts it (make_pe32).
struct Pe32Spec {
    Bytes code;
    std::vector<uint32_t> abs_refs;  // offsets in `code` of absolute addresses, listed in ".reloc"
};

struct ModuleSpec {
    uint16_t type_id = 0;
    uint16_t id_offset = 0;        // written after the header sum, as an ISA address is
    std::string name;
    Bytes data;
    Packing packing = Packing::packed;
    uint32_t record_length = 0;    // "-lh5-" only: pad the packed data to this record length
    // A relocatable type laid out as the tool places it: stored, the data on
    // its alignment boundary behind pad bytes, linked for that address, and
    // for the main-block kinds a checksum byte behind the file. `data` is unused.
    std::optional<Pe32Spec> pe32;
};

// The one-record archive for a module: the record and the 0x00 end byte.
// False (with a reason) when the module cannot be packed as asked.
bool make_record(const ModuleSpec& m, Bytes* archive, std::string* error);

struct BootBlockSpec {
    bool present = true;             // "*BBSS*" and its table
    int window = 0;                  // 0: window A (S - 0x20000), 1: window B (S - 0x10000)
    uint32_t signature_offset = 0xE040;  // within its window
    bool word_sum_flag = false;      // bit 1 of the byte 26 before the signature
    bool bb_area_imd = false;        // with the flag: the data area begins with "IMD$"
    bool split = false;
    std::optional<uint32_t> module_area_end;  // default: the window base
    std::optional<uint32_t> sum_block;        // unsplit; default: window base + 0xF000
    std::optional<uint32_t> bb_position;      // default: window base + 0x8000, or S - 0x8000 when split
    // The bootext, in window A; its checksum byte is kept in both layouts.
    uint32_t bootext_offset = 0xE000;  // from S - 0x20000, a multiple of 16
    uint16_t bootext_length = 0x1800;
    uint8_t sum_bank = 15;             // bank of the sum block, 15 being the last 64 KB
    // Table words written over the derived ones.
    std::optional<uint16_t> w0, w2, w6, w12;
};

struct Bs1Spec {
    bool present = true;
    std::optional<uint32_t> pos;      // default: S - 0x16000
    uint8_t layout_code = 6;          // byte 5
    uint8_t flags = 0;                // byte 6; bit 7 is the PE32 checksum flag
    bool top_hole_support = true;     // bit 4 of byte 15
    uint8_t microcode_layout = 0;     // low three bits of byte 15
    std::optional<uint32_t> pointer;  // default: the block's address, 0xFFFFFFFF without one
};

struct FixedMicrocodeSpec {
    bool present = false;
    uint32_t start = 0;               // file offset; its low byte must be 0 in large images
    std::vector<Bytes> entries;       // 2048 bytes each
};

struct NcpuSpec {
    bool present = false;
    Bytes data;
    std::optional<uint32_t> start;    // default: as high in the module area as adding would put it
};

struct TopModuleSpec {
    bool present = false;
    Bytes data;
    uint32_t offset = 0;              // file offset of the module's first byte
};

struct HoleSpec {
    int number = 0;                   // 0 to 7
    uint16_t start_page = 0;          // 4 KB units
    uint16_t pages = 1;
    bool in_use = false;
    std::string name;                 // as typed by the user
    Bytes content;
    bool checksum = false;            // last byte = 8-bit sum of the others
    std::optional<uint32_t> slot_size;  // the size its slot claims; default: the content's
};

struct HoleTableSpec {
    bool present = false;
    uint32_t pos = 0;                 // the "*HOLE*" text
    std::optional<uint16_t> total_pages;  // default: the sum of the holes
    uint16_t directory_page = 0;
    std::vector<HoleSpec> holes;
    // A damaged table: holes and the directory may lie past the end of the
    // image (nothing is written there) or overlap one another.
    bool damaged = false;
};

struct ArenaModuleSpec {
    uint16_t type_id = 0x3010;        // 0x3010 to 0x3014
    std::string name;
    Bytes code;                       // made into a PE32 image based where it lands
    std::vector<uint32_t> abs_refs = {};  // as in Pe32Spec
};

// Texts of the boot block that mark places the tool patches.
enum class BootTag {
    ht_init,        // "HTINITENTRYPOINT", entry address at +16
    mem_init,       // "MEMINITENTRYPOINT", entry address at +17, segment at +25
    bootext_entry,  // "BOOTEXTROMENTRYPOINT", segment at +22
    gdt,            // "BootGDTtable", descriptor bases at +38, +46 and +62
};

struct BootTagSpec {
    BootTag tag = BootTag::ht_init;
    uint32_t pos = 0;                 // the tag's first character
    uint32_t entry = 0;
    uint16_t segment = 0;
    uint32_t bases[3] = {};
};

struct FixupEntrySpec {
    uint8_t category = 0;             // 0 to 5
    uint16_t offset = 0;              // from the table's base
    uint8_t type = 1;                 // PE32 type number (category 2: 0 for every type)
    uint32_t value = 0;               // the field before patching; categories 0 and 1: at offset + 2
    uint8_t high = 0;                 // category 1: the byte at offset + 7
};

// A "FixupDescriptor" table; in the first 64 KB of the top 128 KB its base is
// the bootext start, above that the start of the last 64 KB.
struct FixupTableSpec {
    uint32_t pos = 0;
    uint8_t version = 0;
    uint8_t header_size = 9;
    std::optional<std::vector<uint8_t>> counts;  // six counts; default: from the entries
    std::optional<uint8_t> count_sum;            // default: the counts' sum
    std::vector<FixupEntrySpec> entries;         // written grouped by category
    bool write_fields = true;                    // lay out the fields the entries point at
};

struct ArenaSpec {
    bool present = false;
    uint32_t marker_pos = 0;          // a 16-byte boundary counted from S - 0x20000
    uint16_t size = 0x1000;
    std::vector<ArenaModuleSpec> modules;
};

// Areas of the last 64 KB named by a marker block and two offsets in that 64 KB.
struct BtVgaSpec {
    bool present = false;
    uint32_t marker_pos = 0;
    uint16_t start = 0, end = 0;
    bool has_record = false;
    ModuleSpec record;                // stored as the tool does: type 4000:0, archive copied whole
};

struct BtBkVgaSpec {
    bool present = false;
    uint32_t marker_pos = 0;
    Bytes rom;                        // copied right after the marker block
};

struct MemoryModuleSpec {
    bool present = false;
    uint32_t marker_pos = 0;
    uint16_t start = 0, end = 0;
    Bytes module;                     // the rest of the area is zero
};

struct PmuSpec {
    bool present = false;
    uint32_t marker_pos = 0;
    uint16_t size_kib = 4;
    uint16_t segment = 0xF000, offset = 0;
    Bytes rom;                        // none: only the marker
};

// The boot-on-internet parameter block: "$BOI" and its 28 bytes of fields.
struct BoiSpec {
    bool present = false;
    std::optional<uint32_t> pos;      // default: 0x400 into the bootext
    uint8_t use_dhcp = 0;
    uint8_t server_ip[4] = {}, static_ip[4] = {}, net_mask[4] = {}, gate_way[4] = {}, dns[4] = {};
    uint8_t use_proxy = 0;
    uint8_t proxy_ip[4] = {};
    uint16_t proxy_port = 0;
};

struct ImageSpec {
    uint32_t size = 0x100000;
    bool system_bios_present = true;
    uint32_t system_bios_pos = 0;
    ModuleSpec system_bios;           // its type ID is 0x5000
    std::optional<uint32_t> chain_start;  // default: where the geometry looks for it
    std::vector<ModuleSpec> modules;  // the module chain, in order
    BootBlockSpec boot;
    Bs1Spec bs1;
    FixedMicrocodeSpec microcode;
    NcpuSpec ncpu;
    TopModuleSpec top;
    HoleTableSpec holes;
    ArenaSpec arena;
    BtVgaSpec bt_vga;
    BtBkVgaSpec btbk_vga;
    MemoryModuleSpec memory_module;
    PmuSpec pmu;
    BoiSpec boi;
    std::vector<BootTagSpec> tags;
    std::vector<FixupTableSpec> fixups;
    uint8_t logo_option = 0;          // the byte at S - 0x1FA6
    bool reset_vector = true;         // the far jump and date in the last 16 bytes
    bool check_values = true;         // sum bytes, bootext checksum and image sums
};

// Where the builder put things; 0 for parts the image does not have.
struct BuiltImage {
    Bytes bytes;
    uint32_t system_bios_pos = 0, system_bios_length = 0;  // record length
    uint32_t chain_start = 0, chain_end = 0;
    std::vector<uint32_t> module_pos, module_length;
    std::vector<uint32_t> module_load;  // the data's address for relocatable modules, else 0
    uint32_t signature = 0, window_base = 0;
    uint16_t words[4] = {};           // W0, W2, W6 and W12 as written
    uint32_t sum_block = 0, module_area_end = 0, bb_position = 0;
    uint32_t bootext_start = 0, bootext_checksum = 0;
    uint32_t bs1 = 0, pointer = 0;
    uint32_t ncpu_start = 0, ncpu_size = 0;
    uint32_t top_start = 0, top_size = 0;
    uint32_t arena_start = 0, arena_end = 0;
    std::vector<uint32_t> arena_pos, arena_load;
    std::vector<uint32_t> fixup_base;
    uint32_t hole_table = 0, hole_directory = 0;
    uint32_t boi = 0;
    uint32_t microcode_start = 0;
};

// False (with a reason) when the parts do not fit the image or overlap.
bool build_image(const ImageSpec& plan, BuiltImage* out, std::string* error);

// A small valid image: a System BIOS record and an unsplit boot block.
ImageSpec basic_image_spec(uint32_t size);
