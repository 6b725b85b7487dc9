#include "ops/listing.h"

#include <cstring>
#include <string>

#include "bootblock/boot_areas.h"
#include "core/run.h"
#include "content/microcode_table.h"
#include "image/geometry.h"
#include "image/record.h"
#include "ops/chain_walk.h"
#include "bootblock/bs1_flags.h"
#include "model/image_model.h"
#include "platform/console.h"

namespace {

constexpr int kSizeColumn = 40;
constexpr int kNameColumn = 56;

void print_column_heading(const Run& run) {
    con_printf(" No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n");
    con_printf("%s", run.ed->listing_rule);
}

// The size column pair and the name, as every record row has them.
void print_record_columns(uint32_t original, uint32_t compressed, const std::string& name) {
    con_printf("  ");
    print_size(original);
    con_set_column(kSizeColumn);
    print_size(compressed);
    con_set_column(kNameColumn);
    con_printf("%s\n", name.c_str());
}

void print_special_row(const char* label, const ModelModule* m) {
    if (!m) return;
    con_printf("%s", label);
    con_printf("  ");
    print_size(m->listed_length, false);
    con_set_column(kSizeColumn);
    print_size(m->listed_length, false);
    con_set_column(kNameColumn);
    con_printf("%s\n", m->listed_name.c_str());
}

const ModelModule* first_of(const ImageModel& m, ModuleKind kind) {
    for (const ModelModule& mod : m.modules)
        if (mod.kind == kind) return &mod;
    return nullptr;
}

void print_special_rows(const ImageModel& m) {
    const Geometry& g = m.geo;
    const ModelModule* ncpu = first_of(m, ModuleKind::ncpu_block);
    const ModelModule* top = first_of(m, ModuleKind::top_module);
    if (g.tophole_start > g.ncpu_start) {
        print_special_row("(SP) NCPUCODE        ", ncpu);
        print_special_row("(SP) TOPHOLE         ", top);
    } else {
        print_special_row("(SP) TOPHOLE         ", top);
        print_special_row("(SP) NCPUCODE        ", ncpu);
    }
}

// The hole rows and the total hole space (a line end only when the image has no hole table).
void print_hole_rows(const ImageModel& m) {
    if (!m.has_hole_table) {
        con_printf("\n");
        return;
    }
    for (const ModelModule* h : model_modules(m, ModuleKind::hole_slot)) {
        const double kb = h->listed_length / 1024.0;
        con_printf("(SP) HOLE%d           ", h->index);
        con_printf("  %Xh(%.2fK)", h->listed_length, kb);
        con_set_column(40);
        con_printf("  %Xh(%.2fK)", h->listed_length, kb);
        con_set_column(60);
        con_printf("%s\n", h->listed_name.c_str());
    }
    const uint32_t space = m.hole_space;
    con_printf("\n  Total hole area space      = ");
    con_printf("%1X%04Xh", space >> 16, space & 0xFFFF);
    con_printf("(%.2fK)\n", space / 1024.0);
}

uint64_t window_start(const Run& run) { return run.geo.size - 0x20000; }

void print_boot_block_vga_row(const ImageModel& m) {
    const ModelModule* v = first_of(m, ModuleKind::boot_vga);
    if (!v) return;
    con_printf("(BB) ");
    con_printf("Compress BT-VGA ");
    con_printf("  ");
    print_size(v->listed_original);
    con_set_column(kSizeColumn);
    print_size(v->listed_length);
    con_set_column(kNameColumn);
    // Written byte by byte, zero bytes included.
    con_write(v->listed_name.data(), v->listed_name.size());
    con_printf("\n");
}

void print_total(const char* label, uint32_t v) {
    con_printf("%s", label);
    con_printf("%1X%04Xh", v >> 16, v & 0xFFFF);
    con_printf("(%.2fK)\n", static_cast<double>(static_cast<float>(v) / 1024.0f));
}

void print_totals(const Run& run, const ModelTotals& t) {
    if (run.ed->listing_total_gap) con_printf("\n");
    print_total("  Total compress code space  = ", t.space);
    con_printf("  Total compressed code size = %1X%04Xh", t.used >> 16, t.used & 0xFFFF);
    con_printf("(%.2fK)\n", static_cast<double>(static_cast<float>(t.used) / 1024.0f));
    print_total("  Remain compress code space = ", t.remain);
    if (t.has_wasted) print_total("  Top Hole wasted code space = ", t.wasted);
}

void print_boot_block_vga_note(const Run& run) {
    const Bytes& img = run.image.data;
    if (paragraph_marker_search(img, window_start(run), "BtBkVgaRom", true) == 1 ||
        paragraph_marker_search(img, window_start(run), "*BT-VGA*", true) == 1)
        con_printf("\n ****** On Board VGA ROM In BootBlock ******\n");
}

void print_memory_init_note(const Run& run) {
    const Bytes& img = run.image.data;
    const MarkerArea area = read_marker_area(img, "*NVDAMM*");
    if (!area.found) return;
    const uint32_t so = area.start, eo = area.end;
    for (uint32_t y = so;; ++y) {
        const uint64_t at = area.from + (y - so);
        if (bytes_match(img, at, "NVMM", 4)) {
            // Three texts in the 52 bytes, separated by zero bytes.
            const uint64_t n = at + 52 <= img.size() ? 52 : img.size() - at;
            const uint8_t* t = &img[at];
            uint64_t i = 0;
            std::string texts[3];
            for (std::string& text : texts) {
                while (i < n && t[i] != 0) text.push_back(static_cast<char>(t[i++]));
                while (i < n && t[i] == 0) ++i;
            }
            con_printf("\n *** %s", texts[0].c_str());
            con_printf(" %s", texts[1].c_str());
            con_printf(" %s", texts[2].c_str());
            con_printf(" * Start Offset => %x, End Offset => %x ***\n", so, eo);
            return;
        }
        if (y >= eo) return;
    }
}

void print_pmu_note(const Run& run) {
    const Bytes& img = run.image.data;
    const MarkerBlock m = find_marker_block(img, "*NVDPMU*");
    if (!m.found) return;
    const uint64_t block = m.pos;
    int64_t g = get16(img, block + 10);
    const int64_t f = get16(img, block + 12);
    switch (run.geo.size / 0x10000) {
        case 2: g -= 0xE000; break;
        case 4: g -= 0xC000; break;
        case 8: g -= 0x8000; break;
        default: break;
    }
    const int64_t at = g * 16 + f;
    if (at < 0 || static_cast<uint64_t>(at) >= img.size()) return;
    const uint64_t p = static_cast<uint64_t>(at);
    uint8_t b0, b1, b4;
    if (!rd8(img, p, &b0) || !rd8(img, p + 1, &b1) || !rd8(img, p + 4, &b4)) return;
    if (b0 == 0xFF || b1 == 0xFF || b4 < 6) return;
    uint8_t v, b;
    const uint64_t k = b4 - 6u;
    if (!rd8(img, p + k, &v) || !rd8(img, p + k + 1, &b)) return;
    con_printf(" *** PMU Version => %x%.2x", v, b);
    con_printf(" (20%.2d/%.2d Build %.2d) ***\n", v >> 4, v & 0x0F, b);
}

void print_arena_table(const Run& run, const ImageModel& m) {
    if (!m.has_arena) return;
    con_printf("\n              ******** %12s Bootblock component ********\n\n", run.image_name.c_str());
    print_column_heading(run);
    for (const ModelModule* r : model_modules(m, ModuleKind::arena_record)) {
        con_printf(" %2d. ", r->index);
        con_printf("%s", r->display_name.c_str());
        print_record_columns(r->original_size, r->listed_length, r->listed_name);
    }
}

void print_microcode_information(const Run& run) {
    const Bytes& img = run.image.data;
    const Geometry& g = run.geo;
    MicrocodePlaces places;
    places.signature_found = g.has_signature;
    places.signature = g.signature;
    places.window_base = g.window_base;
    places.block_position = g.bb_position;
    places.patch_layout = run.ed->listing_bootblock_parts && read_bs1_flags(img).microcode_patch_layout;
    places.microcode_size = run.microcode_size;
    places.earlier_form = run.ed->earlier_microcode_table;
    uint32_t start = 0;
    if (run.ed->pointer_on_request) {
        // The earlier edition reads the pointer once per run and knows the block by its descriptor.
        places.extension_pointer = g.ext_pointer_present;
        places.ncpu_start = g.ncpu_start;
        places.ncpu_size = g.ncpu_size;
    } else if (read_extension_pointer(img, *run.ed, &start)) {
        // Looked for again: an earlier switch of the run may have changed it.
        places.extension_pointer = true;
        places.ncpu_start = start;
        places.ncpu_size = find_ncpu_block_size(img, start);
    }
    print_microcode_table(img, places);
}

// The heading, the System BIOS row and one row per record of the chain.
// With `copy_microcode` the CPU microcode module goes to "CPU_FILE.STV".
void list_chain(Run& run, const ImageModel& m, bool copy_microcode) {
    run.microcode_size = 0;
    con_printf("\n              ******** %12s BIOS component ********\n\n", run.image_name.c_str());
    print_column_heading(run);
    for (const ModelModule& mod : m.modules) {
        if (mod.kind != ModuleKind::system_bios && mod.kind != ModuleKind::chain_record) continue;
        con_printf(" %2d. ", mod.index);
        con_printf("%s", mod.display_name.c_str());
        print_record_columns(mod.original_size, mod.listed_length, mod.listed_name);
        if (copy_microcode && mod.kind == ModuleKind::chain_record && mod.type_id == kTypeMicrocode)
            copy_microcode_module(run, read_record_header(run.image.data, mod.position), mod.record_length);
    }
}

}  // namespace

void print_size(uint32_t v, bool single) {
    const double kb = single ? static_cast<double>(static_cast<float>(v) / 1024.0f) : v / 1024.0;
    con_printf("%01X%04Xh(%.2fK)", v >> 16, v & 0xFFFF, kb);
}

void list_components(Run& run, const ListOptions& opt) {
    const ImageModel m = model_image_with(run.image.data, *run.ed, run.geo);
    list_chain(run, m, opt.copy_microcode);
    const bool boot_block = run.ed->listing_bootblock_parts;
    print_special_rows(m);
    if (boot_block) print_hole_rows(m);
    print_boot_block_vga_row(m);
    print_totals(run, m.totals);
    print_boot_block_vga_note(run);
    print_memory_init_note(run);
    if (boot_block) print_pmu_note(run);
    if (boot_block) print_arena_table(run, m);
    print_microcode_information(run);
    // The rows stop there without a word; modules behind it are out of every switch's reach.
    if (m.chain_end_reason == ChainEnd::not_a_record)
        con_eprintf("%s: the module chain of %s stops at %Xh on data that is no record; %s --verify %s shows why\n",
                    run.ed->program, run.image_name.c_str(), static_cast<unsigned>(m.chain_end), run.ed->program,
                    run.image_name.c_str());
}
