#include "ops/chain_walk.h"

#include <cstdio>
#include <cstring>

#include "core/module_types.h"
#include "core/run.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/record.h"
#include "ops/compact.h"
#include "ops/pe32_modules.h"
#include "packing/pack_files.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr uint64_t kUnpackedReadLimit = 65536;

enum class Group { none, option_rom, acpi_sdt };

Group compare_group(const Run& run, uint32_t id) {
    if (kOptionRomTypes.holds(id)) return Group::option_rom;
    // The earlier edition has no ACPI SDT slots.
    if (kAcpiSdtTypes.holds(id) && run.ed && run.ed->acpi_sdt_slots) return Group::acpi_sdt;
    return Group::none;
}

// The identity fields of an option ROM's PCI data structure: vendor and
// device ID, sub-class and base class. False when the ROM is too short to hold them.
bool pci_identity(const Bytes& rom, uint8_t out[6]) {
    uint16_t ptr;
    if (!rd16(rom, 0x18, &ptr) || !span_ok(rom.size(), ptr, 16)) return false;
    std::memcpy(out, &rom[ptr + 4], 4);
    out[4] = rom[ptr + 14];
    out[5] = rom[ptr + 15];
    return true;
}

bool same_pci_identity(const Bytes& a, const Bytes& b) {
    uint8_t ia[6], ib[6];
    return pci_identity(a, ia) && pci_identity(b, ib) && std::memcmp(ia, ib, 6) == 0;
}

bool same_acpi_identity(const Bytes& a, const Bytes& b) {
    if (a.size() < 24 || b.size() < 24) return false;
    return std::memcmp(&a[0], &b[0], 4) == 0 && std::memcmp(&a[10], &b[10], 14) == 0;
}

bool same_bytes_prefix(const Bytes& rom, const Bytes& stored) {
    return rom.size() <= stored.size() && (rom.empty() || std::memcmp(rom.data(), stored.data(), rom.size()) == 0);
}

// Unpacks the record at `h` and tells whether it holds the new module's content.
bool same_content(Run& run, const AddWalkRequest& req, const RecordHeader& h, uint64_t len) {
    Bytes rec = bytes_slice(run.image.data, h.pos, len);
    // An ISA ROM at an address keeps it in the ID offset; its sum covers 0 there.
    if (rec.size() >= kRecIdOffset + 2) wr16(rec, kRecIdOffset, 0);
    // The working copy is written as promised, but unpacked from memory.
    file_write_all("FILE_BUF.STV", rec);
    Bytes stored;
    unpack_archive(rec, stored);
    if (stored.size() > kUnpackedReadLimit) stored.resize(kUnpackedReadLimit);
    file_remove("FILE_BUF.STV");

    static const Bytes kNone;
    const Bytes& mine = req.content ? *req.content : kNone;
    switch (switch_row(req.number).slots) {
        case SlotFamily::isa: return same_bytes_prefix(mine, stored);
        case SlotFamily::acpi: return same_acpi_identity(mine, stored);
        case SlotFamily::vga:
        case SlotFamily::pci: return same_pci_identity(mine, stored);
        case SlotFamily::none: break;
    }
    return false;
}

}  // namespace

void copy_microcode_module(Run& run, const RecordHeader& h, uint64_t len) {
    const Bytes& img = run.image.data;
    run.microcode_size = h.original_size;
    const bool stored = is_stored_record(h);
    const uint64_t skip = stored ? uint64_t{h.header_size} + 2 : 0;
    Bytes part = len > skip ? bytes_slice(img, h.pos + skip, len - skip) : Bytes{};
    file_write_all("FILE_BUF.BIN", part);
    if (stored) {
        file_rename("FILE_BUF.BIN", "CPU_FILE.STV");
        return;
    }
    Bytes module;
    unpack_archive(part, module);
    file_rename("original.tmp", "CPU_FILE.STV");
}

namespace {

// The first free slot above `id`: marks show the slots taken by other content.
uint32_t next_free_slot(const Run& run, uint32_t id) {
    uint32_t next = id + 1;
    while (next >= kSlotMarkFirst && next < kSlotMarkFirst + kSlotMarkCount && run.slot_marks[next - kSlotMarkFirst])
        ++next;
    return next;
}

void mark_slot(Run& run, uint32_t id) {
    if (id >= kSlotMarkFirst && id < kSlotMarkFirst + kSlotMarkCount) run.slot_marks[id - kSlotMarkFirst] = 1;
}

// The limit the walk's removals compact against.
uint64_t removal_limit(const Run& run) {
    if (run.ed && run.ed->removal_limit_from_pointer) return pointer_compaction_limit(run);
    return insertion_limit(run.geo);
}

void prepare_new_header(Run& run, const AddWalkRequest& req, AddWalkResult& res) {
    static const Bytes kEmpty;
    const Bytes& file = req.prepared ? *req.prepared : kEmpty;
    const size_t head = file.empty() ? 0 : file[0] + size_t{2};
    res.header.assign(kHeaderReadSize, 0xFF);
    if (head > kHeaderReadSize && file.size() >= head)
        res.header.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(head));
    else if (!file.empty())
        std::memcpy(res.header.data(), file.data(), file.size() < kHeaderReadSize ? file.size() : kHeaderReadSize);
    res.header_read = true;

    // The sum covers the whole header, which for long names reaches past the
    // first 64 bytes; a file too short to hold its header is left as it is.
    const bool whole_header = head >= 2 && file.size() >= head;
    if (compare_group(run, res.wanted_id) != Group::none && whole_header) {
        wr16(res.header, kRecTypeId, static_cast<uint16_t>(res.wanted_id));
        res.header[kRecHeaderSum] = compute_header_sum(res.header.data());
        res.header_adjusted = true;
    }
    if (switch_row(req.number).slots == SlotFamily::isa && req.isa_address != 0 && whole_header) {
        wr16(res.header, kRecIdOffset, static_cast<uint16_t>(req.isa_address));
        res.header_adjusted = true;
    }
    const RecordHeader nh = parse_record_header(res.header.data(), res.header.size());
    res.record_length = is_stored_record(nh) ? stored_copy_length(nh) : record_length(nh);
}

// The slot families' limits, met when the new module's slot ID runs past its
// family; true when the walk ends there.
bool slot_limit_reached(const Run& run, SlotFamily family, uint32_t wanted, WalkStop* stop) {
    const SlotRow& s = slot_row(family);
    if (wanted <= s.ids.last) return false;
    if (s.limit_notice) {
        print_notice(run, "%s", s.limit_notice);
        *stop = WalkStop::slot_limit;
        return true;
    }
    if (s.limit_error) {
        con_printf("%s", s.limit_error);
        con_printf("\n");
        *stop = WalkStop::end_run;
        return true;
    }
    return false;
}

}  // namespace

uint64_t pointer_compaction_limit(const Run& run) {
    const Geometry& g = run.geo;
    // The earlier edition's block is known by its descriptor alone; the
    // pointer read here only lowers the limit.
    uint64_t z = run.ed->ncpu_at_area_top ? g.module_area_end : insertion_limit(g);
    uint32_t block;
    if (g.pointer_read && read_extension_pointer(run.image.data, *run.ed, &block) && block < z) z = block;
    if (g.ncpu_size != 0 && g.ncpu_start < z) z = g.ncpu_start;
    return z;
}

// Never above the end of the module area: a stray extension pointer must not
// let a module be written into the boot block.
uint32_t insertion_limit(const Geometry& geo) {
    const bool block = geo.ext_pointer_present, hole = geo.tophole_present();
    uint32_t limit = geo.module_area_end;
    if (block && hole)
        limit = geo.ncpu_start < geo.tophole_start ? geo.ncpu_start : geo.tophole_start;
    else if (block)
        limit = geo.ncpu_start;
    else if (hole)
        limit = geo.tophole_start;
    return limit < geo.module_area_end ? limit : geo.module_area_end;
}

AddWalkResult walk_chain_add(Run& run, const AddWalkRequest& req) {
    AddWalkResult res;
    res.wanted_id = req.wanted_id;
    run.microcode_size = 0;
    ChainRule rule;
    rule.room_end = chain_end_limit(run.geo);
    rule.room_at_start = run.geo.tophole_present();
    // Removals are deferred: the cursor walks the records where they still
    // lie, `removal.gap` bytes past the place the walk has reached, and the
    // records kept move down as the walk passes them.
    ChainCursor c = chain_cursor(run.image.data, run.geo.chain_start, rule);
    const KindRow& row = switch_row(req.number);
    DeferredRemoval removal;
    auto here = [&] { return c.pos - removal.gap; };
    auto stop = [&](WalkStop why) {
        res.position = static_cast<uint32_t>(here() > UINT32_MAX ? UINT32_MAX : here());
        res.stop = why;
        // Wherever the walk ends, the chain is left as removing at once would have left it.
        deferred_removal_finish(run, removal, here());
        return res;
    };

    while (chain_read(c)) {
        res.position = static_cast<uint32_t>(here());
        const RecordHeader& h = c.h;
        const uint64_t len = c.length;

        bool same = false;
        const Group group = compare_group(run, res.wanted_id);
        if (group != Group::none && compare_group(run, h.type_id) == group) {
            same = same_content(run, req, h, len);
            if (!same) {
                mark_slot(run, h.type_id);
                if (h.type_id == res.wanted_id) res.wanted_id = next_free_slot(run, h.type_id);
            }
            if (slot_limit_reached(run, row.slots, res.wanted_id, &res.stop)) return stop(res.stop);
        }

        if (h.type_id == res.wanted_id || same) {
            if (row.slots == SlotFamily::isa) {
                print_notice(run, "CAUTION : This [%s] ISA ROM Exist\n", req.input_name.c_str());
                return stop(WalkStop::isa_exists);
            }
            // The earlier edition reads the removal limit again for every
            // removal, so its removals are made one at a time.
            if (removal.active)
                deferred_removal_more(run, removal, c.pos, len);
            else if (!run.ed->removal_limit_from_pointer)
                deferred_removal_start(run, removal, here(), len, removal_limit(run), replace_relocatable_record);
            if (removal.active) {
                // Past the removed record without a step: the place the walk
                // has reached stays, and so does the room left below the limit.
                c.pos += len;
                if (c.rule.room_end) c.rule.room_end += len;
                continue;
            }
            // A removal that changes nothing would meet the same record forever.
            switch (compact_area(run, c.pos, len, removal_limit(run), replace_relocatable_record)) {
                case CompactResult::changed: break;
                case CompactResult::unchanged: return stop(WalkStop::not_a_record);
                case CompactResult::stuck: return stop(WalkStop::cannot_remove);
                case CompactResult::ends_run: return stop(WalkStop::replacement_ended_run);
            }
            continue;  // the next record now lies where this one was
        }
        if (h.type_id == kTypeMicrocode) copy_microcode_module(run, h, len);
        deferred_removal_keep(run, removal, here(), len);
        chain_step(c);
    }

    switch (c.stop) {
        case ChainStop::foreign: return stop(WalkStop::not_a_record);
        case ChainStop::room: return stop(WalkStop::end_limit);
        default: break;
    }
    const uint64_t end = here();
    stop(WalkStop::end_of_chain);
    // Only records placed as the packer wrote them take its header: not an
    // aligned record, the CPU code block or the top module.
    if (row.place != KindPlace::chain && row.place != KindPlace::chain_rebased) return res;
    if (end + kHeaderReadSize < run.geo.module_area_end) prepare_new_header(run, req, res);
    return res;
}
