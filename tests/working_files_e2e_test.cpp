// The working files as the system call trace shows them: each one the run
// writes is never opened for reading afterwards, and no input file named on
// the command line is opened twice. Runs under strace; skipped where it is
// missing or may not trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content_fixtures.h"
#include "demo_image.h"
#include "e2e_fixtures.h"
#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"

using e2e_fixture::BuiltBench;

namespace {

constexpr uint32_t S = 0x80000;
constexpr uint32_t kBootext = S - 0x12000;
constexpr uint32_t kTop = S - 0x10000;
const std::vector<uint32_t> kRefs = {0x10, 0x44, 0x100, 0x1F0};

std::string strace_path() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

BootTagSpec tag(BootTag t, uint32_t pos, uint16_t segment = 0) {
    BootTagSpec b;
    b.tag = t;
    b.pos = pos;
    b.segment = segment;
    return b;
}

// An image with memory-init tags and fixup tables, so that relocatable
// records can be placed and re-placed.
ImageSpec pe32_image() {
    ImageSpec s = basic_image_spec(S);
    ModuleSpec font;
    font.type_id = 0x4008;
    font.name = "font0.bin";
    font.data = make_font(1);
    s.modules = {font};
    s.tags = {tag(BootTag::mem_init, kBootext + 0x200, 0x0C00), tag(BootTag::ht_init, kBootext + 0x240),
              tag(BootTag::mem_init, kTop + 0x300, 0xE000)};
    FixupTableSpec ext;
    ext.pos = kBootext + 0x300;
    ext.entries = {{3, 0x500, 1, 0}, {5, 0x504, 1, 0}, {3, 0x508, 4, 0}, {5, 0x50C, 4, 0}};
    FixupTableSpec bb;
    bb.pos = kTop + 0x400;
    bb.entries = {{3, 0x600, 1, 0}, {5, 0x604, 1, 0}};
    s.fixups = {ext, bb};
    return s;
}

struct Open {
    std::string name;  // the name as the run gave it, without the folder
    bool writes = false;  // creates or truncates the file, or is a rename's target
    bool reads = false;
};

// The quoted strings of a trace line, in order.
std::vector<std::string> quoted_names(const std::string& line) {
    std::vector<std::string> out;
    for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
        const size_t end = line.find('"', at + 1);
        if (end == std::string::npos) break;
        out.push_back(line.substr(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

// The opens and renames of files in `dir` that succeeded, in the order they happened.
std::vector<Open> file_events(const std::string& trace, const std::string& dir) {
    std::vector<Open> out;
    std::ifstream in(trace);
    auto local = [&](std::string name, std::string* shown) {
        if (name.rfind(dir + "/", 0) == 0) name = name.substr(dir.size() + 1);
        if (name.find('/') != std::string::npos || name == ".") return false;
        *shown = name;
        return true;
    };
    for (std::string line; std::getline(in, line);) {
        const size_t result = line.rfind(") = ");
        if (result == std::string::npos || line.compare(result + 4, 1, "-") == 0) continue;
        const std::vector<std::string> names = quoted_names(line);
        Open e;
        if (line.find("openat(") != std::string::npos && !names.empty()) {
            if (!local(names[0], &e.name)) continue;
            const std::string flags = line.substr(line.find('"', line.find('"') + 1) + 1, result);
            if (flags.find("O_DIRECTORY") != std::string::npos) continue;
            e.writes = flags.find("O_CREAT") != std::string::npos || flags.find("O_TRUNC") != std::string::npos;
            e.reads = flags.find("O_RDONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
            out.push_back(e);
        } else if (line.find("rename") != std::string::npos && names.size() >= 2) {
            if (!local(names[1], &e.name)) continue;
            e.writes = true;
            out.push_back(e);
        }
    }
    return out;
}

struct Traced {
    bool ran = false;
    e2e::Output output;
    std::vector<Open> events;
};

Traced traced_run(BuiltBench& b, const std::vector<std::string>& args) {
    Traced t;
    e2e::Scratch traces;  // outside the run's folder, which stays as the run leaves it
    const std::string trace = traces.file("trace.txt");
    e2e::Invocation inv;
    inv.program = strace_path();
    inv.args = {"-f", "-qq", "-e", "trace=openat,rename,renameat,renameat2", "-o", trace, ZARIG_BIN};
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    inv.cwd = b.dir.path;
    inv.env["_last"] = "bios";
    t.output = e2e::run(inv);
    std::ifstream probe(trace);
    t.ran = probe.good() && t.output.err.find("ptrace") == std::string::npos;
    if (t.ran) t.events = file_events(trace, b.dir.path);
    return t;
}

// Every rule the trace must keep; `inputs` are the files named for the switches.
void expect_each_file_once(const Traced& t, const std::vector<std::string>& inputs, const std::string& what) {
    std::set<std::string> written;
    std::map<std::string, int> reads;
    for (const Open& e : t.events) {
        if (e.reads) {
            EXPECT_FALSE(written.count(e.name)) << what << ": " << e.name << " is read after the run wrote it";
            ++reads[e.name];
        }
        if (e.writes) written.insert(e.name);
    }
    for (const std::string& in : inputs) EXPECT_EQ(reads[in], 1) << what << ": " << in << " opened for reading";
}

class WorkingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        E2E_POSIX_ONLY("the trace is of the native programs");
        if (strace_path().empty()) GTEST_SKIP() << "strace is not installed";
    }
};

TEST_F(WorkingFiles, AnOptionRomAddIsReadOnceAndItsArchiveNeverReadBack) {
    BuiltBench b(pe32_image());
    b.dir.write("vga.rom", e2e_fixture::option_rom(0x1234, 3));
    const Traced t = traced_run(b, {"bios.bin", "/vga", "vga.rom"});
    if (!t.ran) GTEST_SKIP() << "strace may not trace here";
    ASSERT_EQ(t.output.code, 0) << t.output.out;
    ASSERT_TRUE(b.dir.exists("bios.rom"));
    expect_each_file_once(t, {"vga.rom"}, "/vga vga.rom");
}

TEST_F(WorkingFiles, AnArenaAddReadsItsInputOnceAndWritesItsArchiveOnce) {
    ImageSpec s = pe32_image();
    s.arena.present = true;
    s.arena.marker_pos = S - 0xC000;
    s.arena.size = 0x2000;
    // A module of the type to replace, and a relocatable one behind it that is re-placed.
    s.arena.modules = {{0x3010, "old.efi", make_code(0x200, 7), kRefs}, {0x3011, "pe1.efi", make_code(0x240, 8), kRefs}};
    BuiltBench b(s);
    b.dir.write("mem.efi", make_pe32(0x00400000, make_code(0x300, 3), kRefs));
    const Traced t = traced_run(b, {"bios.bin", "/BTMEM", "mem.efi"});
    if (!t.ran) GTEST_SKIP() << "strace may not trace here";
    ASSERT_EQ(t.output.code, 0) << t.output.out;
    expect_each_file_once(t, {"mem.efi"}, "/BTMEM mem.efi");
    int archive_writes = 0;
    for (const Open& e : t.events) archive_writes += e.writes && e.name == "bios.rom";
    EXPECT_EQ(archive_writes, 1);
}

TEST_F(WorkingFiles, AReleaseThatRePlacesRecordsReadsNoneOfItsFilesBack) {
    ImageSpec s = pe32_image();
    ModuleSpec minit;
    minit.type_id = 0x4069;
    minit.name = "meminit.efi";
    minit.pe32 = Pe32Spec{make_code(0x280, 11), kRefs};
    ModuleSpec pe1;
    pe1.type_id = 0x407B;
    pe1.name = "pe1.efi";
    pe1.pe32 = Pe32Spec{make_code(0x200, 12), kRefs};
    s.modules.push_back(minit);
    s.modules.push_back(pe1);
    BuiltBench b(s);
    const Traced t = traced_run(b, {"bios.bin", "/fnt0", "release"});
    if (!t.ran) GTEST_SKIP() << "strace may not trace here";
    ASSERT_EQ(t.output.code, 0) << t.output.out;
    ASSERT_TRUE(b.dir.exists("bios2.rom"));  // the re-placement's files were written
    expect_each_file_once(t, {}, "/fnt0 release");
}

TEST_F(WorkingFiles, AChainPe32AddAndAConvertedLogoReadNoWorkingFileBack) {
    const Bytes bmp = content_test::make_bmp(4, 12, 6, content_test::spread_table(16),
                                             [](int x, int y) { return static_cast<uint8_t>((x + y) & 15); });
    struct Case {
        std::vector<std::string> args;
        const char* input;
        Bytes content;
        const char* work;  // the working file the switch leaves
    } cases[] = {
        {{"bios.bin", "/MINIT", "mem.efi"}, "mem.efi", make_pe32(0x00400000, make_code(0x300, 5), kRefs), "bios.rom"},
        {{"bios.bin", "/logo", "pic.bmp"}, "pic.bmp", bmp, "VelkaBmp.bmp"},
    };
    for (const Case& c : cases) {
        BuiltBench b(pe32_image());
        b.dir.write(c.input, c.content);
        const Traced t = traced_run(b, c.args);
        if (!t.ran) GTEST_SKIP() << "strace may not trace here";
        ASSERT_EQ(t.output.code, 0) << t.output.out;
        EXPECT_TRUE(b.dir.exists(c.work)) << c.input;
        expect_each_file_once(t, {c.input}, c.args[1]);
    }
}

// An extract that converts its file back (a logo to a bitmap, a JPEG logo
// out of its wrapping) rewrites it from the bytes it holds, never reading it.
TEST_F(WorkingFiles, AnExtractConvertedBackReadsNoWorkingFileBack) {
    Bytes jpeg(3000);
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 131 + i / 7);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    struct Case {
        std::vector<std::string> args;
        const char* work;  // the working file the conversion goes through
    } cases[] = {
        {{"bios.bin", "/logo", "extract", "logo.bmp"}, "StdBMP.BMP"},
        {{"bios.bin", "/epa", "extract", "epa.bmp"}, "StdBMP.BMP"},
        {{"bios.bin", "/JPEG", "extract", "pic.jpg"}, "Std_Temp_Jpeg.jpg"},
    };
    for (const Case& c : cases) {
        BuiltBench b(demo_image_spec());
        b.dir.write("pic.jpg", jpeg);
        ASSERT_EQ(b.run({"bios.bin", "/JPEG", "pic.jpg"}).code, 0);
        b.dir.write("pic.jpg", Bytes{});
        const Traced t = traced_run(b, c.args);
        if (!t.ran) GTEST_SKIP() << "strace may not trace here";
        ASSERT_EQ(t.output.code, 0) << t.output.out;
        bool converted = false;
        for (const Open& e : t.events) converted = converted || (e.writes && e.name == c.work);
        EXPECT_TRUE(converted) << c.args[1] << ": no conversion through " << c.work;
        expect_each_file_once(t, {}, c.args[1]);
        if (c.args[1] == "/JPEG") {
            EXPECT_EQ(b.dir.read("pic.jpg"), jpeg);
        }
    }
}

TEST_F(WorkingFiles, DefaultInputsArePackedFromTheBytesTheRunWrote) {
    const Bytes payload = make_code(0x400, 80), dsdt = make_code(0x90, 81);
    struct Case {
        const char* sw;
        std::vector<std::pair<std::string, Bytes>> files;
        const char* work;
    } cases[] = {
        {"/cpucode", {{"CPUCODE.EXE", e2e_fixture::executable(payload)}}, "CPUCODE.BIN"},
        {"/acpi", {{"ACPITBL.BIN", payload}, {"DSDT.AML", dsdt}}, "ACPITBL.BIN"},
        {"/acpitbl", {{"ACPITBL.EXE", e2e_fixture::executable(payload)}, {"DSDT.AML", dsdt}}, "ACPITBL.BIN"},
    };
    for (const Case& c : cases) {
        BuiltBench b(pe32_image());
        std::vector<std::string> inputs;
        for (const auto& [name, bytes] : c.files) {
            b.dir.write(name, bytes);
            inputs.push_back(name);
        }
        const Traced t = traced_run(b, {"bios.bin", c.sw});
        if (!t.ran) GTEST_SKIP() << "strace may not trace here";
        EXPECT_TRUE(b.dir.exists("bios.rom")) << c.sw << "\n" << t.output.out;
        EXPECT_TRUE(b.dir.exists(c.work)) << c.sw;
        expect_each_file_once(t, inputs, c.sw);
    }
}

}  // namespace
