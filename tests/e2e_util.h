// Runs the built programs as a user would: in a directory of their own, with
// standard input from a text, and collects what they print and their exit code.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace e2e {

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
};
Running start(const Invocation& inv);
// Gives the rest of standard input, closes it and waits for the end.
Output finish(Running& r, const std::string& more_input);

// True when the programs under test are the Windows builds (run under Wine).
bool windows_programs();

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
