// A builder image as "bios.bin" in a directory of its own, and the built
// programs run on it there.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "image_builder.h"

struct Bench {
    e2e::Scratch dir;
    BuiltImage built;

    explicit Bench(const ImageSpec& plan) {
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
