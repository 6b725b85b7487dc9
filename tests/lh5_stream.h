// Hand-made LH5 streams for tests: a bit writer and a block writer that take
// their code lengths from the test, independent of the program's encoder, and
// the plain expansion of the items that a decoder must give back.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lh5/crc16.h"
#include "platform/bytes.h"

namespace lh5t {

struct BitWriter {
    Bytes out;
    uint32_t acc = 0;
    int pending = 0;
    void put(unsigned nbits, uint32_t v) {
        for (int i = static_cast<int>(nbits) - 1; i >= 0; --i) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++pending == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                pending = 0;
            }
        }
    }
    Bytes finish() {
        while (pending) put(1, 0);
        return out;
    }
};

// A literal (length 0) or a copy of `length` bytes (3 to 256) with a distance value (0 to 8191).
struct Item {
    unsigned length = 0;
    unsigned value = 0;  // the byte of a literal, the distance value of a copy
};
inline Item lit(unsigned byte) { return Item{0, byte}; }
inline Item copy(unsigned length, unsigned distance) { return Item{length, distance}; }

using Lengths = std::vector<uint8_t>;

// Canonical codes, shortest first and in symbol order within a length.
// Lengths above 16 (malformed streams) get code 0.
inline std::vector<uint32_t> canonical_codes(const Lengths& len) {
    uint32_t count[18] = {}, start[18] = {};
    for (uint8_t l : len)
        if (l <= 16) count[l]++;
    for (int l = 1; l <= 16; ++l) start[l + 1] = (start[l] + count[l]) << 1;
    std::vector<uint32_t> code(len.size());
    for (size_t s = 0; s < len.size(); ++s)
        if (len[s] && len[s] <= 16) code[s] = start[len[s]]++;
    return code;
}

// A complete code over `symbols` (in that order): the first `chain` get
// lengths 1, 2, ..., chain; the rest share the space left at near-equal
// lengths. chain = 0 gives a balanced code. Needs two or more symbols.
inline Lengths chain_lengths(size_t alphabet, const std::vector<unsigned>& symbols, unsigned chain) {
    Lengths len(alphabet, 0);
    size_t m = symbols.size();
    if (chain >= m) chain = static_cast<unsigned>(m - 1);
    for (unsigned i = 0; i < chain; ++i) len[symbols[i]] = static_cast<uint8_t>(i + 1);
    size_t rest = m - chain;
    unsigned b = 0;
    while ((size_t{1} << b) < rest) ++b;
    size_t shorter = (size_t{1} << b) - rest;
    for (size_t i = 0; i < rest; ++i)
        len[symbols[chain + i]] = static_cast<uint8_t>(chain + b - (i < shorter ? 1 : 0));
    return len;
}

inline std::vector<unsigned> all_symbols(unsigned n) {
    std::vector<unsigned> s(n);
    for (unsigned i = 0; i < n; ++i) s[i] = i;
    return s;
}

inline unsigned distance_bits(unsigned v) {
    unsigned c = 0;
    while (v) {
        ++c;
        v >>= 1;
    }
    return c;
}

// A code-length symbol with its extra bits, as the character/length lengths are sent.
struct Token {
    unsigned sym, nbits, value;
};

// One block. A code given as a single symbol (>= 0) is sent in the one-symbol
// form; otherwise its lengths are sent (the count may be forced for malformed streams).
struct Block {
    std::vector<Item> items;
    int block_size = -1;  // -1: the number of items
    int char_single = -1;
    Lengths char_len;        // 510 lengths
    int char_count = -1;     // -1: up to the last non-zero length
    int lens_single = -1;
    Lengths lens_len;        // 19 lengths; empty: balanced over all 19
    int lens_count = -1;
    int pos_single = -1;
    Lengths pos_len;        // 14 lengths
    int pos_count = -1;
    std::vector<Token> tokens;  // sent in place of the coded char_len when set
};

inline size_t trimmed(const Lengths& len) {
    size_t n = len.size();
    while (n > 0 && len[n - 1] == 0) --n;
    return n;
}

inline void write_small_lengths(BitWriter& w, const Lengths& len, unsigned count_bits, int special, int count) {
    size_t n = count >= 0 ? static_cast<size_t>(count) : trimmed(len);
    w.put(count_bits, static_cast<uint32_t>(n));
    size_t i = 0;
    while (i < n) {
        unsigned k = i < len.size() ? len[i] : 0;
        ++i;
        if (k <= 6)
            w.put(3, k);
        else
            w.put(k - 3, (1u << (k - 3)) - 2);
        if (static_cast<int>(i) == special) {
            size_t j = i;
            while (j < 6 && j < len.size() && len[j] == 0) ++j;
            w.put(2, static_cast<uint32_t>(j - i));
            i = j;
        }
    }
}

inline std::vector<Token> char_length_tokens(const Lengths& len, size_t n) {
    std::vector<Token> t;
    size_t i = 0;
    while (i < n) {
        if (len[i] != 0) {
            t.push_back({len[i] + 2u, 0, 0});
            ++i;
            continue;
        }
        size_t run = 0;
        while (i + run < n && len[i + run] == 0) ++run;
        i += run;
        while (run > 0) {
            if (run <= 2) {
                t.push_back({0, 0, 0});
                --run;
            } else if (run <= 18) {
                t.push_back({1, 4, static_cast<unsigned>(run - 3)});
                run = 0;
            } else if (run == 19) {
                t.push_back({0, 0, 0});
                t.push_back({1, 4, 15});
                run = 0;
            } else {
                size_t part = run < 20 + 511 ? run : 20 + 511;
                t.push_back({2, 9, static_cast<unsigned>(part - 20)});
                run -= part;
            }
        }
    }
    return t;
}

inline void write_block(BitWriter& w, const Block& b) {
    w.put(16, static_cast<uint32_t>(b.block_size >= 0 ? b.block_size : static_cast<int>(b.items.size())));
    std::vector<uint32_t> char_code, pos_code;
    if (b.char_single >= 0) {
        w.put(5, 0);
        w.put(5, 0);
        w.put(9, 0);
        w.put(9, static_cast<uint32_t>(b.char_single));
    } else {
        size_t n = b.char_count >= 0 ? static_cast<size_t>(b.char_count) : trimmed(b.char_len);
        const size_t sent = n < b.char_len.size() ? n : b.char_len.size();
        std::vector<Token> tokens = b.tokens.empty() ? char_length_tokens(b.char_len, sent) : b.tokens;
        Lengths lens_len = b.lens_len.empty() ? chain_lengths(19, all_symbols(19), 0) : b.lens_len;
        std::vector<uint32_t> lens_code;
        if (b.lens_single >= 0) {
            w.put(5, 0);
            w.put(5, static_cast<uint32_t>(b.lens_single));
        } else {
            write_small_lengths(w, lens_len, 5, 3, b.lens_count);
            lens_code = canonical_codes(lens_len);
        }
        w.put(9, static_cast<uint32_t>(n));
        for (const Token& tk : tokens) {
            if (b.lens_single < 0) w.put(lens_len[tk.sym], lens_code[tk.sym]);
            if (tk.nbits) w.put(tk.nbits, tk.value);
        }
        char_code = canonical_codes(b.char_len);
    }
    if (b.pos_single >= 0) {
        w.put(4, 0);
        w.put(4, static_cast<uint32_t>(b.pos_single));
    } else {
        write_small_lengths(w, b.pos_len, 4, -1, b.pos_count);
        pos_code = canonical_codes(b.pos_len);
    }
    for (const Item& it : b.items) {
        unsigned sym = it.length ? it.length + 253 : it.value;
        if (b.char_single < 0) w.put(b.char_len[sym], char_code[sym]);
        if (!it.length) continue;
        unsigned c = distance_bits(it.value);
        if (b.pos_single < 0) w.put(b.pos_len[c], pos_code[c]);
        if (c > 1) w.put(c - 1, it.value & ((1u << (c - 1)) - 1));
    }
}

// Codes for a block over exactly the character/length symbols its items use,
// the first `char_chain` of them on a chain of growing lengths; the position code
// covers all 14 symbols (single-symbol form when at most one is used and pos_chain is 0).
inline void fit_codes(Block& b, unsigned char_chain, unsigned pos_chain) {
    std::vector<bool> char_used(510), pos_used(14);
    for (const Item& it : b.items) {
        char_used[it.length ? it.length + 253 : it.value] = true;
        if (it.length) pos_used[distance_bits(it.value)] = true;
    }
    std::vector<unsigned> cs, ps;
    for (unsigned s = 0; s < 510; ++s)
        if (char_used[s]) cs.push_back(s);
    for (unsigned s = 0; s < 14; ++s)
        if (pos_used[s]) ps.push_back(s);
    if (cs.size() == 1)
        b.char_single = static_cast<int>(cs[0]);
    else
        b.char_len = chain_lengths(510, cs, char_chain);
    if (ps.size() <= 1 && pos_chain == 0)
        b.pos_single = ps.empty() ? 0 : static_cast<int>(ps[0]);
    else
        b.pos_len = chain_lengths(14, all_symbols(14), pos_chain);
}

// What a decoder must give back for the items. Tests never copy from before
// the start; should one do so, it reads zero bytes.
inline Bytes expand(const std::vector<Item>& items) {
    Bytes out;
    for (const Item& it : items) {
        if (!it.length) {
            out.push_back(static_cast<uint8_t>(it.value));
            continue;
        }
        for (unsigned k = 0; k < it.length; ++k)
            out.push_back(out.size() > it.value ? out[out.size() - it.value - 1] : 0);
    }
    return out;
}

inline size_t expanded_size(const std::vector<Item>& items) {
    size_t n = 0;
    for (const Item& it : items) n += it.length ? it.length : 1;
    return n;
}

// A one-record archive around packed data, laid out independently of the packer.
inline Bytes archive(const char* method, const Bytes& packed, uint32_t original_size, uint16_t crc,
                     const std::string& name = "m.bin") {
    size_t n = name.size();
    Bytes r(27 + n, 0);
    r[0] = static_cast<uint8_t>(25 + n);
    std::memcpy(&r[2], method, 5);
    put32(&r[7], static_cast<uint32_t>(packed.size()));
    put32(&r[11], original_size);
    put16(&r[17], 0x7000);
    r[19] = 0x20;
    r[20] = 0x01;
    r[21] = static_cast<uint8_t>(n);
    std::memcpy(&r[22], name.data(), n);
    put16(&r[22 + n], crc);
    r[24 + n] = 0x20;
    unsigned sum = 0;
    for (size_t i = 2; i < r.size(); ++i) sum += r[i];
    r[1] = static_cast<uint8_t>(sum);
    r.insert(r.end(), packed.begin(), packed.end());
    r.push_back(0);
    return r;
}

inline Bytes lh5_archive(const std::vector<Block>& blocks, const std::string& name = "m.bin") {
    BitWriter w;
    std::vector<Item> all;
    for (const Block& b : blocks) {
        write_block(w, b);
        all.insert(all.end(), b.items.begin(), b.items.end());
    }
    Bytes packed = w.finish();
    Bytes plain = expand(all);
    return archive("-lh5-", packed, static_cast<uint32_t>(plain.size()), crc16(plain.data(), plain.size()), name);
}

// Small deterministic generator for test data.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Literals and copies of all lengths and distance sizes, copies only into output already made.
inline std::vector<Item> random_items(Rng& rng, size_t count, size_t produced_before) {
    std::vector<Item> items;
    size_t produced = produced_before;
    for (size_t i = 0; i < count; ++i) {
        if (produced < 1 || rng.below(3) == 0) {
            items.push_back(lit(rng.below(4) ? 'a' + rng.below(26) : rng.below(256)));
            ++produced;
            continue;
        }
        unsigned maxd = static_cast<unsigned>(produced < 8192 ? produced : 8192);
        unsigned bits = 1 + rng.below(distance_bits(maxd - 1) + 1);
        unsigned d = rng.next() & ((1u << bits) - 1);
        if (d >= maxd) d = maxd - 1;
        unsigned len = rng.below(8) == 0 ? 256 : 3 + rng.below(254);
        items.push_back(copy(len, d));
        produced += len;
    }
    return items;
}

}  // namespace lh5t
