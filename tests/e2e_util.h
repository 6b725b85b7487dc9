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
};

Output run(const Invocation& inv);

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
