// The CPU microcode table that ends the component listing: the updates of the
// fixed microcode area, of the chain's microcode module and of the
// non-compressed CPU code block. It only reads.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bytes.h"

constexpr const char* kCpuFileName = "CPU_FILE.STV";
constexpr uint32_t kMicrocodeEntrySize = 2048;
constexpr uint32_t kFixedMicrocodeAreaSize = 0x20000;
constexpr uint32_t kEarlierFixedMicrocodeAreaSize = 0x10000;

// Where the table looks, as the geometry, the chain walk and the boot-block
// flags found it.
struct MicrocodePlaces {
    bool signature_found = false;     // "*BBSS*"
    uint64_t signature = 0;           // its position
    uint64_t window_base = 0;         // start of the 64 KiB window holding it
    uint64_t block_position = 0;      // the boot-block position value
    bool patch_layout = false;        // some "*BS1" record asks for the layout with bridge IDs
    uint32_t microcode_size = 0;      // of the chain's module, 0 when none
    std::string cpu_file = kCpuFileName;  // where the walk unpacked that module
    bool extension_pointer = false;   // the non-compressed CPU code block exists
    uint64_t ncpu_start = 0;
    uint64_t ncpu_size = 0;
    // The earlier edition's table: a 64 KiB fixed area found on 16-byte
    // steps, its own headings, short entries and no patch layout.
    bool earlier_form = false;
};

// Start of the fixed microcode area, or false when the image has no boot block.
bool fixed_microcode_start(const Bytes& image, const MicrocodePlaces& places, uint64_t* start);

// The two entry tests, over `size` bytes of `buf` from `off`. Reads past the
// buffer see erased flash (0xFF).
bool microcode_intel_entry(const Bytes& buf, uint64_t off, uint32_t size);
bool microcode_bridge_entry(const Bytes& buf, uint64_t off);

// Prints one entry at the console's current place and returns the next column.
int print_microcode_entry(const Bytes& buf, uint64_t off, int column, uint32_t size, bool bridge_mode);
// The earlier edition's entry: the same two tests, shorter fields, and one
// column rule after either part.
int print_earlier_microcode_entry(const Bytes& buf, uint64_t off, int column, uint32_t size);
// Prints the whole table and removes the chain module's working file.
void print_microcode_table(const Bytes& image, const MicrocodePlaces& places);
