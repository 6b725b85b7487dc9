// Parts the end-to-end tests lay images out from: module specs, small option
// ROMs, MZ executables, and slices of the bytes a run leaves.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "image_builder.h"
#include "module_content.h"
#include "platform/bytes.h"
#include "plan_fixtures.h"

namespace e2e_fixture {

using plan_fixture::boot_tag;
using plan_fixture::build;
using plan_fixture::module;

// Runs `program` in `cwd`; a run still going after a minute is killed, so a
// run that waits for input fails its test instead of hanging it.
inline e2e::Output run_in(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
                          const std::string& input = "") {
    e2e::Invocation inv;
    inv.program = program;
    inv.args = args;
    inv.cwd = cwd;
    inv.input = input;
    inv.timeout_s = 60;
    return e2e::run(inv);
}

// The names in a folder.
inline std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A 2 KiB option ROM; `pci` gives it a PCI data structure with this device ID.
inline Bytes option_rom(uint16_t device, uint32_t seed, bool pci = true) {
    OptionRomSpec s;
    s.blocks = 4;
    s.pci = pci;
    s.device = device;
    s.seed = seed;
    return make_option_rom(s);
}

// An executable whose two-paragraph header is followed by `payload`.
inline Bytes executable(const Bytes& payload) {
    Bytes exe(32 + payload.size(), 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    put16(exe.data() + 8, 2);
    std::copy(payload.begin(), payload.end(), exe.begin() + 32);
    return exe;
}

// A builder image as "bios.bin" in a directory of its own, run by either program.
struct BuiltBench {
    e2e::Scratch dir;
    BuiltImage built;

    explicit BuiltBench(const ImageSpec& plan) {
        std::string error;
        EXPECT_TRUE(build_image(plan, &built, &error)) << error;
        dir.write("bios.bin", built.bytes);
    }
    e2e::Output run(const std::vector<std::string>& args, const std::string& input = "", bool legacy = false) {
        e2e::Invocation inv;
        inv.program = legacy ? ZARIG_LEGACY_BIN : ZARIG_BIN;
        inv.args = args;
        inv.input = input;
        inv.cwd = dir.path;
        inv.env["_last"] = "bios";
        return e2e::run(inv);
    }
    Bytes image() const { return dir.read("bios.bin"); }
};

inline Bytes slice(const Bytes& b, uint64_t pos, uint64_t len) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(pos), b.begin() + static_cast<ptrdiff_t>(pos + len));
}

}  // namespace e2e_fixture
