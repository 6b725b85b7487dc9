// Areas the boot block announces with 16-byte marker blocks in its top
// 128 KiB: the boot-block VGA ROM ("BtBkVgaRom", "*BT-VGA*") and the chipset
// memory module and PMU ROM ("*NVDAMM*", "*NVDPMU*"), and what goes into them.
#pragma once
#include <cstdint>
#include <string>

#include "core/image_state.h"
#include "platform/bytes.h"

struct MarkerBlock {
    bool found = false;
    uint64_t pos = 0;     // the 16-byte block
    uint32_t after = 0;   // the paragraph search's result: offset from S - 0x20000 past the block
};
// The first block that begins with `marker`, from S - 0x20000.
MarkerBlock find_marker_block(const Bytes& img, const char* marker);

// "*BT-VGA*" and "*NVDAMM*": two 16-bit offsets from the start of the last 64 KiB.
struct MarkerArea {
    bool found = false;
    uint16_t start = 0, end = 0;
    uint64_t from = 0;    // S - 0x10000 + start
};
MarkerArea read_marker_area(const Bytes& img, const char* marker);

// "*NVDPMU*": a size limit in KiB and a real-mode segment and offset.
struct PmuTarget {
    bool found = false;
    uint64_t limit = 0;   // bytes
    int64_t target = 0;   // file offset; negative or past the image when the marker points outside
};
PmuTarget read_pmu_target(const Bytes& img);

enum class AreaResult { done, failed, nothing };

// Names for the messages.
struct AreaNames {
    std::string input;
    std::string image;
    bool window_messages = false;  // the refusals go to the console window, not standard output
};

// A VGA option ROM of `length` bytes copied behind "BtBkVgaRom"; the rest of
// its area up to S - 0x2000 becomes 0xFF.
AreaResult place_boot_vga_copy(Image& img, const MarkerBlock& m, const Bytes& rom, uint64_t length,
                               const AreaNames& n);
// The packed one-record archive of a VGA ROM into the "*BT-VGA*" area; the
// rest of the area becomes 0xFF.
AreaResult place_boot_vga_record(Image& img, const MarkerArea& a, const Bytes& archive, const AreaNames& n);
// Into the "*NVDAMM*" area; the rest of the area becomes 0.
AreaResult add_memory_module(Image& img, const Bytes& module, const AreaNames& n);
// To the place "*NVDPMU*" names; nothing around it changes.
AreaResult add_pmu_rom(Image& img, const Bytes& rom, const AreaNames& n);

// The image's "not enough space" message of these areas.
void report_area_too_small(const AreaNames& n);
