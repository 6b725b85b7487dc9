#include "image/finish.h"

#include <algorithm>

#include "image/checksums.h"
#include "image/geometry.h"
#include "image/image.h"
#include "platform/console.h"

namespace {

void fill_erased(Bytes& img, uint64_t from, uint64_t len) {
    if (from >= img.size()) return;
    const uint64_t end = std::min<uint64_t>(from + len, img.size());
    std::fill(img.begin() + static_cast<std::ptrdiff_t>(from), img.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
}

// The block the pointer is to name: the one placed in this run, else the one
// the run started with. The earlier edition knows its block by the descriptor
// alone, so there the pointer's own value is what the run started with.
uint32_t pointer_target(const FinishContext& c) {
    if (c.ed.ncpu_at_area_top && !c.marks.ncpu_placed) return c.geo.ext_block_start;
    return c.geo.ncpu_start;
}

// The extension pointer is made to point at the non-compressed CPU code block,
// keeping the sum bytes right; a split boot block also gets its bootext checksum.
void update_pointer(const FinishContext& c) {
    const Geometry& g = c.geo;
    Bytes& img = c.image.data;
    const uint32_t marker = find_extension_marker(img, c.ed);
    if (marker != kNotFound && span_ok(img.size(), uint64_t{marker} + 11, 4)) {
        uint8_t* p = img.data() + marker + 11;
        const uint8_t old_sum = static_cast<uint8_t>(p[0] + p[1] + p[2] + p[3]);
        put32(p, offset_to_address(pointer_target(c), g.size));
        const uint8_t new_sum = static_cast<uint8_t>(p[0] + p[1] + p[2] + p[3]);
        // Without a boot-block signature there are no sum bytes to keep.
        if (g.has_signature) adjust_sum_bytes(img, g.sum_block, static_cast<uint8_t>(new_sum - old_sum));
    }
    uint32_t bootext;
    if (split_bootext_start(img, g, &bootext)) update_bootext_checksum(img, bootext);
}

// A failed last switch changed nothing (it was rolled back), so a pointer that
// switches before it moved must still be written.
void pointer_step(const FinishContext& c) {
    const FinishMarks& m = c.marks;
    if (!m.ncpu_mark && !c.geo.ext_pointer_present) return;
    // A handled /NC_CPUCODE that placed nothing leaves no block to point at:
    // the image's start in the pointer would pass for one in the next run.
    if (!m.ncpu_placed && !c.geo.ext_pointer_present) return;
    if (!m.loop_failed || c.error_option || image_changed(c.image)) update_pointer(c);
}

void sums_step(const FinishContext& c) {
    const Geometry& g = c.geo;
    Bytes& img = c.image.data;
    if (!g.has_signature) return;
    update_sum_bytes(img, g.system_bios_pos, g.sum_block);
    if (g.word_sum_flag && !g.has_bb_position) return;
    update_image_sums(img, ImageSumPlace{g.word_sum_flag, g.bb_position});
}

}  // namespace

void finish_image(const FinishContext& c) {
    const Geometry& g = c.geo;
    Bytes& img = c.image.data;
    const FinishMarks& m = c.marks;
    const bool listing_only = c.listing_only;

    if (!listing_only && m.top_module_release && g.tophole_present()) {
        fill_erased(img, g.tophole_start, uint64_t{g.tophole_size} + 32);
        // The erased top module is part of what the sums cover.
        sums_step(c);
        return;
    }
    // A run that changed the image, or left a block to erase, is finished even
    // when its last request opened no input file.
    if ((listing_only || c.no_input) && !image_changed(c.image) && !m.block_erase) return;

    if (m.block_erase && g.ext_pointer_present) {
        fill_erased(img, g.ncpu_start, uint64_t{g.ncpu_size} + 32);
        con_printf("\n  Free address [%X] of the BIOS\n", g.ncpu_start);
    } else {
        pointer_step(c);
    }
    sums_step(c);
}

void finish_changed_image(const FinishContext& c) {
    if (!image_changed(c.image)) return;
    pointer_step(c);
    sums_step(c);
}
