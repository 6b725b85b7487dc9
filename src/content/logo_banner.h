// The banner strip laid over the bottom of full-screen boot logos.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

constexpr int kBannerWidth = 640;
constexpr int kBannerRows = 16;
constexpr size_t kBannerBytes = static_cast<size_t>(kBannerWidth) * kBannerRows;

// The strip as kept in the program: (value, repeat count) pairs.
const uint8_t* banner_runs(size_t* length);
// The strip expanded: kBannerBytes palette indices, top row first.
Bytes banner_strip();
