// --list through the built programs: the JSON document parses with Python's
// json module and agrees with /d row by row and with a walk of the image's
// bytes in the check script; the table is one row per module; nothing is
// written and nothing is asked.
#include <gtest/gtest.h>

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
using e2e_fixture::files_in;
using e2e_fixture::module;

// Reads list.json, listing.txt (/d) and img.bin; exits non-zero on the first disagreement.
const char kCheck[] = R"PY(
import json, re, struct, sys
d = json.load(open("list.json", encoding="utf-8"))
img = open("img.bin", "rb").read()
listing = open("listing.txt", encoding="latin-1").read()
assert d["format"] == "zarig-list" and d["format_version"] == 1 and d["error"] is None, d
g = d["geometry"]
assert d["size"] == len(img) == g["size"]
mods = d["modules"]

def crc16(data):
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c

# The chain walked from its start by the listing's rule, the bytes read here.
pos, walked = g["chain_start"], []
limit = g["chain_end_limit"]
while True:
    if g["chain_end_reason"] == "top_module" and not walked and pos + 64 >= limit:
        break
    h = img[pos:pos + 64] + b"\xff" * 64
    packed = struct.unpack_from("<I", h, 7)[0]
    if packed == 0xFFFFFFFF or h[2:5] != b"-lh":
        break
    walked.append(pos)
    pos += h[0] + 3 + packed
    if pos + 64 >= limit:
        break
assert pos == g["chain_end"], (pos, g)
chain = [m for m in mods if m["kind"] == "chain_record"]
assert [m["offset"] for m in chain] == walked, ([m["offset"] for m in chain], walked)
for m in chain + [m for m in mods if m["kind"] in ("system_bios", "arena_record", "boot_vga") and m["record"]]:
    p = m["offset"]
    hs, nl = img[p], img[p + 21]
    assert m["header_size"] == hs and m["data_offset"] == hs + 2
    assert m["method"] == img[p + 2:p + 7].decode("latin-1")
    assert (m["packed_size"], m["original_size"]) == struct.unpack_from("<II", img, p + 7)
    assert (m["id_offset"], m["type_id"]) == struct.unpack_from("<HH", img, p + 15)
    assert m["record_length"] == hs + 3 + m["packed_size"]
    assert m["stored_name"] == img[p + 22:p + 22 + nl].decode("latin-1")
    assert m["crc_stored"] == struct.unpack_from("<H", img, p + 22 + nl)[0]
    assert m["address"] == (p - len(img)) % (1 << 32)
    if m["method"] == "-lh0-" and m["kind"] != "arena_record":
        data = img[p + hs + 2:p + hs + 2 + m["original_size"]]
        assert m["crc_computed"] == crc16(data), m
    # Rebased code carries the CRC of the file before rebasing.
    if m["kind"] in ("chain_record", "boot_vga") and m["type_id"] not in range(0x407A, 0x407F) and m["type_id"] != 0x4069:
        assert m["crc_computed"] == m["crc_stored"], m

# /d row by row: the chain rows, the special rows and holes, the boot-block
# VGA row and the arena table, in the order the listing shows them.
size = r"([0-9A-F]+)h\([0-9.]+K\)"
rows = []
for line in listing.split("\n"):
    r = re.match(r"^ *(\d+)\. (.*?)  " + size + r" +" + size + r" +(.*)$", line)
    if r:
        rows.append(("row", int(r.group(1)), r.group(2).rstrip(), int(r.group(3), 16), int(r.group(4), 16), r.group(5)))
        continue
    r = re.match(r"^\((SP|BB)\) (.*?)  +" + size + r" +" + size + r" +(.*)$", line)
    if r:
        rows.append((r.group(1), r.group(2).rstrip(), int(r.group(3), 16), int(r.group(4), 16), r.group(5)))
want = []
for m in mods:
    k = m["kind"]
    if k == "system_bios":
        want.append(("row", 0, "System BIOS", m["original_size"], g["system_bios_space"], m["listed_name"]))
    elif k in ("chain_record", "arena_record"):
        want.append(("row", m["index"], m["display_name"], m["original_size"], m["record_length"], m["listed_name"]))
    elif k in ("ncpu_block", "top_module", "hole_slot"):
        want.append(("SP", m["display_name"], m["size"], m["size"], m["listed_name"]))
    elif k == "boot_vga":
        want.append(("BB", "Compress BT-VGA", m["original_size"], m["record_length"], m["listed_name"]))
order = {"row": 0, "SP": 1, "BB": 2}
norm = lambda rs: sorted(rs, key=lambda r: (order[r[0]], str(r)))
assert norm(rows) == norm(want), (rows, want)
free = re.search(r"Remain compress code space = " + size, listing)
assert int(free.group(1), 16) == g["free_space"], (free.group(0), g)
)PY";

void check_layout(const std::string& program, const std::string& what, const Bytes& image, bool records) {
    e2e::Scratch dir;
    dir.write("img.bin", image);
    dir.write("check.py", std::string(kCheck));
    const std::set<std::string> before = files_in(dir.path);
    const e2e::Output json = run_in(program, dir.path, {"--list", "--json", "img.bin"});
    EXPECT_EQ(json.code, 0) << what << json.err;
    EXPECT_EQ(files_in(dir.path), before) << what << ": --list wrote a file";
    const e2e::Output table = run_in(program, dir.path, {"--list", "img.bin"});
    EXPECT_EQ(table.code, 0) << what;
    EXPECT_NE(table.out.find("\nKIND "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\nsystem_bios      0 "), std::string::npos) << what << table.out;
    EXPECT_EQ(table.out.find("\nchain_record     1 ") != std::string::npos, records) << what << table.out;
    dir.write("list.json", json.out);
    {
        // The listing in a folder of its own: /d leaves its working files.
        e2e::Scratch other;
        other.write("img.bin", image);
        const e2e::Output listing = run_in(program, other.path, {"img.bin", "/d"});
        EXPECT_EQ(listing.code, 0) << what;
        dir.write("listing.txt", listing.out);
    }
    const e2e::Output py = run_in("/usr/bin/python3", dir.path, {"check.py"});
    EXPECT_EQ(py.code, 0) << program << " " << what << "\n" << py.err;
}

}  // namespace

TEST(ListE2e, EveryLayoutAgreesWithTheListingAndTheBytes) {
    std::vector<std::pair<std::string, ImageSpec>> plans;
    for (const NamedPlan& n : builder_layouts()) plans.push_back({n.name, n.plan});
    // A top module right at the chain's start: the chain's end limit.
    ImageSpec top = basic_image_spec(0x40000);
    BuiltImage plain;
    build(top, &plain);
    top.top.present = true;
    top.top.data = make_code(0x1000, 9);
    top.top.offset = plain.chain_end;
    plans.push_back({"top module at the chain's start", top});
    for (const auto& [name, plan] : plans)
        for (const std::string program : {ZARIG_BIN, ZARIG_LEGACY_BIN}) check_layout(program, name, build(plan), !plan.modules.empty());
}

TEST(ListE2e, NamesAreEscapedAndFailuresExitTwo) {
    e2e::Scratch dir;
    ImageSpec plan = basic_image_spec(0x100000);
    const std::string evil = std::string("a\nok    forged\x1b[2J\x9b") + "1m\xe9";
    plan.modules.push_back(module(0x4008, evil, make_font(3)));
    dir.write("img.bin", build(plan));
    dir.write("small.bin", Bytes(0x10000, 0xFF));
    const e2e::Output table = run_in(ZARIG_BIN, dir.path, {"--list", "img.bin"});
    EXPECT_EQ(table.code, 0);
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(table.out.find('\x9b'), std::string::npos);
    EXPECT_NE(table.out.find("a?ok    forged?[2J?1m\xe9"), std::string::npos) << table.out;
    const e2e::Output json = run_in(ZARIG_BIN, dir.path, {"--list", "--json", "img.bin"});
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    EXPECT_NE(json.out.find("\"stored_name\": \"a\\u000aok    forged\\u001b[2J\\u009b1m\xc3\xa9\""), std::string::npos)
        << json.out;

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;  // on standard output, or standard error for the usage errors
    } cases[] = {
        {{"--list", "missing.bin"}, 2, "cannot be listed: the file cannot be read"},
        {{"--list", "small.bin"}, 2, "cannot be listed: smaller than 128 KiB"},
        {{"--list", "--json", "missing.bin"}, 2, "\"error\": \"the file cannot be read\""},
        {{"--json", "--list", "small.bin"}, 2, "\"error\": \"smaller than 128 KiB\""},
        {{"--list"}, 2, "--list needs an image file name"},
        {{"--list", "img.bin", "small.bin"}, 2, "--list takes one image, not also small.bin"},
        {{"--list", "--verify", "img.bin"}, 2, "--verify, --list and --extract-all do not combine"},
    };
    for (const std::string program : {ZARIG_BIN, ZARIG_LEGACY_BIN})
        for (const Case& c : cases) {
            const e2e::Output o = run_in(program, dir.path, c.args);
            EXPECT_EQ(o.code, c.code) << c.args.back();
            EXPECT_NE((o.out + o.err).find(c.text), std::string::npos) << c.args.back() << "\n" << o.out << o.err;
        }
}
