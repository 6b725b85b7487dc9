#include "ops/extract_name.h"

#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace {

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
