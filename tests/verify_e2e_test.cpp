// --verify through the built programs: after every kind of edit the tool
// makes, all checks hold; the JSON document parses; nothing is ever written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "demo_image.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "layouts.h"
#include "module_content.h"

namespace {

using e2e_fixture::build;
using e2e_fixture::run_in;
using e2e_fixture::executable;
using e2e_fixture::module;

// Supplies isa.rom, which the /isa edit places at segment E000.
Bytes isa_rom() {
    OptionRomSpec s;
    s.pci = false;
    s.blocks = 4;
    s.seed = 9;
    return make_option_rom(s);
}

// Gives the edits something to replace or release. Type 4080h is the one /vga stands for, and
// device 77h is also the device of same.rom in the edit test, so keep the two in step. The plan is
// taken by value, so the caller's spec stays as it was.
ImageSpec with_modules(ImageSpec plan) {
    OptionRomSpec vga;
    vga.device = 0x77;
    plan.modules.push_back(module(0x4080, "old.rom", make_option_rom(vga)));
    plan.modules.push_back(module(0x4008, "font0.bin", make_font(3)));
    plan.modules.push_back(module(0x4012, "oem0.bin", make_code(0x2000, 5)));
    return plan;
}

// The status tags of the report's lines that are not "ok".
std::string bad_lines(const std::string& out) {
    std::string bad;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // A last line without a newline still counts: end becomes the size of the text, and the
        // next start lies past it, which ends the loop.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        // rfind with position 0 can match only at the start of the line, so a FAIL or WARN further
        // along, for example inside a module name, does not count.
        if (line.rfind("FAIL", 0) == 0 || line.rfind("WARN", 0) == 0) bad += line + "\n";
        at = end + 1;
    }
    return bad;
}

// Newlines at the end are skipped first. For "a\nb\n" the last other character is at 2 and the
// newline before it at 1, so one character from 2 is returned: "b". Text that is empty or holds
// nothing but newlines gives "".
std::string last_line(const std::string& out) {
    const size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

TEST(VerifyE2e, EveryEditLeavesAnImageWhoseChecksHold) {
    struct Layout {
        std::string what;
        ImageSpec plan;
    };
    ImageSpec split = with_modules(basic_image_spec(0x100000));
    split.boot.split = true;
    split.boot.sum_bank = 14;
    ImageSpec small = with_modules(basic_image_spec(0x80000));
    ImageSpec ncpu = with_modules(basic_image_spec(0x100000));
    ncpu.ncpu.present = true;
    ncpu.ncpu.data = make_code(0x400, 4);
    ImageSpec boi = with_modules(basic_image_spec(0x100000));
    boi.boot.split = true;
    boi.boot.sum_bank = 14;
    boi.boi.present = true;
    std::vector<Layout> layouts = {
        {"boot-on-internet block", boi},
        {"split, sums in bank 14", split},
        {"512 KiB", small},
        {"CPU code block", ncpu},
    };
    // And every layout the builder names.
    for (const NamedPlan& n : builder_layouts()) layouts.push_back({n.name, n.plan});
    struct Edit {
        const char* what;
        std::vector<std::string> args;
    };
    const Edit edits[] = {
        {"add", {"img.bin", "/pci", "new.rom"}},
        {"replace", {"img.bin", "/fnt0", "font.bin"}},
        {"replace by same content in a slot", {"img.bin", "/vga", "same.rom"}},
        {"new slot", {"img.bin", "/vga", "new.rom"}},
        {"ISA ROM at an address", {"img.bin", "/isa", "isa.rom", "E000"}},
        {"release", {"img.bin", "/fnt0", "release"}},
        {"release of a slot kind", {"img.bin", "/vga", "release"}},
        {"stored and aligned", {"img.bin", "/NoCompress", "blob.bin"}},
        {"group module", {"img.bin", "/group5", "blob.bin"}},
        {"CPU code block", {"img.bin", "/NC_CPUCODE", "nc.exe"}},
        {"CPU code block released", {"img.bin", "/NC_CPUCODE", "release"}},
        {"PE32 module rebased in the chain", {"img.bin", "/MINIT", "pe.bin"}},
        {"PE32 module of type 1", {"img.bin", "/1PE32", "pe.bin"}},
        {"module in the boot-block arena", {"img.bin", "/BTMEM", "pe.bin"}},
        {"top module", {"img.bin", "/TopHole:FFFC0000", "top.bin"}},
        {"top module released", {"img.bin", "/TOPHOLE", "release"}},
        {"hole", {"img.bin", "/HOLE0", "hole.rom"}},
        {"hole with its checksum byte", {"img.bin", "/HOLE1", "hole.rom", "checksum"}},
        {"hole released", {"img.bin", "/HOLE0", "release"}},
        {"boot-on-internet block",
         {"img.bin", "/BOI", "1", "192.0.2.10", "192.0.2.20", "255.255.255.0", "192.0.2.1", "192.0.2.53", "0",
          "192.0.2.80", "32896"}},
        {"several switches", {"img.bin", "/pci", "new.rom", "/fnt1", "font.bin", "/oem0", "release"}},
        {"a failing switch under /err", {"img.bin", "/pci", "new.rom", "/vga", "none.rom", "/err"}},
    };
    OptionRomSpec fresh;
    fresh.vendor = 0x8086;
    fresh.device = 0x1234;
    fresh.base_class = 0x02;
    OptionRomSpec same;
    same.device = 0x77;
    same.seed = 3;
    std::set<std::string> edited;  // the edits that changed some image
    for (const std::string program : {ZARIG_BIN, ZARIG_LEGACY_BIN}) {
        for (const Layout& l : layouts) {
            const Bytes image = build(l.plan);
            for (const Edit& e : edits) {
                e2e::Scratch dir;
                dir.write("img.bin", image);
                dir.write("new.rom", make_option_rom(fresh));
                dir.write("same.rom", make_option_rom(same));
                dir.write("isa.rom", isa_rom());
                dir.write("font.bin", make_font(9));
                dir.write("blob.bin", make_code(0x531, 11));
                dir.write("nc.exe", executable(make_code(0x300, 12)));
                dir.write("pe.bin", make_pe32(0x10000, make_code(0x200, 13)));
                dir.write("top.bin", make_code(0x1000, 14));
                dir.write("hole.rom", make_code(0x800, 15));
                const e2e::Output edit = run_in(program, dir.path, e.args);
                const bool changed = dir.read("img.bin") != image;
                if (changed) edited.insert(e.what);
                const std::string what = std::string(e.what) + " on " + l.what + " by " + program;
                const e2e::Output v = run_in(program, dir.path, {"--verify", "img.bin"});
                EXPECT_EQ(v.code, 0) << what << "\n" << edit.out << v.out;
                EXPECT_EQ(bad_lines(v.out), "") << what << "\n" << edit.out;
            }
        }
    }
    // Every kind of edit really edited some image, so its checks were made on its result.
    for (const Edit& e : edits) EXPECT_TRUE(edited.count(e.what)) << e.what;
}

TEST(VerifyE2e, JsonParsesWithPythonAndKeepsItsShape) {
    e2e::Scratch dir;
    BuiltImage b;
    build(demo_image_spec(), &b);
    dir.write("good.bin", b.bytes);
    Bytes bad = b.bytes;
    bad[b.module_pos[0] + 17] ^= 1;  // the header sum no longer holds
    dir.write("bad.bin", bad);
    // A name that needs escaping reaches the document intact. Windows names
    // hold no double quotes: there the backslash of a folder is escaped.
    const std::string odd = e2e::windows_programs() ? "odd dir\\good.bin" : "odd \"name\"\\.bin";
    if (e2e::windows_programs()) {
        std::filesystem::create_directory(dir.file("odd dir"));
        dir.write("odd dir/good.bin", b.bytes);
    } else {
        dir.write(odd, b.bytes);
    }

    const char* script = R"(
import json, sys
path, result, code = sys.argv[1], sys.argv[2], int(sys.argv[3])
d = json.load(open(path, encoding="utf-8"))
assert d["format"] == "zarig-verify" and d["format_version"] == 1, d
assert d["result"] == result and d["exit_code"] == code, (d["result"], d["exit_code"])
if code == 2:
    assert d["error"] and d["checks"] == [], d
    sys.exit(0)
assert d["error"] is None and d["size"] == 1048576
counts = {}
for c in d["checks"]:
    assert isinstance(c["id"], str) and isinstance(c["text"], str) and isinstance(c["problems"], list), c
    counts[c["status"]] = counts.get(c["status"], 0) + 1
s = d["summary"]
assert s["checks"] == len(d["checks"]), s
for k in ("ok", "warn", "fail", "not_checked", "info"):
    assert s[k] == counts.get(k, 0), (k, s, counts)
records = [c for c in d["checks"] if c["id"] == "record"]
assert records and all(isinstance(r["position"], int) and isinstance(r["name"], str) for r in records)
failed = [(c["id"], p) for c in d["checks"] if c["status"] == "fail" for p in c["problems"]]
assert failed == ([("record", "header_sum"), ("word_sum", "value")] if code else []), failed
)";
    dir.write("check.py", std::string(script));
    struct Case {
        std::vector<std::string> args;
        const char* result;
        int code;
    };
    const Case cases[] = {
        {{"--verify", "--json", "good.bin"}, "pass", 0},
        {{"--json", "--verify", "bad.bin"}, "fail", 1},
        {{"--verify", odd, "--json"}, "pass", 0},
        {{"--verify", "--json", "missing.bin"}, "error", 2},
    };
    for (const std::string program : {ZARIG_BIN, ZARIG_LEGACY_BIN}) {
        for (const Case& c : cases) {
            const e2e::Output o = run_in(program, dir.path, c.args);
            EXPECT_EQ(o.code, c.code) << c.args[2];
            dir.write("out.json", o.out);
            const e2e::Output py =
                run_in("/usr/bin/python3", dir.path, {"check.py", "out.json", c.result, std::to_string(c.code)});
            EXPECT_EQ(py.code, 0) << program << " " << c.args[2] << "\n" << py.err << o.out;
        }
    }
}

TEST(VerifyE2e, WritesNothingAndNeedsNoWriteAccess) {
    e2e::Scratch dir;
    BuiltImage b;
    build(demo_image_spec(), &b);
    dir.write("demo.bin", b.bytes);
    // Old enough that a rewrite would show in the time even on a coarse clock.
    const std::filesystem::path image = dir.file("demo.bin");
    std::filesystem::last_write_time(image, std::filesystem::last_write_time(image) - std::chrono::hours(1));
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);

    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.insert(e.path().filename().string());
        return names;
    };
    const auto names = listing();
    const auto mtime = std::filesystem::last_write_time(image);
    for (const std::string program : {ZARIG_BIN, ZARIG_LEGACY_BIN}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--verify", "demo.bin"}, std::vector<std::string>{"--verify", "--json", "demo.bin"}}) {
            const e2e::Output o = run_in(program, dir.path, args);
            EXPECT_EQ(o.code, 0) << program << "\n" << o.out;
            EXPECT_EQ(listing(), names) << program;
            EXPECT_EQ(std::filesystem::last_write_time(image), mtime) << program;
            EXPECT_EQ(dir.read("demo.bin"), b.bytes) << program;
        }
    }
}

TEST(VerifyE2e, ExitCodesAndTheSummaryLine) {
    e2e::Scratch dir;
    BuiltImage b;
    build(with_modules(basic_image_spec(0x100000)), &b);
    dir.write("good.bin", b.bytes);
    Bytes bad = b.bytes;
    bad[b.sum_block + 0xFFE] ^= 1;
    dir.write("bad.bin", bad);
    dir.write("short.bin", Bytes(0x10000, 0xFF));
    dir.write("blank.bin", Bytes(0x100000, 0xFF));
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* last;  // the summary on standard output, or the start of the error stream
    };
    const Case cases[] = {
        {{"--verify", "good.bin"}, 0, "zarig --verify good.bin: PASS (10 hold, 0 warnings, 0 failed, 0 not checked)"},
        {{"--verify", "bad.bin"}, 1, "zarig --verify bad.bin: FAIL (8 hold, 0 warnings, 2 failed, 0 not checked)"},
        {{"--verify", "short.bin"}, 2,
         "zarig --verify short.bin: cannot be checked: smaller than 128 KiB"},
        {{"--verify", "blank.bin"}, 2, "zarig --verify blank.bin: cannot be checked: no System BIOS record (no \"-lh5-\")"},
        {{"--verify", "missing.bin"}, 2, "zarig --verify missing.bin: cannot be checked: the file cannot be read"},
        {{"--verify"}, 2, "zarig: --verify needs an image file name"},
        {{"--json", "good.bin"}, 2, "zarig: --json goes with --verify or --list"},
        {{"--verify", "good.bin", "bad.bin"}, 2, "zarig: --verify takes one image, not also bad.bin"},
        {{"--verify", "--fast", "good.bin"}, 2, "zarig: unknown option --fast"},
        {{"good.bin", "/d", "--verify"}, 2, "zarig: --verify takes one image, not also /d"},
    };
    for (const Case& c : cases) {
        const e2e::Output o = run_in(ZARIG_BIN, dir.path, c.args);
        EXPECT_EQ(o.code, c.code) << c.last;
        if (c.code == 2 && o.out.empty())
            EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.last);
        else
            EXPECT_EQ(last_line(o.out), c.last) << o.out;
    }
    EXPECT_EQ(dir.read("good.bin"), b.bytes);
}

TEST(VerifyE2e, NamesFromTheImageNeitherForgeLinesNorReachTheTerminal) {
    e2e::Scratch dir;
    const std::string evil = "a\nok    forged\x1b[2J\x9b" "1m\xe9";
    ImageSpec plan = basic_image_spec(0x100000);
    plan.modules.push_back(module(0x4008, evil, make_font(3)));
    dir.write("img.bin", build(plan));
    const e2e::Output text = run_in(ZARIG_BIN, dir.path, {"--verify", "img.bin"});
    EXPECT_EQ(text.code, 0) << text.out;
    EXPECT_EQ(text.out.find("\nok    forged"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\x9b'), std::string::npos);
    EXPECT_NE(text.out.find("\"a?ok    forged?[2J?1m\xe9\""), std::string::npos) << text.out;

    const e2e::Output json = run_in(ZARIG_BIN, dir.path, {"--verify", "--json", "img.bin"});
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    dir.write("out.json", json.out);
    // The name comes back whole, its bytes read as Latin-1.
    dir.write("check.py", std::string(R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
names = [c["name"] for c in d["checks"] if c["id"] == "record"]
assert names == [bytes.fromhex(sys.argv[2]).decode("latin-1")], names
)"));
    std::string hexname;
    for (unsigned char ch : evil) {
        char t[3];
        std::snprintf(t, sizeof t, "%02x", ch);
        hexname += t;
    }
    const e2e::Output py = run_in("/usr/bin/python3", dir.path, {"check.py", "out.json", hexname});
    EXPECT_EQ(py.code, 0) << py.err;
}
