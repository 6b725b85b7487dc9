#include "image/finish.h"

#include <algorithm>

#include "image/checksums.h"
#include "image/geometry.h"
#include "image/image.h"
#include "platform/console.h"

namespace {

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
        uint8_t* p = image_write_span(c.image, uint64_t{marker} + 11, 4);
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

void warn_sums_apart() { con_eprintf("WARNING : the sum bytes cannot hold together with the image sum.\n"); }

void sums_step(const FinishContext& c) {
    const Geometry& g = c.geo;
    Bytes& img = c.image.data;
    // Only the sum bytes need the boot-block signature; the image sums are kept without it.
    if (g.has_signature && !g.word_sum_flag && img.size() >= 0x1FAC) {
        switch (update_sums_together(img, g.system_bios_pos, g.sum_block, img.size() - 0x1FAC)) {
            case SumsTogether::apart: break;
            case SumsTogether::kept: return;
            case SumsTogether::impossible: warn_sums_apart(); return;
        }
    }
    if (g.has_signature) update_sum_bytes(img, g.system_bios_pos, g.sum_block);
    if (g.word_sum_flag && !g.has_bb_position) return;
    const bool image_sums = update_image_sums(img, ImageSumPlace{g.word_sum_flag, g.bb_position});
    // Under the word-sum flag the sum word and its correction pairs may lie
    // among the bytes the sum byte covers; they are kept in the usual order.
    const uint64_t first = uint64_t{g.sum_block} + 0xFFE;
    if (image_sums && g.has_signature && g.word_sum_flag && g.bb_position < first && span_ok(img.size(), first, 1) &&
        img[first] != byte_sum(img, g.system_bios_pos, first))
        warn_sums_apart();
}

}  // namespace

// Finishing is never rolled back, so it marks the image written rather than
// recording what it overwrites.
void finish_image(const FinishContext& c) {
    const Geometry& g = c.geo;
    const FinishMarks& m = c.marks;
    const bool listing_only = c.listing_only;

    if (!listing_only && m.top_module_release && g.tophole_present()) {
        image_fill(c.image, g.tophole_start, uint64_t{g.tophole_size} + 32, 0xFF);
        // The erased top module is part of what the sums cover.
        sums_step(c);
        return;
    }
    // Only a run that changed the image, or left a block to erase, is
    // finished: the file of any other run stays as it was, byte for byte.
    if (!image_changed(c.image) && !m.block_erase) return;
    image_may_write(c.image);

    if (m.block_erase && g.ext_pointer_present) {
        image_fill(c.image, g.ncpu_start, uint64_t{g.ncpu_size} + 32, 0xFF);
        con_printf("\n  Free address [%X] of the BIOS\n", g.ncpu_start);
    } else {
        pointer_step(c);
    }
    sums_step(c);
}

void finish_changed_image(const FinishContext& c) {
    if (!image_changed(c.image)) return;
    image_may_write(c.image);
    pointer_step(c);
    sums_step(c);
}
