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

namespace {

// Written by listing and extracting: the record copies, the unpacked module,
// the back-conversions of logos and the extracted top module.
const char* const kReadingRunFiles[] = {
    "original.tmp", "FILE_BUF.BIN", "FILE_BUF.STV", "CPU_FILE.STV", "StdBMP.BMP", "Std_Temp_Jpeg.jpg", "TOP_HOLE.BIN",
};
// Written as well when a run adds, places or releases (a released record's
// followers may be packed again).
const char* const kEditingRunFiles[] = {
    "bios.rom",     "tempbios.rom",     "FILE_TEM.STV",  "VelkaBmp.bmp",   "VelkaMIB.doc", "VLK-JPEG.BIN",
    "VLK-GIF.BIN",  "TempPe32File.BIN", "tempdrive.rom", "tempdrive1.rom", "NCPUCODE.BIN",
    "tempMemI.bin", "temp001.tmp",      "FILE_BUF2.BIN", "bios2.rom",
};
// Written only when a switch takes its default input; as a named input they are
// what the user means to add.
const char* const kDefaultPayloadFiles[] = {"VELKAEPA.BIN", "CPUCODE.BIN", "ACPITBL.BIN", "HPM.BIN"};

template <size_t N>
const char* named_in(const std::string& path, const char* const (&list)[N]) {
    for (const char* w : list)
        if (names_working_file(path, w)) return w;
    return nullptr;
}

}  // namespace

const char* working_file_named(const std::string& path, WorkingFiles set) {
    if (const char* w = named_in(path, kReadingRunFiles)) return w;
    if (set == WorkingFiles::of_reading_runs) return nullptr;
    if (const char* w = named_in(path, kEditingRunFiles)) return w;
    if (set == WorkingFiles::replaced_by_adding) return nullptr;
    return named_in(path, kDefaultPayloadFiles);
}
