#include "platform/path_names.h"

#include <cstddef>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr size_t kNameMax = 100;  // bytes; well below every file system's limit, room for a suffix

bool reserved_on_windows(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : kDevices)
        if (equal_nocase(base, d)) return true;
    if (base.size() == 4 && (equal_nocase(base.substr(0, 3), "COM") || equal_nocase(base.substr(0, 3), "LPT")) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

std::string plain_file_name(const std::string& stored) {
    std::string name = stored.substr(0, stored.find('\0'));
    // Stored names were typed on DOS-like systems: both slashes and a drive
    // colon end a directory part, whatever system extracts them.
    size_t cut = name.find_last_of("/\\:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    // Windows drops trailing dots and blanks, so "..." or ". ." would lead upwards.
    if (name.find_first_not_of(". ") == std::string::npos) return {};
    return name;
}

bool names_working_file(const std::string& given, const char* working) {
    if (file_same(given, working)) return true;
#ifdef _WIN32
    // Windows drops the trailing dots and blanks of a name: "original.tmp. "
    // is original.tmp.
    const size_t kept = given.find_last_not_of(". ");
    const std::string name = kept == std::string::npos || std::strchr(kSeparators, given[kept])
                                 ? given
                                 : given.substr(0, kept + 1);
#else
    const std::string& name = given;
#endif
    size_t cut = name.find_last_of(kSeparators);
    if (cut == std::string::npos) return equal_nocase(name, working);
    std::string dir = name.substr(0, cut);
    // "/x", "C:\x" and the drive-relative "C:x" keep the root or drive mark.
    if (dir.empty() || dir.back() == ':' || name[cut] == ':') dir = name.substr(0, cut + 1);
    return equal_nocase(name.substr(cut + 1), working) && file_same(dir, ".");
}

std::string safe_file_name(const std::string& stored) {
    std::string name;
    for (char ch : stored.substr(0, stored.find('\0'))) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Separators of every system, the characters Windows refuses, controls and non-ASCII bytes.
        const bool bad = c < 0x20 || c >= 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr;
        name.push_back(bad ? '_' : ch);
    }
    if (name.size() > kNameMax) {
        // Keep a short extension.
        const size_t dot = name.find_last_of('.');
        const std::string ext = dot != std::string::npos && name.size() - dot <= 8 ? name.substr(dot) : "";
        name = name.substr(0, kNameMax - ext.size()) + ext;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) return {};
    if (reserved_on_windows(name)) name = "_" + name;
    return name;
}

std::string unique_file_name(const std::string& name, std::vector<std::string>& taken) {
    auto used = [&](const std::string& n) {
        for (const std::string& t : taken)
            if (equal_nocase(t, n.c_str())) return true;
        return false;
    };
    std::string out = name;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 2; used(out); ++n) out = stem + "~" + std::to_string(n) + ext;
    taken.push_back(out);
    return out;
}
