// The boot-on-internet parameter block: 32 bytes behind "$BOI" in the boot block.
#pragma once
#include <cstdint>

#include "core/image_state.h"
#include "core/run_parts.h"
#include "platform/bytes.h"

constexpr uint32_t kBoiBlockSize = 32;

// The first "$BOI" from S - 0x16000, byte by byte over 0x6000 positions;
// kBoiNone when there is none.
constexpr uint64_t kBoiNone = ~uint64_t{0};
uint64_t find_boi_block(const Bytes& img);

// The heading, then the block's fields when the image has one.
void show_boi_parameters(const Bytes& img);

enum class BoiSet { done, cut_off };
// Writes the given fields; the bootext checksum byte follows the change.
// A block cut off by the end of the image is left alone.
BoiSet set_boi_parameters(Image& img, const BoiParams& p);
