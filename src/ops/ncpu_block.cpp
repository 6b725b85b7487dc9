#include "ops/ncpu_block.h"

#include <algorithm>
#include <cstring>

#include "core/edition.h"
#include "core/run.h"
#include "image/image.h"
#include "ops/default_inputs.h"
#include "platform/console.h"

namespace {

uint64_t area_end(const Run& run) { return std::min<uint64_t>(run.geo.module_area_end, run.image.data.size()); }

}  // namespace

bool make_ncpu_data(const Run& run, const Bytes& input, Bytes* data) {
    data->clear();
    const Geometry& g = run.geo;
    // The earlier edition's block holds only the new payload.
    if (!run.ed->ncpu_at_area_top && g.ext_pointer_present && g.ncpu_size != 0) {
        if (!span_ok(run.image.data.size(), g.ncpu_start, g.ncpu_size)) {
            con_printf("%s: the CPU code block lies outside the image.\n", run.image_name.c_str());
            return false;
        }
        const auto from = run.image.data.begin() + static_cast<ptrdiff_t>(g.ncpu_start);
        // The size leaves out the descriptor, so the old one is not carried into the new data.
        data->assign(from, from + static_cast<ptrdiff_t>(g.ncpu_size));
    }
    const Bytes payload = executable_payload(input);
    data->insert(data->end(), payload.begin(), payload.end());
    return true;
}

NcpuPlace plan_ncpu_block(const Run& run, uint64_t chain_end, uint64_t length) {
    const Geometry& g = run.geo;
    const uint64_t end = area_end(run);
    const uint64_t block = length + kNcpuDescriptorSize;
    NcpuPlace p;
    if (!run.ed->ncpu_at_area_top && g.tophole_present()) {
        const uint64_t hole_start = g.tophole_start, hole_end = uint64_t{g.tophole_start} + g.tophole_size;
        if (hole_end + block + kNcpuDescriptorSize <= end) {
            p.fits = true;
            p.start = end - block;
            return p;
        }
        // Directly below the top module, where the old block gives way to it.
        p.fits = chain_end + block <= hole_start;
        p.over = chain_end + block - hole_start;
        if (p.fits) p.start = hole_start - block;
        // Only a block whose descriptor is where its size says is known to be one.
        p.erase_old = g.ext_pointer_present && g.ncpu_size != 0 &&
                      bytes_match(run.image.data, uint64_t{g.ncpu_start} + g.ncpu_size, "*ALIN16*", 8);
        return p;
    }
    p.fits = chain_end + block <= end;
    p.over = chain_end + block - end;
    if (p.fits) p.start = end - block;
    if (p.fits && run.ed->adds_over_erased_only) {
        // The block grows down from the area's top: below the old block, whose
        // bytes it may take, only erased flash, counted to the first byte met
        // on the way down that is not erased.
        const uint64_t owned = g.ncpu_size != 0 ? std::min<uint64_t>(g.ncpu_start, end) : end;
        for (uint64_t i = owned; i > p.start; --i) {
            if (run.image.data[i - 1] != 0xFF) {
                p.fits = false;
                p.over = i - p.start;
                break;
            }
        }
    }
    return p;
}

void write_ncpu_block(Run& run, const NcpuPlace& place, const Bytes& data) {
    Geometry& g = run.geo;
    // Erasing comes first, since the new block may overlap the old one, and it needs the old start
    // and size, which are replaced below.
    if (place.erase_old) image_fill(run.image, g.ncpu_start, uint64_t{g.ncpu_size} + kNcpuDescriptorSize, 0xFF);

    uint8_t* to = image_write_span(run.image, place.start, data.size() + kNcpuDescriptorSize);
    if (!to) return;
    std::copy(data.begin(), data.end(), to);
    put_ncpu_descriptor(to + data.size(), static_cast<uint32_t>(data.size()));

    g.ncpu_start = static_cast<uint32_t>(place.start);
    // Counts the data only: start + size must lead to the descriptor, where planning looks for its
    // mark.
    g.ncpu_size = static_cast<uint32_t>(data.size());
    run.marks.ncpu_placed = true;
    // Later switches of the run must keep below the new block.
    if (!run.ed->ncpu_at_area_top) g.ext_pointer_present = true;
}
