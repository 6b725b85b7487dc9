// The bootext area of the boot block, known from the 16-bit word after
// "*BBSS*", and the checksum byte at its end that changes inside it keep in step.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

struct Bootext {
    bool found = false;
    uint32_t offset = 0;        // the word with its low 4 bits cleared, from S - 0x20000
    uint32_t start = 0;         // file offset
    uint16_t segment = 0;       // the word rotated right by 4 bits
    uint16_t length = 0;        // the word at start + 10
    uint32_t checksum_pos = 0;  // S - 0x20000 + ((offset + length - 1) modulo 0x10000)
};

// "*BBSS*" searched byte by byte within 0x6000 positions from `from`.
Bootext find_bootext(const Bytes& img, uint64_t from);

// Writes `len` bytes at `pos` and moves the checksum byte by the change of
// the byte sum of what it covers (from the start up to, not including, the
// checksum byte): bytes outside that range change no checksum. False, with
// nothing written, when the bytes do not lie inside the image.
bool bootext_write(Bytes& img, const Bootext& b, uint64_t pos, const uint8_t* bytes, size_t len);
