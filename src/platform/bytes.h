// Byte buffers and bounds-checked little-endian access. Positions come from
// images and records that may be hostile: every access checks its range.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<uint8_t>;

// True when [off, off + len) lies inside a buffer of `size` bytes.
inline bool span_ok(uint64_t size, uint64_t off, uint64_t len) { return off <= size && len <= size - off; }

inline bool rd8(const Bytes& b, uint64_t off, uint8_t* v) {
    if (!span_ok(b.size(), off, 1)) return false;
    *v = b[off];
    return true;
}
inline bool rd16(const Bytes& b, uint64_t off, uint16_t* v) {
    if (!span_ok(b.size(), off, 2)) return false;
    *v = static_cast<uint16_t>(b[off] | b[off + 1] << 8);
    return true;
}
inline bool rd32(const Bytes& b, uint64_t off, uint32_t* v) {
    if (!span_ok(b.size(), off, 4)) return false;
    *v = static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
         static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
    return true;
}

// Reads that treat everything outside the buffer as erased flash (0xFF).
inline uint8_t get8(const Bytes& b, uint64_t off) { return off < b.size() ? b[off] : 0xFF; }
inline uint16_t get16(const Bytes& b, uint64_t off) {
    return static_cast<uint16_t>(get8(b, off) | get8(b, off + 1) << 8);
}
inline uint32_t get32(const Bytes& b, uint64_t off) {
    return static_cast<uint32_t>(get16(b, off)) | static_cast<uint32_t>(get16(b, off + 2)) << 16;
}

inline bool wr8(Bytes& b, uint64_t off, uint8_t v) {
    if (!span_ok(b.size(), off, 1)) return false;
    b[off] = v;
    return true;
}
inline bool wr16(Bytes& b, uint64_t off, uint16_t v) {
    if (!span_ok(b.size(), off, 2)) return false;
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
    return true;
}
inline bool wr32(Bytes& b, uint64_t off, uint32_t v) {
    if (!span_ok(b.size(), off, 4)) return false;
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}

// Little-endian helpers for raw arrays whose size the caller has checked.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The `len` bytes at `pos`, or as many of them as the buffer holds.
inline Bytes bytes_slice(const Bytes& b, uint64_t pos, uint64_t len) {
    if (pos >= b.size()) return {};
    const uint64_t end = len < b.size() - pos ? pos + len : b.size();
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(end));
}

// True when the buffer holds `len` bytes of `text` at `off`.
inline bool bytes_match(const Bytes& b, uint64_t off, const void* text, size_t len) {
    return span_ok(b.size(), off, len) && std::memcmp(b.data() + off, text, len) == 0;
}
