#include "ops/extract_content.h"

#include <cstring>

#include "bootblock/bs1_flags.h"
#include "content/jpeg_logo.h"
#include "content/osb_bitmap.h"
#include "core/edition.h"
#include "core/module_types.h"
#include "core/switch_table.h"

namespace {

// The extract switch of a type, for the conversions its extract makes; null when none.
const SwitchEntry* switch_of(const Edition& ed, uint16_t type_id) {
    for (int n = 1; n <= ed.max_switch; ++n) {
        const SwitchEntry* e = switch_entry(n);
        if (e && e->type_id_text && parse_type_id_text(e->type_id_text).type_id == type_id) return e;
    }
    return nullptr;
}

void convert_as_extract(const Edition& ed, const SwitchEntry* e, Bytes& data) {
    Bytes out;
    if (e && switch_has_flag(e->number, kSwBitmapBack) && convert_back_to_bmp(data, out, ed.wrapped_24bit))
        data.swap(out);
    if (!ed.extract_conversions) return;
    if (data.size() >= 4 && std::memcmp(data.data(), kWrapped24Mark, 4) == 0 && convert_back_to_bmp(data, out, true))
        data.swap(out);
    if (e && kind_row(e->kind).extract == KindExtract::jpeg_unwrap) data = unwrap_jpeg(data);
}

}  // namespace

ModuleContent extract_content(const Bytes& img, const Edition& ed, const ModelModule& mod) {
    const SwitchEntry* e = mod.kind == ModuleKind::chain_record ? switch_of(ed, mod.type_id) : nullptr;
    ContentOptions co;
    if (e && kind_row(e->kind).extract == KindExtract::drop_checksum && ed.pe32_checksum_flag &&
        read_bs1_flags(img).pe32_checksum)
        co.drop_last = 1;
    ModuleContent c = module_content(img, mod, co);
    if (c.status == UnpackStatus::ok && (mod.kind == ModuleKind::chain_record || mod.kind == ModuleKind::arena_record))
        convert_as_extract(ed, e, c.data);
    return c;
}
