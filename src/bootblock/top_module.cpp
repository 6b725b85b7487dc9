/*
 * Places, writes and extracts the top module. plan_top_module only calculates: it checks the
 * module against the area's end and the chain, and finds a new place for the CPU code block if
 * there is one. write_top_module carries out a plan that fits, so it must get the geometry, target
 * and length the plan was made for, and it updates the geometry. extract_top_module finds the
 * module through that geometry.
 */
#include "bootblock/top_module.h"

#include <algorithm>
#include <cstring>

#include "image/image.h"
#include "platform/files.h"

namespace {

void erase(Image& img, uint64_t from, uint64_t len) { image_fill(img, from, len, 0xFF); }

bool has_block(const Geometry& g) { return g.ext_pointer_present && g.ncpu_size != 0; }

}  // namespace

TopModulePlan plan_top_module(const Geometry& g, uint64_t image_size, uint64_t chain_end, uint64_t target,
                              uint64_t length) {
    TopModulePlan p;
    const uint64_t z = std::min<uint64_t>(g.module_area_end, image_size);
    const uint64_t end = target + length + kTopTrailerSize;
    if (end > z) {
        p.over = end - z;
        return p;
    }
    if (chain_end > target) {
        p.over = chain_end - target;
        return p;
    }
    if (has_block(g)) {
        const uint64_t block = uint64_t{g.ncpu_size} + kNcpuDescriptorBytes;
        p.move_block = true;
        // The block goes to the area's top if the space above the module holds it, otherwise
        // directly below the module. With z 0x20000, block 0x1000, target 0x1C000 and end 0x1F800
        // only 0x800 is free above, so block_to is 0x1B000 and the chain must end there or lower.
        if (z - end < block) {
            if (chain_end + block > target) {
                p.over = chain_end + block - target;
                p.move_block = false;
                return p;
            }
            p.block_to = target - block;
        } else {
            p.block_to = z - block;
        }
    }
    p.fits = true;
    return p;
}

TopWrite write_top_module(Image& image, Geometry& g, const TopModulePlan& p, uint64_t target, const Bytes& module) {
    const Bytes& img = image.data;
    if (!p.fits || !span_ok(img.size(), target, module.size() + kTopTrailerSize)) return TopWrite::block_outside;
    Bytes block;
    if (p.move_block) {
        if (!span_ok(img.size(), g.ncpu_start, uint64_t{g.ncpu_size} + kNcpuDescriptorBytes) ||
            !span_ok(img.size(), p.block_to, uint64_t{g.ncpu_size} + kNcpuDescriptorBytes))
            return TopWrite::block_outside;
        const auto from = img.begin() + static_cast<std::ptrdiff_t>(g.ncpu_start);
        // Copied out first, since the erasing below destroys the old place. The descriptor is left
        // out because a new one is made.
        block.assign(from, from + static_cast<std::ptrdiff_t>(g.ncpu_size));
    }
    // Old areas are erased before anything is written; otherwise an erase could wipe new data that
    // overlaps them.
    if (g.tophole_present()) erase(image, g.tophole_start, uint64_t{g.tophole_size} + kTopTrailerSize);
    if (p.move_block) {
        erase(image, g.ncpu_start, uint64_t{g.ncpu_size} + kNcpuDescriptorBytes);
        uint8_t* to = image_write_span(image, p.block_to, uint64_t{g.ncpu_size} + kNcpuDescriptorBytes);
        std::copy(block.begin(), block.end(), to);
        put_ncpu_descriptor(to + block.size(), static_cast<uint32_t>(block.size()));
        g.ncpu_start = static_cast<uint32_t>(p.block_to);
    }
    image_write(image, target, module.data(), module.size());
    uint8_t trailer[kTopTrailerSize] = {};
    std::memcpy(trailer, "$TopHole", 8);
    put32(trailer + 8, static_cast<uint32_t>(module.size()));
    // The 12 characters go in without their NUL; the zeros behind them end the text.
    std::memcpy(trailer + 16, kTopModuleFile, 12);
    image_write(image, target + module.size(), trailer, sizeof trailer);
    // Later switches of the run keep below the new module, and a release erases it.
    g.tophole_start = static_cast<uint32_t>(target);
    g.tophole_size = static_cast<uint32_t>(module.size());
    return TopWrite::done;
}

TopExtract extract_top_module(const Bytes& img, const Geometry& g, const std::string& image_path) {
    if (file_same(kTopModuleFile, image_path)) return TopExtract::is_image;
    // The geometry found the module inside the image; without one the file is empty.
    const bool inside = span_ok(img.size(), g.tophole_start, g.tophole_size);
    const uint8_t* from = inside ? img.data() + g.tophole_start : img.data();
    if (!file_write_all(kTopModuleFile, from, inside ? g.tophole_size : 0)) return TopExtract::write_failed;
    return TopExtract::done;
}
