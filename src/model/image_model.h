// The read-only image model: what the tool knows of an image, as plain values.
// One call reads the bytes (and the edition's rules) and returns the geometry
// and every module the tool knows; another returns a module's content,
// unpacked in memory. Nothing here prints, asks, writes a file or exits, so
// every front end (the listing, verify, extract, scripts, a page in the
// browser) renders the same facts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_state.h"
#include "lh5/pack.h"
#include "platform/bytes.h"

struct Edition;

enum class ModuleKind {
    system_bios,   // the record the chain starts behind
    chain_record,  // a record of the module chain
    arena_record,  // a record of the boot-block arena
    hole_slot,     // a used slot of the hole directory
    top_module,    // the uncompressed module behind its "$TopHole" trailer
    ncpu_block,    // the non-compressed CPU code block and its "*ALIN16*" descriptor
    boot_vga,      // the packed VGA ROM of the "*BT-VGA*" area
    chipset_memory,  // the "*NVDAMM*" area
    chipset_pmu,     // the place "*NVDPMU*" names
};

// A stable lower-case name of the kind ("chain_record", ...).
const char* module_kind_name(ModuleKind k);

// Why the walk over the chain stopped.
enum class ChainEnd {
    erased,        // a record with an erased packed size: erased flash
    not_a_record,  // bytes that are no record: a damaged chain
    end_limit,     // no header fits below the end of the module area any more
    top_module,    // no header fits below the top module, the chain's end limit
};
const char* chain_end_name(ChainEnd e);  // "erased", "not_a_record", "end_limit", "top_module"

struct ModelModule {
    ModuleKind kind = ModuleKind::chain_record;
    int index = 0;           // the row the listing shows: 0 the System BIOS, then 1, 2, ...; a hole's number
    uint64_t position = 0;   // file offset
    uint32_t address = 0;    // the position as an address below 4 GiB
    // Record fields; for the places that hold no record only `size` and the names.
    bool is_record = false;
    uint64_t record_length = 0;  // header size + 3 + packed size
    uint8_t header_size = 0;
    uint64_t data_offset = 0;    // from `position`: header size + 2
    std::string method;          // the five method bytes as stored ("-lh5-")
    uint32_t packed_size = 0;
    uint32_t original_size = 0;
    uint16_t type_id = 0;
    uint16_t id_offset = 0;
    uint64_t size = 0;           // bytes the module occupies; for a record its record length
    std::string stored_name;     // every name byte that lies in the image
    std::string listed_name;     // the name column of the listing, as it shows it
    std::string display_name;    // the listing's item name, blanks included ("VGA ROM[1]      ")
    std::string slot;            // the slot letter or number the listing shows; empty when none
    bool has_crc = false;        // the header holds a data CRC
    uint16_t crc_stored = 0;
    bool crc_checked = false;    // set by ModelOptions::compute_crc when the data unpacked
    uint16_t crc_computed = 0;
    UnpackStatus unpack = UnpackStatus::ok;  // with compute_crc: how unpacking went
    // The listing's row figures where they differ from the record's.
    uint32_t listed_original = 0;
    uint32_t listed_length = 0;
    // Hole slots: the hole's place and room from the hole table.
    bool hole_known = false;
    uint64_t hole_start = 0;
    uint64_t hole_capacity = 0;
    uint16_t hole_id = 0;
    unsigned hole_slot = 0;  // the directory slot (`slot` as a number)
};

// The space figures of the listing, in unsigned 32-bit arithmetic: a
// negative figure is its two's complement, as the listing shows it.
struct ModelTotals {
    uint32_t bios_space = 0;  // the System BIOS row: record length + 1, at least 0x10000
    uint32_t total = 0;       // bios_space plus every chain row's record length
    uint32_t space = 0;       // total compress code space
    uint32_t used = 0;        // total compressed code size, the special areas included
    uint32_t remain = 0;      // remain compress code space: the free space
    bool has_wasted = false;  // only with a top module
    uint32_t wasted = 0;
};

enum class ModelStatus {
    ok,
    too_small,       // below 128 KiB
    too_large,       // 4 GiB or more
    no_system_bios,  // no System BIOS record
};

struct ImageModel {
    ModelStatus status = ModelStatus::ok;
    std::string error;  // why the image is no image of this family; empty when ok
    Geometry geo;
    std::vector<ModelModule> modules;  // in the order: System BIOS, chain, special areas, holes, boot-block parts, arena
    // The chain.
    uint64_t chain_end = 0;  // where the walk stopped
    ChainEnd chain_end_reason = ChainEnd::erased;
    uint32_t chain_end_limit = 0;  // the top module, else the end of the module area
    int chain_records = 0;
    ModelTotals totals;
    // The boot-block arena.
    bool has_arena = false;
    uint32_t arena_marker = 0, arena_start = 0, arena_end = 0;
    uint64_t arena_free = 0;  // where its records end
    // The hole table.
    bool has_hole_table = false;
    uint64_t hole_table_pos = 0;
    uint32_t hole_space = 0;  // total hole area space
};

struct ModelOptions {
    // Unpack every record in memory to compute its data CRC, within the limits below.
    bool compute_crc = false;
    uint32_t max_original = kUnpackMemoryLimit;
    uint64_t max_total_original = uint64_t{1} << 30;
};

// The geometry as a read-only listing finds it (the extension pointer read in both editions).
ImageModel model_image(const Bytes& img, const Edition& ed, const ModelOptions& opt = ModelOptions{});
// With the geometry a run already found (its first switch may have asked for the pointer or a top address).
ImageModel model_image_with(const Bytes& img, const Edition& ed, const Geometry& geo,
                            const ModelOptions& opt = ModelOptions{});

// The record at `pos` as the model holds its records, without the names an
// edition gives it (display name, slot).
ModelModule model_record(const Bytes& img, uint64_t pos, ModuleKind kind = ModuleKind::chain_record);

// The module records of a kind, in order.
std::vector<const ModelModule*> model_modules(const ImageModel& m, ModuleKind kind);

// An ISA ROM at an address keeps it in the ID offset, outside its header
// sum: it is unpacked with 0 there.
enum class IdOffsetRule { isa_family, zero, keep };

struct ContentOptions {
    IdOffsetRule id_offset = IdOffsetRule::isa_family;
    size_t drop_last = 0;  // bytes at the end that are no part of the module (a PE32 checksum byte)
    uint32_t max_original = kUnpackMemoryLimit;
};

struct ModuleContent {
    UnpackStatus status = UnpackStatus::ok;  // ok for the places that hold no record
    Bytes data;  // the module; after a failure, what unpacked before it
};

// A module's content: a record unpacked in memory, any other place copied.
ModuleContent module_content(const Bytes& img, const ModelModule& mod, const ContentOptions& opt = ContentOptions{});

// The record's first bytes as unpacking reads its header, the ID offset put
// to 0 as `opt` says. `out` gets at most 258 bytes.
void content_header(const Bytes& img, const ModelModule& mod, const ContentOptions& opt, Bytes& out);
