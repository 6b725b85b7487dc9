#include "lh5_runs.h"

namespace {

constexpr int kMaxMatch = 256;
constexpr uint32_t kMaxDistance = 8192;  // the 8 KB dictionary of the method
constexpr uint32_t kMaxBlock = 0xFFFF;   // codes in one block

struct BitWriter {
    Bytes* out;
    uint32_t acc = 0;
    int count = 0;
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = acc << 1 | ((value >> i) & 1u);
            if (++count == 8) {
                out->push_back(static_cast<uint8_t>(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    void finish() {
        if (count) put(0, 8 - count);
    }
};

int bit_length(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// `codes` copies of symbol c; for a copy, its distance class and extra bits.
void put_block(BitWriter& w, uint32_t codes, uint32_t c, uint32_t distance) {
    const uint32_t p = distance ? distance - 1 : 0;
    const int pcode = bit_length(p);
    w.put(codes, 16);
    w.put(0, 5);  // the tree of code lengths: a single symbol
    w.put(0, 5);
    w.put(0, 9);  // characters and lengths: the single symbol c
    w.put(c, 9);
    w.put(0, 4);  // distance classes: the single class pcode
    w.put(static_cast<uint32_t>(pcode), 4);
    if (c < 256 || pcode < 2) return;
    for (uint32_t i = 0; i < codes; ++i) w.put(p - (1u << (pcode - 1)), pcode - 1);
}

}  // namespace

Bytes lh5_run_stream(const Bytes& data) {
    Bytes out;
    BitWriter w{&out};
    const size_t n = data.size();
    size_t i = 0;
    while (i < n) {
        size_t best = 0;
        uint32_t best_d = 0;
        for (uint32_t d = 1; d <= kMaxDistance && d <= i; d <<= 1) {
            size_t len = 0;
            const size_t cap = size_t{kMaxBlock} * kMaxMatch;
            while (i + len < n && len < cap && data[i + len] == data[i + len - d]) ++len;
            if (len > best) {
                best = len;
                best_d = d;
            }
        }
        if (best >= 3) {
            const size_t full = best / kMaxMatch, rest = best % kMaxMatch;
            if (full) put_block(w, static_cast<uint32_t>(full), 256 + kMaxMatch - 3, best_d);
            i += full * kMaxMatch;
            if (rest >= 3) {
                put_block(w, 1, static_cast<uint32_t>(256 + rest - 3), best_d);
                i += rest;
            }
            continue;
        }
        put_block(w, 1, data[i], 0);
        ++i;
    }
    w.finish();
    return out;
}
