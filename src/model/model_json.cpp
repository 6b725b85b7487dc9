#include "model/model_json.h"

#include "core/edition.h"
#include "model/json_text.h"

namespace {

void member(std::string& o, const char* key, uint64_t v, bool first = false) {
    if (!first) o += ", ";
    json_key(o, key);
    json_number(o, v);
}

void text_member(std::string& o, const char* key, const std::string& v) {
    o += ", ";
    json_key(o, key);
    json_string(o, v);
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string heading(const Edition& ed, const ModelJsonNames& names, uint64_t size) {
    std::string o = "{\n  ";
    json_key(o, "format");
    json_string(o, "zarig-list");
    o += ",\n  ";
    json_key(o, "format_version");
    json_number(o, 1);
    o += ",\n  ";
    json_key(o, "program");
    json_string(o, names.program.empty() ? ed.program : names.program);
    o += ",\n  ";
    json_key(o, "version");
    json_string(o, ed.version);
    o += ",\n  ";
    json_key(o, "image");
    json_string(o, names.image);
    o += ",\n  ";
    json_key(o, "size");
    json_number(o, size);
    o += ",\n  ";
    return o;
}

std::string module_object(const ModelModule& mod) {
    std::string o = "{";
    json_key(o, "kind");
    json_string(o, module_kind_name(mod.kind));
    member(o, "index", static_cast<uint64_t>(mod.index < 0 ? 0 : mod.index));
    member(o, "offset", mod.position);
    member(o, "address", mod.address);
    member(o, "size", mod.size);
    o += ", ";
    json_key(o, "record");
    o += mod.is_record ? "true" : "false";
    if (mod.is_record) {
        member(o, "record_length", mod.record_length);
        member(o, "header_size", mod.header_size);
        member(o, "data_offset", mod.data_offset);
        text_member(o, "method", mod.method);
        member(o, "packed_size", mod.packed_size);
        member(o, "original_size", mod.original_size);
        member(o, "type_id", mod.type_id);
        member(o, "id_offset", mod.id_offset);
    }
    text_member(o, "stored_name", mod.stored_name);
    text_member(o, "listed_name", mod.listed_name);
    text_member(o, "display_name", trimmed(mod.display_name));
    text_member(o, "slot", mod.slot);
    if (mod.is_record) {
        o += ", ";
        json_key(o, "crc_stored");
        if (mod.has_crc)
            json_number(o, mod.crc_stored);
        else
            o += "null";
        o += ", ";
        json_key(o, "crc_computed");
        if (mod.crc_checked)
            json_number(o, mod.crc_computed);
        else
            o += "null";
    }
    if (mod.kind == ModuleKind::hole_slot) {
        member(o, "hole_id", mod.hole_id);
        if (mod.hole_known) {
            member(o, "hole_start", mod.hole_start);
            member(o, "hole_capacity", mod.hole_capacity);
        }
    }
    return o;
}

}  // namespace

std::string model_json(const ImageModel& m, const Edition& ed, const ModelJsonNames& names) {
    std::string o = heading(ed, names, m.geo.size);
    json_key(o, "error");
    if (m.status != ModelStatus::ok) {
        json_string(o, m.error);
        o += ",\n  ";
        json_key(o, "modules");
        o += "[]\n}\n";
        return o;
    }
    o += "null,\n  ";
    const Geometry& g = m.geo;
    json_key(o, "geometry");
    o += "{";
    member(o, "size", g.size, true);
    o += ", ";
    json_key(o, "boot_block");
    o += g.has_signature ? "true" : "false";
    if (g.has_signature) {
        member(o, "signature", g.signature);
        member(o, "window_base", g.window_base);
        member(o, "split_boot_block", g.split_boot_block);
        member(o, "word_sum_flag", g.word_sum_flag);
        member(o, "sum_block", g.sum_block);
    }
    member(o, "module_area_end", g.module_area_end);
    member(o, "system_bios", g.system_bios_pos);
    member(o, "chain_start", g.chain_start);
    member(o, "chain_end", m.chain_end);
    text_member(o, "chain_end_reason", chain_end_name(m.chain_end_reason));
    member(o, "chain_end_limit", m.chain_end_limit);
    member(o, "chain_records", static_cast<uint64_t>(m.chain_records));
    member(o, "free_space", m.totals.remain);
    member(o, "space", m.totals.space);
    member(o, "used", m.totals.used);
    if (m.totals.has_wasted) member(o, "top_hole_wasted", m.totals.wasted);
    if (m.has_arena) {
        member(o, "arena_start", m.arena_start);
        member(o, "arena_end", m.arena_end);
    }
    if (m.has_hole_table) member(o, "hole_space", m.hole_space);
    o += "},\n  ";
    json_key(o, "modules");
    o += "[";
    for (size_t i = 0; i < m.modules.size(); ++i) {
        o += i ? ",\n    " : "\n    ";
        o += module_object(m.modules[i]);
        if (i < names.module_extra.size() && !names.module_extra[i].empty()) o += ", " + names.module_extra[i];
        o += "}";
    }
    o += m.modules.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return o;
}

std::string model_json_unreadable(const Edition& ed, const ModelJsonNames& names, const std::string& error) {
    std::string o = heading(ed, names, 0);
    json_key(o, "error");
    json_string(o, error);
    o += ",\n  ";
    json_key(o, "modules");
    o += "[]\n}\n";
    return o;
}
