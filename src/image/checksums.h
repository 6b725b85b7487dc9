// The image's check values: the two sum bytes of the sum block, the bootext
// checksum byte, the image word sum and the byte-sum correction pairs.
#pragma once
#include <cstdint>

#include "platform/bytes.h"

uint8_t byte_sum(const Bytes& b, uint64_t from, uint64_t to);  // [from, to), clipped to the buffer
uint16_t word_sum(const Bytes& b);                             // little-endian words; an odd last byte is left out

// Sets sum block + 0xFFE to the byte sum from `from` up to it, and moves the
// byte after it by the same amount. False when the sum block lies outside.
bool update_sum_bytes(Bytes& b, uint32_t from, uint32_t sum_block);

enum class SumsTogether {
    apart,      // the word lies outside the bytes the sum byte covers
    kept,       // the word and the sum bytes were chosen so that all hold
    impossible  // no word makes both hold: the sum bytes and then the word were set as usual
};

// For an image-sum word (at `word_at`, kept without the word-sum flag) that
// lies among the bytes the first sum byte covers: sets the sum bytes and the
// word together so that the byte sum and the image's word sum of 0 both hold,
// keeping the distance between the two sum bytes. Prefers what the usual
// order (sum bytes, then the word) gives, so a finished image stays as it is.
// Changes nothing and returns `apart` when the word lies elsewhere.
SumsTogether update_sums_together(Bytes& b, uint32_t from, uint32_t sum_block, uint64_t word_at);

// Adds d to the first sum byte and 2d to the second.
void adjust_sum_bytes(Bytes& b, uint32_t sum_block, uint8_t d);

// Where the checksum byte at the end of the bootext area lies and what it
// must hold; false when the area's length is 0 or runs past the image.
bool bootext_checksum(const Bytes& b, uint32_t bootext_start, uint64_t* at, uint8_t* computed);
// Recomputes the checksum byte at the end of the bootext area of a split boot block.
bool update_bootext_checksum(Bytes& b, uint32_t bootext_start);

struct ImageSumPlace {
    bool word_sum_flag;      // the sum word lives at the boot-block position value
    uint32_t position_value; // boot-block position value
};

// The data area under the word-sum flag: kept when it starts with "IMD$"
// (then the image sums are left alone), else erased. Then the word sum is
// brought to 0 and, under the flag, the byte sum too. Returns false when the
// image sums were skipped.
bool update_image_sums(Bytes& b, const ImageSumPlace& place);
