#include "ops/extract_name.h"

#include <cstring>

#include "platform/files.h"

namespace {

bool equal_nocase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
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

bool names_working_file(const std::string& name, const char* working) {
    if (file_same(name, working)) return true;
    size_t cut = name.find_last_of(kSeparators);
    std::string dir = cut == std::string::npos ? "." : name.substr(0, cut == 0 ? 1 : cut);
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    return equal_nocase(base, working) && (dir == "." || file_same(dir, "."));
}
