// Small builders for the content tests: BMP files of 16, 256 colours and
// 24 bits, made in memory with the header fields the tool writes itself.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/bytes.h"

namespace content_test {

using Colour = std::array<uint8_t, 4>;  // blue, green, red, fourth

// pixel(x, y) gives the index (or, for 24 bits, the grey level) with y = 0
// the top row. `data_offset` 0 places the pixels right after the table.
inline Bytes make_bmp(int bits, int width, int height, const std::vector<Colour>& table,
                      const std::function<uint8_t(int, int)>& pixel, uint32_t data_offset = 0) {
    const uint32_t row_pixels = static_cast<uint32_t>(bits == 4 ? (width + 1) / 2 : width * (bits / 8));
    const uint32_t row_size = (row_pixels + 3) / 4 * 4;
    const uint32_t table_bytes = static_cast<uint32_t>(table.size() * 4);
    if (data_offset == 0) data_offset = 54 + table_bytes;
    const uint32_t data = row_size * static_cast<uint32_t>(height);
    Bytes b(data_offset + data, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b[2], data + table_bytes + 54);
    put32(&b[10], data_offset);
    put32(&b[14], 40);
    put32(&b[18], static_cast<uint32_t>(width));
    put32(&b[22], static_cast<uint32_t>(height));
    put16(&b[26], 1);
    put16(&b[28], static_cast<uint16_t>(bits));
    put32(&b[34], data);
    put32(&b[38], 3780);
    put32(&b[42], 3780);
    for (size_t i = 0; i < table.size() && 54 + 4 * i + 3 < b.size(); ++i)
        for (int k = 0; k < 4; ++k) b[54 + 4 * i + k] = table[i][k];
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &b[data_offset + static_cast<uint32_t>(height - 1 - y) * row_size];
        for (int x = 0; x < width; ++x) {
            uint8_t v = pixel(x, y);
            if (bits == 4)
                row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v & 0x0F);
            else if (bits == 8)
                row[x] = v;
            else
                for (int k = 0; k < bits / 8; ++k) row[x * (bits / 8) + k] = v;
        }
    }
    return b;
}

// A table of n distinct colours whose values survive the 6-bit palette.
inline std::vector<Colour> spread_table(int n) {
    std::vector<Colour> t;
    for (int i = 0; i < n; ++i)
        t.push_back({static_cast<uint8_t>((i * 4) & 0xFC), static_cast<uint8_t>((i * 36 + 64) & 0xFC),
                     static_cast<uint8_t>((255 - i * 4) & 0xFC), 0});
    return t;
}

// Reads the palette index of pixel (x, y) of a BMP file made as above (y = 0 the top row).
inline uint8_t bmp_index(const Bytes& b, int x, int y) {
    const uint32_t bits = le16(&b[28]), width = le32(&b[18]), height = le32(&b[22]);
    const uint32_t row_size = ((bits == 4 ? (width + 1) / 2 : width) + 3) / 4 * 4;
    const uint8_t* row = &b[le32(&b[10]) + (height - 1 - static_cast<uint32_t>(y)) * row_size];
    if (bits == 8) return row[x];
    return static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
}

// Blue, green and red of pixel (x, y) of a 16/256-colour BMP.
inline std::array<uint8_t, 3> bmp_colour(const Bytes& b, int x, int y) {
    const uint8_t* e = &b[54 + 4 * bmp_index(b, x, y)];
    return {e[0], e[1], e[2]};
}

// Index of pixel x in a logo row stored as four bit planes.
inline uint8_t plane_index(const uint8_t* row, int plane_len, int x) {
    uint8_t v = 0;
    for (int k = 0; k < 4; ++k)
        if (row[k * plane_len + x / 8] & (0x80 >> (x % 8))) v |= static_cast<uint8_t>(1 << k);
    return v;
}

}  // namespace content_test
