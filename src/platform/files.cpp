#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool file_exists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

namespace {

// The size the file says it has, for reserving; 0 when unknown.
size_t size_hint(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    long end = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
    return end > 0 ? static_cast<size_t>(end) : 0;
}

}  // namespace

bool file_read_all(const std::string& path, Bytes& out) {
    out.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    // One read into a buffer of the file's size; a file that grows meanwhile
    // is still read to its end.
    const size_t hint = size_hint(f);
    out.resize(hint + 1);
    size_t have = 0;
    bool ok = true;
    for (;;) {
        have += fread(out.data() + have, 1, out.size() - have, f);
        if (have < out.size()) {
            ok = !ferror(f);
            break;
        }
        out.resize(out.size() + (out.size() >> 1) + 65536);
    }
    out.resize(have);
    fclose(f);
    return ok;
}

bool file_equals(const std::string& path, const Bytes& data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> buf(1u << 20);
    size_t at = 0;
    bool same = true;
    while (same) {
        size_t n = fread(buf.data(), 1, buf.size(), f);
        if (n == 0) {
            same = !ferror(f) && at == data.size();
            break;
        }
        same = n <= data.size() - at && std::memcmp(buf.data(), data.data() + at, n) == 0;
        at += n;
    }
    fclose(f);
    return same;
}

bool file_write_all(const std::string& path, const uint8_t* data, size_t len) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = len == 0 || fwrite(data, 1, len, f) == len;
    if (fclose(f) != 0) ok = false;
    return ok;
}

bool file_remove(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool file_can_open_rw(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r+b");
    if (!f) return false;
    fclose(f);
    return true;
}

#ifdef _WIN32

bool file_rename(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool file_replace_atomic(const std::string& path, const Bytes& data) {
    std::string tmp = path + ".zarig-new";
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
        DWORD wrote = 0;
        ok = WriteFile(h, data.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
        done += wrote;
    }
    if (ok) ok = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    if (ok) ok = MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileA(tmp.c_str());
    return ok;
}

bool file_same(const std::string& a, const std::string& b) {
    char fa[MAX_PATH], fb[MAX_PATH];
    if (!GetFullPathNameA(a.c_str(), MAX_PATH, fa, nullptr)) return false;
    if (!GetFullPathNameA(b.c_str(), MAX_PATH, fb, nullptr)) return false;
    return _stricmp(fa, fb) == 0 && file_exists(a);
}

#else

bool file_rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

namespace {

// A link is replaced at its target, so the user's link survives.
std::string resolve_target(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out(real);
    free(real);
    return out;
}

std::string dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool file_replace_atomic(const std::string& path, const Bytes& data) {
    std::string target = resolve_target(path);
    std::string tmp = target + ".zarig-new." + std::to_string(getpid());
    struct stat st;
    mode_t mode = 0644;
    if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (ok) ok = fchmod(fd, mode) == 0;
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(dir_of(target).c_str(), O_RDONLY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool file_same(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#endif
