#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootblock/bs1_flags.h"
#include "core/edition.h"
#include "content/jpeg_logo.h"
#include "core/module_types.h"
#include "content/osb_bitmap.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/record.h"
#include "packing/pack_files.h"
#include "ops/pe32_modules.h"
#include "ops/chain_walk.h"
#include "ops/compact.h"
#include "ops/extract_name.h"
#include "ops/fixed_place.h"
#include "ops/operations.h"
#include "model/image_model.h"
#include "platform/console.h"
#include "platform/files.h"
#include "model/listing_names.h"
#include "platform/keyboard.h"
#include "platform/path_names.h"
#include "platform/text.h"

namespace {

constexpr const char* kRecordCopy = "FILE_BUF.BIN";
constexpr const char* kUnpacked = "original.tmp";

// The slot character of a slot family's module, as the listing shows it.
char slot_char(const Run& run, uint32_t id) {
    const std::string s = listing_slot(static_cast<uint16_t>(id), *run.ed);
    return s.empty() ? ' ' : s[0];
}

// The slot a typed character names, or -1 when it names none.
int choice_slot(SlotFamily k, int c) {
    const bool digit = c >= '1' && c <= '6';
    const int letter = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' : -1;
    switch (k) {
        case SlotFamily::vga: return digit ? c - '1' : -1;
        case SlotFamily::isa: return digit ? c - '1' + 4 : letter;
        default: return letter;
    }
}


// The whole stored name, which may reach past the 64 header bytes read.
std::string stored_name(const Bytes& img, const RecordHeader& h) {
    Bytes b = bytes_slice(img, h.pos + kRecName, h.name_length);
    return std::string(b.begin(), b.end());
}

// Text of a fixed-width field that may end early at a NUL.
std::string field_text(const Bytes& b, size_t off, size_t len) {
    std::string s;
    for (size_t i = off; i < off + len && i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
    return s;
}

enum class WalkEnd { found, not_found, no_record };

struct Walk {
    WalkEnd end = WalkEnd::not_found;
    RecordHeader h{};
    uint64_t length = 0;
    uint64_t end_pos = 0;  // where a walk that found nothing stopped
};

// The first record of type `id` from `pos`; the area's end counts as its
// erased end, so a full area is never read past.
Walk find_record(const Bytes& img, uint64_t pos, uint64_t end, uint32_t id) {
    Walk w;
    ChainRule rule;
    rule.area_end = end;
    ChainCursor c = chain_cursor(img, pos, rule);
    for (; chain_read(c); chain_step(c)) {
        if (c.h.type_id == id) {
            w.end = WalkEnd::found;
            w.h = c.h;
            w.length = c.length;
            return w;
        }
    }
    if (c.stop == ChainStop::foreign) w.end = WalkEnd::no_record;
    w.end_pos = c.pos;
    return w;
}

// Unpacks `rec` into "original.tmp" (and `module`), leaving the record's copy
// "FILE_BUF.BIN" as the working files promise; the record is unpacked from
// memory, not read back. The fatal statuses end the process inside.
UnpackStatus unpack_through_copy(const Bytes& rec, bool* copied, Bytes& module, size_t drop_last = 0) {
    *copied = file_write_all(kRecordCopy, rec);
    if (!*copied) return UnpackStatus::no_archive;
    UnpackStatus st = unpack_archive(rec, module, drop_last);
    file_remove(kRecordCopy);
    return st;
}

// The record's copy "FILE_BUF.BIN" as the working files promise it, written
// from the image (with the header unpacking reads), never read back.
bool write_record_copy(const Bytes& img, const ModelModule& mod, const ContentOptions& co) {
    const uint64_t avail = mod.position < img.size() ? img.size() - mod.position : 0;
    const size_t len = static_cast<size_t>(mod.record_length < avail ? mod.record_length : avail);
    Bytes head;
    content_header(img, mod, co, head);
    FILE* f = file_create(kRecordCopy);
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    const size_t rest = len - head.size();
    if (ok && rest) ok = std::fwrite(img.data() + mod.position + head.size(), 1, rest, f) == rest;
    return std::fclose(f) == 0 && ok;
}

void print_acpi_line(Run& run, const RecordHeader& h, char slot) {
    bool copied = false;
    Bytes table;
    unpack_through_copy(bytes_slice(run.image.data, h.pos, record_length(h)), &copied, table);
    // The revision is a number; shown in hex it stays readable whatever its bytes.
    char revision[9] = "";
    uint32_t rev;
    if (rd32(table, 24, &rev)) std::snprintf(revision, sizeof revision, "%08X", rev);
    con_printf("ACPI table ROM - - -  : %c", slot);
    con_printf("     %s      %s   %s", field_text(table, 0, 4).c_str(), field_text(table, 16, 8).c_str(), revision);
    con_printf("        %s\n", stored_name(run.image.data, h).c_str());
}

// One line per module of the family in the chain; the IDs in chain order.
std::vector<uint32_t> list_slots(Run& run, SlotFamily kind) {
    const SlotRow& f = slot_row(kind);
    const Bytes& img = run.image.data;
    if (kind == SlotFamily::acpi)
        con_printf("ACPI table ROM - - -  : Index Signature OemTableId OemRevision FileName\n");
    std::vector<uint32_t> ids;
    ChainRule rule;
    rule.area_end = img.size();
    for (ChainCursor c = chain_cursor(img, run.geo.chain_start, rule); chain_read(c); chain_step(c)) {
        const RecordHeader& h = c.h;
        if (f.ids.holds(h.type_id)) {
            if (kind == SlotFamily::acpi)
                print_acpi_line(run, h, slot_char(run, h.type_id));
            else
                con_printf(f.list_line, slot_char(run, h.type_id), stored_name(img, h).c_str());
            ids.push_back(h.type_id);
        }
    }
    return ids;
}

struct Label {
    SlotFamily kind;
    const char* display;
    char slot;
};

// "[VGA-1]", "[ACPI module-A]", "[Logo]": how the messages name the module.
std::string label_text(const Label& l) {
    char buf[96];
    if (l.kind == SlotFamily::acpi)
        std::snprintf(buf, sizeof buf, "[ACPI module-%c]", l.slot);
    else if (l.kind != SlotFamily::none)
        std::snprintf(buf, sizeof buf, "[%s-%c]", l.display, l.slot);
    else
        std::snprintf(buf, sizeof buf, "[%s]", l.display);
    return buf;
}

OpResult release_record(Run& run, const Walk& w, uint64_t area_end, const Label& l) {
    if (w.h.pos + w.length > area_end) {
        con_printf("%s ROM reaches past the end of its area; it is not released.\n", label_text(l).c_str());
        return op_fail_go_on();
    }
    const CompactResult removed = compact_area(run, w.h.pos, w.length, area_end, replace_relocatable_record);
    if (removed == CompactResult::ends_run) return replacement_ended_run(run);
    if (removed == CompactResult::stuck) {
        // It reaches past the area end: moved down it would still not fit.
        con_printf("%s ROM is followed by a module that cannot be moved; it is not released.\n", label_text(l).c_str());
        return op_fail_go_on();
    }
    if (l.kind == SlotFamily::acpi)
        con_printf("[ACPI module-%c] ROM is release\n", l.slot);
    else if (l.kind != SlotFamily::none)
        con_printf("[%s-%c] ROM is release\n", l.display, l.slot);
    else
        con_printf("[%s] ROM is release\n", l.display);
    return op_done();
}

// The file name an image-first command gives right after the first switch's
// keyword. Later switches, the switch-first form, switches and /err never
// name it, so one extract cannot land on another's file or on a keyword.
bool name_from_arguments(const Run& run, const Request& req, std::string* name) {
    if (!run.ed->extract_name_argument || run.first_switch_index != 2 || req.index != 2) return false;
    const size_t at = static_cast<size_t>(req.index + req.width);
    if (at >= run.args.size()) return false;
    const std::string& arg = run.args[at];
    if (find_switch(*run.ed, arg.c_str()) != 0 || equal_nocase(arg, "/err")) return false;
    *name = arg;
    return true;
}

// A refused name: a working file of the extract, or the image being edited.
bool refuse_name(const Run& run, const std::string& name) {
    if (name.empty()) {
        con_printf("No extract file name; nothing is extracted.\n");
        return true;
    }
    for (const char* work : {kUnpacked, kRecordCopy})
        if (names_working_file(name, work)) {
            con_printf("Can't extract to \"%s\": the tool uses that file as a working file.\n", name.c_str());
            return true;
        }
    if (file_same(name, run.image_name)) {
        con_printf("Can't extract to \"%s\": it is the BIOS image being edited.\n", name.c_str());
        return true;
    }
    return false;
}

// The unpacked module goes to its name; across file systems it is written
// there from memory.
bool move_unpacked(const std::string& name, const Bytes& module, std::string* why) {
    if (file_rename(kUnpacked, name, why)) return true;
    if (!file_write_all(name, module, why)) return false;
    file_remove(kUnpacked);
    return true;
}

// Each conversion rewrites the extracted file; what the file holds after each
// step is kept here, so the file is never read back.
void convert_back(const Run& run, const Request& req, const std::string& name, const Bytes& module) {
    const Bytes* now = &module;
    Bytes converted;
    if (switch_has_flag(req.number, kSwBitmapBack) &&
        convert_back_to_bmp(name, module, run.ed->wrapped_24bit, &converted))
        now = &converted;
    if (!run.ed->extract_conversions) return;
    if (now->size() >= 4 && std::memcmp(now->data(), kWrapped24Mark, 4) == 0) {
        Bytes again;
        if (convert_back_to_bmp(name, *now, true, &again)) {
            converted.swap(again);
            now = &converted;
        }
    }
    if (kind_row(req.kind).extract == KindExtract::jpeg_unwrap) unwrap_jpeg(name, *now);
}

OpResult extract_record(Run& run, const Request& req, const Walk& w, const Label& l) {
    const Edition& ed = *run.ed;
    const std::string fallback = plain_file_name(stored_name(run.image.data, w.h));
    std::string name;
    const SwitchAnswer* given = answer_for(run, req.index);
    if (given && given->has_name) {
        name = given->name;
    } else if (!name_from_arguments(run, req, &name)) {
        if (run.no_prompt) {
            say_unanswered(run, req, "Enter an extract file Name:", "--name=FILE");
            return op_fail_go_on();
        }
        con_printf(ed.extract_prompt, fallback.c_str());
        kbd_get_line(name);
        if (name.empty()) name = fallback;
    }
    if (refuse_name(run, name)) return op_fail_go_on();

    // An ISA ROM at an address keeps it in the ID offset, outside its header sum.
    const KindRow& row = kind_row(req.kind);
    const bool isa = row.slots == SlotFamily::isa || kIsaRomTypes.holds(w.h.type_id);
    // Placing these kinds added a checksum byte that is no part of the module.
    const bool checksummed = row.extract == KindExtract::drop_checksum && run.ed->pe32_checksum_flag &&
                             read_bs1_flags(run.image.data).pe32_checksum;
    const ModelModule mod = model_record(run.image.data, w.h.pos);
    ContentOptions co;
    co.id_offset = isa ? IdOffsetRule::zero : IdOffsetRule::keep;
    co.drop_last = checksummed ? 1 : 0;
    if (!write_record_copy(run.image.data, mod, co)) {
        con_printf("Can't write %s\n", kRecordCopy);
        return op_fail_go_on();
    }
    // Unpacked from the image in memory, held once.
    ModuleContent content = module_content(run.image.data, mod, co);
    Bytes& module = content.data;
    const UnpackStatus st = keep_unpacked(content.status, module, static_cast<uint8_t>(mod.method[3]));
    file_remove(kRecordCopy);
    // A file already under the name is replaced only by a module that unpacked.
    if (st != UnpackStatus::ok) {
        con_printf("%s ROM could not be unpacked; nothing is extracted.\n", label_text(l).c_str());
        return op_fail_go_on();
    }
    std::string why;
    if (!move_unpacked(name, module, &why)) {
        con_printf("Can't move %s to \"%s\": %s\n", kUnpacked, name.c_str(), why.c_str());
        return op_fail_go_on();
    }
    convert_back(run, req, name, module);

    if (l.kind == SlotFamily::acpi)
        con_printf("[ACPI module-%c] ROM extracted to \"%s\" \n", l.slot, name.c_str());
    else if (l.kind != SlotFamily::none)
        con_printf(ed.slot_extracted, l.display, l.slot, name.c_str());
    else
        con_printf(ed.module_extracted, l.display, name.c_str());
    return op_done();
}

void print_not_found(const Run& run, const Request& req) {
    if (kind_row(req.kind).identity == KindIdentity::from_group)
        con_printf("Can't found [%s%d] ROM...\n", display_name(req.number), run.group_number);
    else
        con_printf("Can't found [%s] ROM...\n", display_name(req.number));
}

// The non-compressed CPU code block, kept outside the chain.
OpResult outside_chain(Run& run, const Request& req, OpResult chain_result) {
    if (kind_row(req.kind).place == KindPlace::cpu_code_block && req.keyword == Keyword::release &&
        run.ed->ncpu_release_erases)
        run.marks.block_erase = true;
    return release_extract_fixed_place(run, req, chain_result);
}

}  // namespace

void say_unanswered(const Run& run, const Request& req, const char* question, const char* option) {
    const std::string& sw = run.args[static_cast<size_t>(req.index)];
    con_eprintf("%s: %s %s: no answer for \"%s\" under --no-prompt; give it with %s before %s\n", run.ed->program,
                sw.c_str(), req.keyword == Keyword::release ? "release" : "extract", question, option, sw.c_str());
}

OpResult release_extract(Run& run, Request& req) {
    const Bytes& img = run.image.data;
    const KindRow& row = kind_row(req.kind);
    const SlotFamily kind = row.slots;
    const SwitchAnswer* given = answer_for(run, req.index);
    uint32_t wanted = req.identity.type_id;
    bool none_listed = false;

    if (kind != SlotFamily::none) {
        const TypeFamily& f = slot_row(kind).ids;
        std::vector<uint32_t> ids = list_slots(run, kind);
        if (ids.empty()) {
            none_listed = true;
        } else if (given && given->choice) {
            // A choice given for a single module is still checked against it.
            const int slot = choice_slot(kind, given->choice);
            if (slot < 0) {
                con_eprintf("%s: --choice=%c names no slot of %s\n", run.ed->program, given->choice,
                            run.args[static_cast<size_t>(req.index)].c_str());
                return op_fail_go_on();
            }
            wanted = f.first + static_cast<uint32_t>(slot);
            if (wanted > f.last) none_listed = true;
        } else if (ids.size() == 1) {
            wanted = ids[0];
        } else if (run.no_prompt) {
            say_unanswered(run, req, "Enter a choice:", "--choice=SLOT");
            return op_fail_go_on();
        } else {
            con_printf("Enter a choice:");
            const int slot = choice_slot(kind, kbd_get_choice());
            if (slot < 0) {
                run.marks.loop_failed = true;
                return op_end_loop();
            }
            // A letter past the family's slots names no module of the family.
            wanted = f.first + static_cast<uint32_t>(slot);
            if (wanted > f.last) none_listed = true;
        }
    }

    uint64_t from = run.geo.chain_start, area_end = img.size();
    bool in_arena = false;
    if (row.place == KindPlace::arena) {
        ArenaBounds a = locate_arena(img);
        if (a.found) {
            from = a.start;
            area_end = a.end;
            in_arena = true;
        }
    }

    Walk w;
    if (!none_listed) w = find_record(img, from, area_end, wanted);
    OpResult result = op_done();
    if (w.end == WalkEnd::found) {
        const Label l{kind, display_name(req.number), kind == SlotFamily::none ? ' ' : slot_char(run, w.h.type_id)};
        if (req.keyword == Keyword::release) {
            result = release_record(run, w, in_arena ? area_end : pointer_compaction_limit(run), l);
            // A compaction that ended the run ends the switch here, before anything outside the chain.
            if (result.status == OpStatus::fail_stop || result.status == OpStatus::end_run) return result;
        } else
            result = extract_record(run, req, w, l);
    } else {
        run.marks.loop_failed = true;
        // Holes and the top module lie outside the chain: what they hold decides.
        const bool outside = row.fixed == FixedPlace::hole || row.fixed == FixedPlace::top_module;
        const bool extract = req.keyword == Keyword::extract;
        // Under /err the chain's miss would contradict what the hole or top module then shows.
        if (w.end == WalkEnd::not_found && !(outside && extract && run.error_option)) print_not_found(run, req);
        // An extract that writes nothing has failed; a release of a missing module has what it asks.
        if (extract && !outside && run.error_option) {
            if (w.end == WalkEnd::no_record)
                con_eprintf("%s: the module chain of %s stops at %Xh on data that is no record; %s --verify %s "
                            "shows why\n", run.ed->program, run.image_name.c_str(), static_cast<unsigned>(w.end_pos),
                            run.ed->program, run.image_name.c_str());
            result = op_done_but_failed();
        }
    }
    return outside_chain(run, req, result);
}
