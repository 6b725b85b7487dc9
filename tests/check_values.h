// The check values of an edited builder image, computed again the plain way.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "image_builder.h"
#include "plain_sums.h"

// Images without the word-sum flag: the word sum, the first sum byte and the
// bootext checksum byte. The word that makes the word sum 0 is set after the
// sum bytes: where the bytes they cover include it, they are not checked.
inline void expect_check_values(const Bytes& img, const BuiltImage& b, const std::string& what) {
    ASSERT_EQ(img.size(), b.bytes.size()) << what;
    EXPECT_EQ(plain_word_sum(img), 0u) << what;
    if (img.size() - 0x1FAC >= b.sum_block + 0xFFEu) {
        EXPECT_EQ(img[b.sum_block + 0xFFE], plain_byte_sum(img, b.system_bios_pos, b.sum_block + 0xFFE)) << what;
    }
    EXPECT_EQ(img[b.bootext_checksum], plain_byte_sum(img, b.bootext_start, b.bootext_checksum)) << what;
}

// True when the images differ only in the check values a finished run may rewrite.
inline bool only_check_values_differ(const Bytes& a, const Bytes& b, const BuiltImage& built) {
    if (a.size() != b.size()) return false;
    const uint64_t word = a.size() - 0x1FAC;
    for (uint64_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (i == built.sum_block + 0xFFEu || i == built.sum_block + 0xFFFu || i == word || i == word + 1 ||
            i == built.bootext_checksum)
            continue;
        return false;
    }
    return true;
}
