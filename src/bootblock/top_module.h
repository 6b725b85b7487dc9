// The top module: a file copied uncompressed to a fixed address above the
// module chain, followed by its 32-byte "$TopHole" trailer.
#pragma once
#include <cstdint>
#include <string>

#include "core/image_state.h"
#include "image/geometry.h"
#include "platform/bytes.h"

constexpr uint32_t kTopTrailerSize = 32;
constexpr const char* kTopModuleFile = "TOP_HOLE.BIN";

struct TopModulePlan {
    bool fits = false;
    uint64_t over = 0;        // how far it reaches past what it may use, when it does not fit
    bool move_block = false;  // the non-compressed CPU code block moves out of its way
    uint64_t block_to = 0;    // where that block's data goes
};

// A module of `length` bytes at `target` with the chain ending at `chain_end`.
TopModulePlan plan_top_module(const Geometry& g, uint64_t image_size, uint64_t chain_end, uint64_t target,
                              uint64_t length);

enum class TopWrite { done, block_outside };
// Erases the old top module, moves the CPU code block as planned and writes
// the module with its trailer; the geometry learns the new places. Nothing
// is written when the block to move does not lie inside the image.
TopWrite write_top_module(Image& img, Geometry& g, const TopModulePlan& p, uint64_t target, const Bytes& module);

enum class TopExtract { done, is_image, write_failed };
// Copies the top module (nothing when there is none) into "TOP_HOLE.BIN".
TopExtract extract_top_module(const Bytes& img, const Geometry& g, const std::string& image_path);
