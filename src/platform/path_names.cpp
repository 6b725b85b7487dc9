#include "platform/path_names.h"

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
