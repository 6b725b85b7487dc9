// The check values of an edited builder image, computed again the plain way.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "image_builder.h"
#include "plain_sums.h"

// Images without the word-sum flag: the word sum, the first sum byte and the
// bootext checksum byte.
inline void expect_check_values(const Bytes& img, const BuiltImage& b, const std::string& what) {
    ASSERT_EQ(img.size(), b.bytes.size()) << what;
    EXPECT_EQ(plain_word_sum(img), 0u) << what;
    EXPECT_EQ(img[b.sum_block + 0xFFE], plain_byte_sum(img, b.system_bios_pos, b.sum_block + 0xFFE)) << what;
    EXPECT_EQ(img[b.bootext_checksum], plain_byte_sum(img, b.bootext_start, b.bootext_checksum)) << what;
}
