// Verifying the 1 MiB demo image against what it may cost: listing the image
// plus unpacking each of its modules once, both measured in the same run, in
// the process and as whole runs of the program.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "core/edition.h"
#include "core/module_types.h"
#include "core/run.h"
#include "demo_image.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/record.h"
#include "image_builder.h"
#include "lh5/pack.h"
#include "ops/chain_walk.h"
#include "ops/listing.h"
#include "ops/verify.h"
#include "platform/console.h"

namespace {

const Bytes& demo() {
    static Bytes image;
    if (image.empty()) {
        BuiltImage b;
        std::string error;
        if (!build_image(demo_image_spec(), &b, &error)) {
            std::fprintf(stderr, "demo image: %s\n", error.c_str());
            std::abort();
        }
        image = b.bytes;
    }
    return image;
}

void verify_once() {
    Run run;
    run.ed = &kZarigEdition;
    run.image.data = demo();
    const VerifyReport r = verify_image(run);
    if (r.exit_code() != 0) std::abort();
    con_capture_begin();
    print_verify_text(r, "zarig", "demo.bin");
    benchmark::DoNotOptimize(con_capture_end());
}

// The listing as /d prints it (without the microcode copy, which writes a
// file), then every module of the image unpacked in memory.
void list_and_decode_once() {
    Run run;
    run.ed = &kZarigEdition;
    run.image_name = "demo.bin";
    run.image.data = demo();
    if (compute_geometry(run.image.data, *run.ed, GeometryRequest{}, &run.geo) != GeometryStatus::ok) std::abort();
    con_capture_begin();
    ListOptions opt;
    opt.copy_microcode = false;
    list_components(run, opt);
    benchmark::DoNotOptimize(con_capture_end());
    const Bytes& img = run.image.data;
    Bytes out;
    auto decode = [&](const RecordHeader& h, uint64_t length) {
        Bytes rec(img.begin() + static_cast<ptrdiff_t>(h.pos), img.begin() + static_cast<ptrdiff_t>(h.pos + length));
        // As the tool unpacks an option ROM: an ISA address's header sum covers 0.
        if (kOptionRomTypes.holds(h.type_id)) wr16(rec, kRecIdOffset, 0);
        if (unpack_to_bytes(rec, out) != UnpackStatus::ok) std::abort();
        benchmark::DoNotOptimize(out.data());
    };
    // Every module verify unpacks: the System BIOS, the chain and the arena.
    const RecordHeader bios = read_record_header(img, run.geo.system_bios_pos);
    decode(bios, record_length(bios));
    ChainRule rule;
    rule.room_end = chain_end_limit(run.geo);
    rule.room_at_start = run.geo.tophole_present();
    for (ChainCursor c = chain_cursor(img, run.geo.chain_start, rule); chain_read(c); chain_step(c)) decode(c.h, c.length);
    const ArenaBounds a = locate_arena(img);
    if (a.found) {
        ChainRule arena;
        arena.room_end = a.end;
        arena.erased_size_ends = false;
        for (ChainCursor c = chain_cursor(img, a.start, arena); chain_read(c); chain_step(c)) {
            if (static_cast<uint32_t>(c.length) == 0xFFFFFFFFu) break;
            decode(c.h, c.length);
        }
    }
}

void bm_verify_demo(benchmark::State& state) {
    for (auto _ : state) verify_once();
}

void bm_list_and_decode_demo(benchmark::State& state) {
    for (auto _ : state) list_and_decode_once();
}

// Both workloads alternately in one benchmark, so that the ratio compares
// times taken under the same conditions.
void bm_verify_ratio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    double verify = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        verify_once();
        const auto t1 = clock::now();
        list_and_decode_once();
        const auto t2 = clock::now();
        verify += std::chrono::duration<double>(t1 - t0).count();
        reference += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["verify_ms"] = 1e3 * verify / static_cast<double>(state.iterations());
    state.counters["list+decode_ms"] = 1e3 * reference / static_cast<double>(state.iterations());
    state.counters["ratio"] = reference > 0 ? verify / reference : 0;
}

extern "C" char** environ;

// One run of the program in `dir`, its output thrown away; false when it did not run.
bool run_program(const std::string& dir, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    pid_t pid;
    const int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    std::filesystem::current_path(cwd);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

// `zarig --verify demo.bin` against `zarig demo.bin /d` plus the in-process
// decoding of every module: what a user waits for.
void bm_whole_runs(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    char tmpl[] = "/tmp/zarig-verify-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = tmpl;
    FILE* f = std::fopen((dir + "/demo.bin").c_str(), "wb");
    if (!f || std::fwrite(demo().data(), 1, demo().size(), f) != demo().size()) {
        if (f) std::fclose(f);
        state.SkipWithError("cannot write the demo image");
        return;
    }
    std::fclose(f);
    double verify = 0, list = 0, decode = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const bool v = run_program(dir, {ZARIG_BIN, "--verify", "demo.bin"});
        const auto t1 = clock::now();
        const bool l = run_program(dir, {ZARIG_BIN, "demo.bin", "/d"});
        const auto t2 = clock::now();
        list_and_decode_once();
        const auto t3 = clock::now();
        if (!v || !l) {
            state.SkipWithError("the program did not run");
            break;
        }
        verify += std::chrono::duration<double>(t1 - t0).count();
        list += std::chrono::duration<double>(t2 - t1).count();
        decode += std::chrono::duration<double>(t3 - t2).count();
    }
    std::filesystem::remove_all(dir);
    const double n = static_cast<double>(state.iterations());
    state.counters["verify_ms"] = 1e3 * verify / n;
    state.counters["list_ms"] = 1e3 * list / n;
    state.counters["ratio"] = list + decode > 0 ? verify / (list + decode) : 0;
}

BENCHMARK(bm_verify_demo)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_list_and_decode_demo)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_verify_ratio)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_whole_runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace
