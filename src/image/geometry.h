// Image geometry: the positions found once per run, the searches that find
// them and the mapping between stored addresses and file offsets.
#pragma once
#include <cstdint>

#include "core/image_state.h"
#include "platform/bytes.h"

struct Edition;

// Searches that give no position answer this.
constexpr uint32_t kNotFound = 0xFFFFFFFFu;
// The paragraph search examines blocks up to this offset from its start.
constexpr uint32_t kParagraphLimit = 0x1E000;
// Images below this size have no boot-block window.
constexpr uint64_t kMinImageSize = 0x20000;

// The image ends at the 4 GiB boundary.
inline uint32_t address_to_offset(uint32_t address, uint64_t size) {
    return address + static_cast<uint32_t>(size);
}
inline uint32_t offset_to_address(uint32_t offset, uint64_t size) {
    return offset - static_cast<uint32_t>(size);
}

// First position p with from <= p <= last whose bytes equal text; kNotFound
// when none (a text that would run past the end of the image never matches).
uint32_t find_text(const Bytes& img, uint64_t from, uint64_t last, const char* text, size_t len);

// Examines the 16-byte blocks at start, start + 16, ..., start + 0x1E000.
// Without the option-ROM check: the offset from start just past the block
// that begins with the marker, or 0x1E000 when none does (callers treat
// 0x1E000 or more as not found). With it: 1 when the first such block is
// followed by a block beginning with 0x55 0xAA, else 0.
uint32_t paragraph_marker_search(const Bytes& img, uint64_t start, const char* marker, bool check_option_rom);

struct ArenaBounds {
    bool found = false;
    uint32_t marker = 0;  // the 16-byte "BTZARIGARENA" block
    uint32_t start = 0;   // right after the marker block
    uint32_t end = 0;     // start + the arena size, never past the end of the image
};
ArenaBounds locate_arena(const Bytes& img);

// The "*BS1" marker that holds the extension pointer: the first one from
// S - 0x1FFFF (to the end of the image, or to S - 0x4004 in the earlier edition).
uint32_t find_extension_marker(const Bytes& img, const Edition& ed);
// The extension pointer as a file offset; false when the marker is missing
// or the pointer is 0 or 0xFFFFFFFF.
bool read_extension_pointer(const Bytes& img, const Edition& ed, uint32_t* block_start);
// The size in the "*ALIN16*" descriptor found from block_start up to
// S - 0x4000; 0 without one.
uint32_t find_ncpu_block_size(const Bytes& img, uint32_t block_start);
// The block's "*ALIN16*" descriptor, written right behind its data.
constexpr uint32_t kNcpuDescriptorBytes = 32;
void put_ncpu_descriptor(uint8_t* at, uint32_t size);

struct TopHole {
    uint32_t start = 0;
    uint32_t size = 0;
};
// Where the chain's records end at the latest: the top hole, else the end of the module area.
inline uint32_t chain_end_limit(const Geometry& geo) {
    return geo.tophole_present() ? geo.tophole_start : geo.module_area_end;
}

// The top module found by its "$TopHole" trailer above the end of the chain.
TopHole find_top_hole(const Bytes& img, uint32_t chain_start, uint32_t module_area_end);

// The bootext area whose checksum byte the finishing steps keep: only a split
// boot block has one. Its start comes from the word read at the signature's
// offset counted from S - 0x20000, whichever window the signature lies in.
bool split_bootext_start(const Bytes& img, const Geometry& geo, uint32_t* start);

enum class GeometryStatus {
    ok,
    too_small,       // below 128 KB: no boot-block window
    too_large,       // positions are 32-bit
    no_system_bios,  // a large image without the System BIOS record's method text
};

struct GeometryRequest {
    bool tophole_first = false;      // the first switch is /TOPHOLE
    uint32_t tophole_address = 0;
    bool pointer_wanted = true;      // the earlier edition reads the pointer only for some runs
};

// Reads the image only.
GeometryStatus compute_geometry(const Bytes& img, const Edition& ed, const GeometryRequest& req, Geometry* geo);
