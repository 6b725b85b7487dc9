/*
 * Builds three synthetic 1 MiB buffers from seeded pseudo-random draws. Each maker runs its own
 * generator from its own seed, so its bytes don't depend on whether or when the others ran. The
 * text and code makers append pieces until the target size is reached and then cut off the excess;
 * the bitmap maker allocates the exact size and paints over it. Adding, removing or reordering a
 * draw shifts the later ones in that maker and so changes the benchmark's input.
 */
#include "bench_inputs.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Linear congruential generator that relies on 64-bit wrap-around. next() drops the low 33 bits,
// the least random ones in such a generator, which leaves values under 2^31. below(n) yields 0 to
// n - 1 and needs n above zero.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    unsigned below(unsigned n) { return next() % n; }
};

}  // namespace

// Prose from a Zipf-like vocabulary: sentences, commas, line breaks.
Bytes make_text() {
    Rng r{1};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        unsigned len = 2 + r.below(6) + r.below(5);
        // The product of two draws over 26 leans towards small values and ends at 25 * 25 / 26 =
        // 24, so letters run from a to y and early ones dominate.
        for (unsigned k = 0; k < len; ++k) w += static_cast<char>('a' + (r.below(26) * r.below(26)) / 26);
        words.push_back(w);
    }
    Bytes b;
    unsigned col = 0;
    bool start = true;
    while (b.size() < kInputSize) {
        // Rank drawn so that low ranks dominate, as in natural text.
        unsigned rank = static_cast<unsigned>(words.size() * std::pow(r.below(10000) / 10000.0, 3.0));
        // A draw of 5000 gives rank 3000 * 0.5^3 = 375, so half of the words come from the first
        // eighth of the list. The copy keeps capitals and punctuation out of the vocabulary.
        std::string w = words[rank];
        if (start) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        start = false;
        unsigned p = r.below(100);
        if (p < 6) {
            w += '.';
            start = true;
        } else if (p < 12) {
            w += ',';
        }
        // col leaves out the space still to come, so a line can reach 73 characters: 66 + 6 passes
        // the test and the space adds one.
        if (col + w.size() > 72) {
            b.push_back('\r');
            b.push_back('\n');
            col = 0;
        } else if (col > 0) {
            b.push_back(' ');
            ++col;
        }
        b.insert(b.end(), w.begin(), w.end());
        col += static_cast<unsigned>(w.size());
    }
    b.resize(kInputSize);
    return b;
}

// Real-mode-ish machine code: functions with prologues, register moves,
// memory operands with small displacements, calls and short jumps, and
// string tables between them.
Bytes make_code() {
    Rng r{2};
    Bytes b;
    std::vector<uint32_t> targets;
    for (int i = 0; i < 200; ++i) targets.push_back(r.next() & 0xFFFF);
    auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    while (b.size() < kInputSize) {
        b.insert(b.end(), {0x55, 0x8B, 0xEC});
        if (r.below(2)) b.insert(b.end(), {0x83, 0xEC, static_cast<uint8_t>(2 * (1 + r.below(16)))});
        unsigned body = 5 + r.below(40);
        for (unsigned i = 0; i < body; ++i) {
            switch (r.below(10)) {
                case 0:
                case 1:  // mov reg, [bp+disp8]
                    // ModRM 0x46 + 8 * reg selects [bp+disp8]. Displacements run from 0xFE down to
                    // 0xF0, that is -2 to -16, where locals lie; the stores below use +4 to +14.
                    b.insert(b.end(), {0x8B, static_cast<uint8_t>(0x46 + 8 * r.below(4)),
                                       static_cast<uint8_t>(0x100 - 2 * (1 + r.below(8)))});
                    break;
                case 2:  // mov [bp+disp8], reg
                    b.insert(b.end(), {0x89, static_cast<uint8_t>(0x46 + 8 * r.below(4)),
                                       static_cast<uint8_t>(4 + 2 * r.below(6))});
                    break;
                case 3:  // call near
                    b.push_back(0xE8);
                    // Taken relative to the current position and cut to 16 bits, so one target
                    // gives different bytes at different places: 0x1234 at size 0x2000 becomes
                    // 0xF234. The pushes below store the same targets unchanged.
                    put16(targets[r.below(200)] - static_cast<uint32_t>(b.size()));
                    break;
                case 4:  // jcc short
                    b.push_back(static_cast<uint8_t>(0x72 + r.below(6)));
                    b.push_back(static_cast<uint8_t>(r.below(40)));
                    break;
                case 5:  // push imm / push reg
                    if (r.below(2)) {
                        b.push_back(0x68);
                        put16(targets[r.below(200)]);
                    } else {
                        b.push_back(static_cast<uint8_t>(0x50 + r.below(8)));
                    }
                    break;
                case 6:  // cmp/add/sub reg, imm8
                    b.insert(b.end(), {0x83, static_cast<uint8_t>(0xC0 + 8 * r.below(8) + r.below(8)),
                                       static_cast<uint8_t>(r.below(16))});
                    break;
                case 7:  // mov reg, imm16
                    b.push_back(static_cast<uint8_t>(0xB8 + r.below(8)));
                    put16(r.below(4) ? r.below(256) : r.next() & 0xFFFF);
                    break;
                case 8:  // register to register
                    b.insert(b.end(), {static_cast<uint8_t>(0x8B + (r.below(2) ? 0 : 0x28)),
                                       static_cast<uint8_t>(0xC0 + r.below(64))});
                    break;
                default:  // port i/o and flags
                    b.push_back(static_cast<uint8_t>(0xE4 + r.below(4)));
                    b.push_back(static_cast<uint8_t>(0x60 + r.below(32)));
                    break;
            }
        }
        b.insert(b.end(), {0x8B, 0xE5, 0x5D, 0xC3});
        while (b.size() % 16) b.push_back(0x90);
        if (r.below(8) == 0) {
            const char* msgs[] = {"Memory test fail", "Keyboard error", "Press F1 to continue", "CMOS checksum bad"};
            const char* m = msgs[r.below(4)];
            b.insert(b.end(), m, m + strlen(m));
            b.push_back(0);
        }
    }
    b.resize(kInputSize);
    return b;
}

// A 1024 x 1024 picture of 8-bit pixels: a banded gradient, filled shapes,
// outlines and some dithered areas.
Bytes make_bitmap() {
    Rng r{3};
    const unsigned w = 1024, h = 1024;
    Bytes b(w * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) b[y * w + x] = static_cast<uint8_t>(16 + y / 64);
    for (int s = 0; s < 60; ++s) {
        unsigned x0 = r.below(w), y0 = r.below(h), sw = 20 + r.below(200), sh = 20 + r.below(200);
        uint8_t c = static_cast<uint8_t>(r.below(256));
        bool dither = r.below(4) == 0;
        bool round = r.below(2) == 0;
        for (unsigned y = y0; y < y0 + sh && y < h; ++y)
            for (unsigned x = x0; x < x0 + sw && x < w; ++x) {
                if (round) {
                    long dx = 2 * static_cast<long>(x - x0) - sw, dy = 2 * static_cast<long>(y - y0) - sh;
                    // Ellipse test multiplied out to stay in integers; dx and dy are twice the
                    // distance from the centre. The products reach 219^4, about 2.3e9, so long has
                    // to be 64 bits wide.
                    if (dx * dx * sh * sh + dy * dy * sw * sw > static_cast<long>(sw) * sw * sh * sh) continue;
                }
                uint8_t v = c;
                if (dither && ((x ^ y) & 1)) v = static_cast<uint8_t>(c + 1 + r.below(3));
                // Tested against the bounding box, so a round shape gets zero pixels only where it
                // touches its box.
                bool edge = x == x0 || y == y0 || x + 1 == x0 + sw || y + 1 == y0 + sh;
                b[y * w + x] = edge ? 0 : v;
            }
    }
    return b;
}

