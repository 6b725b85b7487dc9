// Codec throughput on 1 MiB of text-like, code-like and bitmap-like data, and
// the time lhasa takes to extract the same archives, as a ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lh5/crc16.h"
#include "lh5/lh5_decoder.h"
#include "lh5/lh5_encoder.h"
#include "lh5/pack.h"
#include "bench_inputs.h"
#include "packing/pack_files.h"

// The archive name and type ID text handed to the packer.
struct PackNames {
    std::string archive_name = "bios.rom";
    std::string type_id_text = "7000:0";
};

namespace {

struct Sample {
    const char* name;
    Bytes data;
    Bytes stream;   // encoded once for the decode and lhasa runs
    Bytes archive;  // one-record archive around the stream
};

// The registered benchmarks hold pointers to these elements, so the vector must not grow once
// registration has begun.
std::vector<Sample>& samples() {
    static std::vector<Sample> s;
    return s;
}

// Returns an empty buffer when the encoder abandons the input; main relies on that to stop before
// any benchmark is registered.
Bytes encode(const Bytes& in) {
    Bytes out;
    EncodeStream s;
    s.input = in.data();
    s.input_size = in.size();
    s.out = &out;
    lh5_encode(s);
    if (s.abandoned) out.clear();
    return out;
}

// Lays out an LHA level 1 header of 27 bytes plus the name, then the stream and a zero byte that
// ends the archive. The length in a[0] leaves out itself and the checksum: for the name "text" the
// header has 31 bytes and a[0] is 29. As it is a single byte, a name may have at most 230
// characters. method must supply five characters.
Bytes archive_of(const Bytes& stream, const Bytes& original, const std::string& name,
                 const char* method = "-lh5-") {
    Bytes a(27 + name.size(), 0);
    a[0] = static_cast<uint8_t>(25 + name.size());
    memcpy(&a[2], method, 5);
    put32(&a[7], static_cast<uint32_t>(stream.size()));
    put32(&a[11], static_cast<uint32_t>(original.size()));
    a[19] = 0x20;
    a[20] = 0x01;
    a[21] = static_cast<uint8_t>(name.size());
    memcpy(&a[22], name.data(), name.size());
    // The CRC covers the unpacked bytes, not the stream. The two bytes left zero at the end of the
    // header say that no extended header follows.
    put16(&a[22 + name.size()], crc16(original.data(), original.size()));
    a[24 + name.size()] = 0x20;
    // Summed last because it covers every header byte from offset 2 on; only the low eight bits
    // are stored.
    unsigned sum = 0;
    for (size_t i = 2; i < a.size(); ++i) sum += a[i];
    a[1] = static_cast<uint8_t>(sum);
    a.insert(a.end(), stream.begin(), stream.end());
    a.push_back(0);
    return a;
}

std::string g_dir;

bool write_file(const std::string& path, const Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose is called first so that the file is closed even after a short write. Its result
    // counts because buffered bytes may only be written at that point.
    return fclose(f) == 0 && ok;
}

// Runs lhasa to extract the archive in the scratch directory; true on exit 0.
bool run_lhasa(const std::string& archive) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit so that it does not flush stdio buffers copied from the
        // parent. Status 127 stands for a failed chdir and a failed exec alike.
        if (chdir(g_dir.c_str()) != 0) _exit(127);
        execl("/usr/bin/lhasa", "lhasa", "xfq", archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void bm_encode(benchmark::State& state, const Sample* s) {
    size_t packed = 0;
    for (auto _ : state) {
        // The output buffer is new in each iteration, so its allocation is part of the measured
        // time.
        Bytes out = encode(s->data);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // This kind of counter is multiplied by the iteration count and divided by the elapsed time,
    // which turns the input's size in units of 1e6 bytes into MB/s.
    state.counters["MBytes"] =
        benchmark::Counter(static_cast<double>(s->data.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(s->data.size());
}

void bm_decode(benchmark::State& state, const Sample* s) {
    static Lh5Decoder d;
    static uint8_t window[kLh5Window];
    for (auto _ : state) {
        decode_start(d, s->stream.data(), s->stream.size(), static_cast<uint32_t>(s->stream.size()));
        uint16_t crc = 0;
        for (size_t left = s->data.size(); left > 0;) {
            unsigned n = left < kLh5Window ? static_cast<unsigned>(left) : kLh5Window;
            if (decode_chunk(d, window, n) != Lh5Status::ok) {
                state.SkipWithError("decoder failed");
                return;
            }
            crc = crc16_update(crc, window, n);
            left -= n;
        }
        // Checked inside the timed loop, so the decode time includes this CRC pass over the
        // original as well as the running one over the output.
        if (crc != crc16(s->data.data(), s->data.size())) {
            state.SkipWithError("decoded bytes differ");
            return;
        }
    }
    state.counters["MBytes"] =
        benchmark::Counter(static_cast<double>(s->data.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Process start-up alone: lhasa extracting a stored one-byte module.
void bm_lhasa_startup(benchmark::State& state) {
    for (auto _ : state) {
        if (!run_lhasa("tiny.lzh")) {
            state.SkipWithError("lhasa failed");
            return;
        }
    }
}

void bm_lhasa(benchmark::State& state, const Sample* s) {
    // Must match the file name under which main stores the archive in the scratch directory.
    std::string archive = std::string(s->name) + ".lzh";
    for (auto _ : state) {
        if (!run_lhasa(archive)) {
            state.SkipWithError("lhasa failed");
            return;
        }
    }
    state.counters["MBytes"] =
        benchmark::Counter(static_cast<double>(s->data.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Collects the times of every run so the ratios can be printed at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    // Keyed by the name given at registration. A benchmark that was filtered out or failed has no
    // entry.
    std::map<std::string, double> seconds;  // real time per iteration
    void ReportRuns(const std::vector<Run>& runs) override {
        // function_name lacks the real_time suffix that UseRealTime adds to the full name, so the
        // keys match the lookups in main. Times arrive in the run's own unit: 5 ms becomes 5 *
        // 1e-9 * 1e6 = 0.005 s.
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() * 1e-9 * TimeUnitFactor(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static double TimeUnitFactor(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
};

// field must include the colon, as in "VmRSS:", so that strtol starts at the blanks before the
// number and stops at the unit. The result is -1 if the file cannot be opened or has no such line.
long vm_field_kib(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0) v = strtol(line + n, nullptr, 10);
    fclose(f);
    return v;
}

// Peak resident size that packing a 1 MiB file adds to a fresh process: a
// child resets its high-water mark, packs the file and reports the growth.
long packing_peak_kib(const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long result = -1;
        if (chdir(g_dir.c_str()) == 0) {
            FILE* c = fopen("/proc/self/clear_refs", "w");
            if (c) {
                // Writing 5 sets the VmHWM mark back to the current resident size, so the peak
                // read after packing counts from here.
                fputs("5", c);
                fclose(c);
            }
            long base = vm_field_kib("VmRSS:");
            PackNames settings;
            settings.archive_name = "packed.rom";
            std::string name = input;
            pack_module(settings.archive_name, settings.type_id_text, name, 0, nullptr);
            long peak = vm_field_kib("VmHWM:");
            if (base >= 0 && peak >= 0) result = peak - base;
        }
        if (write(fds[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    // The parent has to drop its own write end. Otherwise read would wait for ever on a child that
    // died without reporting, instead of returning 0 and leading to -1.
    close(fds[1]);
    long result = -1;
    if (pid > 0) {
        if (read(fds[0], &result, sizeof result) != sizeof result) result = -1;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/zarig-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;

    auto& ss = samples();
    ss.push_back({"text", make_text(), {}, {}});
    ss.push_back({"code", make_code(), {}, {}});
    ss.push_back({"bitmap", make_bitmap(), {}, {}});

    // Measured before anything here touches the encoder, so its first
    // allocation counts.
    std::map<std::string, long> peak;
    // An input that cannot be written gets no entry here, and the table prints -1 for it.
    for (const Sample& s : ss) {
        std::string in = std::string(s.name) + ".bin";
        if (write_file(g_dir + "/" + in, s.data)) peak[s.name] = packing_peak_kib(in);
    }

    for (Sample& s : ss) {
        s.stream = encode(s.data);
        s.archive = archive_of(s.stream, s.data, s.name);
        if (s.stream.empty() || !write_file(g_dir + "/" + s.name + ".lzh", s.archive)) {
            fprintf(stderr, "cannot prepare %s\n", s.name);
            return 1;
        }
    }
    // With the stored method the stream is the original byte itself, so next to no time goes into
    // unpacking.
    const Bytes tiny = {'x'};
    if (!write_file(g_dir + "/tiny.lzh", archive_of(tiny, tiny, "tiny", "-lh0-"))) {
        fprintf(stderr, "cannot prepare tiny\n");
        return 1;
    }
    // Real time is used because lhasa works in a child process, whose CPU time is not counted as
    // this process's own.
    benchmark::RegisterBenchmark("lhasa_startup", bm_lhasa_startup)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const Sample& s : ss) {
        benchmark::RegisterBenchmark((std::string("encode/") + s.name).c_str(), bm_encode, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("decode/") + s.name).c_str(), bm_decode, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("lhasa_extract/") + s.name).c_str(), bm_lhasa, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    printf("\n%-8s %10s %10s %12s %14s %10s %12s\n", "input", "packed%", "encode", "decode", "lhasa whole", "lhasa /", "pack peak");
    printf("%-8s %10s %10s %12s %14s %10s %12s\n", "", "", "MB/s", "MB/s", "process ms", "decode", "RSS KiB");
    for (const Sample& s : ss) {
        // Looking up a missing name yields 0, hence the guards before the divisions. The last
        // ratio sets a whole lhasa process against in-process decoding: 12 ms against 4 ms prints
        // 3.00x.
        double enc = rep.seconds["encode/" + std::string(s.name)];
        double dec = rep.seconds["decode/" + std::string(s.name)];
        double lha = rep.seconds["lhasa_extract/" + std::string(s.name)];
        double mb = static_cast<double>(s.data.size()) / 1e6;
        printf("%-8s %9.1f%% %10.2f %12.2f %14.2f %9.2fx %12ld\n", s.name,
               100.0 * static_cast<double>(s.stream.size()) / static_cast<double>(s.data.size()),
               enc > 0 ? mb / enc : 0.0, dec > 0 ? mb / dec : 0.0, lha * 1e3, dec > 0 ? lha / dec : 0.0,
               peak.count(s.name) ? peak[s.name] : -1L);
    }
    // This start-up cost is contained in each lhasa time above, and so in the ratio, while the
    // decode figures have no such share.
    printf("lhasa start-up alone (stored one-byte module): %.2f ms\n", rep.seconds["lhasa_startup"] * 1e3);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    return 0;
}
