// --extract-all through the built programs: every file equals what the
// module's own extract switch writes, the manifest's hashes hold, names from
// the image (up to the longest a record holds) stay inside the folder, and
// the folder is refused when in use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/edition.h"
#include "core/module_types.h"
#include "core/switch_table.h"
#include "demo_image.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"

namespace {

using e2e_fixture::build;
using e2e_fixture::run_in;
using e2e_fixture::files_in;
using e2e_fixture::module;

// Checks every hash of the manifest and prints "kind index type_id file" per module with a file.
const char kManifest[] = R"PY(
import hashlib, json, sys
d = json.load(open(sys.argv[1] + "/manifest.json", encoding="utf-8"))
assert d["format"] == "zarig-list" and d["error"] is None
for m in d["modules"]:
    if m["file"] is None:
        print(m["kind"], m["index"], m.get("type_id", 0), "-", m["error"].replace(" ", "_"))
        continue
    data = open(sys.argv[1] + "/" + m["file"], "rb").read()
    assert hashlib.sha256(data).hexdigest() == m["sha256"], m
    print(m["kind"], m["index"], m.get("type_id", 0), m["file"])
)PY";

struct Entry {
    std::string kind;
    int index = 0;
    unsigned type_id = 0;
    std::string file;
    std::string error;
};

std::vector<Entry> manifest(const e2e::Scratch& dir, const std::string& out) {
    dir.write("manifest.py", std::string(kManifest));
    const e2e::Output py = run_in("/usr/bin/python3", dir.path, {"manifest.py", out});
    EXPECT_EQ(py.code, 0) << py.err;
    std::vector<Entry> entries;
    std::istringstream lines(py.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        Entry e;
        f >> e.kind >> e.index >> e.type_id >> e.file;
        if (e.file == "-") f >> e.error;
        entries.push_back(e);
    }
    return entries;
}

// The switch whose extract takes a chain record of this type, or empty.
std::string extract_switch(const Edition& ed, unsigned type_id) {
    if (kVgaRomTypes.holds(type_id)) return "/vga";
    if (kPciRomTypes.holds(type_id)) return "/pci";
    if (kIsaRomTypes.holds(type_id)) return "/isa";
    for (int n = 1; n <= ed.max_switch; ++n) {
        const SwitchEntry* e = switch_entry(n);
        if (e && e->type_id_text && parse_type_id_text(e->type_id_text).type_id == type_id &&
            e->kind != SwitchKind::hole)
            return e->text;
    }
    return {};
}

}  // namespace

TEST(ExtractAllE2e, EveryFileEqualsWhatItsOwnExtractWrites) {
    const Bytes image = build(demo_image_spec());
    struct Program {
        const char* path;
        const Edition* ed;
    } programs[] = {{ZARIG_BIN, &kZarigEdition}, {ZARIG_LEGACY_BIN, &kLegacyEdition}};
    for (const Program& p : programs) {
        e2e::Scratch dir;
        dir.write("img.bin", image);
        const e2e::Output o = run_in(p.path, dir.path, {"--extract-all", "out", "img.bin"});
        ASSERT_EQ(o.code, 0) << o.out << o.err;
        EXPECT_EQ(files_in(dir.path), (std::set<std::string>{"img.bin", "out"}));
        const std::vector<Entry> entries = manifest(dir, "out");
        ASSERT_FALSE(entries.empty());
        int compared = 0;
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.kind + " " + e.file);
            ASSERT_TRUE(e.error.empty()) << e.error;
            std::vector<std::string> args = {"img.bin"};
            std::string single = "single.bin";
            if (e.kind == "chain_record" || e.kind == "arena_record") {
                const std::string sw = extract_switch(*p.ed, e.type_id);
                if (sw.empty()) continue;  // no switch of its own (a group slot)
                args.insert(args.end(), {sw, "extract", single});
            } else if (e.kind == "hole_slot") {
                args.insert(args.end(), {"/HOLE" + std::to_string(e.index), "extract"});
            } else if (e.kind == "top_module") {
                args.insert(args.end(), {"/TOPHOLE", "extract"});
                single = "TOP_HOLE.BIN";
            } else {
                continue;
            }
            e2e::Scratch one;
            one.write("img.bin", image);
            const e2e::Output x = run_in(p.path, one.path, args, "single.bin\n");
            ASSERT_TRUE(one.exists(single)) << x.out;
            EXPECT_TRUE(one.read(single) == dir.read("out/" + e.file)) << x.out;
            ++compared;
        }
        // The demo image's records with a switch of their own, holes and the top module.
        EXPECT_GE(compared, p.ed == &kZarigEdition ? 12 : 8);
    }
}

TEST(ExtractAllE2e, NamesFromTheImageStayInsideTheFolder) {
    ImageSpec plan = basic_image_spec(0x100000);
    const std::vector<std::string> stored = {
        "../x", "CON", "a/b", "c\\d", std::string("e\x01\x1b[2Jf"), "aux.txt", "..", "trail. ", "dup.bin", "DUP.bin",
        std::string(224, 'n') + ".bin", "Lpt1"};
    for (size_t i = 0; i < stored.size(); ++i) {
        const uint16_t id = static_cast<uint16_t>(0x4012 + i);
        plan.modules.push_back(module(id, stored[i], make_code(0x100, id)));
    }
    e2e::Scratch dir;
    dir.write("img.bin", build(plan));
    const e2e::Output o = run_in(ZARIG_BIN, dir.path, {"--extract-all", "out", "img.bin"});
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_EQ(files_in(dir.path), (std::set<std::string>{"img.bin", "out"}));
    std::set<std::string> want = {"manifest.json", "sysbios.bin", ".._x", "_CON", "a_b", "c_d", "e__[2Jf",
                                  "_aux.txt", "chain_record_7.bin", "trail", "dup.bin", "DUP~2.bin",
                                  std::string(96, 'n') + ".bin", "_Lpt1"};
    EXPECT_EQ(files_in(dir.file("out")), want);
    for (const auto& f : std::filesystem::directory_iterator(dir.file("out")))
        EXPECT_TRUE(f.is_regular_file() && !f.is_symlink()) << f.path();
    // Each file still holds its own module.
    const std::vector<Entry> entries = manifest(dir, "out");
    for (const Entry& e : entries) {
        if (e.kind == "chain_record") {
            EXPECT_TRUE(dir.read("out/" + e.file) == make_code(0x100, e.type_id)) << e.file;
        }
    }
}

TEST(ExtractAllE2e, RefusesAFolderInUseAndReportsWhatDoesNotUnpack) {
    ImageSpec plan = basic_image_spec(0x100000);
    plan.modules.push_back(module(0x4008, "good.bin", make_code(0x200, 1)));
    plan.modules.push_back(module(0x4009, "bad.bin", make_code(0x200, 2)));
    BuiltImage b;
    Bytes img = build(plan, &b);
    e2e::Scratch dir;
    dir.write("img.bin", img);
    std::filesystem::create_directory(dir.file("full"));
    dir.write("full/keep.txt", std::string("mine"));
    std::filesystem::create_directory(dir.file("target"));
    ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
    for (const std::string program : {ZARIG_BIN, ZARIG_LEGACY_BIN}) {
        struct Case {
            std::vector<std::string> args;
            const char* text;
        } cases[] = {
            {{"--extract-all", "full", "img.bin"}, "the folder exists and is not empty"},
            {{"--extract-all", "link", "img.bin"}, "the folder is a link"},
            {{"--extract-all", "img.bin", "img.bin"}, "it exists and is no folder"},
            {{"--extract-all", "new", "missing.bin"}, "the image cannot be read"},
        };
        for (const Case& c : cases) {
            // Wine shows the Windows programs a Unix link as the folder it leads to.
            if (e2e::windows_programs() && c.args[1] == "link") continue;
            const e2e::Output o = run_in(program, dir.path, c.args);
            EXPECT_EQ(o.code, 2) << c.text;
            EXPECT_NE(o.out.find(c.text), std::string::npos) << o.out;
        }
        EXPECT_EQ(files_in(dir.file("full")), std::set<std::string>{"keep.txt"});
        if (!e2e::windows_programs()) {
            EXPECT_TRUE(files_in(dir.file("target")).empty());
        }
        EXPECT_FALSE(dir.exists("new"));
    }
    // The second record's header sum is wrong: listed with its reason, the rest extracted, exit 1.
    img[b.module_pos[1] + kRecHeaderSum] ^= 0x55;
    dir.write("img.bin", img);
    const e2e::Output o = run_in(ZARIG_BIN, dir.path, {"--extract-all", "out", "img.bin"});
    EXPECT_EQ(o.code, 1) << o.out;
    const std::vector<Entry> entries = manifest(dir, "out");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].file, "good.bin");
    EXPECT_EQ(entries[2].file, "-");
    EXPECT_EQ(entries[2].error, "header_sum_error");
    EXPECT_TRUE(dir.read("out/good.bin") == make_code(0x200, 1));
    EXPECT_FALSE(dir.exists("out/bad.bin"));
}
