// zarig-make-image demo <out>: writes the demo image.
// zarig-make-image layouts <dir>: writes every named layout as <dir>/<name>.bin.
// zarig-make-image repeated <size> <copies> <out>: a chain with one type many times.
// zarig-make-image inputs <dir>: module files to add (vga.rom, pci.rom, font.bin, text.bin).
// zarig-make-image hostile <out>: a small image whose names hold markup and
// control characters, and one of whose records claims 4 GiB unpacked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_image.h"
#include "image_builder.h"
#include "layouts.h"
#include "module_content.h"
#include "lh5/lha_header.h"
#include "platform/files.h"

namespace {

// The image is built completely in memory before the output is touched, so a plan that cannot be
// built writes nothing. Both failures are reported here, and callers only turn the result into an
// exit status.
bool write_plan(const ImageSpec& plan, const std::string& out, const char* what) {
    BuiltImage built;
    std::string error;
    if (!build_image(plan, &built, &error)) {
        std::fprintf(stderr, "%s: %s\n", what, error.c_str());
        return false;
    }
    if (!file_write_all(out, built.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    return true;
}

bool write_hostile(const std::string& out) {
    ImageSpec plan = basic_image_spec(0x40000);
    const char* names[] = {"<script>window.zarigHostile=1</script>", "<img src=x onerror=\"window.zarigHostile=2\">",
                           "\x01\x1b[31mred\x7f\x9b\x85\x65nd", "a&amp;b\"'</td></tr>"};
    uint16_t type = 0x4008;
    for (const char* name : names) {
        ModuleSpec m;
        m.type_id = type++;
        m.name = name;
        m.data = make_font(type);
        plan.modules.push_back(m);
    }
    ModuleSpec claim;
    claim.type_id = 0x402B;
    claim.name = "claims4G.bin";
    claim.data = make_code(0x800, 3);
    claim.packing = Packing::lh5;
    plan.modules.push_back(claim);
    BuiltImage built;
    std::string error;
    if (!build_image(plan, &built, &error)) {
        std::fprintf(stderr, "hostile image: %s\n", error.c_str());
        return false;
    }
    // The last record claims 4 GiB - 1 unpacked, with a header sum that holds.
    uint8_t* rec = built.bytes.data() + built.module_pos.back();
    for (size_t i = 0; i < 4; ++i) rec[kRecOriginalSize + i] = 0xFF;
    rec[kRecHeaderSum] = compute_header_sum(rec);
    if (!file_write_all(out, built.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    return true;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s demo <out> | layouts <dir> | repeated <size> <copies> <out> | inputs <dir> | hostile <out>\n",
                 self);
    return 2;
}

// The writes are chained with &&, so the first one that fails skips the rest, and files written
// before it stay in the folder.
bool write_inputs(const std::string& dir) {
    OptionRomSpec vga;
    vga.vendor = 0x10DE;
    vga.seed = 11;
    OptionRomSpec pci;
    pci.vendor = 0x8086;
    pci.device = 0x1234;
    pci.base_class = 0x02;
    pci.seed = 7;
    Bytes text;
    // The size is tested before a line is added, so the text ends in a whole line and passes
    // 0x10000 by less than one line. The multiplier scatters the line numbers: i from 0 to 3 gives
    // 0, 919, 838 and 757.
    for (uint32_t i = 0; text.size() < 0x10000; ++i) {
        const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the module text\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return file_write_all(dir + "/vga.rom", make_option_rom(vga)) &&
           file_write_all(dir + "/pci.rom", make_option_rom(pci)) && file_write_all(dir + "/font.bin", make_font(9)) &&
           file_write_all(dir + "/text.bin", text);
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = argc ? argv[0] : "zarig-make-image";
    if (argc == 3 && std::strcmp(argv[1], "demo") == 0) return write_plan(demo_image_spec(), argv[2], "demo image") ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "layouts") == 0) {
        for (const NamedPlan& l : builder_layouts())
            if (!write_plan(l.plan, std::string(argv[2]) + "/" + l.name + ".bin", l.name.c_str())) return 1;
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "repeated") == 0) {
        const auto size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
        const auto copies = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0));
        return write_plan(repeated_type_plan(size, copies), argv[4], "repeated image") ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "inputs") == 0) return write_inputs(argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "hostile") == 0) return write_hostile(argv[2]) ? 0 : 1;
    return usage(self);
}
