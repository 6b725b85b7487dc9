// The image of a run as plain data: its bytes in memory and the positions
// found in it. The operations on them live in image/.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

struct UndoEntry {
    uint64_t at;
    Bytes old;  // the bytes before the switch wrote them
    // A move of `moved` bytes from `from` down to `at`, undone by moving them
    // back; it keeps no bytes of its own.
    uint64_t from = 0;
    uint64_t moved = 0;
};

struct Image {
    std::string path;
    Bytes data;  // what every operation reads; written only through image_write_span
    bool loaded = false;
    bool writable = false;    // a run that only reads works on a read-only image
    std::string write_error;  // the system's words for why it is not writable
    // Ranges written since the last checkpoint, with their earlier bytes.
    std::vector<UndoEntry> undo;
    uint64_t undo_bytes = 0;
    // Set once anything may have been written since the file was read or
    // written: only then is the file compared and perhaps rewritten.
    bool written = false;
    int changed = -1;  // the last comparison while nothing was written since; -1 unknown
};

// All positions are file offsets. Positions derived from boot-block table
// words (sum block, boot-block position value) come from outside input and
// may lie outside the image; every reader checks them against the image.
struct Geometry {
    uint64_t size = 0;              // S
    uint8_t logo_option = 0;        // the byte at S - 0x1FA6

    bool has_signature = false;     // "*BBSS*" found
    uint32_t signature = 0;         // position of "*BBSS*"
    uint32_t window_base = 0;       // start of the 64 KB window holding it
    bool word_sum_flag = false;
    bool split_boot_block = false;
    uint32_t sum_block = 0;         // its two sum bytes are at +0xFFE and +0xFFF
    uint32_t module_area_end = 0;
    bool has_bb_position = false;
    uint32_t bb_position = 0;       // image word sum and microcode base

    uint32_t system_bios_pos = 0;
    uint32_t chain_start = 0;

    bool pointer_read = true;       // the run reads the extension pointer (the earlier edition asks first)
    bool ext_pointer_present = false;
    uint32_t ext_block_start = 0;   // the extension pointer as a file offset
    uint32_t ncpu_start = 0;        // non-compressed CPU code block
    uint32_t ncpu_size = 0;

    uint32_t tophole_start = 0;
    uint32_t tophole_size = 0;
    bool tophole_present() const { return tophole_size != 0; }
    uint32_t target_offset = 0;     // the /TopHole: address; S when the run has none
};
