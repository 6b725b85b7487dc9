/*
 * Picks the needed header fields out of a BMP held in memory and finds its rows and colours from
 * them. bmp_read_info must succeed before its result is used for row positions, and
 * bmp_rows_present then tells whether the pixels are really there.
 */
#include "content/bmp_reader.h"

#include <algorithm>

#include "platform/console.h"

bool bmp_read_info(const Bytes& file, BmpInfo* info) {
    uint32_t format = 0;
    if (!rd16(file, 10, &info->data_offset) || !rd16(file, 18, &info->width) || !rd16(file, 22, &info->height) ||
        !rd32(file, 28, &format))
        return false;
    info->format = format;
    return true;
}

// Two pixels share a byte in 16-colour rows, so an odd width rounds up: 5 pixels take 3 bytes,
// stored as 4.
uint64_t bmp_pixel_bytes(uint32_t format, uint32_t width) {
    return format == kBmpFormat16 ? (static_cast<uint64_t>(width) + 1) / 2 : width;
}

uint64_t bmp_row_size(uint32_t format, uint32_t width) { return (bmp_pixel_bytes(format, width) + 3) / 4 * 4; }

void bmp_report_short() { con_printf(" !! BMP data runs past the end of the file !!\n"); }

bool bmp_rows_present(const Bytes& file, const BmpInfo& info) {
    uint64_t pixels = bmp_pixel_bytes(info.format, info.width);
    if (info.height == 0 || pixels == 0) return true;
    // Checking the last stored row covers those before it. The 1ull keeps the product in 64 bits.
    uint64_t last = info.data_offset + (info.height - 1ull) * bmp_row_size(info.format, info.width);
    if (span_ok(file.size(), last, pixels)) return true;
    bmp_report_short();
    return false;
}

void bmp_copy_row(const Bytes& file, const BmpInfo& info, uint32_t j, uint8_t* dst, uint64_t len) {
    uint64_t start = info.data_offset + static_cast<uint64_t>(j) * bmp_row_size(info.format, info.width);
    // Testing start first keeps the subtraction from wrapping.
    uint64_t have = start < file.size() ? std::min<uint64_t>(len, file.size() - start) : 0;
    if (have) std::memcpy(dst, file.data() + start, have);
    std::fill(dst + have, dst + len, 0);
}

void bmp_colour_table(const Bytes& file, int entries, uint8_t* table) {
    for (int i = 0; i < entries * 4; ++i) {
        uint64_t at = kBmpTableOffset + static_cast<uint64_t>(i);
        table[i] = at < file.size() ? file[at] : 0;
    }
}
