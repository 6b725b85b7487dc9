// Sums computed the plain way, to check the tool's check values against.
#pragma once
#include <cstddef>

#include "platform/bytes.h"

inline unsigned plain_byte_sum(const Bytes& b, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i < to; ++i) s += b[i];
    return s & 0xFF;
}

inline unsigned plain_word_sum(const Bytes& b) {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += b[i] + 256u * b[i + 1];
    return s & 0xFFFF;
}
