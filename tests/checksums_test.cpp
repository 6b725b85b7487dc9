// Check values computed here independently of the code that keeps them.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <random>

#include "image/checksums.h"
#include "plain_sums.h"

namespace {

Bytes random_image(size_t size, unsigned seed) {
    Bytes b(size);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}



}  // namespace

TEST(Checksums, SumBytesFollowTheFirst) {
    Bytes b = random_image(0x100000, 1);
    const uint32_t sum_block = 0x100000 - 0x10000 + 0xE000;
    const uint8_t old_first = b[sum_block + 0xFFE], old_second = b[sum_block + 0xFFF];
    ASSERT_TRUE(update_sum_bytes(b, 0x100, sum_block));
    const unsigned expect = plain_byte_sum(b, 0x100, sum_block + 0xFFE);
    EXPECT_EQ(b[sum_block + 0xFFE], expect);
    EXPECT_EQ(b[sum_block + 0xFFF], static_cast<uint8_t>(old_second + (expect - old_first)));
    Bytes small(0x1000, 0);
    EXPECT_FALSE(update_sum_bytes(small, 0, 0x800));  // the sum bytes would lie past the end
}

TEST(Checksums, PointerChangeMovesSumBytesByDAndTwoD) {
    Bytes b(0x2000, 0x10);
    adjust_sum_bytes(b, 0x1000, 0x85);
    EXPECT_EQ(b[0x1FFE], 0x95);
    EXPECT_EQ(b[0x1FFF], static_cast<uint8_t>(0x10 + 0x10A));
}

TEST(Checksums, BootextChecksumByte) {
    Bytes b = random_image(0x4000, 2);
    const uint32_t start = 0x1000;
    b[start + 0xA] = 0x00;
    b[start + 0xB] = 0x02;  // length 0x200
    ASSERT_TRUE(update_bootext_checksum(b, start));
    EXPECT_EQ(b[start + 0x1FF], plain_byte_sum(b, start, start + 0x1FF));
    EXPECT_FALSE(update_bootext_checksum(b, 0x3FFA));  // length word read past the end
}

TEST(Checksums, WordSumWithoutFlag) {
    Bytes b = random_image(0x40000, 3);
    ASSERT_TRUE(update_image_sums(b, ImageSumPlace{false, 0}));
    EXPECT_EQ(plain_word_sum(b), 0u);
}

TEST(Checksums, WordAndByteSumUnderTheFlag) {
    for (unsigned seed = 4; seed < 12; ++seed) {
        Bytes b = random_image(0x80000, seed);
        const uint32_t area = 0x80000 - 0x3000;
        ASSERT_TRUE(update_image_sums(b, ImageSumPlace{true, area}));
        EXPECT_EQ(plain_word_sum(b), 0u) << seed;
        EXPECT_EQ(plain_byte_sum(b, 0, b.size()), 0u) << seed;
    }
}

TEST(Checksums, ByteSumOf0x40TakesC0Pairs) {
    // Find an image whose byte sum, after the data area is erased and the word
    // sum corrected, is 0x40: then exactly 0xC0 pairs must change.
    const uint32_t area = 0x8000;
    for (unsigned seed = 100;; ++seed) {
        ASSERT_LT(seed, 100000u);
        Bytes b = random_image(0x10000, seed);
        Bytes sim = b;
        std::fill(sim.begin() + area, sim.begin() + area + 1024, 0xFF);
        const unsigned c = (0x10000 - plain_word_sum(sim)) & 0xFFFF;
        const unsigned w = (sim[area] | sim[area + 1] << 8) + c;
        sim[area] = static_cast<uint8_t>(w);
        sim[area + 1] = static_cast<uint8_t>(w >> 8);
        if (plain_byte_sum(sim, 0, sim.size()) != 0x40) continue;

        ASSERT_TRUE(update_image_sums(b, ImageSumPlace{true, area}));
        for (unsigned i = 0; i < 0xC0; ++i) {
            const uint32_t at = area + 2 + 4 * i;
            EXPECT_EQ(b[at] | b[at + 1] << 8, 0x0000) << i;
            EXPECT_EQ(b[at + 2] | b[at + 3] << 8, 0xFFFE) << i;
        }
        const uint32_t next = area + 2 + 4 * 0xC0;
        EXPECT_EQ(b[next] & b[next + 1] & b[next + 2] & b[next + 3], 0xFF);
        EXPECT_EQ(plain_byte_sum(b, 0, b.size()), 0u);
        EXPECT_EQ(plain_word_sum(b), 0u);
        break;
    }
}

TEST(Checksums, DataAreaMarkedImdIsKept) {
    Bytes b = random_image(0x40000, 13);
    const uint32_t area = 0x3E000;
    memcpy(&b[area], "IMD$", 4);
    Bytes before = b;
    EXPECT_FALSE(update_image_sums(b, ImageSumPlace{true, area}));
    EXPECT_EQ(b, before);
}

// A sum word among the bytes the first sum byte covers: where some word
// makes both values hold it is taken (and a finished buffer stays as it is);
// where none does, the bytes are exactly what the usual order gives.
TEST(Checksums, SumWordAmongTheSummedBytes) {
    const uint32_t sum_block = 0x2000, from = 0x10;
    const uint64_t first = sum_block + 0xFFE, word_at = 0x1000;
    int kept = 0, impossible = 0;
    for (unsigned seed = 0; seed < 64; ++seed) {
        Bytes b(0x4000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 37 + seed * 101) ^ (i >> 5));
        const uint8_t gap = static_cast<uint8_t>(b[first + 1] - b[first]);

        Bytes usual = b;
        ASSERT_TRUE(update_sum_bytes(usual, from, sum_block));
        const uint16_t c = static_cast<uint16_t>(0x10000u - plain_word_sum(usual));
        const unsigned w = (usual[word_at] | usual[word_at + 1] << 8) + c;
        usual[word_at] = static_cast<uint8_t>(w);
        usual[word_at + 1] = static_cast<uint8_t>(w >> 8);
        ASSERT_EQ(plain_word_sum(usual), 0u);

        const SumsTogether r = update_sums_together(b, from, sum_block, word_at);
        EXPECT_EQ(plain_word_sum(b), 0u) << seed;
        EXPECT_EQ(static_cast<uint8_t>(b[first + 1] - b[first]), gap) << seed;
        if (r == SumsTogether::kept) {
            ++kept;
            EXPECT_EQ(b[first], plain_byte_sum(b, from, first)) << seed;
            Bytes again = b;
            EXPECT_EQ(update_sums_together(again, from, sum_block, word_at), SumsTogether::kept);
            EXPECT_EQ(again, b) << seed;
        } else {
            ASSERT_EQ(r, SumsTogether::impossible) << seed;
            ++impossible;
            EXPECT_EQ(b, usual) << seed;
        }
        // Nothing above the sum bytes, or outside the range, takes part.
        Bytes outside = usual;
        EXPECT_EQ(update_sums_together(outside, from, sum_block, first + 0x100), SumsTogether::apart);
        EXPECT_EQ(outside, usual);
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(impossible, 0);
}
