// Fuzz bytes as patches over a base image: a 24-bit offset (bit 23 counts
// from the end), a length, then that many bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

inline void apply_fuzz_patches(Bytes& img, const uint8_t* data, size_t size) {
    const uint64_t s = img.size();
    if (s == 0) return;
    for (size_t i = 0; i + 4 <= size;) {
        const uint32_t raw = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
        const size_t len = data[i + 3];
        i += 4;
        const uint64_t off = (raw & 0x800000) ? s - 1 - (raw & 0x7FFFFF) % s : (raw & 0x7FFFFF) % s;
        for (size_t k = 0; k < len && i < size; ++k, ++i)
            if (off + k < s) img[off + k] = data[i];
    }
}
