// The fixed-place readers and placements over images made from fuzz input:
// the first byte picks a starting image that has hole areas, a top module,
// a boot-on-internet block and the boot-block areas, the next bytes choose
// what to place, the rest are patches written over the image. Nothing may
// read or write outside the image or change its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bootblock/boi.h"
#include "bootblock/boot_areas.h"
#include "bootblock/holes.h"
#include "bootblock/top_module.h"
#include "core/edition.h"
#include "demo_image.h"
#include "fuzz_patch.h"
#include "image/geometry.h"
#include "image_builder.h"
#include "model/image_model.h"
#include "platform/console.h"

namespace {

const Bytes& base_image(uint8_t pick) {
    static Bytes cache[2];
    Bytes& b = cache[pick & 1];
    if (b.empty()) {
        ImageSpec plan = demo_image_spec();
        plan.boi.present = true;
        if (pick & 1) {
            // A small image: holes, BOI and the chipset areas near its end.
            plan = basic_image_spec(0x40000);
            plan.holes.present = true;
            plan.holes.pos = 0x20010;
            plan.holes.directory_page = 0x25;
            plan.holes.holes = {HoleSpec{0, 0x21, 1, false, "", {}, false, std::nullopt},
                                HoleSpec{3, 0x22, 2, false, "", {}, false, std::nullopt}};
            plan.boi.present = true;
            plan.memory_module.present = true;
            plan.memory_module.marker_pos = 0x34000;
            plan.memory_module.start = 0x4100;
            plan.memory_module.end = 0x5100;
            plan.pmu.present = true;
            plan.pmu.marker_pos = 0x35200;
        }
        BuiltImage built;
        std::string error;
        if (!build_image(plan, &built, &error)) std::abort();
        b = built.bytes;
    }
    return b;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    Image im;
    im.data = base_image(data[0]);
    Bytes& img = im.data;
    const uint64_t s = img.size();
    const uint8_t pick = data[1];
    const Bytes file(data + 2, data + 8);  // a small module for every placement
    apply_fuzz_patches(img, data + 8, size - 8);

    con_capture_begin();
    HoleTable t;
    read_hole_table(img, &t);
    model_image(img, kZarigEdition);
    HoleAdd a;
    a.number = pick & 7;
    a.file = &file;
    a.name = "fuzz.rom";
    a.checksum = (pick & 8) != 0;
    add_to_hole(im, a);
    release_hole(im, (pick >> 4) & 7);

    show_boi_parameters(img);
    BoiParams p;
    p.set = true;
    for (int k = 0; k < 9; ++k) p.given[k] = ((pick >> (k % 8)) & 1) != 0;
    p.use_dhcp = data[2];
    p.dns[0] = data[3];
    p.proxy_port = static_cast<uint16_t>(data[4] | data[5] << 8);
    set_boi_parameters(im, p);

    GeometryRequest req;
    req.tophole_first = true;
    req.tophole_address = 0xFFFD0000u;
    Geometry g;
    if (compute_geometry(img, kZarigEdition, req, &g) == GeometryStatus::ok) {
        check(uint64_t{g.tophole_start} + g.tophole_size <= s);
        const TopModulePlan plan = plan_top_module(g, s, g.chain_start, g.target_offset, file.size());
        if (plan.fits) write_top_module(im, g, plan, g.target_offset, file);
    }

    const AreaNames names{"fuzz.rom", "fuzz.bin"};
    add_memory_module(im, file, names);
    add_pmu_rom(im, file, names);
    const MarkerBlock copy = find_marker_block(img, "BtBkVgaRom");
    if (copy.found) place_boot_vga_copy(im, copy, file, file.size(), names);
    const MarkerArea area = read_marker_area(img, "*BT-VGA*");
    if (area.found) place_boot_vga_record(im, area, file, names);
    con_capture_end();

    check(img.size() == s);
    return 0;
}
