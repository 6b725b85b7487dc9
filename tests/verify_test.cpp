// Verify over images the builder lays out: every layout checks clean, and each
// kind of damage makes exactly its own check fail or warn.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/edition.h"
#include "core/run.h"
#include "demo_image.h"
#include "e2e_fixtures.h"
#include "image/checksums.h"
#include "image/geometry.h"
#include "image/record.h"
#include "image_builder.h"
#include "layouts.h"
#include "module_content.h"
#include "ops/verify.h"

namespace {

// Verifies in-process on a copy of the image, so one image can be verified repeatedly and under
// both editions. The run holds the edition by pointer, so ed has to live until the call returns.
VerifyReport verify(const Bytes& img, const Edition& ed = kZarigEdition) {
    Run run;
    run.ed = &ed;
    run.image.data = img;
    return verify_image(run);
}

// "id:problem" for every problem of the checks with the given status.
std::set<std::string> problems(const VerifyReport& r, CheckStatus st) {
    // Being a set, it merges equal problems of several records into one entry; the tests see which
    // problems occur, not how often.
    std::set<std::string> out;
    for (const Check& c : r.checks)
        if (c.status == st)
            for (const std::string& p : c.problems) out.insert(c.id + ":" + p);
    return out;
}

// Unlike problems(), this also shows a check that has the status but lists no problem, such as a
// skipped one.
std::set<std::string> ids(const VerifyReport& r, CheckStatus st) {
    std::set<std::string> out;
    for (const Check& c : r.checks)
        if (c.status == st) out.insert(c.id);
    return out;
}

// Used for failure messages only; the status appears as the number of its enumerator.
std::string listing(const VerifyReport& r) {
    std::string s;
    for (const Check& c : r.checks) s += c.id + " " + std::to_string(static_cast<int>(c.status)) + " " + c.text + "\n";
    return s;
}

using plan_fixture::module;

// A 1 MiB image with a compressed, a stored and an ISA-at-an-address record.
ImageSpec modules_spec() {
    // The order is relied on by the damage table, which picks records by index: 0 is font0.bin in
    // LH5, 1 is the stored vga.rom, 2 is the ISA ROM and 3 is oem0.bin in LH5. Put a new module at
    // the end only after looking at the case that damages the last record.
    ImageSpec plan = basic_image_spec(0x100000);
    plan.modules.push_back(module(0x4008, "font0.bin", make_font(3), Packing::lh5));
    plan.modules.push_back(module(0x4080, "vga.rom", make_option_rom(OptionRomSpec{}), Packing::stored));
    OptionRomSpec isa;
    isa.pci = false;
    isa.blocks = 4;
    ModuleSpec m = module(0x40A0, "isa.rom", make_option_rom(isa), Packing::stored);
    // Gives the ISA ROM its address, E000h, in place of the default offset.
    m.id_offset = 0xE000;
    plan.modules.push_back(m);
    plan.modules.push_back(module(0x4012, "oem0.bin", make_code(0x3000, 7), Packing::lh5));
    return plan;
}

// Returns the positions along with the bytes, since the damages find their targets through them.
BuiltImage build(const ImageSpec& plan) {
    BuiltImage b;
    e2e_fixture::build(plan, &b);
    return b;
}

// The check values as the finishing steps leave them, after a damage that
// should show in one check only.
void refinish(Bytes& img) {
    Geometry g;
    // Without a usable geometry or a signature the image is left as the damage made it, because
    // the places of the check values are not known.
    if (compute_geometry(img, kZarigEdition, GeometryRequest{}, &g) != GeometryStatus::ok || !g.has_signature) return;
    uint32_t bootext;
    // The order matters: the image sums come last because they cover the other check values. A
    // changed sum byte alone makes the word sum fail, so values set after the image sums would
    // break them again. The bootext start is filled in and used only when the lookup succeeds.
    if (split_bootext_start(img, g, &bootext)) update_bootext_checksum(img, bootext);
    update_sum_bytes(img, g.system_bios_pos, g.sum_block);
    update_image_sums(img, ImageSumPlace{g.word_sum_flag, g.bb_position});
}

// The first byte of a record is its header length without the first two bytes. With 20h at
// position 1000h, the data starts at 1000h + 20h + 2 = 1022h.
uint32_t data_start(const Bytes& img, uint32_t pos) { return pos + img[pos] + 2u; }

}  // namespace

// Fail and warn must both be empty, because warnings leave the exit code at 0. A skipped check is
// accepted only if the layout names it, so a check that quietly stops running is noticed.
TEST(Verify, EveryLayoutOfTheBuilderChecksClean) {
    struct Layout {
        const char* what;
        std::function<ImageSpec()> plan;
        const Edition* ed;
        // Checks the layout may leave unchecked: check values over bytes that
        // finishing changes after them hold only when chosen together.
        std::set<std::string> may_skip;
    };
    // Turns a change to the modules image into a function that makes the spec. The change is
    // captured by copy, since the returned function is called after with() has ended.
    auto with = [](std::function<void(ImageSpec&)> f) {
        return [f] {
            ImageSpec p = modules_spec();
            f(p);
            return p;
        };
    };
    const Layout layouts[] = {
        {"plain", modules_spec, &kZarigEdition, {}},
        {"plain, earlier edition", modules_spec, &kLegacyEdition, {}},
        {"word-sum flag", with([](ImageSpec& p) {
             // Both places are moved so that bb_position lies above the sum bytes. The sum block
             // is at E7000h with its first sum byte at E7000h + FFEh = E7FFEh, just below E8000h.
             // What finishing writes there then leaves the sum bytes valid, so no check may be
             // skipped.
             p.boot.word_sum_flag = true;
             p.boot.sum_block = 0xE7000;
             p.boot.bb_position = 0xE8000;
         }),
         &kZarigEdition, {}},
        // The data area lies under the sum bytes, which finishing sets first.
        {"word-sum flag, data area under the sum bytes", with([](ImageSpec& p) { p.boot.word_sum_flag = true; }),
         &kZarigEdition, {"sum_bytes"}},
        {"word-sum flag with \"IMD$\"", with([](ImageSpec& p) {
             p.boot.word_sum_flag = true;
             p.boot.bb_area_imd = true;
             p.boot.sum_block = 0xE7000;
             p.boot.bb_position = 0xE8000;
         }),
         &kZarigEdition, {}},
        {"split boot block", with([](ImageSpec& p) { p.boot.split = true; }), &kZarigEdition, {"sum_bytes"}},
        {"split boot block, sums in bank 14", with([](ImageSpec& p) {
             // With the sums in bank 14 the sum-byte check has to run, whereas the split layout
             // before this one may skip it.
             p.boot.split = true;
             p.boot.sum_bank = 14;
         }),
         &kZarigEdition, {}},
        {"signature in window B", with([](ImageSpec& p) {
             p.boot.window = 1;
             p.boot.signature_offset = 0x4040;
         }),
         &kZarigEdition, {"sum_bytes"}},
        // Without a signature the module area ends at B000h by default, below the modules.
        {"no boot block", with([](ImageSpec& p) {
             p.boot.present = false;
             p.bs1.present = false;
         }),
         &kZarigEdition,
         {"boot_block", "sum_bytes", "bootext_checksum"}},
        {"256 KiB", [] { return basic_image_spec(0x40000); }, &kZarigEdition, {}},
        {"128 KiB", [] { return basic_image_spec(0x20000); }, &kZarigEdition, {}},
        {"512 KiB", [] { return basic_image_spec(0x80000); }, &kLegacyEdition, {}},
        {"demo", demo_image_spec, &kZarigEdition, {"sum_bytes"}},
        {"demo, earlier edition", demo_image_spec, &kLegacyEdition, {"sum_bytes"}},
    };
    // Every layout the builder names, in both editions, besides the ones above.
    std::vector<Layout> all(std::begin(layouts), std::end(layouts));
    // Has to outlive the list of layouts, which keeps only pointers to the characters of these
    // names.
    const std::vector<NamedPlan> named = builder_layouts();
    for (const NamedPlan& n : named)
        for (const Edition* ed : {&kZarigEdition, &kLegacyEdition}) {
            // The copy is captured by value, so the function does not depend on the loop variable.
            // The three checks allowed to be skipped are the same for each named layout, because
            // the plans differ and this loop does not look into them.
            const ImageSpec plan = n.plan;
            all.push_back({n.name.c_str(), [plan] { return plan; }, ed, {"boot_block", "sum_bytes", "bootext_checksum"}});
        }
    for (const Layout& l : all) {
        const BuiltImage b = build(l.plan());
        const VerifyReport r = verify(b.bytes, *l.ed);
        // A skipped check does not raise the exit code, so this holds for layouts without a boot
        // block too.
        EXPECT_EQ(r.exit_code(), 0) << l.what << "\n" << listing(r);
        EXPECT_EQ(ids(r, CheckStatus::fail), std::set<std::string>{}) << l.what;
        EXPECT_EQ(ids(r, CheckStatus::warn), std::set<std::string>{}) << l.what;
        for (const std::string& id : ids(r, CheckStatus::skip))
            EXPECT_TRUE(l.may_skip.count(id)) << l.what << ": " << id << "\n" << listing(r);
    }
}

// Guards against a verify that passes because it looks at too little: each place in the demo image
// has to show up in the report under its ID.
TEST(Verify, FindsEveryRecordAndPlaceOfTheDemoImage) {
    const BuiltImage b = build(demo_image_spec());
    const VerifyReport r = verify(b.bytes);
    size_t records = 0;
    std::set<std::string> seen;
    for (const Check& c : r.checks) {
        seen.insert(c.id);
        if (c.id == "record") ++records;
    }
    // The System BIOS is reported under an ID of its own, so the "record" checks match the modules
    // of the builder one to one.
    EXPECT_EQ(records, b.module_pos.size());
    for (const char* id : {"image_size", "boot_block", "system_bios", "chain", "sum_bytes", "bootext_checksum",
                           "word_sum", "byte_sum", "extension_pointer", "ncpu_block", "top_hole", "arena",
                           "arena_record", "hole_table", "hole"})
        EXPECT_TRUE(seen.count(id)) << id;
    // The earlier edition has no top module, arena or holes.
    const VerifyReport legacy = verify(b.bytes, kLegacyEdition);
    for (const Check& c : legacy.checks) EXPECT_TRUE(c.id != "top_hole" && c.id != "arena" && c.id != "hole") << c.id;
}

// Each damage is applied to a fresh copy, the check values are renewed where the case asks for it,
// and the complete sets of problems are compared. A damage that trips a second check therefore
// fails the test just as one that goes unnoticed does.
TEST(Verify, EachDamageFailsExactlyItsCheck) {
    struct Damage {
        const char* what;
        bool demo;                              // on the demo image, else on the modules image
        std::function<void(Bytes&, const BuiltImage&)> apply;
        // True where the damage lies in covered data, since the sums would otherwise fail along
        // with the check in question. It is false where a check value or the image size is
        // damaged, because renewing the values would repair or blur what the case is about.
        bool refinish;                          // check values put right afterwards
        // Broken structure counts as failed and gives exit code 1. Damaged content that still
        // unpacks, such as a wrong CRC, is a warning and leaves the code at 0.
        std::set<std::string> failed, warned;
        int exit_code;
    };
    const Damage damages[] = {
        {"type ID byte of a header", false, [](Bytes& img, const BuiltImage& b) { img[b.module_pos[0] + 17] ^= 1; },
         true, {"record:header_sum"}, {}, 1},
        {"LH5 stream header", false,
         [](Bytes& img, const BuiltImage& b) {
             // A code-length count of 31 is more than the 19 codes there are.
             const uint32_t d = data_start(img, b.module_pos[0]);
             // An LH5 block starts with a 16-bit count, so the code-length count is the top five
             // bits of the third byte: FFh gives 11111b = 31.
             img[d + 2] = 0xFF;
             img[d + 3] = 0xFF;
         },
         true, {"record:unpack"}, {}, 1},
        {"LH5 data in the middle", false,
         [](Bytes& img, const BuiltImage& b) {
             // The middle of the packed data lies well past the code tables at its start. The
             // stream still unpacks, but to other bytes, so only the CRC differs.
             const RecordHeader h = read_record_header(img, b.module_pos[3]);
             img[data_start(img, b.module_pos[3]) + h.packed_size / 2] ^= 0x10;
         },
         true, {}, {"record:crc"}, 0},
        {"original size past what the tool unpacks", false,
         [](Bytes& img, const BuiltImage& b) {
             // Claims 256 MiB. The header sum is renewed next, so that the size is the only thing
             // wrong with the record.
             wr32(img, b.module_pos[0] + kRecOriginalSize, 0x10000000);
             update_header_sum(img, b.module_pos[0]);
         },
         true, {"record:unpack"}, {}, 1},
        {"stored data", false,
         [](Bytes& img, const BuiltImage& b) { img[data_start(img, b.module_pos[1]) + 100] ^= 0x01; }, true, {},
         {"record:crc"}, 0},
        {"method text", false, [](Bytes& img, const BuiltImage& b) { img[b.module_pos[0] + 5] = '7'; }, true,
         {"record:header_sum", "record:method"}, {}, 1},
        {"record length past the area", false,
         [](Bytes& img, const BuiltImage& b) {
             // The last record is used so that no later one is affected. 100000h is the size of
             // the whole image, so the longer record passes the end of the area wherever it
             // starts.
             const uint32_t pos = b.module_pos.back();
             wr32(img, pos + kRecPackedSize, get32(img, pos + kRecPackedSize) + 0x100000);
             update_header_sum(img, pos);
         },
         true, {"record:area"}, {}, 1},
        {"bytes that are no record inside the chain", false,
         [](Bytes& img, const BuiltImage& b) { img[b.module_pos[2] + 2] = 'x'; }, true, {"chain:end"}, {}, 1},
        {"first sum byte", false, [](Bytes& img, const BuiltImage& b) { img[b.sum_block + 0xFFE] ^= 0x40; }, false,
         {"sum_bytes:value", "word_sum:value"}, {}, 1},
        {"first sum byte, image sums put right", false,
         [](Bytes& img, const BuiltImage& b) {
             // The same damage as in the case before, but with the image sums renewed, which
             // leaves the sum byte as the only failure. The place {false, 0} fits because this
             // image has no word-sum flag.
             img[b.sum_block + 0xFFE] ^= 0x40;
             update_image_sums(img, ImageSumPlace{false, 0});
         },
         false, {"sum_bytes:value"}, {}, 1},
        {"image word sum", false, [](Bytes& img, const BuiltImage&) { img[img.size() - 0x1FAC] ^= 0x02; }, false,
         {"word_sum:value"}, {}, 1},
        {"bootext checksum byte", true,
         [](Bytes& img, const BuiltImage& b) {
             // Only the image sums are renewed here; refinish() would recompute the bootext
             // checksum and undo the damage.
             img[b.bootext_checksum] ^= 0x08;
             update_image_sums(img, ImageSumPlace{false, 0});
         },
         false, {"bootext_checksum:value"}, {}, 1},
        {"extension pointer above the module area", true,
         [](Bytes& img, const BuiltImage& b) {
             // The pointer is stored as an address and not as a file offset, hence the conversion.
             // 100h past the end of the module area is a well-formed value that points to the
             // wrong place.
             wr32(img, b.bs1 + 11, offset_to_address(b.module_area_end + 0x100, img.size()));
         },
         true, {"extension_pointer:area"}, {}, 1},
        {"CPU code descriptor", true, [](Bytes& img, const BuiltImage& b) { img[b.ncpu_start + b.ncpu_size] = '#'; },
         true, {"ncpu_block:descriptor"}, {}, 1},
        {"top module trailer name", true,
         [](Bytes& img, const BuiltImage& b) { img[b.top_start + b.top_size + 16] = 'X'; }, true, {},
         {"top_hole:trailer"}, 0},
        {"arena record header", true, [](Bytes& img, const BuiltImage& b) { img[b.arena_pos[0] + 22] ^= 0x20; }, true,
         {"arena_record:header_sum"}, {}, 1},
        {"hole slot larger than its hole", true,
         [](Bytes& img, const BuiltImage& b) { wr32(img, b.hole_directory + 2, 0x100000); }, true, {"hole:size"}, {},
         1},
        {"truncated image", false, [](Bytes& img, const BuiltImage&) { img.resize(img.size() - 0x100); }, false,
         {"image_size:truncated", "sum_bytes:value", "word_sum:value"}, {}, 1},
    };
    // Both images are built once, outside the loop, and serve as the undamaged reference for each
    // case.
    const BuiltImage modules = build(modules_spec());
    const BuiltImage demo = build(demo_image_spec());
    for (const Damage& d : damages) {
        const BuiltImage& b = d.demo ? demo : modules;
        Bytes img = b.bytes;
        d.apply(img, b);
        // A damage that leaves the image as it was would prove nothing, so the test stops here.
        // The comparison comes before the check values are renewed, since that step changes bytes
        // by itself.
        ASSERT_NE(img, b.bytes) << d.what;
        if (d.refinish) refinish(img);
        const VerifyReport r = verify(img);
        EXPECT_EQ(problems(r, CheckStatus::fail), d.failed) << d.what << "\n" << listing(r);
        EXPECT_EQ(problems(r, CheckStatus::warn), d.warned) << d.what << "\n" << listing(r);
        EXPECT_EQ(r.exit_code(), d.exit_code) << d.what;
    }
}

// 1FFFFh is one byte less than 128 KiB, the smallest size in the layouts above, so this pins the
// limit from below.
TEST(Verify, ImagesOfNoKindItKnowsCannotBeChecked) {
    const Bytes small(0x1FFFF, 0xFF);
    EXPECT_EQ(verify(small).outcome, VerifyOutcome::not_this_family);
    EXPECT_EQ(verify(small).exit_code(), 2);
    // A large image without any "-lh5-" has no System BIOS record.
    const Bytes blank(0x100000, 0xFF);
    EXPECT_EQ(verify(blank).exit_code(), 2);
}

// Sets a limit on the total original size that the demo image exceeds, and expects the remaining
// records to be left packed without counting as damage. Run is written with a leading :: because
// the test body is a member of a class derived from testing::Test, whose own Run would hide the
// type.
TEST(Verify, StopsUnpackingOnceTheRecordsClaimTooMuchInAll) {
    const BuiltImage b = build(demo_image_spec());
    ::Run run;
    run.ed = &kZarigEdition;
    run.image.data = b.bytes;
    VerifyOptions opt;
    // 28000h is 160 KiB. The value is tied to the demo image: it has to be large enough for more
    // than one record and too small for all of them, or one of the counts below stays too low.
    opt.max_total_original = 0x28000;  // the System BIOS and the first records
    const VerifyReport r = verify_image(run, opt);
    int unpacked = 0, left = 0;
    for (const Check& c : r.checks) {
        if (c.id != "record" && c.id != "system_bios") continue;
        for (const CheckField& f : c.fields) {
            // Adds one to whichever counter the text selects; anything but "ok" counts as left
            // packed.
            if (std::string(f.key) == "unpack") (f.text == "ok" ? unpacked : left) += 1;
        }
        // A skipped record has to give the reason in its text, so that a reader does not take it
        // for one that was checked.
        if (c.status == CheckStatus::skip) {
            EXPECT_NE(c.text.find("not unpacked"), std::string::npos) << c.text;
        }
    }
    // More than one, so the System BIOS alone is not enough: at least one other record was
    // unpacked before the limit took effect.
    EXPECT_GT(unpacked, 1);
    EXPECT_GT(left, 0);
    // Reaching the limit is no fault of the image, so nothing fails and the exit code stays 0.
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.count(CheckStatus::fail), 0u);
}
