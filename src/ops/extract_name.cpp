#include "ops/extract_name.h"

#include "platform/path_names.h"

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
