#include "ops/default_inputs.h"

#include <cstdio>

#include "core/edition.h"
#include "core/run.h"
#include "content/bitmap_logo.h"
#include "content/content_io.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr size_t kAcpiTablesPart = 32768;

bool write_working_file(const std::string& path, const Bytes& data) {
    if (file_write_all(path, data)) return true;
    con_printf("Can't write %s\n", path.c_str());
    return false;
}

// The payload of a companion executable; false adds nothing.
bool read_payload(const char* exe, Bytes* payload) {
    Bytes file;
    if (!file_read_all(exe, file)) {
        con_printf("%s file open error !!!\n", exe);
        return false;
    }
    if (file.empty()) return false;
    *payload = executable_payload(file);
    return true;
}

DefaultStatus ready(DefaultInput* out, const char* file, bool prepacked = false) {
    out->file = file;
    out->prepacked = prepacked;
    return DefaultStatus::ready;
}

// A file this run wrote or read already, packed from its bytes.
DefaultStatus ready_written(DefaultInput* out, const char* file, Bytes data) {
    out->file = file;
    out->written = true;
    out->data = std::move(data);
    return DefaultStatus::ready;
}

// The payload of a companion executable, written to its working file.
DefaultStatus payload_default(const char* exe, const char* file, DefaultInput* out) {
    Bytes payload;
    if (!read_payload(exe, &payload) || !write_working_file(file, payload)) return DefaultStatus::failed;
    return ready_written(out, file, std::move(payload));
}

DefaultStatus epa_default(Run& run, DefaultInput* out) {
    Bytes payload;
    if (!read_payload("VELKAEPA.EXE", &payload) || !write_working_file("VELKAEPA.BIN", payload))
        return DefaultStatus::failed;
    if (!bytes_match(payload, 0, "BM", 2)) return ready_written(out, "VELKAEPA.BIN", std::move(payload));
    LogoSettings s;
    s.full_screen = false;
    s.option_byte = static_cast<uint8_t>(run.geo.logo_option & ~1u);
    s.no_reserve = run.no_reserve;
    if (content_output_is_input("VELKAEPA.BIN", kLogoWorkFile)) return DefaultStatus::failed;
    Bytes logo;
    const int converted = convert_bitmap_logo(payload, s, logo);
    // A refused picture leaves the working file empty.
    if (!content_write_output(kLogoWorkFile, logo) || converted == 0) return DefaultStatus::failed;
    return ready_written(out, kLogoWorkFile, std::move(logo));
}

// The tables file with "DSDT.AML" behind it, written back in place; false
// when the file's bytes are not known (it could not be read, or written).
bool append_dsdt(const char* tables, Bytes* all) {
    Bytes dsdt;
    if (!file_read_all(tables, *all)) return false;
    if (!file_read_all("DSDT.AML", dsdt)) return true;
    all->insert(all->end(), dsdt.begin(), dsdt.end());
    // Made anew, so that a link of that name is never written through.
    if (file_write_all(tables, *all)) return true;
    con_printf("Can't write %s\n", tables);
    return false;
}

DefaultStatus acpi_default(Run& run, DefaultInput* out) {
    Bytes all;
    if (run.ed->acpi_appends_dsdt && append_dsdt("ACPITBL.BIN", &all))
        return ready_written(out, "ACPITBL.BIN", std::move(all));
    return ready(out, "ACPITBL.BIN");
}

DefaultStatus acpitbl_default(DefaultInput* out) {
    Bytes tables, dsdt;
    if (!read_payload("ACPITBL.EXE", &tables)) return DefaultStatus::failed;
    if (tables.size() > kAcpiTablesPart) tables.resize(kAcpiTablesPart);
    if (file_read_all("DSDT.AML", dsdt)) tables.insert(tables.end(), dsdt.begin(), dsdt.end());
    if (!write_working_file("ACPITBL.BIN", tables)) return DefaultStatus::failed;
    return ready_written(out, "ACPITBL.BIN", std::move(tables));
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
        case kSwCpucode: return payload_default("CPUCODE.EXE", "CPUCODE.BIN", out);
        case kSwAcpi: return acpi_default(run, out);
        case kSwAcpitbl: return acpitbl_default(out);
        case kSwHpm: return ready(out, "SMI.BIN");
        case kSwHpc: return payload_default("HPM.EXE", "HPM.BIN", out);
        default: return DefaultStatus::none;
    }
}
