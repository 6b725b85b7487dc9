#include "e2e_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

std::string without_cr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

}  // namespace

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

namespace {

// What execve is given for an invocation: the program, or Wine and the
// launcher in front of a Windows program.
struct Launch {
    bool windows = false;
    std::string path;
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;

    explicit Launch(const Invocation& inv) {
        windows = is_windows_program(inv.program);
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            std::string key = kv.substr(0, kv.find('='));
            bool drop = inv.env.count(key) > 0;
            for (const std::string& u : inv.unset) drop = drop || u == key;
            if (!drop) env.push_back(kv);
        }
        for (const auto& [k, v] : inv.env) env.push_back(k + "=" + v);
        path = inv.program;
        if (windows) {
            // A quiet prefix of the build tree's own, without the optional downloads.
            auto set_default = [&](const char* key, const std::string& value) {
                if (!getenv(key) && !inv.env.count(key)) env.push_back(std::string(key) + "=" + value);
            };
            set_default("WINEPREFIX", std::string(ZARIG_BUILD_DIR) + "/wine-prefix");
            set_default("WINEDEBUG", "-all");
            set_default("WINEDLLOVERRIDES", "mscoree,mshtml=");
            // wine LAUNCHER PROGRAM ARGV0 ARGS...: the launcher starts PROGRAM with
            // a command line that begins with ARGV0, as a Windows shell would.
            path = wine_loader();
            args.push_back(path);
            const char* dir = windows_dir();
            args.push_back(std::string(dir ? dir : ".") + "/zarig-test-launch.exe");
            args.push_back(inv.program);
        }
        args.push_back(inv.argv0.empty() ? inv.program : inv.argv0);
        for (const std::string& a : inv.args) args.push_back(a);
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    // In the child: never returns.
    [[noreturn]] void exec(const std::string& cwd) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
};

}  // namespace

Output run(const Invocation& inv) {
    Scratch io;
    const std::string in_path = io.file("stdin"), out_path = io.file("stdout"), err_path = io.file("stderr");
    io.write("stdin", inv.input);
    Launch launch(inv);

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
    if (pid == 0) {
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
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        launch.exec(inv.cwd);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.code = WEXITSTATUS(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    if (master >= 0) {
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) result.tty.append(buf, static_cast<size_t>(n));
        if (slave_hold >= 0) close(slave_hold);
        close(master);
    }
    if (launch.windows) {
        result.out = without_cr(result.out);
        result.err = without_cr(result.err);
        result.tty = without_cr(result.tty);
    }
    log_run(inv, result);
    return result;
}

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
    Launch launch(inv);
    pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(name, O_RDWR);  // becomes the controlling terminal
        if (tty < 0) _exit(127);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        launch.exec(inv.cwd);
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
