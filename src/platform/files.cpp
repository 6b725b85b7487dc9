#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Callers that do not need the reason pass null.
void set_why(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// Starts with "is " like the other reasons worded here, so that file_problem turns it into a
// sentence with the path as its subject.
const char kTooLarge[] = "is larger than the 64 MiB the tool reads";
const char kUnfinishedMark[] = ".zarig-unfinished-write.";

// Leftovers "<name>.zarig-unfinished-write.<pid>" of runs that died while
// writing the file back; the caller holds the file's lock, so no live run
// is writing one.
void remove_unfinished(const std::filesystem::path& target, const std::filesystem::path& own) {
    std::error_code ec;
    // A bare file name has no parent path, and an empty path cannot be listed, so the current
    // folder is named explicitly.
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::filesystem::path::string_type prefix =
        target.filename().native() + std::filesystem::path(kUnfinishedMark).native();
    // The error_code forms keep a folder that cannot be listed from throwing; the scan then just
    // ends. A failed removal does not end it, since increment sets ec anew before the condition is
    // tested.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path::string_type name = it->path().filename().native();
        // The name must go on after the prefix, so that there is at least one character to test as
        // a process id.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool digits = true;
        // For the target disk.img, "disk.img.zarig-unfinished-write.4711" qualifies, while the
        // same name ending in "47a" is left alone as something else.
        for (size_t i = prefix.size(); i < name.size(); ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
        if (!digits || it->path().filename() == own.filename()) continue;
        // The link test comes first because is_regular_file follows links and would accept a link
        // that leads to a regular file.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        std::filesystem::remove(it->path(), ec);
    }
}

}  // namespace

// Reasons that start with "is " read on from the path, as in "a.img is a directory"; others follow
// a colon, as in "a.img: Permission denied".
std::string file_problem(const std::string& path, const std::string& why) {
    return path + (why.compare(0, 3, "is ") == 0 ? " " : ": ") + why;
}

bool file_equals(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Small enough to stay out of a run's peak memory, large enough that the
    // reads cost nothing beside the comparison.
    std::vector<uint8_t> buf(1u << 16);
    size_t at = 0;
    bool same = true;
    while (same) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n == 0) {
            same = !std::ferror(f) && at == data.size();
            break;
        }
        same = n <= data.size() - at && std::memcmp(buf.data(), data.data() + at, n) == 0;
        at += n;
    }
    std::fclose(f);
    return same;
}

bool file_read_at(const std::string& path, uint64_t size, uint64_t at, uint8_t* out, uint64_t len,
                  std::string* why) {
    if (at > size || len > size - at || size > kFileReadLimit) {
        set_why(why, "range outside the file");
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_why(why, std::strerror(errno));
        return false;
    }
    // Images are never larger than kFileReadLimit, so a long holds every offset.
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) != static_cast<long>(size))
        set_why(why, "the file changed size");
    else if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 ||
             std::fread(out, 1, static_cast<size_t>(len), f) != len)
        set_why(why, std::ferror(f) ? std::strerror(errno) : "the file is shorter than it was");
    else
        ok = true;
    std::fclose(f);
    return ok;
}

#ifdef _WIN32

namespace {

std::string error_text(DWORD code) {
    char buf[512];
    // Inserts are ignored because no arguments are passed for the placeholders a system message
    // may contain.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    // A code without a message text still gives a usable reason, such as "error 1234".
    if (n == 0) return "error " + std::to_string(code);
    return std::string(buf, n);
}

// Has to run right after the failed call, since a later system call may change the error code.
void set_last_error(std::string* why) { set_why(why, error_text(GetLastError())); }

std::wstring widen(const std::string& s) {
    // With -1 as the length the count includes the terminator, which the resize below takes off
    // again: "abc" gives n = 4 and a string of 3. A failed conversion gives an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// A handle to the file or folder itself, for its identity; links are followed.
HANDLE open_for_identity(const std::string& path) {
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small, n is the size needed and full holds no usable name, so the
    // path is used as given.
    const char* name = n > 0 && n < sizeof full ? full : path.c_str();
    // Access 0 is enough to query a file and asks for no right to its content; the backup flag is
    // what lets a folder be opened.
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Volume serial number and file index together tell one file from another, so two paths or hard
// links to the same file compare equal.
struct Identity {
    DWORD volume = 0, high = 0, low = 0;
};

bool identity_of(const std::string& path, Identity* id) {
    HANDLE h = open_for_identity(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    // id is left as it was on failure; callers must look at the result before using it.
    if (!ok) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
    return true;
}

bool same_identity(const Identity& a, const Identity& b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// The name a link finally leads to, so that the link survives a replace.
std::wstring final_path(const std::string& path) {
    HANDLE h = open_for_identity(path);
    // A target that does not exist yet cannot be opened, so its name is used as given and the
    // replace creates it.
    if (h == INVALID_HANDLE_VALUE) return widen(path);
    wchar_t buf[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buf, sizeof buf / sizeof buf[0], FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // A result as large as the buffer or larger is the length needed and not a name.
    if (n == 0 || n >= sizeof buf / sizeof buf[0]) return widen(path);
    return std::wstring(buf, n);
}

// An image is no program. Wine also reports its host owner as allowed to
// execute whatever the mode bits say, and would make the new file executable.
void drop_execute_rights(void* sd) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // Without an access list there are no entries to change. Otherwise dacl points into sd, so the
    // edits below change the caller's descriptor in place.
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        // The cast below fits the layout of plain allow entries; other types are passed over and
        // keep their rights as they are.
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask &= ~static_cast<DWORD>(FILE_EXECUTE | GENERIC_EXECUTE);
    }
}

bool write_handle(HANDLE h, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        // Pieces of at most 1 MiB keep the length within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5
        // MiB. An empty input makes no call and succeeds.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(len - done, 1u << 20));
        DWORD wrote = 0;
        if (!WriteFile(h, data + done, chunk, &wrote, nullptr) || wrote != chunk) return false;
        done += wrote;
    }
    return true;
}

// A new file is made under a name of its own and renamed over the name while
// it is open: a rename replaces a link or any other entry itself, where a
// delete may reach what a link leads to.
HANDLE create_new(const std::string& path, std::string* why) {
    // The attributes are those of the entry itself, so a link to a folder shows as a reparse point
    // and is not refused as a directory.
    DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        set_why(why, "is a directory");
        return INVALID_HANDLE_VALUE;
    }
    // The process id keeps the temporary names of runs at work at the same time apart.
    const std::string tmp = path + ".zarig-new." + std::to_string(GetCurrentProcessId());
    // DELETE access together with FILE_SHARE_DELETE is what allows the rename below while this
    // handle stays open. CREATE_ALWAYS takes over a leftover with the same name.
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_last_error(why);
        return INVALID_HANDLE_VALUE;
    }
    // A rename does not replace a read-only file, so the attribute is taken off the old entry
    // first.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Recorded before the clean-up calls, which may change the last error.
        set_last_error(why);
        CloseHandle(h);
        DeleteFileA(tmp.c_str());
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

bool file_exists(const std::string& path) {
    DWORD attrs = GetFileAttributesA(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Classifies by attributes first and then by opening the file, since attributes alone do not tell
// whether it can be read. why is set for each result but regular.
FileKind file_kind(const std::string& path, std::string* why) {
    DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        set_why(why, error_text(e));
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME) return FileKind::missing;
        // What Wine answers for a FIFO or a device of the host.
        if (e == ERROR_INVALID_PARAMETER || e == ERROR_INVALID_FUNCTION) {
            set_why(why, "is not a regular file");
            return FileKind::other;
        }
        return FileKind::unreadable;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        set_why(why, "is a directory");
        return FileKind::directory;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_last_error(why);
        return FileKind::unreadable;
    }
    // A name can open without trouble and still be a device or pipe; the type of the open handle
    // tells.
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    if (!disk) {
        set_why(why, "is not a regular file");
        return FileKind::other;
    }
    return FileKind::regular;
}

// On success out holds the whole file; on failure it is empty and why has the reason. A file of
// exactly limit bytes is accepted.
bool file_read_all(const std::string& path, Bytes& out, std::string* why, uint64_t limit) {
    out.clear();
    if (file_kind(path, why) != FileKind::regular) return false;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_last_error(why);
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (!ok) set_last_error(why);
    // Tested before the buffer is sized, so that a huge file is refused without reserving memory
    // for it.
    if (ok && static_cast<uint64_t>(size.QuadPart) > limit) {
        set_why(why, kTooLarge);
        ok = false;
    }
    // Read straight into a buffer of the file's size (and one byte more, to
    // see the end); a file that grows meanwhile is read on up to the limit.
    size_t have = 0;
    if (ok) out.resize(static_cast<size_t>(size.QuadPart) + 1);
    while (ok) {
        // Reached when the file has grown past the size asked for at the start: a buffer of 1001
        // bytes becomes 1001 + 500 + 65536 = 67037.
        if (have == out.size()) out.resize(out.size() + (out.size() >> 1) + 65536);
        // The cap of 1 GiB per call keeps the request within a DWORD.
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(out.size() - have, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(h, out.data() + have, ask, &got, nullptr)) {
            set_last_error(why);
            ok = false;
            break;
        }
        if (got == 0) break;
        // Needed beside the first size test because the file may have grown since then.
        if (have + got > limit) {
            set_why(why, kTooLarge);
            ok = false;
            break;
        }
        have += got;
    }
    CloseHandle(h);
    // Cuts off the spare room after the last byte read, or drops a partial read after a failure.
    out.resize(ok ? have : 0);
    return ok;
}

// The name stands for the new file before the data is written, so a failed write leaves what got
// through under that name. file_replace_atomic keeps the old content in place until the new is
// complete.
bool file_write_all(const std::string& path, const uint8_t* data, size_t len, std::string* why) {
    HANDLE h = create_new(path, why);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = write_handle(h, data, len);
    if (!ok) set_last_error(why);
    CloseHandle(h);
    return ok;
}

FILE* file_create(const std::string& path, std::string* why) {
    HANDLE h = create_new(path, why);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Ownership moves from the handle to fd and then to the FILE, so each failure closes just the
    // current owner; closing fd closes the handle with it.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
}

bool file_remove(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool file_rename(const std::string& from, const std::string& to, std::string* why) {
    // Write-through makes the call return after the move has reached the disk.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    set_last_error(why);
    return false;
}

bool file_can_write(const std::string& path, std::string* why) {
    DWORD attrs = GetFileAttributesA(path.c_str());
    // Tested apart from the open below to give a clearer reason than a plain denial of access.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
        set_why(why, "the file is read-only");
        return false;
    }
    // OPEN_EXISTING neither creates nor empties the file, so the test leaves its content as it
    // was.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_last_error(why);
        return false;
    }
    CloseHandle(h);
    return true;
}

bool folder_can_write(const std::string& dir, std::string* why) {
    // Only a file made there tells; it goes again when closed.
    std::string probe = dir + "\\zarig-probe." + std::to_string(GetCurrentProcessId());
    // CREATE_NEW fails on a name already taken, so the probe cannot overwrite and then delete an
    // existing file.
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_last_error(why);
        return false;
    }
    CloseHandle(h);
    return true;
}

std::string folder_full_name(const std::string& dir) {
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(dir.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return dir;
    std::string s(full, n);
    // Drops one trailing separator but leaves a root whole: "C:\data\" becomes "C:\data", while
    // "C:\" with its 3 characters stays.
    if (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

namespace {

// What a write-back carries over from the replaced file; read-only files are refused.
const DWORD kCarriedAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

DWORD plain_attributes(DWORD attrs) { return attrs ? attrs : FILE_ATTRIBUTE_NORMAL; }

}  // namespace

bool file_replace_atomic(const std::string& path, const Bytes& data, std::string* why) {
    const std::wstring target = final_path(path);
    const DWORD attrs = GetFileAttributesW(target.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
        set_why(why, "the file is read-only");
        return false;
    }
    const std::wstring tmp = target + widen(kUnfinishedMark) + std::to_wstring(GetCurrentProcessId());
    remove_unfinished(std::filesystem::path(target), std::filesystem::path(tmp));
    // The new file starts with the old one's owner, group and access list
    // (under Wine these are the host's owner and mode bits).
    std::vector<unsigned char> sd;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        for (SECURITY_INFORMATION what : {SECURITY_INFORMATION(OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                               DACL_SECURITY_INFORMATION),
                                          SECURITY_INFORMATION(DACL_SECURITY_INFORMATION)}) {
            DWORD need = 0;
            GetFileSecurityW(target.c_str(), what, nullptr, 0, &need);
            if (need == 0) continue;
            sd.resize(need);
            if (GetFileSecurityW(target.c_str(), what, sd.data(), need, &need)) {
                sa.lpSecurityDescriptor = sd.data();
                drop_execute_rights(sd.data());
                break;
            }
        }
    }
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, sa.lpSecurityDescriptor ? &sa : nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && sa.lpSecurityDescriptor)  // an owner this process may not give
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_last_error(why);
        return false;
    }
    bool ok = write_handle(h, data.data(), data.size());
    if (ok) ok = FlushFileBuffers(h) != 0;
    if (!ok) set_last_error(why);
    CloseHandle(h);
    bool keep_tmp = false;
    if (ok && attrs != INVALID_FILE_ATTRIBUTES) {
        // A hidden or system file may refuse being replaced: those two go
        // for the replace and come back on whichever file then has the name.
        const DWORD guarded = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if (guarded) SetFileAttributesW(target.c_str(), plain_attributes(attrs & ~guarded));
        // Keeps the replaced file's security and creation time.
        ok = ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
        if (!ok)
            ok = MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!ok) set_last_error(why);
        // Wine's replace drops them, and new content is changed since any backup.
        const DWORD wanted = (attrs & kCarriedAttributes) | (ok ? FILE_ATTRIBUTE_ARCHIVE : 0);
        const DWORD now = GetFileAttributesW(target.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & kCarriedAttributes) != wanted)
            SetFileAttributesW(target.c_str(), plain_attributes(wanted));
        // A failed replace that took the old file away leaves the new one as the only copy.
        keep_tmp = !ok && now == INVALID_FILE_ATTRIBUTES;
    } else if (ok) {
        ok = MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!ok) set_last_error(why);
    }
    if (!ok && !keep_tmp) DeleteFileW(tmp.c_str());
    return ok;
}

// False when either path cannot be opened, so two equal names of a missing file do not count as
// the same.
bool file_same(const std::string& a, const std::string& b) {
    Identity ia, ib;
    return identity_of(a, &ia) && identity_of(b, &ib) && same_identity(ia, ib);
}

// Windows locks byte ranges and keeps readers out of them, so a run holds a
// named mutex for the file's identity instead; it is released when the
// process ends, however it ends.
LockStatus file_lock(const std::string& path, int wait_ms, FileLock* lock, std::string* why) {
    // A steady clock keeps the wait right when the system time is changed. The deadline covers the
    // whole call, repeated rounds included.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        Identity id;
        if (!identity_of(path, &id)) {
            set_last_error(why);
            return LockStatus::failed;
        }
        char name[96];
        // Built from the identity and not the path, so runs that name the file differently meet at
        // the same mutex. The Local prefix limits it to the login session.
        std::snprintf(name, sizeof name, "Local\\zarig-lock-%08lX-%08lX%08lX", static_cast<unsigned long>(id.volume),
                      static_cast<unsigned long>(id.high), static_cast<unsigned long>(id.low));
        HANDLE m = CreateMutexA(nullptr, FALSE, name);
        if (!m) {
            set_last_error(why);
            return LockStatus::failed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Time already past is raised to 0, which makes a single try; a negative value cast to
        // DWORD would become a very long wait, and -1 an endless one.
        DWORD r = WaitForSingleObject(m, static_cast<DWORD>(std::max<long long>(0, left.count())));
        // WAIT_ABANDONED means that the last holder ended without releasing the mutex; this run
        // owns it then just as after a normal wait.
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
            CloseHandle(m);
            return LockStatus::busy;
        }
        Identity now;
        if (identity_of(path, &now) && same_identity(now, id)) {
            lock->handle = reinterpret_cast<intptr_t>(m);
            return LockStatus::locked;
        }
        // Replaced while this run waited: the new file is the one to lock.
        ReleaseMutex(m);
        CloseHandle(m);
    }
}

// Must run on the thread that took the lock, since a mutex belongs to a thread. The handle is set
// to -1 afterwards, so a second call does nothing.
void file_unlock(FileLock* lock) {
    if (lock->handle == -1) return;
    HANDLE m = reinterpret_cast<HANDLE>(lock->handle);
    ReleaseMutex(m);
    CloseHandle(m);
    lock->handle = -1;
}

#else

namespace {

void set_errno_why(std::string* why) { set_why(why, std::strerror(errno)); }

// A link is replaced at its target, so the user's link survives.
std::string resolve_target(const std::string& path) {
    // With a null buffer realpath allocates the result, which has to be freed here. For a path
    // that cannot be resolved, such as a new file, the name is returned as given.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out(real);
    free(real);
    return out;
}

std::string dir_of(const std::string& path) {
    // "disk.img" gives ".", "/disk.img" gives "/" and "/a/disk.img" gives "/a".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_fd(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0) {
            // A signal that arrives before anything is written is no failure. A short write just
            // moves done on, and the loop sends the rest.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Removes whatever has the name, then makes a new file; O_EXCL and
// O_NOFOLLOW refuse anything that appeared in between.
int create_new(const std::string& path, std::string* why) {
    // If another process makes the name again between unlink and open, the open fails with EEXIST
    // and the round is repeated, up to three times; other errors end the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st;
        // lstat looks at the entry itself, so a link to a folder is unlinked here and not refused
        // as a directory.
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                set_why(why, "is a directory");
                return -1;
            }
            // ENOENT means that the entry has gone meanwhile, which is what was wanted.
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                set_errno_why(why);
                return -1;
            }
        }
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    set_errno_why(why);
    return -1;
}

// Opens for reading without waiting on a FIFO or device, and keeps it open
// only when it is a regular file.
int open_regular(const std::string& path, struct stat* st, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_errno_why(why);
        return -1;
    }
    // Asks the open descriptor and not the path, so the answer holds for the very file that will
    // be read.
    if (fstat(fd, st) != 0) {
        set_errno_why(why);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        set_why(why, S_ISDIR(st->st_mode) ? "is a directory" : "is not a regular file");
        close(fd);
        return -1;
    }
    // Non-blocking mode was needed just for the open; the caller gets a descriptor that reads
    // normally.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

bool file_exists(const std::string& path) {
    struct stat st;
    // stat follows links, so a link that leads nowhere counts as not existing; a device or FIFO
    // counts as existing.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileKind file_kind(const std::string& path, std::string* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        set_errno_why(why);
        // ENOTDIR arises when a part of the path before the last is a file, so the name cannot
        // exist there either.
        return errno == ENOENT || errno == ENOTDIR ? FileKind::missing : FileKind::unreadable;
    }
    if (S_ISDIR(st.st_mode)) {
        set_why(why, "is a directory");
        return FileKind::directory;
    }
    if (!S_ISREG(st.st_mode)) {
        set_why(why, "is not a regular file");
        return FileKind::other;
    }
    // stat needs no right to read the file itself, so opening it is what shows whether it is
    // readable.
    int fd = open_regular(path, &st, why);
    if (fd < 0) return FileKind::unreadable;
    close(fd);
    return FileKind::regular;
}

bool file_read_all(const std::string& path, Bytes& out, std::string* why, uint64_t limit) {
    out.clear();
    struct stat st;
    int fd = open_regular(path, &st, why);
    if (fd < 0) return false;
    // The size comes from the descriptor that open_regular checked, and the test precedes the
    // resize so that a huge file reserves no memory.
    bool ok = static_cast<uint64_t>(st.st_size) <= limit;
    if (!ok) set_why(why, kTooLarge);
    // Read straight into a buffer of the file's size (and one byte more, to
    // see the end); a file that grows meanwhile is read on up to the limit.
    size_t have = 0;
    if (ok) out.resize(static_cast<size_t>(st.st_size) + 1);
    while (ok) {
        if (have == out.size()) out.resize(out.size() + (out.size() >> 1) + 65536);
        ssize_t n = read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno_why(why);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (have + static_cast<size_t>(n) > limit) {
            // Reached when the file has grown past the limit since its size was taken.
            set_why(why, kTooLarge);
            ok = false;
        } else {
            have += static_cast<size_t>(n);
        }
    }
    close(fd);
    out.resize(ok ? have : 0);
    return ok;
}

bool file_write_all(const std::string& path, const uint8_t* data, size_t len, std::string* why) {
    int fd = create_new(path, why);
    if (fd < 0) return false;
    bool ok = write_fd(fd, data, len);
    // Recorded before close, which may change errno.
    if (!ok) set_errno_why(why);
    // Some file systems report a failed write as late as close, so its result counts too, unless
    // an earlier failure has already given the reason.
    if (close(fd) != 0 && ok) {
        set_errno_why(why);
        ok = false;
    }
    return ok;
}

FILE* file_create(const std::string& path, std::string* why) {
    int fd = create_new(path, why);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        set_errno_why(why);
        // fdopen takes the descriptor over when it succeeds; after a failure it still belongs to
        // this function.
        close(fd);
    }
    return f;
}

bool file_remove(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool file_rename(const std::string& from, const std::string& to, std::string* why) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    set_errno_why(why);
    return false;
}

bool file_can_write(const std::string& path, std::string* why) {
    // Without O_CREAT and O_TRUNC the test neither makes nor empties a file. O_NONBLOCK keeps it
    // from waiting on a FIFO that has no reader.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_errno_why(why);
        return false;
    }
    close(fd);
    return true;
}

bool folder_can_write(const std::string& dir, std::string* why) {
    // Making an entry in a folder takes both write and search permission, so both are asked for;
    // no file is created for the test.
    if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    set_errno_why(why);
    return false;
}

std::string folder_full_name(const std::string& dir) { return resolve_target(dir); }

// The order carries the guarantee: write, set owner and mode, fsync, close, and then rename. Up to
// the rename the old file stays untouched under its name.
bool file_replace_atomic(const std::string& path, const Bytes& data, std::string* why) {
    const std::string target = resolve_target(path);
    const std::string tmp = target + kUnfinishedMark + std::to_string(getpid());
    remove_unfinished(target, tmp);
    struct stat st;
    const bool known = stat(target.c_str(), &st) == 0;
    // Mode 0600 keeps the content from other users until the final mode is set. O_TRUNC empties a
    // leftover with this process's own id, which remove_unfinished skips, and O_NOFOLLOW refuses a
    // link under that name.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_errno_why(why);
        return false;
    }
    bool ok = write_fd(fd, data.data(), data.size());
    if (ok && known) {
        // Owner and group first: a change of owner clears the set-ID bits.
        // A process that may not give the file away keeps at least its group.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) errno = 0;
        // The mask keeps the permission, set-ID and sticky bits and drops the file type: 0100644
        // becomes 0644.
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    } else if (ok) {
        // There is no old file to copy a mode from; fchmod is not narrowed by the umask, so the
        // result is exactly 0644.
        ok = fchmod(fd, 0644) == 0;
    }
    if (ok) ok = fsync(fd) == 0;
    if (!ok) set_errno_why(why);
    if (close(fd) != 0 && ok) {
        set_errno_why(why);
        ok = false;
    }
    if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) {
        set_errno_why(why);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a power loss. A failure here is not
    // reported, because the new content is already in place.
    int dfd = open(dir_of(target).c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool file_same(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    // An inode number is unique just within its device, so both have to match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

LockStatus file_lock(const std::string& path, int wait_ms, FileLock* lock, std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            set_errno_why(why);
            return LockStatus::failed;
        }
        // Tries without blocking and sleeps 50 ms between tries, so that the deadline can be kept:
        // with wait_ms = 120 the tries fall at about 0, 50, 100 and 150 ms, and the last one gives
        // busy. With 0 there is one try.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                set_errno_why(why);
                close(fd);
                return LockStatus::failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                close(fd);
                return LockStatus::busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        struct stat held, now;
        // The lock belongs to the opened file and not to its name. If a rename has put another
        // file there, this lock would not keep out a run that opens the new one.
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            // The descriptor stays open because the lock lasts as long as it does; file_unlock
            // closes it.
            lock->handle = fd;
            return LockStatus::locked;
        }
        // Replaced while this run waited: the new file is the one to lock.
        close(fd);
    }
}

void file_unlock(FileLock* lock) {
    if (lock->handle < 0) return;
    // Closing the descriptor also gives up the flock, so no separate unlock call is needed.
    close(static_cast<int>(lock->handle));
    lock->handle = -1;
}

#endif

FolderState folder_state(const std::string& dir) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(dir, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found)
        return st.type() == std::filesystem::file_type::not_found ? FolderState::missing : FolderState::not_a_folder;
    if (st.type() == std::filesystem::file_type::symlink) return FolderState::link;
    if (st.type() != std::filesystem::file_type::directory) return FolderState::not_a_folder;
    const bool empty = std::filesystem::is_empty(dir, ec);
    if (ec) return FolderState::not_a_folder;
    return empty ? FolderState::empty : FolderState::not_empty;
}

bool folder_create(const std::string& dir, std::string* why) {
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return true;
    if (why) *why = ec ? ec.message() : "it exists";
    return false;
}
