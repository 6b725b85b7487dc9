#include "ops/listing.h"

#include <cstring>
#include <string>

#include "bootblock/boot_areas.h"
#include "bootblock/holes.h"
#include "core/run.h"
#include "content/microcode_table.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/record.h"
#include "ops/chain_walk.h"
#include "bootblock/bs1_flags.h"
#include "model/listing_names.h"
#include "platform/console.h"

namespace {

constexpr int kSizeColumn = 40;
constexpr int kNameColumn = 56;
constexpr uint64_t kLargeImage = 5 * 0x10000;

void print_column_heading(const Run& run) {
    con_printf(" No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n");
    con_printf("%s", run.ed->listing_rule);
}

// A text of at most `max` bytes at `pos`, ending at its first zero byte or
// at the end of the image.
std::string image_text(const Bytes& img, uint64_t pos, uint64_t max) {
    std::string s;
    for (uint64_t i = 0; i < max && pos + i < img.size(); ++i) {
        char c = static_cast<char>(img[pos + i]);
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// The stored name; one that does not end within the 64 bytes read is read
// from the image itself.
std::string record_name_text(const Bytes& img, const RecordHeader& h) {
    std::string name;
    if (!record_name(h, &name)) return image_text(img, h.pos + kRecName, h.name_length);
    size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    return name;
}

uint32_t rec_len32(const RecordHeader& h) { return static_cast<uint32_t>(record_length(h)); }

// The size column pair and the name, as every record row has them.
void print_record_columns(uint32_t original, uint32_t compressed, const std::string& name) {
    con_printf("  ");
    print_size(original);
    con_set_column(kSizeColumn);
    print_size(compressed);
    con_set_column(kNameColumn);
    con_printf("%s\n", name.c_str());
}

uint32_t system_bios_pos(const Run& run) {
    const Geometry& g = run.geo;
    if (g.size >= kLargeImage) return g.system_bios_pos;
    return g.chain_start != 0 ? 0 : static_cast<uint32_t>(g.size - 0x20000);
}

uint32_t totals_bios_pos(const Run& run) { return run.geo.size >= kLargeImage ? run.geo.system_bios_pos : 0; }

void print_special_row(const Run& run, const char* label, uint32_t size, uint64_t name_at) {
    if (size == 0) return;
    std::string name = image_text(run.image.data, name_at, 13);
    con_printf("%s", label);
    con_printf("  ");
    print_size(size, false);
    con_set_column(kSizeColumn);
    print_size(size, false);
    con_set_column(kNameColumn);
    con_printf("%s\n", name.c_str());
}

// Each area's 32-byte descriptor follows its data; the file name is at +16.
void print_special_rows(const Run& run) {
    const Geometry& g = run.geo;
    const uint64_t ncpu_name = run.ed->ncpu_at_area_top ? uint64_t{g.module_area_end} - 16
                                                         : uint64_t{g.ncpu_start} + g.ncpu_size + 16;
    const uint64_t top_name = uint64_t{g.tophole_start} + g.tophole_size + 16;
    if (g.tophole_start > g.ncpu_start) {
        print_special_row(run, "(SP) NCPUCODE        ", g.ncpu_size, ncpu_name);
        print_special_row(run, "(SP) TOPHOLE         ", g.tophole_size, top_name);
    } else {
        print_special_row(run, "(SP) TOPHOLE         ", g.tophole_size, top_name);
        print_special_row(run, "(SP) NCPUCODE        ", g.ncpu_size, ncpu_name);
    }
}

uint64_t window_start(const Run& run) { return run.geo.size - 0x20000; }

void print_boot_block_vga_row(const Run& run) {
    const Bytes& img = run.image.data;
    const MarkerArea area = read_marker_area(img, "*BT-VGA*");
    if (!area.found) return;
    const uint64_t r = area.from;
    uint32_t original, packed;
    uint8_t header_size, name_length;
    if (!rd32(img, r + kRecOriginalSize, &original) || original == 0) return;
    if (!rd8(img, r, &header_size) || !rd32(img, r + kRecPackedSize, &packed) ||
        !rd8(img, r + kRecNameLength, &name_length))
        return;
    con_printf("(BB) ");
    con_printf("Compress BT-VGA ");
    con_printf("  ");
    print_size(original);
    con_set_column(kSizeColumn);
    print_size(header_size + 3u + packed);
    con_set_column(kNameColumn);
    for (uint64_t i = 0; i < name_length && r + kRecName + i < img.size(); ++i) {
        // Written byte by byte, zero bytes included.
        char c = static_cast<char>(img[r + kRecName + i]);
        con_write(&c, 1);
    }
    con_printf("\n");
}

void print_total(const char* label, uint32_t v) {
    con_printf("%s", label);
    con_printf("%1X%04Xh", v >> 16, v & 0xFFFF);
    con_printf("(%.2fK)\n", static_cast<double>(static_cast<float>(v) / 1024.0f));
}

void print_totals(const Run& run, const ListingState& st) {
    const ListingTotals t = listing_totals(run, st);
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

void print_arena_table(const Run& run) {
    const Bytes& img = run.image.data;
    const ArenaBounds arena = locate_arena(img);
    if (!arena.found) return;
    con_printf("\n              ******** %12s Bootblock component ********\n\n", run.image_name.c_str());
    print_column_heading(run);
    ChainRule rule;
    rule.room_end = arena.end;
    rule.erased_size_ends = false;
    ChainCursor c = chain_cursor(img, arena.start, rule);
    for (int row = 1; chain_read(c); ++row) {
        const RecordHeader& h = c.h;
        if (rec_len32(h) == 0xFFFFFFFFu) return;
        con_printf(" %2d. ", row);
        con_printf("%s", arena_listing_name(h.type_id, h.id_offset).c_str());
        print_record_columns(h.original_size, rec_len32(h), record_name_text(img, h));
        // Lengths beyond 32 bits end the table instead of wrapping back.
        chain_step(c);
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

void print_listing_heading(const Run& run, ListingState& st) {
    const Bytes& img = run.image.data;
    con_printf("\n              ******** %12s BIOS component ********\n\n", run.image_name.c_str());
    print_column_heading(run);

    const RecordHeader h = read_record_header(img, system_bios_pos(run));
    st.bios_space = listing_bios_space(run);
    st.total = st.bios_space;
    st.row = 0;
    con_printf(" %2d. ", st.row);
    con_printf("System BIOS     ");
    // Bytes that are no record carry no name.
    print_record_columns(h.original_size, st.bios_space, has_method_text(h) ? record_name_text(img, h) : std::string());
}

void print_module_row(const Run& run, ListingState& st, const RecordHeader& h) {
    ++st.row;
    con_printf(" %2d. ", st.row);
    con_printf("%s", listing_name(h.type_id, h.id_offset, *run.ed).c_str());
    print_record_columns(h.original_size, rec_len32(h), record_name_text(run.image.data, h));
    listing_count(st, rec_len32(h));
}

// The heading, the System BIOS row and one row per record of the chain.
// With `copy_microcode` the CPU microcode module goes to "CPU_FILE.STV".
// Returns where the chain stopped and why.
ChainCursor list_chain(Run& run, ListingState& st, bool copy_microcode) {
    run.microcode_size = 0;
    print_listing_heading(run, st);
    ChainRule rule;
    rule.room_end = chain_end_limit(run.geo);
    rule.room_at_start = run.geo.tophole_present();
    ChainCursor c = chain_cursor(run.image.data, run.geo.chain_start, rule);
    for (; chain_read(c); chain_step(c)) {
        print_module_row(run, st, c.h);
        if (copy_microcode && c.h.type_id == kTypeMicrocode) copy_microcode_module(run, c.h, c.length);
    }
    return c;
}

}  // namespace

void print_size(uint32_t v, bool single) {
    const double kb = single ? static_cast<double>(static_cast<float>(v) / 1024.0f) : v / 1024.0;
    con_printf("%01X%04Xh(%.2fK)", v >> 16, v & 0xFFFF, kb);
}

ListingTotals listing_totals(const Run& run, const ListingState& st) {
    const Geometry& g = run.geo;
    const uint32_t c = g.chain_start, z = g.module_area_end, s = totals_bios_pos(run);
    const uint32_t b = st.bios_space, t = st.total, ns = g.ncpu_size, ts = g.tophole_size;
    const uint32_t nc = g.ncpu_start, th = g.tophole_start;
    ListingTotals out;
    out.space = c == 0 ? b + z : z - s;
    out.used = t + ns + ts + (ns ? 32u : 0u) + (ts ? 32u : 0u);
    if (c == 0)
        out.remain = z - (t - b - ns);
    else if (g.tophole_present())
        out.remain = (g.ext_pointer_present && th > nc ? nc : th) - s - t;
    else
        out.remain = z - s - t - ns;
    if (g.tophole_present()) {
        const uint32_t top = g.ext_pointer_present && nc >= th ? nc : z;
        out.has_wasted = true;
        out.wasted = top - th - ts - 32;
    }
    return out;
}

uint32_t listing_bios_space(const Run& run) {
    const RecordHeader h = read_record_header(run.image.data, system_bios_pos(run));
    const uint32_t space = rec_len32(h) + 1;
    return space > 0x10000 ? space : 0x10000;
}

void list_components(Run& run, const ListOptions& opt) {
    ListingState st;
    const ChainCursor end = list_chain(run, st, opt.copy_microcode);
    const bool boot_block = run.ed->listing_bootblock_parts;
    print_special_rows(run);
    if (boot_block) list_holes(run.image.data);
    print_boot_block_vga_row(run);
    print_totals(run, st);
    print_boot_block_vga_note(run);
    print_memory_init_note(run);
    if (boot_block) print_pmu_note(run);
    if (boot_block) print_arena_table(run);
    print_microcode_information(run);
    // The rows stop there without a word; modules behind it are out of every switch's reach.
    if (end.stop == ChainStop::foreign)
        con_eprintf("%s: the module chain of %s stops at %Xh on data that is no record; %s --verify %s shows why\n",
                    run.ed->program, run.image_name.c_str(), static_cast<unsigned>(end.pos), run.ed->program,
                    run.image_name.c_str());
}
