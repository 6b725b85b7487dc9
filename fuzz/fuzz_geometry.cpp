// Geometry discovery over images made from fuzz input: the first byte picks a
// starting image (erased flash, a basic image or the demo image, in several
// sizes), the rest is a list of patches written over it, so that short inputs
// can still place markers anywhere in an image of full size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/edition.h"
#include "fuzz_images.h"
#include "fuzz_patch.h"
#include "image/geometry.h"

namespace {

// The shared starting images, and erased flash one byte short of the smallest image.
Bytes base_image(uint8_t pick) {
    if (pick % 6 == 5) return Bytes(0x1FFFF, 0xFF);
    return fuzz_base_image(pick);
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Bytes img = base_image(data[0]);
    const uint64_t s = img.size();
    apply_fuzz_patches(img, data + 1, size - 1);

    for (const Edition* ed : {&kZarigEdition, &kLegacyEdition}) {
        GeometryRequest req;
        req.tophole_first = (data[0] & 0x80) != 0;
        req.tophole_address = 0xFFFD0000u;
        req.pointer_wanted = (data[0] & 0x40) != 0;
        Geometry g;
        if (compute_geometry(img, *ed, req, &g) != GeometryStatus::ok) continue;
        check(g.size == s);
        check(g.chain_start <= s);
        check(uint64_t{g.tophole_start} + g.tophole_size <= s);
        check(!g.has_signature || g.signature + 20 <= s);
    }
    const ArenaBounds a = locate_arena(img);
    check(!a.found || (a.start <= a.end && a.end <= s));
    const TopHole t = find_top_hole(img, 0, static_cast<uint32_t>(s));
    check(uint64_t{t.start} + t.size <= s);
    if (s >= 0x20000) {
        for (const char* marker : {"*BT-VGA*", "BtBkVgaRom", "*NVDAMM*", "*NVDPMU*"}) {
            check(paragraph_marker_search(img, s - 0x20000, marker, true) <= 1);
            paragraph_marker_search(img, s - 0x20000, marker, false);
        }
    }
    uint32_t start = 0;
    if (read_extension_pointer(img, kZarigEdition, &start)) find_ncpu_block_size(img, start);
    return 0;
}
