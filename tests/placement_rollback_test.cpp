// Placements write through the undo record: a rollback gives the image back
// byte for byte, and the record holds what was written, not the image.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bootblock/boi.h"
#include "bootblock/boot_refs.h"
#include "bootblock/holes.h"
#include "image/image.h"
#include "image_builder.h"
#include "module_content.h"
#include "plan_fixtures.h"

namespace {

// Each table entry pairs an image plan with a callable that places something into it. The loop
// builds the plan's bytes, keeps a copy, takes a checkpoint, runs the callable, checks that bytes
// changed while the undo record stayed small, then rolls back and compares with the copy. The
// checkpoint has to come before the placement, since the rollback returns to that point.
constexpr uint32_t S = 0x100000;

Bytes built(const ImageSpec& s) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(s, &b, &error)) << error;
    return b.bytes;
}

ImageSpec hole_image() {
    ImageSpec s = basic_image_spec(S);
    s.holes.present = true;
    s.holes.pos = S - 0x20000 + 0x10;
    // The directory is given as a 4096-byte page number: 0xE5000 / 4096 = 0xE5, which fits the
    // 16-bit field.
    s.holes.directory_page = static_cast<uint16_t>((S - 0x20000 + 0x5000) / 4096);
    HoleSpec h;
    h.start_page = 0xC0;
    h.pages = 2;
    s.holes.holes.push_back(h);
    return s;
}

ImageSpec fixup_image() {
    ImageSpec s = basic_image_spec(S);
    const uint32_t ext = S - 0x12000;
    FixupTableSpec t;
    t.pos = ext + 0x300;
    t.entries = {{0, 0x500, 0, 0}, {1, 0x510, 1, 0}, {3, 0x530, 1, 0}, {4, 0x538, 1, 0}, {5, 0x540, 1, 0}};
    s.fixups = {t};
    s.tags = {plan_fixture::boot_tag(BootTag::ht_init, ext + 0x200, 0x11223344)};
    return s;
}

}  // namespace

TEST(PlacementRollback, EveryPlacementGoesBackWhole) {
    const Bytes file = make_code(5000, 3);
    struct Case {
        const char* what;
        ImageSpec plan;
        std::function<void(Image&)> place;
    } cases[] = {
        {"hole add", hole_image(),
         [&](Image& im) {
             HoleAdd a;
             a.file = &file;
             a.name = "a.rom";
             a.checksum = true;
             // ASSERT_EQ returns from this lambda and not from the test, so the loop still runs
             // its checks after a failed placement.
             ASSERT_EQ(add_to_hole(im, a), HoleResult::done);
         }},
        {"hole add and release", hole_image(),
         [&](Image& im) {
             HoleAdd a;
             a.file = &file;
             a.name = "a.rom";
             ASSERT_EQ(add_to_hole(im, a), HoleResult::done);
             ASSERT_EQ(release_hole(im, 0), HoleResult::done);
         }},
        {"boot-on-internet block",
         [] {
             ImageSpec s = basic_image_spec(S);
             s.boi.present = true;
             return s;
         }(),
         [](Image& im) {
             BoiParams p;
             for (bool& g : p.given) g = true;
             p.server_ip[0] = 10;
             p.proxy_port = 0x1F90;
             ASSERT_EQ(set_boi_parameters(im, p), BoiSet::done);
         }},
        {"boot-block references and fixup tables", fixup_image(),
         [](Image& im) {
             ASSERT_EQ(update_boot_block_references(im, 0x407B, 0xFFF12380, 0xFFF12400).status, FixupStatus::ok);
             update_boot_block_references(im, 0x407A, 0, 0xFFFD4321);
         }},
    };
    for (const Case& c : cases) {
        Image im;
        im.data = built(c.plan);
        const Bytes before = im.data;
        image_checkpoint(im);
        c.place(im);
        EXPECT_NE(im.data, before) << c.what << ": nothing placed";
        // 0x4000 is 16 KiB against a 1 MiB image, so a record that kept a full copy would fail
        // here. The size is read before the rollback, while the record still describes the
        // placement.
        EXPECT_LT(im.undo_bytes, 0x4000u) << c.what << ": the record holds more than what was written";
        image_rollback(im);
        EXPECT_EQ(im.data, before) << c.what;
    }
}
