// Adding: the rules that decide where things go, on geometry values alone.
#include <gtest/gtest.h>

#include <cstring>

#include "core/edition.h"
#include "core/run.h"
#include "ops/adding.h"
#include "ops/default_inputs.h"
#include "ops/ncpu_block.h"

namespace {

constexpr uint32_t kEnd = 0xE0000;  // end of the module area

Run run_with(const Edition& ed, const Geometry& g) {
    Run run;
    run.ed = &ed;
    run.geo = g;
    run.image.data.assign(0x100000, 0xFF);
    return run;
}

Geometry area() {
    Geometry g;
    g.size = 0x100000;
    g.module_area_end = kEnd;
    return g;
}

}  // namespace

TEST(Adding, ExecutablePayload) {
    Bytes exe = {'M', 'Z', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'p', 'a', 'y'};
    Bytes short_header = exe;
    short_header[8] = 2;  // 32 bytes of header: more than the file holds
    struct Case {
        Bytes file;
        Bytes payload;
    } cases[] = {
        {exe, {'p', 'a', 'y'}},
        {short_header, {}},
        {{'M', 'Z', 0, 0}, {}},  // too short to say its header length
        {{'Z', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(executable_payload(c.file), c.payload) << c.file.size();
}

TEST(Adding, InsertionLimit) {
    struct Case {
        const Edition* ed;
        bool pointer;
        uint32_t ncpu_start, ncpu_size, hole_start, hole_size;
        uint64_t limit;
    } cases[] = {
        {&kZarigEdition, false, 0, 0, 0, 0, kEnd},
        {&kZarigEdition, true, 0xD0000, 0x1000, 0, 0, 0xD0000},
        {&kZarigEdition, false, 0, 0, 0xC8000, 0x800, 0xC8000},
        {&kZarigEdition, true, 0xD0000, 0x1000, 0xC8000, 0x800, 0xC8000},
        {&kZarigEdition, true, 0xC0000, 0x1000, 0xC8000, 0x800, 0xC0000},
        // A stray pointer into the boot block or beyond the image gives no room
        // past the end of the module area.
        {&kZarigEdition, true, 0x180000, 0, 0, 0, kEnd},
        {&kZarigEdition, true, kEnd + 0x8000, 0x1000, 0, 0, kEnd},
        // The earlier edition knows its block by the descriptor alone.
        {&kLegacyEdition, false, kEnd - 0x420, 0x400, 0, 0, kEnd - 0x420},
        {&kLegacyEdition, false, 0, 0, 0, 0, kEnd},
    };
    for (const Case& c : cases) {
        Geometry g = area();
        g.ext_pointer_present = c.pointer;
        g.ncpu_start = c.ncpu_start;
        g.ncpu_size = c.ncpu_size;
        g.tophole_start = c.hole_start;
        g.tophole_size = c.hole_size;
        EXPECT_EQ(add_insertion_limit(run_with(*c.ed, g)), c.limit) << std::hex << c.ncpu_start << " " << c.hole_start;
    }
}

TEST(Adding, CpuCodeBlockPlace) {
    constexpr uint64_t L = 0x1000;
    struct Case {
        const char* what;
        uint32_t hole_start, hole_size;  // 0: no top module
        uint64_t chain_end;
        bool fits;
        uint64_t start, over;
        bool erase_old;
    } cases[] = {
        {"exactly fits", 0, 0, kEnd - L - 32, true, kEnd - L - 32, 0, false},
        {"one byte over", 0, 0, kEnd - L - 31, false, 0, 1, false},
        // Room above the top module counts its trailer and the descriptor.
        {"just above", kEnd - 0x800 - L - 64, 0x800, 0x10000, true, kEnd - L - 32, 0, false},
        {"below", kEnd - 0x800 - L - 63, 0x800, 0x10000, true, kEnd - 0x800 - L - 63 - L - 32, 0, true},
        {"below, over", kEnd - 0x800 - L - 63, 0x800, kEnd - 0x800 - L - 63 - L - 32 + 0x10, false, 0, 0x10, true},
    };
    for (const Case& c : cases) {
        Geometry g = area();
        g.tophole_start = c.hole_start;
        g.tophole_size = c.hole_size;
        // An old block whose descriptor is where its size says.
        g.ext_pointer_present = true;
        g.ncpu_start = kEnd - 0x200 - 32;
        g.ncpu_size = 0x200;
        ::Run run = run_with(kZarigEdition, g);
        std::memcpy(run.image.data.data() + g.ncpu_start + g.ncpu_size, "*ALIN16*", 8);
        const NcpuPlace p = plan_ncpu_block(run, c.chain_end, L);
        EXPECT_EQ(p.fits, c.fits) << c.what;
        EXPECT_EQ(c.fits ? p.start : p.over, c.fits ? c.start : c.over) << c.what;
        EXPECT_EQ(p.erase_old, c.erase_old) << c.what;
    }
}

TEST(Adding, CpuCodeBlockOfTheEarlierEditionGoesToTheAreaTop) {
    Geometry g = area();
    g.ncpu_start = kEnd - 0x2000 - 32;
    g.ncpu_size = 0x2000;
    const ::Run run = run_with(kLegacyEdition, g);
    Bytes input = {'M', 'Z', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 7};
    Bytes data;
    ASSERT_TRUE(make_ncpu_data(run, input, &data));
    EXPECT_EQ(data, (Bytes{7, 7})) << "the old block's data is not carried over";
    const NcpuPlace p = plan_ncpu_block(run, 0x20000, data.size());
    EXPECT_TRUE(p.fits);
    EXPECT_EQ(p.start, kEnd - 2 - 32);
    EXPECT_FALSE(p.erase_old);
}
