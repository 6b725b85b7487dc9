// The image model against what the builder says it laid out: positions,
// fields, names and every module's content, in both editions; and the
// chain's end on damaged images.
#include <gtest/gtest.h>

#include <string>

#include "core/edition.h"
#include "demo_image.h"
#include "e2e_fixtures.h"
#include "image/record.h"
#include "image_builder.h"
#include "layouts.h"
#include "lh5/crc16.h"
#include "model/image_model.h"
#include "model/model_json.h"
#include "module_content.h"

namespace {

BuiltImage built(const ImageSpec& plan) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(plan, &b, &error)) << error;
    return b;
}

struct Layout {
    std::string name;
    ImageSpec plan;
};

std::vector<Layout> every_layout() {
    std::vector<Layout> out;
    for (const NamedPlan& n : builder_layouts()) out.push_back({n.name, n.plan});
    return out;
}

// The CRC-16 the records carry, over the module as it went in.
uint16_t crc_of(const Bytes& b) { return crc16_update(0, b.data(), b.size()); }

}  // namespace

TEST(ImageModel, EveryLayoutAgreesWithWhatTheBuilderLaidOut) {
    for (const Layout& l : every_layout())
        for (const Edition* ed : {&kZarigEdition, &kLegacyEdition}) {
            SCOPED_TRACE(l.name + (ed == &kLegacyEdition ? ", earlier edition" : ""));
            const BuiltImage b = built(l.plan);
            ModelOptions opt;
            opt.compute_crc = true;
            const ImageModel m = model_image(b.bytes, *ed, opt);
            ASSERT_EQ(m.status, ModelStatus::ok) << m.error;
            EXPECT_EQ(m.geo.chain_start, b.chain_start);
            // The builder's records as far as the listing's rule reaches: a
            // step that leaves no room for a header below the limit ends it.
            const uint64_t limit = m.chain_end_limit;
            size_t reach = 0;
            uint64_t end = b.chain_start;
            while (reach < b.module_pos.size() && (reach == 0 || uint64_t{b.module_pos[reach]} + 64 < limit)) {
                end = uint64_t{b.module_pos[reach]} + b.module_length[reach];
                ++reach;
            }
            const bool all = reach == b.module_pos.size() && end + 64 < limit;
            if (all) {
                EXPECT_EQ(end, b.chain_end);
            }
            EXPECT_EQ(m.chain_end, end);
            EXPECT_EQ(m.chain_end_reason, all ? ChainEnd::erased : ChainEnd::end_limit);

            const std::vector<const ModelModule*> bios = model_modules(m, ModuleKind::system_bios);
            ASSERT_EQ(bios.size(), 1u);
            EXPECT_EQ(bios[0]->position, b.system_bios_pos);
            EXPECT_EQ(bios[0]->record_length, b.system_bios_length);

            const std::vector<const ModelModule*> rows = model_modules(m, ModuleKind::chain_record);
            ASSERT_EQ(rows.size(), reach);
            EXPECT_EQ(m.chain_records, static_cast<int>(rows.size()));
            for (size_t i = 0; i < rows.size(); ++i) {
                const ModelModule& r = *rows[i];
                const ModuleSpec& planned = l.plan.modules[i];
                SCOPED_TRACE(planned.name);
                EXPECT_EQ(r.index, static_cast<int>(i) + 1);
                EXPECT_EQ(r.position, b.module_pos[i]);
                EXPECT_EQ(r.record_length, b.module_length[i]);
                EXPECT_EQ(r.address, b.module_pos[i] - static_cast<uint32_t>(b.bytes.size()));
                EXPECT_EQ(r.type_id, planned.type_id);
                EXPECT_EQ(r.id_offset, planned.id_offset);
                EXPECT_EQ(r.stored_name, planned.name);
                EXPECT_EQ(r.data_offset, uint64_t{r.header_size} + 2);
                EXPECT_EQ(r.record_length, uint64_t{r.header_size} + 3 + r.packed_size);
                if (planned.pe32) continue;  // linked where it lands: no data of its own to compare
                EXPECT_EQ(r.original_size, planned.data.size());
                const ModuleContent c = module_content(b.bytes, r);
                EXPECT_EQ(c.status, UnpackStatus::ok);
                EXPECT_TRUE(c.data == planned.data);
                ASSERT_TRUE(r.has_crc && r.crc_checked);
                EXPECT_EQ(r.crc_stored, crc_of(planned.data));
                EXPECT_EQ(r.crc_computed, r.crc_stored);
            }
            // Free space by the listing's rule with no top module: the area's end
            // less the System BIOS space and the rows.
            if (!m.totals.has_wasted && m.geo.ncpu_size == 0 && m.geo.chain_start != 0) {
                uint32_t used = m.totals.bios_space;
                for (const ModelModule* r : rows) used += static_cast<uint32_t>(r->record_length);
                EXPECT_EQ(m.totals.remain, m.geo.module_area_end - m.geo.system_bios_pos - used);
            }
        }
}

TEST(ImageModel, PlacesOutsideTheChainFollowEachEditionsRules) {
    const ImageSpec plan = demo_image_spec();
    const BuiltImage b = built(plan);
    const ImageModel m = model_image(b.bytes, kZarigEdition);
    ASSERT_EQ(m.status, ModelStatus::ok);

    const std::vector<const ModelModule*> top = model_modules(m, ModuleKind::top_module);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->position, b.top_start);
    EXPECT_EQ(top[0]->size, b.top_size);
    EXPECT_TRUE(module_content(b.bytes, *top[0]).data == plan.top.data);

    const std::vector<const ModelModule*> ncpu = model_modules(m, ModuleKind::ncpu_block);
    ASSERT_EQ(ncpu.size(), 1u);
    EXPECT_EQ(ncpu[0]->position, b.ncpu_start);
    EXPECT_TRUE(module_content(b.bytes, *ncpu[0]).data == plan.ncpu.data);

    ASSERT_TRUE(m.has_arena);
    EXPECT_EQ(m.arena_start, b.arena_start);
    const std::vector<const ModelModule*> arena = model_modules(m, ModuleKind::arena_record);
    ASSERT_EQ(arena.size(), b.arena_pos.size());
    for (size_t i = 0; i < arena.size(); ++i) {
        EXPECT_EQ(arena[i]->position, b.arena_pos[i]);
        EXPECT_EQ(arena[i]->display_name, "MEM INIT IN BB  ");
    }

    ASSERT_TRUE(m.has_hole_table);
    EXPECT_EQ(m.hole_table_pos, b.hole_table);
    size_t used = 0;
    for (const HoleSpec& h : plan.holes.holes) {
        if (!h.in_use) continue;
        ++used;
        bool found = false;
        for (const ModelModule* s : model_modules(m, ModuleKind::hole_slot)) {
            if (s->index != h.number) continue;
            found = true;
            EXPECT_EQ(s->hole_slot, static_cast<unsigned>(h.number));
            EXPECT_EQ(s->position, uint64_t{h.start_page} * 4096);
            EXPECT_EQ(s->stored_name, h.name);
            EXPECT_TRUE(module_content(b.bytes, *s).data == h.content) << h.name;
        }
        EXPECT_TRUE(found) << h.number;
    }
    EXPECT_EQ(model_modules(m, ModuleKind::hole_slot).size(), used);

    const std::vector<const ModelModule*> vga = model_modules(m, ModuleKind::boot_vga);
    ASSERT_EQ(vga.size(), 1u);
    EXPECT_EQ(vga[0]->stored_name, plan.bt_vga.record.name);
    EXPECT_TRUE(module_content(b.bytes, *vga[0]).data == plan.bt_vga.record.data);

    // The earlier edition knows no top module, arena or holes.
    const ImageModel legacy = model_image(b.bytes, kLegacyEdition);
    EXPECT_TRUE(model_modules(legacy, ModuleKind::top_module).empty());
    EXPECT_EQ(model_modules(legacy, ModuleKind::chain_record).size(), b.module_pos.size());
    EXPECT_FALSE(legacy.has_arena);
    EXPECT_FALSE(legacy.has_hole_table);
    EXPECT_TRUE(model_modules(legacy, ModuleKind::arena_record).empty());
    EXPECT_TRUE(model_modules(legacy, ModuleKind::hole_slot).empty());
}

TEST(ImageModel, ChainEndsAndWhy) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.modules = {e2e_fixture::module(0x4008, "a.bin", make_font(1)), e2e_fixture::module(0x4009, "b.bin", make_font(2))};
    const BuiltImage b = built(plan);
    {
        // Data that is no record right behind the second module.
        Bytes img = b.bytes;
        img[b.chain_end + 2] = 'X';
        img[b.chain_end + 7] = 0;
        const ImageModel m = model_image(img, kZarigEdition);
        EXPECT_EQ(m.chain_end, b.chain_end);
        EXPECT_EQ(m.chain_end_reason, ChainEnd::not_a_record);
        EXPECT_EQ(m.chain_records, 2);
    }
    {
        // A record whose length runs up to the end of the module area.
        Bytes img = b.bytes;
        const uint64_t last = b.module_pos[1];
        const uint8_t hs = img[last];
        wr32(img, last + kRecPackedSize, static_cast<uint32_t>(b.module_area_end - 32 - last - hs - 3));
        const ImageModel m = model_image(img, kZarigEdition);
        EXPECT_EQ(m.chain_end_reason, ChainEnd::end_limit);
        EXPECT_EQ(m.chain_records, 2);
        EXPECT_EQ(m.chain_end, b.module_area_end - 32);
        // Its content cannot unpack: the record claims more than it holds.
        EXPECT_NE(module_content(img, *model_modules(m, ModuleKind::chain_record)[1]).status, UnpackStatus::ok);
    }
    {
        // A top module right where the chain starts is its end limit, in this edition only.
        ImageSpec top = basic_image_spec(0x40000);
        const BuiltImage plain = built(top);
        top.top.present = true;
        top.top.data = make_code(0x1000, 9);
        top.top.offset = plain.chain_end;
        const BuiltImage t = built(top);
        const ImageModel m = model_image(t.bytes, kZarigEdition);
        EXPECT_EQ(m.chain_records, 0);
        EXPECT_EQ(m.chain_end, plain.chain_end);
        EXPECT_EQ(m.chain_end_reason, ChainEnd::top_module);
        EXPECT_EQ(m.totals.remain, 0u);
        EXPECT_EQ(model_image(t.bytes, kLegacyEdition).chain_end_reason, ChainEnd::not_a_record);
    }
    {
        Bytes small(0x10000, 0xFF);
        EXPECT_EQ(model_image(small, kZarigEdition).status, ModelStatus::too_small);
        Bytes blank(0x100000, 0xFF);
        EXPECT_EQ(model_image(blank, kZarigEdition).status, ModelStatus::no_system_bios);
    }
}

TEST(ImageModel, IsaAddressIsOutsideTheHeaderSum) {
    ImageSpec plan = basic_image_spec(0x100000);
    const Bytes rom = make_option_rom(OptionRomSpec{});
    plan.modules = {e2e_fixture::module(0x40A0, "isa.rom", rom, 0xD000)};
    const BuiltImage b = built(plan);
    const ImageModel m = model_image(b.bytes, kZarigEdition);
    const ModelModule& r = *model_modules(m, ModuleKind::chain_record).at(0);
    EXPECT_EQ(r.id_offset, 0xD000);
    EXPECT_EQ(r.slot, "A");
    EXPECT_EQ(r.display_name, "ISA ROM[A]      ");
    const ModuleContent c = module_content(b.bytes, r);
    EXPECT_EQ(c.status, UnpackStatus::ok);
    EXPECT_TRUE(c.data == rom);
    ContentOptions keep;
    keep.id_offset = IdOffsetRule::keep;
    EXPECT_EQ(module_content(b.bytes, r, keep).status, UnpackStatus::header_sum_error);
}

TEST(ImageModel, ListDocumentEscapesNamesFromTheImage) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.modules = {e2e_fixture::module(0x4008, std::string("a\"b\\c\n\x01\xE9"), make_font(1))};
    const BuiltImage b = built(plan);
    const ImageModel m = model_image(b.bytes, kZarigEdition);
    ModelJsonNames names;
    names.image = "x.bin";
    const std::string doc = model_json(m, kZarigEdition, names);
    EXPECT_NE(doc.find("\"stored_name\": \"a\\\"b\\\\c\\u000a\\u0001\xC3\xA9\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"format\": \"zarig-list\""), std::string::npos);
    EXPECT_NE(doc.find("\"chain_end_reason\": \"erased\""), std::string::npos);
    for (char ch : doc) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20);
}
