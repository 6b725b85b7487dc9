// The codec benchmarks' inputs: 1 MiB each of text-like, code-like and
// bitmap-like data, the same in every run.
#pragma once
#include <cstddef>

#include "platform/bytes.h"

constexpr size_t kInputSize = 1 << 20;

Bytes make_text();
Bytes make_code();
Bytes make_bitmap();
