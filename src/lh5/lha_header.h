// The level-1 member header the codec writes and reads: field offsets and
// the header sum. Module records are such headers (image/record.h).
#pragma once
#include <cstddef>
#include <cstdint>

// Field offsets within a record.
enum : size_t {
    kRecHeaderSize = 0,
    kRecHeaderSum = 1,
    kRecMethod = 2,
    kRecPackedSize = 7,
    kRecOriginalSize = 11,
    kRecIdOffset = 15,
    kRecTypeId = 17,
    kRecAttribute = 19,
    kRecLevel = 20,
    kRecNameLength = 21,
    kRecName = 22,
};

// 8-bit sum of the header-size bytes from offset 2. `rec` holds at least
// header size + 2 bytes.
inline uint8_t compute_header_sum(const uint8_t* rec) {
    unsigned sum = 0;
    for (size_t i = 0; i < rec[0]; ++i) sum += rec[2 + i];
    return static_cast<uint8_t>(sum);
}
