#include "ops/pe32_modules.h"

#include <cstdio>
#include <string>

#include "bootblock/boot_refs.h"
#include "bootblock/bs1_flags.h"
#include "bootblock/relocated_record.h"
#include "core/edition.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/image.h"
#include "image/record.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "ops/adding.h"
#include "ops/compact.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"

namespace {

// The re-placement's working files that stay for the user to look at.
constexpr const char* kUnpackedContent = "tempMemI.bin";
constexpr const char* kStoredAgain = "FILE_BUF2.BIN";
constexpr const char* kReplacedRecord = "bios2.rom";
constexpr const char* kRelocData = "tempdrive.rom";
constexpr const char* kRelocSource = "tempdrive1.rom";

// The header and the data of a stored record that holds every byte it claims.
bool split_stored(const Bytes& archive, Bytes* header, Bytes* data) {
    if (!bytes_match(archive, kRecMethod, "-lh0-", 5)) return false;
    const RecordHeader h = parse_record_header(archive.data(), archive.size());
    const uint64_t head = uint64_t{h.header_size} + 2;
    if (!span_ok(archive.size(), head, h.original_size)) return false;
    header->assign(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(head));
    data->assign(archive.begin() + static_cast<ptrdiff_t>(head),
                 archive.begin() + static_cast<ptrdiff_t>(head + h.original_size));
    return true;
}

void refuse_pe32(const std::string& name, Pe32Error e) {
    con_printf("%s is refused as a PE32 module: %s.\n", name.c_str(), pe32_error_text(e));
}

// A working file is never written over the image being edited.
void write_working_file(const Run& run, const char* name, const Bytes& b) {
    if (!file_same(name, run.image.path)) file_write_all(name, b);
}

void remove_working_file(const Run& run, const char* name) {
    if (!file_same(name, run.image.path)) file_remove(name);
}

// The data passes through the working files named for it, as users of the
// tool know them: the data, an unchanged copy, then the data rebased; both
// are removed afterwards.
Pe32Error relocate_via_work_files(const Run& run, const Bytes& header, const Bytes& data, const RecordPlace& at,
                                  RelocatedRecord* rel) {
    write_working_file(run, kRelocData, data);
    write_working_file(run, kRelocSource, data);
    const Pe32Error e = relocate_record(header, data, at, rel);
    if (e == Pe32Error::none)
        write_working_file(run, kRelocData, Bytes(rel->bytes.begin() + static_cast<ptrdiff_t>(header.size() + rel->pad),
                                                  rel->bytes.end()));
    remove_working_file(run, kRelocData);
    remove_working_file(run, kRelocSource);
    return e;
}

// The archive "bios.rom" holds the record as it goes into the image.
void rewrite_archive(const Run& run, const RelocatedRecord& rel) {
    Bytes a = rel.bytes;
    a.push_back(0x00);
    write_working_file(run, kPackArchive, a);
}

// A table that cannot be applied ends the run; the switch is rolled back, so
// no half-patched boot block reaches the file.
OpResult fixup_refusal(const Run& run, const FixupResult& f) {
    con_printf("%s", fixup_message(f.status, f.area));
    return run.error_option ? op_fail_stop() : op_end_run(0);
}

void copy_into_image(Run& run, uint64_t pos, const Bytes& b) { image_write(run.image, pos, b.data(), b.size()); }

// Ends the run from inside a compaction, which has no result to give: nothing
// of the switch reaches the file, and under /err the switch counts as failed.
[[noreturn]] void end_with_failed_switch(Run& run) {
    if (run.error_option && run.end_failed_switch) run.end_failed_switch(run);
    end_process(0);
}

// A relocatable record moved without being rebased would leave its code and
// the boot block's references to it pointing at other bytes.
[[noreturn]] void give_up_switch(Run& run, const std::string& name) {
    con_printf("%s cannot be moved.\n", name.c_str());
    end_with_failed_switch(run);
}

// Points the boot block at a relocated record. The earlier edition knows only
// the memory-init entry tags and patches nothing else.
FixupResult point_boot_block_at(Run& run, uint16_t type, uint32_t load, uint32_t entry) {
    if (!run.ed->earlier_memory_init) return update_boot_block_references(run.image, type, load, entry);
    if (type != kTypeMinit) return {};
    if (update_earlier_memory_init_refs(run.image, entry) == EarlierMemInit::no_signature)
        con_printf("%s: no *BBSS* for the memory-init entry; boot block left as it was.\n", run.image_name.c_str());
    return {};
}

void report_no_arena_space(const Run& run) {
    con_printf("%s have not enough space for adding ROM in bootblock.", run.image_name.c_str());
    con_printf("\n");
    con_printf("\n");
}

}  // namespace

OpResult place_pe32_in_chain(Run& run, const Request& req, const Bytes& archive, const std::string& shown,
                             uint64_t pos, bool walk_ended) {
    Bytes header, data;
    if (!split_stored(archive, &header, &data)) {
        con_printf("%s is not a complete module record.\n", kPackArchive);
        return op_fail_go_on();
    }
    const uint16_t type = static_cast<uint16_t>(req.identity.type_id);
    RecordPlace at;
    at.pos = pos;
    at.alignment = static_cast<uint32_t>(data_alignment(req.number));
    at.image_size = run.image.data.size();
    at.mode = relocatable_entry_mode(type);
    at.checksum = run.ed->pe32_checksum_flag;
    RelocatedRecord rel;
    if (Pe32Error e = relocate_via_work_files(run, header, data, at, &rel); e != Pe32Error::none) {
        refuse_pe32(shown, e);
        return op_fail_go_on();
    }
    const uint64_t limit = add_insertion_limit(run);
    if (walk_ended || !fits(pos, rel.bytes.size(), limit)) {
        report_no_space(run, pos + rel.bytes.size() - limit);
        return op_fail_go_on();
    }
    if (!onto_erased_flash(run, pos, pos + rel.bytes.size())) return op_fail_go_on();
    rewrite_archive(run, rel);
    const FixupResult f = point_boot_block_at(run, type, rel.load, rel.entry);
    if (f.status != FixupStatus::ok) return fixup_refusal(run, f);
    if (run.ed->pe32_checksum_flag) mark_pe32_checksums(run.image);
    copy_into_image(run, pos, rel.bytes);
    return op_done();
}

OpResult add_to_arena(Run& run, Request& req) {
    run.input_slot_empty = true;
    if (const OpResult r = check_working_files(run, req); r.status != OpStatus::done) return r;
    if (!req.has_input) return op_done();  // these kinds have no default input
    Bytes file;
    if (const OpResult r = read_add_input(run, req, &file); r.status != OpStatus::done) return r;
    Bytes archive, header, data;
    if (!pack_file(run, req.input, kPackStore | kPackVerbose, nullptr, &archive)) return op_fail_go_on();
    if (!split_stored(archive, &header, &data)) {
        con_printf("%s is not a complete module record.\n", kPackArchive);
        return op_fail_go_on();
    }

    const Bytes& img = run.image.data;
    const ArenaBounds arena = locate_arena(img);
    if (!arena.found) {
        con_printf("%s have no bootblock zarig arena define.", run.image_name.c_str());
        con_printf("\n");
        con_printf("\n");
        return op_fail_go_on();
    }
    const uint16_t type = static_cast<uint16_t>(req.identity.type_id);
    bool caution = false;
    // The first position without a record is the free space; a step that
    // leaves no room for a header below the arena end leaves no space.
    ChainRule rule;
    rule.area_end = arena.end;
    rule.room_end = arena.end;
    rule.erased_size_ends = false;
    ChainCursor c = chain_cursor(img, arena.start, rule);
    while (chain_read(c)) {
        if (c.h.type_id != type) {
            chain_step(c);
            continue;
        }
        con_printf("CAUTION : This [%s] Memory sizing module Exist in BB", req.input.c_str());
        con_printf("\n");
        caution = true;
        // A record that cannot be removed would be met again and again.
        const CompactResult removed = compact_area(run, c.pos, c.length, arena.end);
        if (removed == CompactResult::stuck) {
            con_printf("%s: a module behind the one to replace cannot be moved; nothing added.\n",
                       run.image_name.c_str());
            return op_fail_go_on();
        }
        if (removed == CompactResult::unchanged) c.stop = ChainStop::room;
    }
    if (c.stop != ChainStop::foreign) {
        report_no_arena_space(run);
        return op_fail_go_on();
    }
    const uint64_t p = c.pos;

    RecordPlace at;
    at.pos = p;
    at.alignment = static_cast<uint32_t>(data_alignment(req.number));
    at.image_size = img.size();
    RelocatedRecord rel;
    // The whole file goes in, its last byte too: the record's sizes count it.
    if (p + header.size() + record_pad(p, header[kRecHeaderSize], at.alignment) + data.size() > arena.end) {
        report_no_arena_space(run);
        return op_fail_go_on();
    }
    if (Pe32Error e = relocate_via_work_files(run, header, data, at, &rel); e != Pe32Error::none) {
        refuse_pe32(req.input, e);
        return op_fail_go_on();
    }
    rewrite_archive(run, rel);
    const FixupResult f = point_boot_block_at(run, type, rel.load, rel.entry);
    if (f.status != FixupStatus::ok) return fixup_refusal(run, f);
    copy_into_image(run, p, rel.bytes);
    return caution ? op_done_but_failed() : op_done();
}

bool replace_relocatable_record(Run& run, const uint8_t* rec, uint64_t len, uint64_t target, uint64_t room,
                                Bytes* out) {
    const Bytes record(rec, rec + len);
    const RecordHeader h = parse_record_header(record.data(), record.size());
    const uint32_t alignment = relocatable_alignment(h.type_id);
    if (alignment == 0 || !span_ok(record.size(), kRecName, h.name_length)) return false;
    const std::string name(record.begin() + kRecName, record.begin() + kRecName + h.name_length);
    Bytes content;
    const UnpackStatus unpacked = unpack_to_bytes(record, content);
    // The codec's hard failures end the run here as anywhere else.
    if (const char* fatal = unpack_fatal_message(unpacked)) fatal_error(fatal);
    if (unpacked != UnpackStatus::ok) {
        con_printf("%s could not be unpacked.\n", name.c_str());
        give_up_switch(run, name);
    }
    write_working_file(run, kUnpackedContent, content);

    char type_text[16];
    std::snprintf(type_text, sizeof type_text, "%04X:0", h.type_id);
    const Bytes archive = pack_to_record(content, name, type_text, kPackStore | kPackVerbose);
    write_working_file(run, kStoredAgain, archive);
    Bytes header, data;
    if (!split_stored(archive, &header, &data)) return false;

    const Bytes& img = run.image.data;
    RecordPlace at;
    at.pos = target;
    at.alignment = alignment;
    at.image_size = img.size();
    at.mode = relocatable_entry_mode(h.type_id);
    at.checksum = takes_checksum_byte(h.type_id) && run.ed->pe32_checksum_flag && read_bs1_flags(img).pe32_checksum;
    RelocatedRecord rel;
    if (Pe32Error e = relocate_via_work_files(run, header, data, at, &rel); e != Pe32Error::none) {
        refuse_pe32(name, e);
        give_up_switch(run, name);
    }
    if (rel.record_length > room) {
        con_printf("%s re-placed would reach past the records behind it.\n", name.c_str());
        give_up_switch(run, name);
    }
    write_working_file(run, kReplacedRecord, rel.bytes);
    const FixupResult f = point_boot_block_at(run, h.type_id, rel.load, rel.entry);
    if (f.status != FixupStatus::ok) {
        // Nothing of this switch reaches the file; under /err the caller
        // learns of it as when adding meets the table.
        con_printf("%s", fixup_message(f.status, f.area));
        end_with_failed_switch(run);
    }
    *out = rel.bytes;
    out->push_back(0x00);  // the separator
    return true;
}
