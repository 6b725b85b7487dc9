// The boot block's reference patching over images made from fuzz input: a
// builder image with the bootext, entry tags, GDT copies, fixup tables and an
// arena, patched by the input, then every operation that reads a
// FixupDescriptor table, a tag or the arena. None may read or write outside
// the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bootblock/boot_refs.h"
#include "bootblock/bs1_flags.h"
#include "bootblock/fixup_table.h"
#include "fuzz_patch.h"
#include "image_builder.h"
#include "module_content.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr uint32_t S = 0x40000;

BootTagSpec tag(BootTag t, uint32_t pos) {
    BootTagSpec s;
    s.tag = t;
    s.pos = pos;
    s.segment = 0x0C00;
    s.bases[0] = 0xC010;
    return s;
}

const Bytes& base_image() {
    static Bytes img;
    if (img.empty()) {
        ImageSpec s = basic_image_spec(S);
        const uint32_t ext = S - 0x12000, top = S - 0x10000;
        s.tags = {tag(BootTag::bootext_entry, ext + 0x100), tag(BootTag::mem_init, ext + 0x140),
                  tag(BootTag::gdt, ext + 0x180),           tag(BootTag::ht_init, ext + 0x200),
                  tag(BootTag::gdt, top + 0x400),           tag(BootTag::mem_init, top + 0x400 + 66)};
        FixupTableSpec a, b;
        a.pos = ext + 0x300;
        a.entries = {{0, 0x500, 0, 0}, {1, 0x510, 1, 0}, {2, 0x520, 0, 0}, {3, 0x530, 2, 0}, {4, 0x538, 1, 0},
                     {5, 0x540, 1, 0}};
        b.pos = top + 0x800;
        b.entries = {{1, 0x900, 1, 0}, {3, 0x910, 1, 0}, {5, 0x918, 3, 0}};
        s.fixups = {a, b};
        s.arena.present = true;
        s.arena.marker_pos = S - 0xC000;
        s.arena.size = 0x800;
        s.arena.modules = {{0x3010, "m.efi", make_code(0x40, 1)}, {0x3011, "p.efi", make_code(0x40, 2)}};
        BuiltImage built;
        std::string error;
        if (!build_image(s, &built, &error)) std::abort();
        img = built.bytes;
    }
    return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Image im;
    im.data = base_image();
    Bytes& img = im.data;
    apply_fuzz_patches(img, data + 2, size - 2);
    const int t = 1 + data[0] % 4;
    const uint32_t load = 0xFFFC0000u + data[1] * 0x100u;

    std::vector<FixupEntry> entries;
    for (uint64_t p = S - 0x20000; p < S; p += 0x1000 + data[1]) read_fixup_table(img, p, &entries);

    apply_fixup_tables(im, t, load, load + 0x200);
    apply_bootblock_fixup_table(im, t, load, load + 0x200);
    set_ht_init_entry(im, load);
    update_memory_init_refs(im, MemInitMode::main_block, load);
    update_memory_init_refs(im, MemInitMode::boot_block, load);
    update_earlier_memory_init_refs(im, load);
    // Marking leaves the flag set wherever a "*BS1" record is.
    bool any = false;
    for (uint64_t p = S - 0x16000; p < S - 0x10000; p += 4) any = any || bytes_match(img, p, "*BS1", 4);
    mark_pe32_checksums(im);
    check(read_bs1_flags(img).pe32_checksum == any);
    for (uint16_t type : {0x4069, 0x407A, 0x407B, 0x3010, 0x3012}) update_boot_block_references(im, type, load, load);
    check(img.size() == S);
    return 0;
}
