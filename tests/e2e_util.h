// Runs the built programs as a user would: in a directory of their own, with
// standard input from a text, and collects what they print and their exit code.
//
// The same tests run the Windows programs under Wine: with ZARIG_TEST_WINDOWS
// naming the folder of the cross-built .exe files, ZARIG_BIN and
// ZARIG_LEGACY_BIN name those, and a program ending in ".exe" is started
// through Wine and a small launcher that gives it the argument 0 the test asks
// for. Their text-mode output ends lines with CR LF; run() gives it back with
// plain line ends.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"

#define ZARIG_BIN (::e2e::zarig_program())
#define ZARIG_LEGACY_BIN (::e2e::legacy_program())

// For a case that cannot hold for the Windows programs: skips it there, saying why.
#define E2E_POSIX_ONLY(why) \
    do {                     \
        if (::e2e::windows_programs()) GTEST_SKIP() << "POSIX only: " << (why); \
    } while (0)

namespace e2e {

// The programs under test: the Windows builds in a Windows run, else the native ones.
const char* zarig_program();
const char* legacy_program();
// The programs of this build, whatever the run tests.
const char* native_zarig_program();
const char* native_legacy_program();
// True when the programs under test are the Windows builds run under Wine.
bool windows_programs();

struct Output {
    std::string out;
    std::string err;
    std::string tty;  // what reached the controlling terminal (Invocation::terminal only)
    int code = -1;  // exit code; -1 when the process did not exit normally
};

struct Invocation {
    std::string program;              // path of the binary
    std::string argv0;                // argument 0 as typed; the program path when empty
    std::vector<std::string> args;    // arguments after argument 0
    std::string input;                // standard input
    std::string cwd;                  // working directory; the caller's when empty
    std::map<std::string, std::string> env;  // added or replaced variables
    std::vector<std::string> unset;   // variables removed
    // The program runs in a session of its own: without a controlling
    // terminal, or with a fresh pseudo-terminal as its controlling terminal
    // when this is set. Its standard streams are files either way.
    bool terminal = false;
    // Run without the root's right to write whatever the mode bits say, so
    // that read-only files and folders are read-only for the program too.
    bool as_plain_user = false;
    // A program still running after this many seconds is killed (exit code -1),
    // so that a run blocking on its input fails the test instead of hanging it.
    unsigned timeout_s = 0;
};

Output run(const Invocation& inv);

// A program left running with its standard input open, for a run that must
// be caught while it waits at a prompt.
struct Running {
    int pid = -1;
    int input = -1;
    std::string out_path, err_path, dir;
    bool windows = false;  // run under Wine: its texts end lines in CR LF
    bool ended = false;    // reaped by ended_within
    int status = 0;
};
Running start(const Invocation& inv);
// True when the program ends within `seconds`, its standard input still open.
bool ended_within(Running& r, unsigned seconds);
// Gives the rest of standard input, closes it and waits for the end.
Output finish(Running& r, const std::string& more_input);

// A program on a pseudo-terminal of its own, as at a user's console: what it
// writes is collected raw, keys can be typed, and the terminal's mode read.
struct Terminal {
    int master = -1;
    int slave = -1;
    pid_t pid = -1;
    int status = -1;   // wait status once finished
    std::string seen;  // every byte the program wrote
    termios initial{};  // the terminal's mode before the program started

    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();  // a program still running is killed

    bool start(const Invocation& inv, int rows = 60, int cols = 80);
    bool wait_for(const std::string& text, int timeout_ms);
    void send(const std::string& keys);
    // Waits for the program to end and collects the rest of its output.
    bool finish(int timeout_ms);
    termios mode() const;

private:
    bool read_some(int timeout_ms);
};

// A fresh directory below the system's temporary directory, removed afterwards.
struct Scratch {
    std::string path;
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const Bytes& data) const;
    void write(const std::string& name, const std::string& text) const;
    Bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;
};

}  // namespace e2e
