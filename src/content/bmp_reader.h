// Reading the Windows BMP files the logo conversions start from, and the
// bit-plane layout of 16-colour rows that the firmware's logo format uses.
#pragma once
#include <cstdint>

#include "platform/bytes.h"

constexpr uint32_t kBmpFormat16 = 4;    // 4 bits per pixel, uncompressed
constexpr uint32_t kBmpFormat256 = 8;   // 8 bits per pixel, uncompressed
constexpr uint32_t kBmpTableOffset = 54;

struct BmpInfo {
    uint16_t data_offset = 0;  // low 16 bits of the pixel data offset
    uint16_t width = 0;        // low 16 bits
    uint16_t height = 0;       // low 16 bits; rows are stored bottom row first
    uint32_t format = 0;       // bit count and compression read as one 32-bit value
};

// False when the file is too short for the fields read.
bool bmp_read_info(const Bytes& file, BmpInfo* info);
// Pixel bytes of one row, and the row as stored (rounded up to 4 bytes).
uint64_t bmp_pixel_bytes(uint32_t format, uint32_t width);
uint64_t bmp_row_size(uint32_t format, uint32_t width);
// Reports a BMP whose header points past the end of the file.
void bmp_report_short();
// True when the pixel bytes of every row lie inside the file (the padding of
// the last row may be missing); otherwise reports it.
bool bmp_rows_present(const Bytes& file, const BmpInfo& info);
// Copies `len` bytes of stored row j (0 = the bottom row); bytes past the end
// of the file read as 0.
void bmp_copy_row(const Bytes& file, const BmpInfo& info, uint32_t j, uint8_t* dst, uint64_t len);
// Colour table entries (4 bytes: blue, green, red, fourth) from offset 54;
// bytes past the end of the file read as 0.
void bmp_colour_table(const Bytes& file, int entries, uint8_t* table);
// Palette index of pixel x of a stored row (the high nibble is the left pixel).
inline uint8_t bmp_pixel(const uint8_t* row, uint32_t format, uint32_t x) {
    if (format == kBmpFormat256) return row[x];
    uint8_t b = row[x / 2];
    return static_cast<uint8_t>(x % 2 == 0 ? b >> 4 : b & 0x0F);
}

inline uint64_t round_up8(uint64_t v) { return (v + 7) / 8 * 8; }

// Four planes of `plane_len` bytes, bit 0 of every index first; the leftmost
// pixel of a byte is its most significant bit.
inline void plane_put(uint8_t* planes, uint64_t plane_len, uint32_t x, uint8_t index) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    for (int k = 0; k < 4; ++k)
        if (index >> k & 1) planes[k * plane_len + x / 8] |= bit;
}
inline uint8_t plane_get(const uint8_t* planes, uint64_t plane_len, uint32_t x) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    uint8_t index = 0;
    for (int k = 0; k < 4; ++k)
        if (planes[k * plane_len + x / 8] & bit) index |= static_cast<uint8_t>(1 << k);
    return index;
}
