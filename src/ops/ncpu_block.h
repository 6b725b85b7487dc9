// The non-compressed CPU code block: CPU code kept uncompressed at the top of
// the module area, followed by its 32-byte "*ALIN16*" descriptor.
#pragma once
#include <cstdint>

#include "image/geometry.h"
#include "platform/bytes.h"

struct Run;

constexpr uint32_t kNcpuDescriptorSize = kNcpuDescriptorBytes;

// The data of the new block: the current block's data (where the edition
// carries it over) followed by the payload of the given file. False, with a
// message, when the current block does not lie inside the image.
bool make_ncpu_data(const Run& run, const Bytes& input, Bytes* data);

struct NcpuPlace {
    bool fits = false;
    uint64_t start = 0;       // where the data goes
    uint64_t over = 0;        // how far the block reaches past its limit when it does not fit
    bool erase_old = false;   // the old block is erased before the new one is written
};

// Where a block of `length` data bytes goes with the chain ending at `chain_end`.
NcpuPlace plan_ncpu_block(const Run& run, uint64_t chain_end, uint64_t length);

// Writes the block and its descriptor as planned and makes the run's geometry
// know it, so that later switches keep below it.
void write_ncpu_block(Run& run, const NcpuPlace& place, const Bytes& data);
