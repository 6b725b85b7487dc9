// The LH5 decoder: LZSS over an 8192-byte window with static Huffman codes
// sent at the head of each block.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr unsigned kLh5Window = 8192;     // dictionary size, and the caller's chunk buffer
constexpr unsigned kLh5CharCodes = 510;   // literals 0-255, copy lengths 3-256
constexpr unsigned kLh5PosCodes = 14;     // distance bit counts 0-13
constexpr unsigned kLh5LenCodes = 19;     // codes for the character/length code lengths
constexpr unsigned kLh5TreeNodes = 2 * kLh5CharCodes - 1;

enum class Lh5Status {
    ok,
    bad_table,   // code lengths that do not fill the code space exactly
    bad_counts,  // a count, zero run, code length or single symbol outside its alphabet
};

// Everything one module's decoding needs between chunk requests. Plain data:
// the caller may keep it on the stack.
struct Lh5Decoder {
    const uint8_t* in;
    size_t in_limit;  // packed bytes actually present (at most the packed size)
    size_t in_pos;
    // Bits not yet used, most significant first; the top 16 are the bit buffer.
    uint64_t bits;
    unsigned nbits;
    uint16_t block_remainder;
    unsigned copy_count;
    unsigned copy_pos;
    Lh5Status status;  // the first failure sticks
    uint8_t char_len[kLh5CharCodes];
    uint8_t small_len[kLh5LenCodes];  // code-length code, then position code
    uint16_t char_table[4096];
    uint16_t small_table[256];
    uint16_t left[kLh5TreeNodes];
    uint16_t right[kLh5TreeNodes];
};

// Starts one module. `avail` bytes are readable at `packed`; bits past
// min(avail, packed_size) bytes read as zero.
void decode_start(Lh5Decoder& d, const uint8_t* packed, size_t avail, uint32_t packed_size);
// Produces exactly `count` bytes (1 to 8192) at buffer[0..count). The same
// 8192-byte buffer must be passed for every chunk of a module: it is the window.
// On a malformed stream returns its status; the buffer's content is then undefined.
Lh5Status decode_chunk(Lh5Decoder& d, uint8_t* buffer, unsigned count);
