/*
 * Fills in the plan for a 1 MiB image; no bytes are placed here, that is build_image's work. The
 * plan starts from basic_image_spec, gets a larger System BIOS and a list of chain modules, and
 * then the fixed parts, most of them at positions counted back from the image size S. The module
 * list is ordered, since the chain is laid out in that order, while the fixed parts may be filled
 * in any sequence. Their areas must stay clear of each other, because the builder refuses a plan
 * in which two reserved areas overlap.
 */
#include "demo_image.h"

#include "module_content.h"

namespace {

ModuleSpec module(uint16_t type_id, const char* name, Bytes data, Packing packing = Packing::packed) {
    ModuleSpec m;
    m.type_id = type_id;
    m.name = name;
    m.data = std::move(data);
    m.packing = packing;
    return m;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

ImageSpec demo_image_spec() {
    ImageSpec s = basic_image_spec(0x100000);
    // S is 0x100000, so window A (S - 0x20000) begins at 0xE0000 and the top 64 KB at 0xF0000.
    // Check a changed position against these two.
    const uint32_t S = s.size;

    // A 128 KB System BIOS at the start of the image.
    s.system_bios.name = "6A69S000.BIN";
    {
        Bytes d = basic_image_spec(0x100000).system_bios.data;
        // The basic data is 0x8000 bytes, so four rounds reach 0x20000 exactly; the resize would
        // cut a last round that overshot.
        Bytes big;
        while (big.size() < 0x20000) big.insert(big.end(), d.begin(), d.end());
        big.resize(0x20000);
        s.system_bios.data = std::move(big);
    }

    OptionRomSpec vga;
    vga.blocks = 64;  // 32 KB
    vga.vendor = 0x1234;
    vga.device = 0x1111;
    vga.base_class = 0x03;
    vga.seed = 0x4080;
    OptionRomSpec lan;
    lan.blocks = 48;
    lan.vendor = 0x1234;
    lan.device = 0x2222;
    lan.base_class = 0x02;
    lan.seed = 0x4086;
    OptionRomSpec isa;
    isa.blocks = 16;
    isa.pci = false;
    isa.seed = 0x40A0;

    s.modules.push_back(module(0x4001, "CPUCODE.BIN",
                               concat({make_microcode_entry(0x00000F29, 0x17, 0x04, 0x08272008),
                                       make_microcode_entry(0x00000F24, 0x1F, 0x02, 0x05152007),
                                       make_microcode_entry(0x000006F6, 0xD1, 0x01, 0x11032006)})));
    s.modules.push_back(
        module(0x4003, "ACPITBL.BIN", make_acpi_table("DSDT", "ZARIG ", "DEMOBRD ", 0x1800, 0x4003)));
    s.modules.push_back(module(0x4000, "oemlogo.bmp", make_logo16(240, 80, 1)));
    s.modules.push_back(module(0x4002, "epalogo.bmp", make_logo16(136, 126, 2)));
    s.modules.push_back(module(0x4008, "font0.bin", make_font(0)));
    s.modules.push_back(module(0x4080, "vga.rom", make_option_rom(vga)));
    s.modules.push_back(module(0x4086, "lan.rom", make_option_rom(lan)));
    s.modules.push_back(module(0x402B, "group2.bin", make_code(0x1000, 0x402B)));
    ModuleSpec isa_rom = module(0x40A0, "isa.rom", make_option_rom(isa));
    isa_rom.id_offset = 0xE000;  // placed at the address E000
    s.modules.push_back(isa_rom);

    // Boot block: split, bootext at window A + 0xE000, sum block in the last 4 KB.
    s.boot.split = true;
    // The bootext spans 0xEE000 to 0xEF7FF and the signature sits inside it at 0xEE040. That is no
    // overlap for the builder, which reserves only the bootext's length word and last byte.
    s.boot.signature_offset = 0xE040;
    s.boot.bootext_offset = 0xE000;
    s.boot.bootext_length = 0x1800;
    // Bank 15 is the top 64 KB. Page 0xE000 plus the length 0x1800 gives 0xF800, cut to page
    // 0xF000, so the sum block lands at 0xFF000; another bootext length can move it.
    s.boot.sum_bank = 15;
    s.boot.module_area_end = S - 0x20000;
    s.boot.bb_position = S - 0x8000;

    s.microcode.present = true;
    // Has to share its 64 KB bank with bb_position (0xF8000) and be a multiple of 0x100, or the
    // table cannot express it.
    s.microcode.start = S - 0x6000;
    s.microcode.entries = {make_microcode_entry(0x00000F29, 0x2E, 0x04, 0x08272008),
                           make_microcode_entry(0x000006F6, 0xC7, 0x01, 0x03212007)};

    // The top module at the address 0xFFFD0000, the non-compressed CPU code at the top.
    s.top.present = true;
    s.top.offset = 0xD0000;
    s.top.data = make_code(0x2000, 0x70);
    s.ncpu.present = true;
    s.ncpu.data = concat({make_microcode_entry(0x000006FB, 0xBA, 0x01, 0x04052008),
                          make_microcode_entry(0x00010676, 0x60F, 0x10, 0x06252008)});

    s.bs1.pos = S - 0x16000;
    s.bs1.layout_code = 6;

    // Three holes, two of them in use; their table and directory in window A.
    s.holes.present = true;
    s.holes.pos = S - 0x20000 + 0x10;
    // The holes take pages 0xE1 to 0xE2, 0xE3 and 0xE4, and the directory follows in page 0xE5.
    s.holes.directory_page = static_cast<uint16_t>((S - 0x20000 + 0x5000) / 4096);
    const uint16_t first = static_cast<uint16_t>((S - 0x20000 + 0x1000) / 4096);
    OptionRomSpec hole0;
    hole0.blocks = 12;
    hole0.seed = 0x90;
    HoleSpec h0{0, first, 2, true, "hole0.rom", make_option_rom(hole0), true, {}};
    HoleSpec h1{1, static_cast<uint16_t>(first + 2), 1, true, "hole1.bin", make_code(3000, 0x91), false, {}};
    HoleSpec h2{2, static_cast<uint16_t>(first + 3), 1, false, "", {}, false, {}};
    s.holes.holes = {h0, h1, h2};

    s.arena.present = true;
    s.arena.marker_pos = S - 0x18000;
    s.arena.size = 0x1000;
    s.arena.modules = {ArenaModuleSpec{0x3010, "meminit.efi", make_code(0x400, 0x3010)}};

    // Boot-block VGA ROMs (compressed behind its marker, and copied whole) and chipset modules.
    OptionRomSpec bbvga = vga;
    bbvga.blocks = 16;
    bbvga.seed = 0xBB;
    s.bt_vga.present = true;
    s.bt_vga.marker_pos = S - 0x10000;
    s.bt_vga.start = 0x0100;
    s.bt_vga.end = 0x4000;
    s.bt_vga.has_record = true;
    s.bt_vga.record = module(0x4000, "btvga.rom", make_option_rom(bbvga));
    s.btbk_vga.present = true;
    s.btbk_vga.marker_pos = S - 0x4800;
    s.btbk_vga.rom = make_option_rom(bbvga);
    s.memory_module.present = true;
    s.memory_module.marker_pos = S - 0xC000;
    // Offsets into the top 64 KB: the area runs from 0xF4100 up to 0xF5100, behind its marker at
    // 0xF4000, which is where the VGA area ends.
    s.memory_module.start = 0x4100;
    s.memory_module.end = 0x5100;
    s.memory_module.module = make_memory_module(0xC00, " MEMINIT", "V1.02", "08/27/08");
    s.pmu.present = true;
    s.pmu.marker_pos = S - 0xAE00;
    s.pmu.size_kib = 4;
    s.pmu.segment = 0xF000;
    s.pmu.offset = 0x5400;
    s.pmu.rom = make_pmu_rom(0x800, 0x85, 0x03);

    s.logo_option = 0x00;
    return s;
}
