// Whole runs of zarig on images laid out by the image builder, and the
// encoder in-process, each figure beside the target it must meet. Process
// figures are medians of CPU time (user + system) over runs taken in turns
// with their yardstick, so that a busy machine moves both alike; wall times
// are shown beside them.
//   zarig_targets [repeats]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "image_builder.h"
#include "layouts.h"
#include "lh5/lh5_encoder.h"
#include "module_content.h"
#include "packing/pack_files.h"
#include "platform/files.h"

namespace {

std::string g_dir;
int g_repeats = 15;

struct Sample {
    double cpu_ms = 0;
    double wall_ms = 0;
    long rss_kib = 0;
    int code = -1;
};

// Runs a program in the scratch folder with its output thrown away.
Sample spawn_program(const std::vector<std::string>& argv) {
    Sample s;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(g_dir.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return s;
    s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    s.rss_kib = ru.ru_maxrss;
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

// A child's peak RSS counts what it held before it started the program, a
// copy of its parent's: the programs are started by a small process forked
// before this one grows, and it hands back what each run took.
int g_to_spawner = -1, g_from_spawner = -1;

void start_spawner() {
    int req[2], rep[2];
    if (pipe(req) != 0 || pipe(rep) != 0) return;
    if (fork() == 0) {
        close(req[1]);
        close(rep[0]);
        for (;;) {
            uint32_t len = 0;
            if (read(req[0], &len, sizeof len) != sizeof len) _exit(0);
            std::string blob(len, '\0');
            for (size_t got = 0; got < len;) {
                const ssize_t n = read(req[0], blob.data() + got, len - got);
                if (n <= 0) _exit(0);
                got += static_cast<size_t>(n);
            }
            std::vector<std::string> argv;
            for (size_t at = 0; at < blob.size();) {
                const size_t end = blob.find('\0', at);
                argv.push_back(blob.substr(at, end - at));
                at = end + 1;
            }
            const Sample out = spawn_program(argv);
            if (write(rep[1], &out, sizeof out) != sizeof out) _exit(1);
        }
    }
    close(req[0]);
    close(rep[1]);
    g_to_spawner = req[1];
    g_from_spawner = rep[0];
}

Sample run_program(const std::vector<std::string>& argv) {
    std::string blob;
    for (const std::string& a : argv) blob += a + '\0';
    const uint32_t len = static_cast<uint32_t>(blob.size());
    Sample s;
    if (write(g_to_spawner, &len, sizeof len) != sizeof len ||
        write(g_to_spawner, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size()) ||
        read(g_from_spawner, &s, sizeof s) != sizeof s)
        s = Sample{};
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    std::vector<double> cpu, wall;
    long rss_kib = 0;
    int bad_codes = 0;
    void add(const Sample& s, int expected_code) {
        cpu.push_back(s.cpu_ms);
        wall.push_back(s.wall_ms);
        rss_kib = std::max(rss_kib, s.rss_kib);
        if (s.code != expected_code) ++bad_codes;
    }
};

// A command and what must be in place before each of its runs (untimed).
struct Command {
    std::vector<std::string> argv;
    std::function<void()> prepare = {};
    int expected_code = 0;
};

// Each command once per round, the rounds repeated.
std::vector<Series> measure(const std::vector<Command>& cmds) {
    std::vector<Series> out(cmds.size());
    for (int r = 0; r < g_repeats + 1; ++r)
        for (size_t i = 0; i < cmds.size(); ++i) {
            if (cmds[i].prepare) cmds[i].prepare();
            Sample s = run_program(cmds[i].argv);
            if (r > 0) out[i].add(s, cmds[i].expected_code);  // the first round warms the caches
        }
    return out;
}

void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(g_dir + "/" + from, g_dir + "/" + to, std::filesystem::copy_options::overwrite_existing);
}

bool build_to(const ImageSpec& plan, const std::string& name) {
    BuiltImage built;
    std::string error;
    if (!build_image(plan, &built, &error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return false;
    }
    return file_write_all(g_dir + "/" + name, built.bytes);
}

int g_failed = 0;

void report(const char* figure, double value, const char* unit, const char* relation, double target,
            const char* note = "") {
    const bool ok = std::strcmp(relation, "<=") == 0 ? value <= target : value >= target;
    if (!ok) ++g_failed;
    std::printf("%-50s %10.2f %-6s %s %8.2f  %-4s %s\n", figure, value, unit, relation, target, ok ? "ok" : "MISS",
                note);
}

void check_codes(const char* what, const Series& s) {
    if (s.bad_codes) {
        std::printf("%s: %d runs ended with an unexpected exit code\n", what, s.bad_codes);
        ++g_failed;
    }
}

const std::string kZarig = ZARIG_BIN;
const std::string kReadOnce = ZARIG_READ_ONCE_BIN;

// A listing or an extract against reading the image once, and its peak RSS.
void reading_runs(const char* label, const std::string& image, const std::vector<std::string>& extract_args) {
    const double mib = static_cast<double>(std::filesystem::file_size(g_dir + "/" + image)) / (1 << 20);
    std::vector<std::string> extract = {kZarig, image};
    extract.insert(extract.end(), extract_args.begin(), extract_args.end());
    const std::vector<Series> s = measure({{{kReadOnce, image}}, {{kZarig, image, "/d"}}, {extract}});
    check_codes(label, s[1]);
    check_codes(label, s[2]);
    const double once = median(s[0].cpu);
    char note[160];
    std::snprintf(note, sizeof note, "(read once %.2f ms; wall %.2f / %.2f ms)", once, median(s[0].wall),
                  median(s[1].wall));
    report((std::string("/d, ") + label + ": times reading the image once").c_str(), median(s[1].cpu) / once, "x",
           "<=", 2.0, note);
    std::snprintf(note, sizeof note, "(wall %.2f ms)", median(s[2].wall));
    report((std::string("extract, ") + label + ": times reading the image once").c_str(), median(s[2].cpu) / once,
           "x", "<=", 2.0, note);
    report((std::string("/d, ") + label + ": peak RSS").c_str(), s[1].rss_kib / 1024.0, "MiB", "<=", mib + 4);
    report((std::string("extract, ") + label + ": peak RSS").c_str(), s[2].rss_kib / 1024.0, "MiB", "<=", mib + 4);
}

// An extracted module is held once: the image, the module and a little more.
void extract_held_once(const char* label, const std::string& image, uint64_t module_size,
                       const std::vector<std::string>& extract_args) {
    const double mib = static_cast<double>(std::filesystem::file_size(g_dir + "/" + image)) / (1 << 20);
    const double module_mib = static_cast<double>(module_size) / (1 << 20);
    std::vector<std::string> extract = {kZarig, image};
    extract.insert(extract.end(), extract_args.begin(), extract_args.end());
    const std::vector<Series> s = measure({{extract}});
    check_codes(label, s[0]);
    char note[160];
    std::snprintf(note, sizeof note, "(image %.0f MiB, module %.0f MiB)", mib, module_mib);
    report((std::string("extract, ") + label + ": peak RSS").c_str(), s[0].rss_kib / 1024.0, "MiB", "<=",
           mib + module_mib + 4, note);
}

double encode_ms(const Bytes& data) {
    Bytes out;
    EncodeStream s;
    s.input = data.data();
    s.input_size = data.size();
    s.out = &out;
    const auto t0 = std::chrono::steady_clock::now();
    lh5_encode(s);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The first packings of a fresh process, timed in a child that has not
// touched the encoder yet: the first against the median of the next ones.
double first_packing_ratio(const Bytes& data) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double t[6];
        for (double& x : t) {
            const auto t0 = std::chrono::steady_clock::now();
            Bytes rec = pack_to_record(data, "text.bin", "4009:0", 0);
            x = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (rec.empty()) x = -1;
        }
        const double ratio = t[0] / median(std::vector<double>(t + 1, t + 6));
        if (write(fds[1], &ratio, sizeof ratio) != sizeof ratio) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double ratio = -1;
    if (pid > 0) {
        if (read(fds[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_repeats = std::max(3, std::atoi(argv[1]));
    char tmpl[] = "/tmp/zarig-targets-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;
    start_spawner();

    // The first packing of this process happens in a fresh child before anything here packs.
    const Bytes text = make_text();
    const Bytes code = make_code();
    std::vector<double> first_ratios;
    for (int i = 0; i < 5; ++i) first_ratios.push_back(first_packing_ratio(text));

    // Images: the demo image (1 MiB); 16 MiB chains of 300 and of 1000
    // repeated modules behind a single one; a 4 MiB image holding 1 MiB of text.
    ImageSpec with_text = basic_image_spec(0x400000);
    ModuleSpec module;
    module.type_id = 0x4009;
    module.name = "text.bin";
    module.data = text;
    with_text.modules.push_back(module);
    Bytes archive;
    std::string error;
    if (!build_to(builder_layouts()[0].plan, "plain.bin") || !build_to(repeated_type_plan(0x1000000, 300), "big.bin") ||
        !build_to(repeated_type_plan(0x1000000, 1000), "k1000.bin") || !build_to(with_text, "text4m.bin") ||
        !make_record(module, &archive, &error) || !file_write_all(g_dir + "/text.lzh", archive) ||
        !file_write_all(g_dir + "/font.bin", make_font(7))) {
        std::fprintf(stderr, "cannot prepare the images\n");
        return 1;
    }
    // Placements on 16 MiB: a hole table with a hole in the middle, and a
    // boot-on-internet block.
    {
        constexpr uint32_t S = 0x1000000;
        ImageSpec holes = basic_image_spec(S);
        holes.holes.present = true;
        holes.holes.pos = S - 0x20000 + 0x10;
        holes.holes.directory_page = static_cast<uint16_t>((S - 0x20000 + 0x5000) / 4096);
        HoleSpec hole;
        hole.start_page = static_cast<uint16_t>(S / 2 / 4096);
        hole.pages = 4;
        holes.holes.holes.push_back(hole);
        ImageSpec boi = basic_image_spec(S);
        boi.boi.present = true;
        if (!build_to(holes, "holes.bin") || !build_to(boi, "boi.bin")) return 1;
    }
    for (const NamedPlan& l : builder_layouts())
        if (l.name == "demo" && !build_to(l.plan, "demo.bin")) return 1;

    std::printf("%-50s %10s %-6s %s %8s\n", "figure", "measured", "", "  ", "target");

    // 1. Reading runs, against reading the image once.
    reading_runs("1 MiB", "demo.bin", {"/fnt0", "extract", "out.bin"});
    reading_runs("16 MiB", "big.bin", {"/fnt1", "extract", "out.bin"});
    {
        ImageSpec plan = basic_image_spec(0x4000000);
        ModuleSpec stored;
        stored.type_id = 0x4009;
        stored.name = "big.bin";
        stored.data = make_code(16u << 20, 0x4009);
        stored.packing = Packing::stored;
        plan.modules.push_back(stored);
        if (!build_to(plan, "stored64.bin")) return 1;
        extract_held_once("16 MiB stored module of 64 MiB", "stored64.bin", 16u << 20, {"/fnt1", "extract", "out.bin"});
    }

    // Each further switch costs what it does: real switches, a release and an
    // add of a present module, 21 of them against one on 16 MiB.
    {
        copy_file("big.bin", "big-switches.bin");
        auto restore = [] { copy_file("big-switches.bin", "big.bin"); };
        std::vector<std::string> many = {kZarig, "big.bin", "/fnt1", "release"};
        for (int i = 0; i < 10; ++i) {
            many.insert(many.end(), {"/fnt1", "font.bin"});
            many.insert(many.end(), {"/fnt1", "release"});
        }
        const std::vector<Series> s = measure({{{kZarig, "big.bin", "/fnt1", "release"}, restore}, {many, restore}});
        check_codes("each further switch", s[0]);
        check_codes("each further switch", s[1]);
        const double per = (median(s[1].cpu) - median(s[0].cpu)) / 20;
        // The copy the image once cost per switch, for comparison.
        Bytes img;
        file_read_all(g_dir + "/big.bin", img);
        std::vector<double> copies;
        for (int i = 0; i < 9; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            Bytes copy = img;
            copies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (copy[copy.size() / 2] != img[img.size() / 2]) return 1;
        }
        char note[96];
        std::snprintf(note, sizeof note, "(one copy of the 16 MiB image %.2f ms)", median(copies));
        report("each further switch of a run, 16 MiB", per, "ms", "<=", median(copies), note);
        restore();
    }

    // 2. Replacing a type that occurs 1000 times against replacing a single one.
    {
        copy_file("k1000.bin", "k1000-orig.bin");
        auto restore = [] { copy_file("k1000-orig.bin", "k1000.bin"); };
        const std::vector<Series> s = measure({{{kZarig, "k1000.bin", "/fnt1", "font.bin"}, restore},
                                               {{kZarig, "k1000.bin", "/fnt0", "font.bin"}, restore}});
        check_codes("replace", s[0]);
        check_codes("replace", s[1]);
        char note[120];
        std::snprintf(note, sizeof note, "(single %.1f ms, K = 1000 %.1f ms CPU; peak RSS %.1f / %.1f MiB)",
                      median(s[0].cpu), median(s[1].cpu), s[0].rss_kib / 1024.0, s[1].rss_kib / 1024.0);
        report("replace K = 1000 in 16 MiB: times a single replace", median(s[1].cpu) / median(s[0].cpu), "x", "<=",
               2.0, note);
        const double mib = static_cast<double>(std::filesystem::file_size(g_dir + "/k1000.bin")) / (1 << 20);
        report("replace, 16 MiB: peak RSS", s[0].rss_kib / 1024.0, "MiB", "<=", mib + 4);
        report("replace K = 1000, 16 MiB: peak RSS", s[1].rss_kib / 1024.0, "MiB", "<=", mib + 4);
    }

    // Peak RSS of the runs that write: a release closing a gap in front of
    // the whole chain, and placements in the boot block, all on 16 MiB.
    {
        copy_file("big.bin", "big-orig.bin");
        copy_file("holes.bin", "holes-orig.bin");
        copy_file("boi.bin", "boi-orig.bin");
        auto restore = [] {
            copy_file("big-orig.bin", "big.bin");
            copy_file("holes-orig.bin", "holes.bin");
            copy_file("boi-orig.bin", "boi.bin");
        };
        const std::vector<Series> s =
            measure({{{kZarig, "big.bin", "/fnt1", "release"}, restore},
                     {{kZarig, "holes.bin", "/HOLE0", "font.bin"}, restore},
                     {{kZarig, "boi.bin", "/BOI", "1", "1.2.3.4", ",", ",", ",", ",", ",", ",", ","}, restore}});
        const char* names[] = {"release, 16 MiB: peak RSS", "hole placement, 16 MiB: peak RSS",
                               "BOI placement, 16 MiB: peak RSS"};
        const double mib = static_cast<double>(std::filesystem::file_size(g_dir + "/big.bin")) / (1 << 20);
        for (size_t i = 0; i < s.size(); ++i) {
            check_codes(names[i], s[i]);
            report(names[i], s[i].rss_kib / 1024.0, "MiB", "<=", mib + 4);
        }
    }

    // 3. Extract of a 1 MiB module against lhasa on the same archive, to a
    // new file and over an existing one.
    {
        auto fresh = [] { std::filesystem::remove(g_dir + "/out.bin"); };
        const std::vector<Series> s = measure({{{"/usr/bin/lhasa", "pq", "text.lzh"}},
                                               {{kZarig, "text4m.bin", "/fnt1", "extract", "out.bin"}, fresh},
                                               {{kZarig, "text4m.bin", "/fnt1", "extract", "out.bin"}}});
        check_codes("extract", s[1]);
        check_codes("extract", s[2]);
        const double lhasa = median(s[0].cpu);
        char note[96];
        std::snprintf(note, sizeof note, "(lhasa %.2f ms CPU, %.2f ms wall)", lhasa, median(s[0].wall));
        report("extract 1 MiB module, new file: times lhasa pq", median(s[1].cpu) / lhasa, "x", "<=", 0.66, note);
        report("extract 1 MiB module, over a file: times lhasa pq", median(s[2].cpu) / lhasa, "x", "<=", 0.66);
    }

    // 4. The encoder in-process, and the first packing of a process.
    for (const auto& [name, data] : {std::pair<const char*, const Bytes*>{"text", &text}, {"code", &code}}) {
        std::vector<double> t;
        for (int i = 0; i < g_repeats; ++i) t.push_back(encode_ms(*data));
        const double mbs = static_cast<double>(data->size()) / 1e6 / (median(t) / 1e3);
        report((std::string("encoder, ") + name + ", in-process").c_str(), mbs, "MB/s", ">=", 25.0);
    }
    report("first packing of a process: times the next ones", median(first_ratios), "x", "<=", 1.10);

    std::printf("\n%s\n", g_failed ? "some figures miss their targets" : "every figure meets its target");
    std::filesystem::remove_all(g_dir);
    return g_failed ? 1 : 0;
}
