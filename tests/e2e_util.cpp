#include "e2e_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// FNV-1a: enough to tell two files' bytes apart in a behaviour log.
uint64_t fnv(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Paths that differ between two builds read alike; to compare the programs'
// wrapped lines too, build both in folders of the same length.
std::string plain_paths(std::string s) {
    static const std::regex scratch("zarig-test-[A-Za-z0-9]{6}");
    s = std::regex_replace(s, scratch, "zarig-test-X");
    const std::string build = ZARIG_BUILD_DIR;
    for (size_t at; !build.empty() && (at = s.find(build)) != std::string::npos;) s.replace(at, build.size(), "<build>");
    return s;
}

// With ZARIG_E2E_LOG naming a folder, every run is described there (arguments,
// input, output, exit code and the bytes of every file left in its folder),
// one file per test, so that two builds' behaviour can be compared whole.
void log_run(const Invocation& inv, const Output& r) {
    const char* dir = std::getenv("ZARIG_E2E_LOG");
    if (!dir || !*dir) return;
    // Only the tool's own programs: other tools print the time of day.
    const std::string program = std::filesystem::path(inv.program).filename().string();
    if (program.rfind("zarig", 0) != 0) return;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "outside-tests";
    for (char& c : name)
        if (c == '/') c = '_';
    std::ostringstream o;
    o << "== " << program << " argv0="
      << plain_paths(inv.argv0) << "\n";
    for (const std::string& a : inv.args) o << "arg " << plain_paths(a) << "\n";
    for (const auto& [k, v] : inv.env) o << "env " << k << "=" << plain_paths(v) << "\n";
    for (const std::string& u : inv.unset) o << "unset " << u << "\n";
    o << "stdin " << fnv(inv.input) << "\n";
    o << "code " << r.code << "\n--out\n" << plain_paths(r.out) << "\n--err\n" << plain_paths(r.err) << "\n";
    if (!r.tty.empty()) o << "--tty\n" << plain_paths(r.tty) << "\n";
    if (!inv.cwd.empty()) {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(inv.cwd, ec))
            if (e.is_regular_file()) files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) o << "file " << f << " " << fnv(slurp(inv.cwd + "/" + f)) << "\n";
    }
    std::ofstream(std::string(dir) + "/" + name + ".log", std::ios::app) << o.str();
}

}  // namespace

namespace {

const char* windows_dir() {
    const char* dir = getenv("ZARIG_TEST_WINDOWS");
    return dir && *dir ? dir : nullptr;
}

bool is_windows_program(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return tail == ".exe";
}

// The 64-bit loader itself: the "wine" wrapper warns on the error stream when
// the 32-bit half is missing, which would land in every compared output.
std::string wine_loader() {
    if (const char* w = getenv("ZARIG_TEST_WINE"); w && *w) return w;
    for (const char* p : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"})
        if (access(p, X_OK) == 0) return p;
    return "wine";
}

// A Windows console program ends its text lines in CR LF; that is all that
// differs, so the tests compare the texts with plain line ends.
std::string plain_line_ends(std::string text, bool windows) {
    if (!windows) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// What execve is given for an invocation: the program, or Wine and the
// launcher in front of a Windows program.
struct Prepared {
    bool windows = false;
    std::string path;
    std::vector<std::string> env_store, arg_store;
    std::vector<char*> envp, argv;
};

void prepare(const Invocation& inv, Prepared& p) {
    p.windows = is_windows_program(inv.program);
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        bool drop = inv.env.count(key) > 0;
        for (const std::string& u : inv.unset) drop = drop || u == key;
        if (!drop) p.env_store.push_back(kv);
    }
    for (const auto& [k, v] : inv.env) p.env_store.push_back(k + "=" + v);
    p.path = inv.program;
    if (p.windows) {
        // A quiet prefix of the build tree's own, without the optional downloads.
        auto set_default = [&](const char* key, const std::string& value) {
            if (!getenv(key) && !inv.env.count(key)) p.env_store.push_back(std::string(key) + "=" + value);
        };
        set_default("WINEPREFIX", std::string(ZARIG_BUILD_DIR) + "/wine-prefix");
        set_default("WINEDEBUG", "-all");
        set_default("WINEDLLOVERRIDES", "mscoree,mshtml=");
        // wine LAUNCHER PROGRAM ARGV0 ARGS...: the launcher starts PROGRAM with
        // a command line that begins with ARGV0, as a Windows shell would.
        p.path = wine_loader();
        p.arg_store.push_back(p.path);
        const char* dir = windows_dir();
        p.arg_store.push_back(std::string(dir ? dir : ".") + "/zarig-test-launch.exe");
        p.arg_store.push_back(inv.program);
    }
    for (std::string& s : p.env_store) p.envp.push_back(s.data());
    p.envp.push_back(nullptr);

    p.arg_store.push_back(inv.argv0.empty() ? inv.program : inv.argv0);
    for (const std::string& a : inv.args) p.arg_store.push_back(a);
    for (std::string& s : p.arg_store) p.argv.push_back(s.data());
    p.argv.push_back(nullptr);
}

// In the child: a session of its own (with `slave_name` as its terminal when
// given), standard input from `in`, output to the two files, then the program.
[[noreturn]] void exec_child(const Invocation& inv, Prepared& p, int in, const std::string& out_path,
                             const std::string& err_path, const std::string& slave_name) {
    setsid();
    if (!slave_name.empty()) {
        // Opened without O_NOCTTY by a session leader: it becomes the controlling terminal.
        int tty = open(slave_name.c_str(), O_RDWR);
        if (tty < 0) _exit(127);
        termios t;
        if (tcgetattr(tty, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(tty, TCSANOW, &t);
        }
    }
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!inv.cwd.empty() && chdir(inv.cwd.c_str()) != 0) _exit(127);
    if (inv.as_plain_user && geteuid() == 0) {
        // CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER leave the program's
        // capabilities at exec: mode bits bind it as they bind any user.
        for (int cap : {1, 2, 3})
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(127);
    }
    if (inv.timeout_s) alarm(inv.timeout_s);  // the alarm outlives the exec
    execve(p.path.c_str(), p.argv.data(), p.envp.data());
    _exit(127);
}

}  // namespace

namespace {

Output run_once(const Invocation& inv) {
    Scratch io;
    const std::string in_path = io.file("stdin"), out_path = io.file("stdout"), err_path = io.file("stderr");
    io.write("stdin", inv.input);
    Prepared p;
    prepare(inv, p);

    // The parent holds the terminal's far side open so that nothing written
    // to it is lost when the program ends before it is read.
    int master = -1, slave_hold = -1;
    std::string slave_name;
    if (inv.terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master))
            slave_name = ptsname(master);
        if (!slave_name.empty()) slave_hold = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    }

    Output result;
    pid_t pid = fork();
    if (pid == 0) exec_child(inv, p, open(in_path.c_str(), O_RDONLY), out_path, err_path, slave_name);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.code = WEXITSTATUS(status);
    result.out = plain_line_ends(slurp(out_path), p.windows);
    result.err = plain_line_ends(slurp(err_path), p.windows);
    if (master >= 0) {
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) result.tty.append(buf, static_cast<size_t>(n));
        if (slave_hold >= 0) close(slave_hold);
        close(master);
        result.tty = plain_line_ends(result.tty, p.windows);
    }
    return result;
}

}  // namespace

Output run(const Invocation& inv) {
    Output result = run_once(inv);
    // Under a loaded machine Wine now and then ends a program it did not start,
    // with exit code 1 and no word on either stream; both programs always
    // print something, so such a run is started again, and said so.
    for (int retry = 0; retry < 2 && is_windows_program(inv.program) && result.code == 1 && result.out.empty() &&
                        result.err.empty() && result.tty.empty();
         ++retry) {
        fprintf(stderr, "note: Wine did not start %s; starting it again\n", inv.program.c_str());
        result = run_once(inv);
    }
    log_run(inv, result);
    return result;
}

Running start(const Invocation& inv) {
    Running r;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarig-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return r;
    r.dir = buf.data();
    r.out_path = r.dir + "/stdout";
    r.err_path = r.dir + "/stderr";
    Prepared p;
    prepare(inv, p);
    int fds[2];
    if (pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        exec_child(inv, p, fds[0], r.out_path, r.err_path, "");
    }
    close(fds[0]);
    r.pid = pid;
    r.input = fds[1];
    r.windows = p.windows;
    // Writes to a program that ended must not end the test.
    signal(SIGPIPE, SIG_IGN);
    if (!inv.input.empty() && write(r.input, inv.input.data(), inv.input.size()) < 0) {
        close(r.input);
        r.input = -1;
    }
    return r;
}

bool ended_within(Running& r, unsigned seconds) {
    for (unsigned ms = 0; ms < seconds * 1000 && r.pid > 0; ms += 20) {
        if (waitpid(r.pid, &r.status, WNOHANG) == r.pid) {
            r.ended = true;
            return true;
        }
        usleep(20000);
    }
    return false;
}

Output finish(Running& r, const std::string& more_input) {
    Output result;
    if (r.input >= 0) {
        if (write(r.input, more_input.data(), more_input.size()) < 0) result.err = "input not taken\n";
        close(r.input);
        r.input = -1;
    }
    int status = 0;
    if (r.ended)
        status = r.status;
    else if (r.pid <= 0 || waitpid(r.pid, &status, 0) != r.pid)
        status = -1;
    if (status != -1 && WIFEXITED(status)) result.code = WEXITSTATUS(status);
    result.out = plain_line_ends(slurp(r.out_path), r.windows);
    result.err += plain_line_ends(slurp(r.err_path), r.windows);
    std::error_code ec;
    if (!r.dir.empty()) std::filesystem::remove_all(r.dir, ec);
    return result;
}

const char* zarig_program() {
    static const std::string path = windows_dir() ? std::string(windows_dir()) + "/zarig.exe" : ZARIG_NATIVE_BIN;
    return path.c_str();
}

const char* legacy_program() {
    static const std::string path =
        windows_dir() ? std::string(windows_dir()) + "/zarig-legacy.exe" : ZARIG_NATIVE_LEGACY_BIN;
    return path.c_str();
}

const char* native_zarig_program() { return ZARIG_NATIVE_BIN; }
const char* native_legacy_program() { return ZARIG_NATIVE_LEGACY_BIN; }

bool windows_programs() { return windows_dir() != nullptr; }


Terminal::~Terminal() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

bool Terminal::start(const Invocation& inv, int rows, int cols) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    // Kept open here as well, so that the terminal's mode can be read after the program ends.
    slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(slave, TIOCSWINSZ, &ws);
    tcgetattr(slave, &initial);
    Prepared p;
    prepare(inv, p);
    pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(name, O_RDWR);  // becomes the controlling terminal
        if (tty < 0) _exit(127);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        if (!inv.cwd.empty() && chdir(inv.cwd.c_str()) != 0) _exit(127);
        execve(p.path.c_str(), p.argv.data(), p.envp.data());
        _exit(127);
    }
    return pid > 0;
}

bool Terminal::read_some(int timeout_ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    return true;
}

bool Terminal::wait_for(const std::string& text, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        read_some(static_cast<int>(left.count()));
    }
    return true;
}

void Terminal::send(const std::string& keys) {
    if (write(master, keys.data(), keys.size()) < 0) return;
}

bool Terminal::finish(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid > 0) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            status = st;
            break;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        read_some(20);
    }
    while (read_some(50)) {
    }
    return true;
}

termios Terminal::mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
}

Scratch::Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarig-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    path = made ? made : "";
}

Scratch::~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void Scratch::write(const std::string& name, const Bytes& data) const {
    std::ofstream f(file(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void Scratch::write(const std::string& name, const std::string& text) const {
    std::ofstream f(file(name), std::ios::binary);
    f << text;
}

Bytes Scratch::read(const std::string& name) const {
    std::string s = slurp(file(name));
    return Bytes(s.begin(), s.end());
}

bool Scratch::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

}  // namespace e2e
