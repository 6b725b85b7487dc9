/*
 * Unpacks one module chunk by chunk into the caller's window buffer. decode_start resets the
 * state; each decode_chunk first finishes a copy the previous chunk cut short, then decodes
 * literals and copies, reading a new block header whenever the block's symbols run out. Bits are
 * loaded by fill and consumed by drop. The code-length code and the position code share small_len
 * and small_table, so a header's three codes must be read in stream order.
 */
#include "lh5/lh5_decoder.h"

#include <cstring>

namespace {

// Keeps at least 32 bits loaded. Bytes past the packed data are zero, so
// running out of input is not an error.
inline void fill(Lh5Decoder& d) {
    if (d.nbits >= 32) return;
    if (d.in_limit - d.in_pos >= 8) {
        const uint8_t* p = d.in + d.in_pos;
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | p[i];
        // The bits of a partly taken byte are loaded again next time; OR-ing
        // the same bits is harmless.
        d.bits |= w >> d.nbits;
        // Only whole bytes are counted: with 13 bits held, take is 50 >> 3 = 6 and nbits becomes
        // 61.
        unsigned take = (63 - d.nbits) >> 3;
        d.in_pos += take;
        d.nbits += take * 8;
        return;
    }
    while (d.nbits <= 56) {
        uint64_t b = d.in_pos < d.in_limit ? d.in[d.in_pos++] : 0;
        d.bits |= b << (56 - d.nbits);
        d.nbits += 8;
    }
}

inline void drop(Lh5Decoder& d, unsigned n) {
    d.bits <<= n;
    d.nbits -= n;
}

inline unsigned take_bits(Lh5Decoder& d, unsigned n) {
    // A shift by 64 is undefined, so a request for zero bits must return here.
    if (n == 0) return 0;
    fill(d);
    unsigned v = static_cast<unsigned>(d.bits >> (64 - n));
    drop(d, n);
    return v;
}

// Canonical code of `alphabet_size` lengths into a table of 2^table_bits
// entries, with a tree below the table for longer codes.
Lh5Status build_table(Lh5Decoder& d, unsigned alphabet_size, const uint8_t* lengths, unsigned table_bits,
                      uint16_t* table) {
    uint32_t count[17] = {};
    for (unsigned i = 0; i < alphabet_size; ++i) count[lengths[i]]++;
    // Summed without wrapping: a 16-bit sum accepts over-full codes whose fill
    // runs past the end of the table.
    uint32_t start[18];
    start[1] = 0;
    for (unsigned i = 1; i <= 16; ++i) start[i + 1] = start[i] + (count[i] << (16 - i));
    // The lengths must fill the 16-bit code space exactly: 1, 2, 2 add 0x8000, 0x4000 and 0x4000
    // to reach 0x10000. All-zero lengths fail here too.
    if (start[17] != 0x10000) return Lh5Status::bad_table;

    const unsigned shift = 16 - table_bits;
    uint32_t weight[17];
    // Short codes change from 16-bit code values to table indexes: with 8 table bits, length 2
    // covers 64 entries. Longer codes keep their 16-bit values.
    for (unsigned i = 1; i <= table_bits; ++i) {
        start[i] >>= shift;
        weight[i] = 1u << (table_bits - i);
    }
    for (unsigned i = table_bits + 1; i <= 16; ++i) weight[i] = 1u << (16 - i);
    // Entries from here on lead into the tree; they start empty.
    for (uint32_t i = start[table_bits + 1] >> shift; i < (1u << table_bits); ++i) table[i] = 0;

    // Values below alphabet_size are symbols, the rest tree nodes. Character nodes start at 510,
    // while the position code's 14 symbols need at most 13 nodes from 14 up, so both trees fit in
    // left and right together.
    unsigned next_node = alphabet_size;
    const uint32_t mask = 1u << (15 - table_bits);
    for (unsigned ch = 0; ch < alphabet_size; ++ch) {
        unsigned len = lengths[ch];
        if (len == 0) continue;
        uint32_t k = start[len];
        uint32_t next_code = k + weight[len];
        if (len <= table_bits) {
            for (uint32_t i = k; i < next_code; ++i) table[i] = static_cast<uint16_t>(ch);
        } else {
            uint16_t* p = &table[k >> shift];
            // One tree level for each bit beyond the table index; p ends on the slot that receives
            // the symbol.
            for (unsigned i = len - table_bits; i != 0; --i) {
                if (*p == 0) {
                    if (next_node >= kLh5TreeNodes) return Lh5Status::bad_table;
                    d.left[next_node] = d.right[next_node] = 0;
                    *p = static_cast<uint16_t>(next_node++);
                }
                p = (k & mask) ? &d.right[*p] : &d.left[*p];
                k <<= 1;
            }
            *p = static_cast<uint16_t>(ch);
        }
        start[len] = next_code;
    }
    return Lh5Status::ok;
}

// Symbol from an 8-bit table (code-length or position code).
inline unsigned decode_small(Lh5Decoder& d, unsigned alphabet_size) {
    fill(d);
    unsigned j = d.small_table[d.bits >> 56];
    if (j >= alphabet_size) {
        // The ninth bit is the first one the table index did not use. Codes have at most 16 bits,
        // so the walk stays within the 32 that fill guarantees.
        uint64_t mask = uint64_t{1} << 55;
        do {
            j = (d.bits & mask) ? d.right[j] : d.left[j];
            mask >>= 1;
        } while (j >= alphabet_size);
    }
    // In a single-symbol code every length is 0, so the symbol uses no bits.
    drop(d, d.small_len[j]);
    return j;
}

inline unsigned decode_char(Lh5Decoder& d) {
    fill(d);
    unsigned j = d.char_table[d.bits >> 52];
    if (j >= kLh5CharCodes) {
        uint64_t mask = uint64_t{1} << 51;
        do {
            j = (d.bits & mask) ? d.right[j] : d.left[j];
            mask >>= 1;
        } while (j >= kLh5CharCodes);
    }
    drop(d, d.char_len[j]);
    return j;
}

// The symbol is the bit width of the distance, whose leading 1 is not sent: symbol 5 reads 4 more
// bits and gives 16 to 31.
inline unsigned decode_distance(Lh5Decoder& d) {
    unsigned p = decode_small(d, kLh5PosCodes);
    if (p == 0) return 0;
    return (1u << (p - 1)) + take_bits(d, p - 1);
}

// Lengths of the code-length code (special = 3) or of the position code
// (special = none): 3 bits each, 7 and up continued by a run of 1 bits.
Lh5Status read_small_lengths(Lh5Decoder& d, unsigned alphabet, unsigned count_bits, int special) {
    unsigned n = take_bits(d, count_bits);
    if (n == 0) {
        unsigned c = take_bits(d, count_bits);
        if (c >= alphabet) return Lh5Status::bad_counts;
        std::memset(d.small_len, 0, alphabet);
        for (unsigned i = 0; i < 256; ++i) d.small_table[i] = static_cast<uint16_t>(c);
        return Lh5Status::ok;
    }
    if (n > alphabet) return Lh5Status::bad_counts;
    unsigned i = 0;
    while (i < n) {
        fill(d);
        unsigned c = static_cast<unsigned>(d.bits >> 61);
        if (c == 7) {
            // Bits 12 down to 0 of the 16-bit bit buffer.
            uint64_t mask = uint64_t{1} << 60;
            while (mask > (uint64_t{1} << 47) && (d.bits & mask)) {
                mask >>= 1;
                ++c;
            }
        }
        if (c > 16) return Lh5Status::bad_counts;
        // A length from 7 up takes c - 3 bits including the closing 0: 111110 means 9 and takes 6.
        drop(d, c < 7 ? 3 : c - 3);
        d.small_len[i++] = static_cast<uint8_t>(c);
        // After the third length, two bits give up to 3 further zero lengths; i may pass n, but
        // reaches 6 of 19 at most.
        if (static_cast<int>(i) == special) {
            for (unsigned z = take_bits(d, 2); z > 0; --z) d.small_len[i++] = 0;
        }
    }
    while (i < alphabet) d.small_len[i++] = 0;
    return build_table(d, alphabet, d.small_len, 8, d.small_table);
}

Lh5Status read_char_lengths(Lh5Decoder& d) {
    unsigned n = take_bits(d, 9);
    if (n == 0) {
        unsigned c = take_bits(d, 9);
        if (c >= kLh5CharCodes) return Lh5Status::bad_counts;
        std::memset(d.char_len, 0, sizeof d.char_len);
        for (uint16_t& e : d.char_table) e = static_cast<uint16_t>(c);
        return Lh5Status::ok;
    }
    // 510 is the whole alphabet (a block using copy length 256 sends it);
    // only 511 lies outside.
    if (n > kLh5CharCodes) return Lh5Status::bad_counts;
    unsigned i = 0;
    while (i < n) {
        unsigned c = decode_small(d, kLh5LenCodes);
        // Symbol 0 is one zero length, 1 a run of 3 to 18, 2 a run of 20 or more; 3 to 18 stand
        // for lengths 1 to 16.
        if (c <= 2) {
            unsigned run = 1;
            if (c == 1)
                run = take_bits(d, 4) + 3;
            else if (c == 2)
                run = take_bits(d, 9) + 20;
            if (run > kLh5CharCodes - i) return Lh5Status::bad_counts;
            std::memset(d.char_len + i, 0, run);
            i += run;
        } else {
            d.char_len[i++] = static_cast<uint8_t>(c - 2);
        }
    }
    if (i < kLh5CharCodes) std::memset(d.char_len + i, 0, kLh5CharCodes - i);
    return build_table(d, kLh5CharCodes, d.char_len, 12, d.char_table);
}

Lh5Status read_block_header(Lh5Decoder& d) {
    d.block_remainder = static_cast<uint16_t>(take_bits(d, 16));
    Lh5Status st = read_small_lengths(d, kLh5LenCodes, 5, 3);
    if (st == Lh5Status::ok) st = read_char_lengths(d);
    if (st == Lh5Status::ok) st = read_small_lengths(d, kLh5PosCodes, 4, -1);
    return st;
}

}  // namespace

void decode_start(Lh5Decoder& d, const uint8_t* packed, size_t avail, uint32_t packed_size) {
    d.in = packed;
    d.in_limit = avail < packed_size ? avail : packed_size;
    if (!packed) d.in_limit = 0;
    d.in_pos = 0;
    d.bits = 0;
    d.nbits = 0;
    // Zero makes the first decode_chunk read a header, which builds the tables; they are not
    // cleared here.
    d.block_remainder = 0;
    d.copy_count = 0;
    d.copy_pos = 0;
    d.status = Lh5Status::ok;
}

Lh5Status decode_chunk(Lh5Decoder& d, uint8_t* buffer, unsigned count) {
    if (d.status != Lh5Status::ok) return d.status;
    if (count > kLh5Window) count = kLh5Window;  // the buffer is the window
    // Writing restarts at index 0 and distances count back from r, so they reach the previous
    // chunk's bytes correctly only if that chunk filled all 8192.
    unsigned r = 0;
    while (r < count && d.copy_count > 0) {
        buffer[r++] = buffer[d.copy_pos];
        d.copy_pos = (d.copy_pos + 1) & (kLh5Window - 1);
        --d.copy_count;
    }
    while (r < count) {
        if (d.block_remainder == 0) {
            Lh5Status st = read_block_header(d);
            if (st != Lh5Status::ok) {
                d.status = st;
                return st;
            }
        }
        // A copy counts as one symbol, whatever its length.
        --d.block_remainder;
        unsigned c = decode_char(d);
        if (c < 256) {
            buffer[r++] = static_cast<uint8_t>(c);
            continue;
        }
        unsigned len = c - 253;
        // Distance 0 is the byte just written. With r = 2 and distance 4 the mask turns -3 into
        // 8189, near the end of the previous chunk.
        unsigned from = (r - decode_distance(d) - 1) & (kLh5Window - 1);
        // Copied byte by byte because source and target may overlap: distance 0 repeats the last
        // byte.
        while (len > 0 && r < count) {
            buffer[r++] = buffer[from];
            from = (from + 1) & (kLh5Window - 1);
            --len;
        }
        d.copy_count = len;
        d.copy_pos = from;
    }
    return Lh5Status::ok;
}
