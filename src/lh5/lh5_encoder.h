// The LH5 encoder: trie match search, lazy parse by one, static Huffman blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

// What an encoding tells its caller while it runs.
enum class EncodeEvent {
    window_slid,   // the input window moved on by 8192 bytes
    length_limit,  // a Huffman code had to be cut to 16 bits
};
using EncodeEventFn = void (*)(void* ctx, EncodeEvent ev);

// The encoder reads its input and writes its output only through this stream,
// so that packing sees the original count, the CRC and the abandon rule exactly.
struct EncodeStream {
    const uint8_t* input = nullptr;
    size_t input_size = 0;
    size_t input_pos = 0;         // bytes read so far
    uint16_t crc = 0;             // CRC-16 over the bytes read
    uint32_t original_count = 0;  // bytes read so far
    Bytes* out = nullptr;         // packed bytes are appended here
    uint32_t packed_count = 0;
    bool abandoned = false;       // set when the output would not be smaller than the input read
    EncodeEventFn on_event = nullptr;
    void* event_ctx = nullptr;
};

// Compresses s.input into s.out; false when there is no memory for the work
// space (nothing was read).
bool lh5_encode(EncodeStream& s);

// The encoder's Huffman construction: code lengths and codes for n symbols
// (n at most 510). freq needs 2n - 1 entries, the rest serving the inner
// nodes; returns the root (a symbol when fewer than two occur).
// `on_event` hears of length-limit corrections.
unsigned lh5_make_tree(unsigned n, uint16_t* freq, uint8_t* len, uint16_t* code, EncodeEventFn on_event = nullptr);
