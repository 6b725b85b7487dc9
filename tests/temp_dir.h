// Runs a test inside a fresh directory of its own, so that the working files
// written to the current directory land there; the previous directory comes
// back, and the fresh one is removed, when the object goes.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/files.h"

struct TempDir {
    std::string path;
    std::string previous;

    TempDir() {
        std::error_code ec;
        previous = std::filesystem::current_path(ec).string();
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "zarig-wd-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) && chdir(buf.data()) == 0) path = buf.data();
    }
    ~TempDir() {
        if (!previous.empty() && chdir(previous.c_str()) != 0) std::abort();
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path.empty(); }
};

// Whole-file helpers for tests: an unreadable file reads as empty.
inline Bytes read_file(const std::string& name) {
    Bytes b;
    file_read_all(name, b);
    return b;
}
inline bool write_file(const std::string& name, const Bytes& b) { return file_write_all(name, b); }
