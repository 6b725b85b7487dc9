#include "ops/default_inputs.h"

#include <cstdio>

#include "core/edition.h"
#include "core/run.h"
#include "content/bitmap_logo.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr size_t kAcpiTablesPart = 32768;

// The working file is made anew with the data after what it held, so that
// a link of that name is never written through.
bool append_file(const std::string& path, const Bytes& data) {
    Bytes all;
    file_read_all(path, all);
    all.insert(all.end(), data.begin(), data.end());
    return file_write_all(path, all);
}

bool write_working_file(const std::string& path, const Bytes& data) {
    if (file_write_all(path, data)) return true;
    con_printf("Can't write %s\n", path.c_str());
    return false;
}

// The payload of a companion executable goes to `out`; false adds nothing.
bool payload_of(const char* exe, const char* out) {
    Bytes file;
    if (!file_read_all(exe, file)) {
        con_printf("%s file open error !!!\n", exe);
        return false;
    }
    if (file.empty()) return false;
    return write_working_file(out, executable_payload(file));
}

DefaultStatus ready(DefaultInput* out, const char* file, bool prepacked = false) {
    out->file = file;
    out->prepacked = prepacked;
    return DefaultStatus::ready;
}

DefaultStatus epa_default(Run& run, DefaultInput* out) {
    if (!payload_of("VELKAEPA.EXE", "VELKAEPA.BIN")) return DefaultStatus::failed;
    Bytes head;
    file_read_all("VELKAEPA.BIN", head);
    if (!bytes_match(head, 0, "BM", 2)) return ready(out, "VELKAEPA.BIN");
    LogoSettings s;
    s.full_screen = false;
    s.option_byte = static_cast<uint8_t>(run.geo.logo_option & ~1u);
    s.no_reserve = run.no_reserve;
    if (convert_bitmap_logo("VELKAEPA.BIN", kLogoWorkFile, s) == 0) return DefaultStatus::failed;
    return ready(out, kLogoWorkFile);
}

// The tables file with "DSDT.AML" behind it, written back in place.
void append_dsdt(const char* tables) {
    Bytes dsdt, current;
    if (!file_read_all(tables, current) || !file_read_all("DSDT.AML", dsdt)) return;
    if (!append_file(tables, dsdt)) con_printf("Can't write %s\n", tables);
}

DefaultStatus acpitbl_default(DefaultInput* out) {
    if (!payload_of("ACPITBL.EXE", "ACPITBL.BIN")) return DefaultStatus::failed;
    Bytes tables, dsdt;
    file_read_all("ACPITBL.BIN", tables);
    if (tables.size() > kAcpiTablesPart) tables.resize(kAcpiTablesPart);
    if (file_read_all("DSDT.AML", dsdt)) tables.insert(tables.end(), dsdt.begin(), dsdt.end());
    if (!write_working_file("ACPITBL.BIN", tables)) return DefaultStatus::failed;
    return ready(out, "ACPITBL.BIN");
}

}  // namespace

Bytes executable_payload(const Bytes& file) {
    uint16_t paragraphs;
    if (!bytes_match(file, 0, "MZ", 2) || !rd16(file, 8, &paragraphs)) return {};
    const size_t header = size_t{paragraphs} * 16;
    if (header >= file.size()) return {};
    return Bytes(file.begin() + static_cast<ptrdiff_t>(header), file.end());
}

DefaultStatus prepare_default_input(Run& run, int number, DefaultInput* out) {
    switch (number) {
        case kSwLogo: return ready(out, "i:\\eprom\\D4LOGO.BMP", true);
        case kSwVsa: return ready(out, "i:\\eprom\\vsa66.bin", true);
        case kSwEpa: return epa_default(run, out);
        case kSwCpucode:
            if (!payload_of("CPUCODE.EXE", "CPUCODE.BIN")) return DefaultStatus::failed;
            return ready(out, "CPUCODE.BIN");
        case kSwAcpi:
            if (run.ed->acpi_appends_dsdt) append_dsdt("ACPITBL.BIN");
            return ready(out, "ACPITBL.BIN");
        case kSwAcpitbl: return acpitbl_default(out);
        case kSwHpm: return ready(out, "SMI.BIN");
        case kSwHpc:
            if (!payload_of("HPM.EXE", "HPM.BIN")) return DefaultStatus::failed;
            return ready(out, "HPM.BIN");
        default: return DefaultStatus::none;
    }
}
