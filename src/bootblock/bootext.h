// The boot extension ("bootext") of the boot block: where it lies, its
// segment, and its checksum byte, which every write inside it keeps in step.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/image_state.h"
#include "platform/bytes.h"

struct BootextValues {
    bool has_layout_code = false;  // a "*BS1" was met
    uint8_t layout_code = 0;       // byte 5 of the first "*BS1"
    bool found = false;            // "*BBSS*" found
    uint32_t bbss = 0;             // position of "*BBSS*"
    uint16_t word = 0;             // the word after "*BBSS*"
    uint32_t offset = 0;           // from the image size less 0x20000
    uint32_t start = 0;
    uint16_t segment = 0;
    uint16_t length = 0;
    uint64_t checksum_pos = 0;     // the bootext checksum byte
};

enum class BbssSearch {
    after_layout_code,  // from the byte after the first "*BS1"'s layout code
    bs1_window,         // from the image size less 0x16000
    earlier,            // the earlier edition's: 8192 positions from the image size less 0x12000
};

// A found "*BBSS*" gives the values; without one only the layout code is set.
BootextValues read_bootext(const Bytes& img, BbssSearch how);

// The first "*BS1" in 4-byte steps from the image size less 0x16000 to the end.
bool find_first_bs1(const Bytes& img, uint64_t* pos);

// Writes `len` bytes at `pos` (false, nothing written, when they do not fit
// the image). The bytes that lie inside the bootext area, the bytes from its
// start up to its checksum byte, move that byte by the change of their sum.
bool bootext_write(Image& img, const BootextValues& bx, uint64_t pos, const uint8_t* data, size_t len);
bool bootext_write16(Image& img, const BootextValues& bx, uint64_t pos, uint16_t v);
bool bootext_write32(Image& img, const BootextValues& bx, uint64_t pos, uint32_t v);
