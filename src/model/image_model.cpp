#include "model/image_model.h"

#include <cstdio>
#include <cstring>

#include "bootblock/boot_areas.h"
#include "bootblock/holes.h"
#include "core/edition.h"
#include "core/module_types.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/record.h"
#include "lh5/crc16.h"
#include "model/listing_names.h"

namespace {

constexpr uint64_t kLargeImage = 5 * 0x10000;
constexpr size_t kHeaderCopy = 258;  // the largest header: a size byte of 255, the sum byte and the size byte

// A text of at most `max` bytes at `pos`, ending at its first zero byte or at the end of the image.
std::string image_text(const Bytes& img, uint64_t pos, uint64_t max) {
    std::string s;
    for (uint64_t i = 0; i < max && pos + i < img.size(); ++i) {
        const char c = static_cast<char>(img[pos + i]);
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// Every name byte that lies in the image, zero bytes included.
std::string whole_name(const Bytes& img, const RecordHeader& h) {
    std::string s;
    for (uint64_t i = 0; i < h.name_length && h.pos + kRecName + i < img.size(); ++i)
        s.push_back(static_cast<char>(img[h.pos + kRecName + i]));
    return s;
}

// The name column: a name that ends within the 64 bytes read is taken from
// them (bytes past the image read as erased), a longer one from the image.
std::string listed_record_name(const Bytes& img, const RecordHeader& h) {
    std::string name;
    if (!record_name(h, &name)) return image_text(img, h.pos + kRecName, h.name_length);
    const size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    return name;
}

ModelModule record_module(const Bytes& img, const RecordHeader& h, ModuleKind kind, int index, uint64_t size) {
    ModelModule m;
    m.kind = kind;
    m.index = index;
    m.position = h.pos;
    m.address = offset_to_address(static_cast<uint32_t>(h.pos), size);
    m.is_record = true;
    m.record_length = record_length(h);
    m.header_size = h.header_size;
    m.data_offset = uint64_t{h.header_size} + 2;
    m.method.assign(reinterpret_cast<const char*>(h.raw + kRecMethod), 5);
    m.packed_size = h.packed_size;
    m.original_size = h.original_size;
    m.type_id = h.type_id;
    m.id_offset = h.id_offset;
    m.size = m.record_length;
    m.stored_name = whole_name(img, h);
    m.listed_name = listed_record_name(img, h);
    const uint64_t crc_at = kRecName + uint64_t{h.name_length};
    uint16_t crc = 0;
    if (crc_at + 2 <= uint64_t{h.header_size} + 2 && rd16(img, h.pos + crc_at, &crc)) {
        m.has_crc = true;
        m.crc_stored = crc;
    }
    m.listed_original = h.original_size;
    m.listed_length = static_cast<uint32_t>(m.record_length);
    return m;
}

ModelModule place_module(ModuleKind kind, uint64_t pos, uint64_t size, uint64_t image_size) {
    ModelModule m;
    m.kind = kind;
    m.position = pos;
    m.address = offset_to_address(static_cast<uint32_t>(pos), image_size);
    m.size = size;
    return m;
}

uint32_t listing_bios_pos(const Geometry& g) {
    if (g.size >= kLargeImage) return g.system_bios_pos;
    return g.chain_start != 0 ? 0 : static_cast<uint32_t>(g.size - 0x20000);
}

ModelTotals totals_of(const Geometry& g, uint32_t bios_space, uint32_t total) {
    const uint32_t c = g.chain_start, z = g.module_area_end, s = g.size >= kLargeImage ? g.system_bios_pos : 0;
    const uint32_t b = bios_space, t = total, ns = g.ncpu_size, ts = g.tophole_size;
    const uint32_t nc = g.ncpu_start, th = g.tophole_start;
    ModelTotals out;
    out.bios_space = b;
    out.total = t;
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

void add_chain(const Bytes& img, const Edition& ed, ImageModel& m) {
    const Geometry& g = m.geo;
    const RecordHeader bios = read_record_header(img, listing_bios_pos(g));
    ModelModule b = record_module(img, bios, ModuleKind::system_bios, 0, g.size);
    b.display_name = "System BIOS     ";
    const uint32_t space = static_cast<uint32_t>(b.record_length) + 1;
    const uint32_t bios_space = space > 0x10000 ? space : 0x10000;
    b.listed_length = bios_space;
    // Bytes that are no record carry no name.
    b.is_record = has_method_text(bios);
    if (!b.is_record) b.listed_name.clear();
    m.modules.push_back(b);

    uint32_t total = bios_space;
    ChainRule rule;
    rule.room_end = chain_end_limit(g);
    // A top module may begin right where the chain starts: it is the chain's end limit there too.
    rule.room_at_start = g.tophole_present();
    m.chain_end_limit = chain_end_limit(g);
    ChainCursor c = chain_cursor(img, g.chain_start, rule);
    int row = 0;
    for (; chain_read(c); chain_step(c)) {
        ModelModule r = record_module(img, c.h, ModuleKind::chain_record, ++row, g.size);
        r.display_name = listing_name(c.h.type_id, c.h.id_offset, ed);
        r.slot = listing_slot(c.h.type_id, ed);
        total += static_cast<uint32_t>(c.length);
        m.modules.push_back(r);
    }
    m.chain_records = row;
    m.chain_end = c.pos;
    m.chain_end_reason = c.stop == ChainStop::erased    ? ChainEnd::erased
                         : c.stop == ChainStop::foreign ? ChainEnd::not_a_record
                         : g.tophole_present()          ? ChainEnd::top_module
                                                        : ChainEnd::end_limit;
    m.totals = totals_of(g, bios_space, total);
}

// Each area's 32-byte descriptor follows its data; the file name is at +16.
void add_special_areas(const Bytes& img, const Edition& ed, ImageModel& m) {
    const Geometry& g = m.geo;
    if (g.ncpu_size != 0) {
        const uint64_t name_at = ed.ncpu_at_area_top ? uint64_t{g.module_area_end} - 16
                                                     : uint64_t{g.ncpu_start} + g.ncpu_size + 16;
        ModelModule n = place_module(ModuleKind::ncpu_block, g.ncpu_start, g.ncpu_size, g.size);
        n.display_name = "NCPUCODE        ";
        n.stored_name = n.listed_name = image_text(img, name_at, 13);
        n.listed_original = n.listed_length = g.ncpu_size;
        m.modules.push_back(n);
    }
    if (g.tophole_size != 0) {
        ModelModule t = place_module(ModuleKind::top_module, g.tophole_start, g.tophole_size, g.size);
        t.display_name = "TOPHOLE         ";
        t.stored_name = t.listed_name = image_text(img, uint64_t{g.tophole_start} + g.tophole_size + 16, 13);
        t.listed_original = t.listed_length = g.tophole_size;
        m.modules.push_back(t);
    }
}

void add_holes(const Bytes& img, ImageModel& m) {
    HoleTable t;
    if (!read_hole_table(img, &t)) return;
    m.has_hole_table = true;
    m.hole_table_pos = t.pos;
    m.hole_space = uint32_t{t.total_pages} * 4096;
    const uint64_t dir = uint64_t{t.directory_page} * kHolePage;
    for (uint64_t off = 0; off + kHoleSlotSize <= kHolePage; off += kHoleSlotSize) {
        const uint64_t slot = dir + off;
        if (!span_ok(img.size(), slot, kHoleSlotSize)) break;
        const uint16_t id = le16(&img[slot]);
        if (id == 0xFFFF) break;
        if (id == 0) continue;
        const uint32_t size = le32(&img[slot + 2]);
        const char* name = reinterpret_cast<const char*>(&img[slot + 6]);
        ModelModule h = place_module(ModuleKind::hole_slot, slot, size, img.size());
        h.index = static_cast<int>(id) - 0x90;
        h.hole_id = id;
        h.hole_slot = static_cast<unsigned>(off / kHoleSlotSize);
        h.slot = std::to_string(h.hole_slot);
        char label[24];
        std::snprintf(label, sizeof label, "HOLE%d", h.index);
        h.display_name = label;
        h.stored_name = h.listed_name = std::string(name, strnlen(name, kHoleNameMax));
        h.listed_original = h.listed_length = size;
        for (const HoleEntry& e : t.entries)
            if (e.id == id) {
                h.hole_known = true;
                h.hole_start = uint64_t{e.start_page} * kHolePage;
                h.hole_capacity = uint64_t{e.pages} * kHolePage;
            }
        // The module lies in its hole; a slot the table does not know is found at the slot.
        if (h.hole_known) {
            h.position = h.hole_start;
            h.address = offset_to_address(static_cast<uint32_t>(h.position), img.size());
        }
        m.modules.push_back(h);
    }
}

void add_boot_vga(const Bytes& img, ImageModel& m) {
    const MarkerArea area = read_marker_area(img, "*BT-VGA*");
    if (!area.found) return;
    const uint64_t r = area.from;
    uint32_t original, packed;
    uint8_t header_size, name_length;
    if (!rd32(img, r + kRecOriginalSize, &original) || original == 0) return;
    if (!rd8(img, r, &header_size) || !rd32(img, r + kRecPackedSize, &packed) ||
        !rd8(img, r + kRecNameLength, &name_length))
        return;
    const RecordHeader h = read_record_header(img, r);
    ModelModule v = record_module(img, h, ModuleKind::boot_vga, 0, img.size());
    v.display_name = "Compress BT-VGA ";
    // Shown byte by byte, zero bytes included.
    v.listed_name = v.stored_name;
    v.listed_original = original;
    v.listed_length = header_size + 3u + packed;
    m.modules.push_back(v);
}

void add_chipset(const Bytes& img, ImageModel& m) {
    const MarkerArea mem = read_marker_area(img, "*NVDAMM*");
    if (mem.found) {
        const uint64_t room = mem.end > mem.start ? uint64_t{mem.end} - mem.start : 0;
        ModelModule c = place_module(ModuleKind::chipset_memory, mem.from, room, img.size());
        c.display_name = "NVMM";
        m.modules.push_back(c);
    }
    const PmuTarget pmu = read_pmu_target(img);
    if (pmu.found && pmu.target >= 0) {
        ModelModule c = place_module(ModuleKind::chipset_pmu, static_cast<uint64_t>(pmu.target), pmu.limit, img.size());
        c.display_name = "NVPMU";
        m.modules.push_back(c);
    }
}

void add_arena(const Bytes& img, ImageModel& m) {
    const ArenaBounds a = locate_arena(img);
    if (!a.found) return;
    m.has_arena = true;
    m.arena_marker = a.marker;
    m.arena_start = a.start;
    m.arena_end = a.end;
    // Only bytes without the method text end it, or a record length that reads as erased.
    ChainRule rule;
    rule.room_end = a.end;
    rule.erased_size_ends = false;
    ChainCursor c = chain_cursor(img, a.start, rule);
    int row = 0;
    for (; chain_read(c); chain_step(c)) {
        if (static_cast<uint32_t>(record_length(c.h)) == 0xFFFFFFFFu) break;
        ModelModule r = record_module(img, c.h, ModuleKind::arena_record, ++row, img.size());
        r.display_name = arena_listing_name(c.h.type_id, c.h.id_offset);
        m.modules.push_back(r);
    }
    m.arena_free = c.pos;
}

struct CrcSink {
    uint16_t crc = 0;
};

bool crc_sink(void* ctx, const uint8_t* data, size_t len) {
    CrcSink* s = static_cast<CrcSink*>(ctx);
    s->crc = crc16_update(s->crc, data, len);
    return true;
}

bool content_sink(void* ctx, const uint8_t* data, size_t len) {
    Bytes* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), data, data + len);
    return true;
}

// The record's bytes in the image, at most its record length.
size_t record_span(const Bytes& img, const ModelModule& mod) {
    if (mod.position >= img.size()) return 0;
    const uint64_t avail = img.size() - mod.position;
    return static_cast<size_t>(mod.record_length < avail ? mod.record_length : avail);
}

// Reads the header (patched as `opt` asks) and checks the method and the size limit.
UnpackStatus open_record(const Bytes& img, const ModelModule& mod, const ContentOptions& opt, UnpackHeader* h) {
    Bytes head;
    content_header(img, mod, opt, head);
    const size_t size = record_span(img, mod);
    if (size == 0) return UnpackStatus::no_record;
    const UnpackStatus st = unpack_read_header(head.data(), size < head.size() ? size : head.size(), h);
    if (st != UnpackStatus::ok) return st;
    // A header longer than the copy cannot be: the copy holds the largest.
    if (!unpack_method_known(*h)) return UnpackStatus::unknown_method;
    if (h->original_size > opt.max_original) return UnpackStatus::too_large;
    return UnpackStatus::ok;
}

void compute_crcs(const Bytes& img, ImageModel& m, const ModelOptions& opt) {
    uint64_t spent = 0;
    for (ModelModule& mod : m.modules) {
        if (!mod.is_record) continue;
        ContentOptions co;
        co.max_original = opt.max_original;
        UnpackHeader h;
        mod.unpack = open_record(img, mod, co, &h);
        if (mod.unpack != UnpackStatus::ok) continue;
        // A hostile image of many records claiming the most would take hours.
        if (spent + h.original_size > opt.max_total_original) {
            mod.unpack = UnpackStatus::too_large;
            continue;
        }
        spent += h.original_size;
        CrcSink sink;
        mod.unpack = unpack_data(img.data() + mod.position, record_span(img, mod), h, crc_sink, &sink);
        if (mod.unpack == UnpackStatus::ok) {
            mod.crc_checked = true;
            mod.crc_computed = sink.crc;
        }
    }
}

ImageModel build(const Bytes& img, const Edition& ed, const ModelOptions& opt, ImageModel m) {
    add_chain(img, ed, m);
    add_special_areas(img, ed, m);
    if (ed.listing_bootblock_parts) add_holes(img, m);
    add_boot_vga(img, m);
    add_chipset(img, m);
    if (ed.listing_bootblock_parts) add_arena(img, m);
    if (opt.compute_crc) compute_crcs(img, m, opt);
    return m;
}

}  // namespace

const char* module_kind_name(ModuleKind k) {
    switch (k) {
        case ModuleKind::system_bios: return "system_bios";
        case ModuleKind::chain_record: return "chain_record";
        case ModuleKind::arena_record: return "arena_record";
        case ModuleKind::hole_slot: return "hole_slot";
        case ModuleKind::top_module: return "top_module";
        case ModuleKind::ncpu_block: return "ncpu_block";
        case ModuleKind::boot_vga: return "boot_vga";
        case ModuleKind::chipset_memory: return "chipset_memory";
        case ModuleKind::chipset_pmu: return "chipset_pmu";
    }
    return "?";
}

const char* chain_end_name(ChainEnd e) {
    switch (e) {
        case ChainEnd::erased: return "erased";
        case ChainEnd::not_a_record: return "not_a_record";
        case ChainEnd::end_limit: return "end_limit";
        case ChainEnd::top_module: return "top_module";
    }
    return "?";
}

ImageModel model_image(const Bytes& img, const Edition& ed, const ModelOptions& opt) {
    ImageModel m;
    GeometryRequest req;
    req.pointer_wanted = true;  // read as a listing reads it, in both editions
    switch (compute_geometry(img, ed, req, &m.geo)) {
        case GeometryStatus::ok:
            break;
        case GeometryStatus::too_small:
            m.status = ModelStatus::too_small;
            m.error = "smaller than 128 KiB";
            return m;
        case GeometryStatus::too_large:
            m.status = ModelStatus::too_large;
            m.error = "4 GiB or more";
            return m;
        case GeometryStatus::no_system_bios:
            m.status = ModelStatus::no_system_bios;
            m.error = ed.lh_any_method ? "no System BIOS record (no \"-lh\")" : "no System BIOS record (no \"-lh5-\")";
            return m;
    }
    return build(img, ed, opt, std::move(m));
}

ImageModel model_image_with(const Bytes& img, const Edition& ed, const Geometry& geo, const ModelOptions& opt) {
    ImageModel m;
    m.geo = geo;
    return build(img, ed, opt, std::move(m));
}

ModelModule model_record(const Bytes& img, uint64_t pos, ModuleKind kind) {
    return record_module(img, read_record_header(img, pos), kind, 0, img.size());
}

std::vector<const ModelModule*> model_modules(const ImageModel& m, ModuleKind kind) {
    std::vector<const ModelModule*> out;
    for (const ModelModule& mod : m.modules)
        if (mod.kind == kind) out.push_back(&mod);
    return out;
}

void content_header(const Bytes& img, const ModelModule& mod, const ContentOptions& opt, Bytes& out) {
    const size_t n = record_span(img, mod);
    out.assign(img.begin() + static_cast<ptrdiff_t>(n ? mod.position : 0),
               img.begin() + static_cast<ptrdiff_t>((n ? mod.position : 0) + (n < kHeaderCopy ? n : kHeaderCopy)));
    const bool zero = opt.id_offset == IdOffsetRule::zero ||
                      (opt.id_offset == IdOffsetRule::isa_family && kIsaRomTypes.holds(mod.type_id));
    if (zero && out.size() >= kRecIdOffset + 2)
        wr16(out, kRecIdOffset, 0);
}

ModuleContent module_content(const Bytes& img, const ModelModule& mod, const ContentOptions& opt) {
    ModuleContent c;
    if (!mod.is_record) {
        // A place copied as it lies, as far as it lies in the image.
        const uint64_t from = mod.position < img.size() ? mod.position : img.size();
        const uint64_t n = mod.size < img.size() - from ? mod.size : img.size() - from;
        c.data.assign(img.begin() + static_cast<ptrdiff_t>(from), img.begin() + static_cast<ptrdiff_t>(from + n));
        if (n < mod.size) c.status = UnpackStatus::short_data;
        return c;
    }
    UnpackHeader h;
    c.status = open_record(img, mod, opt, &h);
    if (c.status != UnpackStatus::ok) return c;
    // The claim is outside input: grow with what really comes rather than trust it.
    c.data.reserve(h.original_size < (16u << 20) ? h.original_size : (16u << 20));
    c.status = unpack_data(img.data() + mod.position, record_span(img, mod), h, content_sink, &c.data);
    if (c.status == UnpackStatus::ok)
        c.data.resize(c.data.size() > opt.drop_last ? c.data.size() - opt.drop_last : 0);
    return c;
}
