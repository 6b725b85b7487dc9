#include "model/model_json.h"

#include <cstdio>

#include "core/edition.h"
#include "model/json_text.h"
#include "platform/text.h"

namespace {

void member(std::string& o, const char* key, uint64_t v, bool first = false) {
    if (!first) o += ", ";
    json_key(o, key);
    json_number(o, v);
}

void bool_member(std::string& o, const char* key, bool v) {
    o += ", ";
    json_key(o, key);
    o += v ? "true" : "false";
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

// The document of an image that cannot be listed: why, and no modules.
std::string error_document(const Edition& ed, const ModelJsonNames& names, uint64_t size, const std::string& error) {
    std::string o = heading(ed, names, size);
    json_key(o, "error");
    json_string(o, error);
    o += ",\n  ";
    json_key(o, "modules");
    o += "[]\n}\n";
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
    bool_member(o, "record", mod.is_record);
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
    if (m.status != ModelStatus::ok) return error_document(ed, names, m.geo.size, m.error);
    std::string o = heading(ed, names, m.geo.size);
    json_key(o, "error");
    o += "null,\n  ";
    const Geometry& g = m.geo;
    json_key(o, "geometry");
    o += "{";
    member(o, "size", g.size, true);
    bool_member(o, "boot_block", g.has_signature);
    if (g.has_signature) {
        member(o, "signature", g.signature);
        member(o, "window_base", g.window_base);
        bool_member(o, "split_boot_block", g.split_boot_block);
        bool_member(o, "word_sum_flag", g.word_sum_flag);
        member(o, "sum_block", g.sum_block);
    }
    member(o, "module_area_end", g.module_area_end);
    member(o, "system_bios", g.system_bios_pos);
    member(o, "chain_start", g.chain_start);
    member(o, "chain_end", m.chain_end);
    text_member(o, "chain_end_reason", chain_end_name(m.chain_end_reason));
    member(o, "chain_end_limit", m.chain_end_limit);
    member(o, "chain_records", static_cast<uint64_t>(m.chain_records));
    member(o, "system_bios_space", m.totals.bios_space);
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
    return error_document(ed, names, 0, error);
}

namespace {

// A line end or a control character (C1 ones too) in a name must not start a
// line of its own or reach the terminal.
std::string shown(const std::string& s) {
    std::string out = s;
    for (char& ch : out) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ch = '?';
    }
    return out;
}

const char* end_text(ChainEnd e) {
    switch (e) {
        case ChainEnd::erased: return "erased flash";
        case ChainEnd::not_a_record: return "data that is no record";
        case ChainEnd::end_limit: return "its end limit";
        case ChainEnd::top_module: return "the top module, its end limit";
    }
    return "?";
}

std::string table_row(const ModelModule& mod) {
    const char* none = "-";
    std::string r = text_format("%-14s %3d %9s %9s", module_kind_name(mod.kind), mod.index,
                                hex_text(mod.position).c_str(), text_format("%08Xh", mod.address).c_str());
    if (mod.is_record) {
        r += text_format(" %9s %3s %4s %-6s %9s %9s %04X %04X", hex_text(mod.record_length).c_str(),
                         hex_text(mod.header_size).c_str(), hex_text(mod.data_offset).c_str(),
                         shown(mod.method).c_str(), hex_text(mod.packed_size).c_str(),
                         hex_text(mod.original_size).c_str(), mod.type_id, mod.id_offset);
        r += mod.has_crc ? text_format(" %04X", mod.crc_stored) : text_format(" %4s", none);
        r += mod.crc_checked ? text_format(" %04X", mod.crc_computed) : text_format(" %4s", none);
    } else {
        r += text_format(" %9s %3s %4s %-6s %9s %9s %4s %4s %4s %4s", hex_text(mod.size).c_str(), none, none, none,
                         none, none, none, none, none, none);
    }
    r += text_format(" %-4s %-16s %s", mod.slot.empty() ? none : mod.slot.c_str(), trimmed(mod.display_name).c_str(),
                     shown(mod.listed_name).c_str());
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r + "\n";
}

}  // namespace

std::string model_table(const ImageModel& m, const Edition& ed, const ModelJsonNames& names) {
    const std::string program = names.program.empty() ? ed.program : names.program;
    if (m.status != ModelStatus::ok) return program + " --list " + names.image + ": cannot be listed: " + m.error + "\n";
    const Geometry& g = m.geo;
    std::string o;
    o += text_format("image            %s\n", shown(names.image).c_str());
    o += text_format("size             %s\n", hex_text(g.size).c_str());
    if (g.has_signature)
        o += text_format("boot block       %s (%s, word-sum flag %s)\n", hex_text(g.signature).c_str(),
                         g.split_boot_block ? "split" : "not split", g.word_sum_flag ? "set" : "clear");
    else
        o += "boot block       none\n";
    if (g.has_signature) o += text_format("sum block        %s\n", hex_text(g.sum_block).c_str());
    o += text_format("module area end  %s\n", hex_text(g.module_area_end).c_str());
    o += text_format("chain start      %s\n", hex_text(g.chain_start).c_str());
    o += text_format("chain end        %s on %s, %d record%s\n", hex_text(m.chain_end).c_str(),
                     end_text(m.chain_end_reason), m.chain_records, m.chain_records == 1 ? "" : "s");
    o += text_format("chain end limit  %s\n", hex_text(m.chain_end_limit).c_str());
    o += text_format("free space       %s (%.2fK)\n", hex_text(m.totals.remain).c_str(),
                     static_cast<double>(m.totals.remain) / 1024);
    o += "\n";
    o += text_format("%-14s %3s %9s %9s %9s %3s %4s %-6s %9s %9s %4s %4s %4s %4s %-4s %-16s %s\n", "KIND", "NO",
                     "OFFSET", "ADDRESS", "LENGTH", "HDR", "DATA", "METHOD", "PACKED", "ORIGINAL", "TYPE", "IDOF",
                     "CRC", "CALC", "SLOT", "ITEM", "NAME");
    for (const ModelModule& mod : m.modules) o += table_row(mod);
    return o;
}
