#include "ops/adding.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/edition.h"
#include "content/bitmap_logo.h"
#include "content/jpeg_logo.h"
#include "content/mib_document.h"
#include "content/osb_bitmap.h"
#include "image/checksums.h"
#include "image/geometry.h"
#include "image/record.h"
#include "packing/pack_files.h"
#include "ops/chain_walk.h"
#include "ops/default_inputs.h"
#include "ops/ncpu_block.h"
#include "ops/pe32_modules.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Switch numbers told apart here beyond those the switch table names.
constexpr int kSwOem0 = 28, kSwOem7 = 35;
constexpr int kSwEpa2 = 38, kSwEpa7 = 43;
constexpr int kSwLogo2 = 44, kSwLogo6 = 48;
constexpr int kSwVlkflash = 50;
constexpr int kSwOsbLogo1 = 64, kSwOsbLogo7 = 70;
constexpr int kSwJpeg = 72, kSwJpeg3 = 75;
constexpr int kSwBiosf0 = 86, kSwBiosf9 = 95;
constexpr int kSwEfi0 = 100;
constexpr int kSwGif0 = 139, kSwGif3 = 142;
constexpr int kSwOsbLogoGui = 153, kSwOsbLogo7Gui = 160;
constexpr int kSwTseg0 = 161, kSwTseg3 = 164;

constexpr size_t kOptionRomRead = 131072;
constexpr size_t kAcpiModuleRead = 65536;
constexpr uint64_t kHeaderReserve = 64;
constexpr uint64_t kAlignment = 16;
// An aligned record's header grows by up to 15 bytes and must keep its one-byte size.
constexpr size_t kAlignedNameMax = kMaxStoredName - (kAlignment - 1);
constexpr uint32_t kIsaAddressedId = 0x40A0, kIsaPlainId = 0x40A4;
constexpr const char* kPe32WorkFile = "TempPe32File.BIN";

// Files adding writes in the current directory. A user's image or input
// that is one of them would be overwritten while the run goes on.
const char* const kWorkingFiles[] = {
    "bios.rom",     "tempbios.rom", "original.tmp",     "FILE_TEM.STV",  "FILE_BUF.STV",
    "FILE_BUF.BIN", "CPU_FILE.STV", "VelkaBmp.bmp",     "VelkaMIB.doc",  "VLK-JPEG.BIN",
    "VLK-GIF.BIN",  "TempPe32File.BIN", "tempdrive.rom", "tempdrive1.rom", "NCPUCODE.BIN",
    "tempMemI.bin", "temp001.tmp",  "FILE_BUF2.BIN",    "bios2.rom",
};
// Written only when a switch takes its default input.
const char* const kDefaultPayloadFiles[] = {"VELKAEPA.BIN", "CPUCODE.BIN", "ACPITBL.BIN", "HPM.BIN"};

bool in(int n, int first, int last) { return n >= first && n <= last; }

const char* working_file_named(const std::string& path, bool with_payloads) {
    for (const char* w : kWorkingFiles)
        if (file_same(path, w)) return w;
    if (with_payloads)
        for (const char* w : kDefaultPayloadFiles)
            if (file_same(path, w)) return w;
    return nullptr;
}

struct AddState {
    std::string shown;      // the input's name in messages
    Bytes input;            // the named file, or a default record
    Bytes prepared;         // the record to add (archive or prepacked), or the CPU code block data
    Bytes content;          // what the option ROM and ACPI checks read
    bool prepacked = false;
    uint32_t wanted_id = 0;
    uint32_t isa_address = 0;
};

OpResult failed() { return op_fail_go_on(); }

// The bytes a record takes when copied from its file.
uint64_t prepared_length(const Bytes& f) {
    const RecordHeader h = parse_record_header(f.data(), f.size());
    return is_stored_record(f) ? stored_copy_length(h) : record_length(h);
}

}  // namespace

bool pack_file(Run& run, const std::string& input, unsigned options, const char* stored_name, Bytes* archive) {
    std::string name = input;
    switch (pack_module(kPackArchive, run.pack.type_id_text, name, options, stored_name)) {
        case PackResult::ok: break;
        case PackResult::input_missing: run.input_slot_empty = true; return false;
        // The archive under the current name is not this packing's.
        case PackResult::rename_failed: return false;
    }
    if (file_read_all(kPackArchive, *archive)) return true;
    con_eprintf("Can't open %s\n", kPackArchive);
    return false;
}

void report_no_space(const Run& run, uint64_t over) {
    print_notice(run, "%s have not enough space for adding ROM. (Over %04Xh bytes)\n", run.image_name.c_str(),
                 static_cast<uint32_t>(over));
    con_printf("\n");
}

bool fits(uint64_t start, uint64_t length, uint64_t limit) {
    return start + kHeaderReserve < limit && start + length <= limit;
}

void print_combine(const Run& run, const std::string& file) {
    con_printf("Combine %s file to %s...\n", file.c_str(), run.image_name.c_str());
}

namespace {

// A record used as it is must hold every byte it claims.
bool whole_record(const std::string& name, const Bytes& f) {
    if (!holds_record(f)) {
        con_printf("%s is not a module record.\n", name.c_str());
        return false;
    }
    if (f.size() < prepared_length(f)) {
        con_printf("%s is not a complete module record.\n", name.c_str());
        return false;
    }
    return true;
}

// The argument after an ISA ROM's file name, when it is an address.
void read_isa_address(Run& run, Request& req, AddState& st) {
    const size_t at = static_cast<size_t>(req.index) + 2;
    uint32_t value = 0;
    if (at < run.args.size()) {
        const std::string& a = run.args[at];
        for (char c : a) {
            if (c == ':' || c == '/') break;
            const int d = hex_digit_value(c);
            if (d < 0) {
                con_printf("Input parameter %s error.", a.c_str());
                break;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
    }
    if (value != 0) {
        run.pack.type_id_text = "40A0:0";
        st.wanted_id = kIsaAddressedId;
        st.isa_address = value;
        req.extra_consumed = 1;
    } else {
        run.pack.type_id_text = "40A4:0";
        st.wanted_id = kIsaPlainId;
    }
}

// Executables of these kinds are modules in their own right.
bool keeps_executable(int n) {
    return in(n, kSwBiosf0, kSwBiosf9) || in(n, kSwOem0, kSwOem7) || in(n, kSwEfi0, kSwEfi9) ||
           in(n, kSwTseg0, kSwTseg3);
}

int convert_bitmap_for(const Run& run, int n, const std::string& input) {
    const OsbNumbers numbers{run.osb_numbers_set, run.osb_numbers[0], run.osb_numbers[1]};
    if (in(n, kSwOsbLogo1, kSwOsbLogo7) || n == kSwOsbLogo || in(n, kSwOsbBmp, kSwOsbBmp7))
        return convert_osb_bitmap(input, kLogoWorkFile, numbers);
    if (in(n, kSwOsbBmpGui, kSwOsbBmp7Gui) || in(n, kSwOsbLogoGui, kSwOsbLogo7Gui))
        return convert_24bit_bitmap(input, kLogoWorkFile, numbers);
    LogoSettings s;
    s.no_reserve = run.no_reserve;
    if (n == kSwEpa || n == kSwEpa1 || in(n, kSwEpa2, kSwEpa7) || in(n, kSwLogo2, kSwLogo6)) {
        s.full_screen = false;
        s.option_byte = static_cast<uint8_t>(run.geo.logo_option & ~1u);
    } else {
        s.full_screen = true;
        s.option_byte = run.geo.logo_option;
    }
    return convert_bitmap_logo(input, kLogoWorkFile, s);
}

bool pack_step(Run& run, AddState& st, const std::string& file, unsigned options, const char* stored, OpResult* res) {
    if (pack_file(run, file, options, stored, &st.prepared)) return true;
    *res = failed();
    return false;
}

bool prepare_ncpu(Run& run, AddState& st, OpResult* res) {
    if (!make_ncpu_data(run, st.input, &st.prepared)) {
        *res = failed();
        return false;
    }
    if (st.prepared.empty()) {
        con_printf("%s holds no CPU code; nothing is added.\n", st.shown.c_str());
        *res = failed();
        return false;
    }
    if (!file_write_all("NCPUCODE.BIN", st.prepared)) {
        con_printf("Can't write %s\n", "NCPUCODE.BIN");
        *res = failed();
        return false;
    }
    print_combine(run, "NCPUCODE.BIN");
    return true;
}

// The file and a 0x00 byte for the checksum, stored under the user's name.
bool prepare_pe32(Run& run, AddState& st, const std::string& name, OpResult* res) {
    Bytes file = st.input;
    file.push_back(0x00);
    if (!file_write_all(kPe32WorkFile, file)) {
        con_printf("Can't write %s\n", kPe32WorkFile);
        *res = failed();
        return false;
    }
    const bool ok = pack_step(run, st, kPe32WorkFile, kPackStore | kPackVerbose, name.c_str(), res);
    file_remove(kPe32WorkFile);
    return ok;
}

// Turns the named file into the record to add.
bool prepare_named(Run& run, const Request& req, AddState& st, OpResult* res) {
    const int n = req.number;
    const std::string& name = req.input;
    if (n == kSwNoCompress) {
        const std::string stored = name.size() > kAlignedNameMax ? name.substr(name.size() - kAlignedNameMax) : name;
        return pack_step(run, st, name, kPackStore | kPackVerbose, stored.c_str(), res);
    }
    if (n == kSwNcCpucode) return prepare_ncpu(run, st, res);
    if (is_chain_pe32_switch(n)) return prepare_pe32(run, st, name, res);

    if (holds_record(st.input)) {
        print_combine(run, name);
        if (!whole_record(name, st.input)) {
            *res = failed();
            return false;
        }
        st.prepared = st.input;
        st.prepacked = true;
        return true;
    }
    if (n == kSwMib) {
        if (!convert_mib_document(name, kMibWorkFile)) {
            *res = failed();
            return false;
        }
        return pack_step(run, st, kMibWorkFile, kPackVerbose, name.c_str(), res);
    }
    if (n == kSwVlkflash) return pack_step(run, st, name, kPackVerbose, nullptr, res);
    if (bytes_match(st.input, 0, "BM", 2)) {
        if (convert_bitmap_for(run, n, name) == 0) {
            *res = failed();
            return false;
        }
        return pack_step(run, st, kLogoWorkFile, kPackVerbose, name.c_str(), res);
    }
    if (bytes_match(st.input, 0, "MZ", 2) && !keeps_executable(n)) {
        // The payload is packed under the user's name; the user's file stays where it is.
        if (!file_write_all("FILE_TEM.STV", executable_payload(st.input))) {
            con_printf("Can't write %s\n", "FILE_TEM.STV");
            *res = failed();
            return false;
        }
        const bool ok = pack_step(run, st, "FILE_TEM.STV", kPackStore | kPackVerbose, name.c_str(), res);
        file_remove("FILE_TEM.STV");
        return ok;
    }
    if (in(n, kSwJpeg, kSwJpeg3)) {
        if (!wrap_jpeg(name, kJpegWorkFile)) {
            *res = failed();
            return false;
        }
        return pack_step(run, st, kJpegWorkFile, kPackVerbose, nullptr, res);
    }
    if (in(n, kSwGif0, kSwGif3)) {
        if (!copy_gif(name, kGifWorkFile)) {
            *res = failed();
            return false;
        }
        return pack_step(run, st, kGifWorkFile, kPackVerbose, nullptr, res);
    }
    return pack_step(run, st, name, kPackVerbose, nullptr, res);
}

bool prepare_default(Run& run, const Request& req, AddState& st, OpResult* res) {
    DefaultInput d;
    switch (prepare_default_input(run, req.number, &d)) {
        case DefaultStatus::none: *res = op_done(); return false;
        case DefaultStatus::failed: *res = failed(); return false;
        case DefaultStatus::ready: break;
    }
    st.shown = d.file;
    if (!d.prepacked) {
        if (!pack_step(run, st, d.file, kPackVerbose, nullptr, res)) return false;
        print_combine(run, d.file);
        return true;
    }
    if (!file_read_all(d.file, st.input)) {
        print_notice(run, "Can't open %s file\n", d.file.c_str());
        con_printf("\n");
        *res = failed();
        return false;
    }
    print_combine(run, d.file);
    if (!whole_record(d.file, st.input)) {
        *res = failed();
        return false;
    }
    st.prepared = st.input;
    st.prepacked = true;
    return true;
}

// A prepacked record is checked by what it unpacks to.
void checked_bytes(const AddState& st, size_t limit, Bytes* out) {
    if (st.prepacked) {
        unpack_module(st.shown);
        file_read_all(kUnpackedFile, *out);
    } else {
        *out = st.input;
    }
    if (out->size() > limit) out->resize(limit);
}

bool check_option_rom(const Run& run, const Request& req, AddState& st, OpResult* res) {
    checked_bytes(st, kOptionRomRead, &st.content);
    bool ok = bytes_match(st.content, 0, "\x55\xAA", 2);
    if (ok && req.number == kSwIsa) {
        // A ROM shorter than its own length byte says is no ROM either.
        const size_t len = size_t{st.content.size() > 2 ? st.content[2] : 0u} * 512;
        ok = st.content.size() > 2 && len <= st.content.size() && byte_sum(st.content, 0, len) == 0;
    }
    if (ok) return true;
    print_notice(run, "CAUTION: %s file is not BIOS ROM\n", st.shown.c_str());
    *res = failed();
    return false;
}

bool check_acpi_module(Run& run, AddState& st, OpResult* res) {
    checked_bytes(st, kAcpiModuleRead, &st.content);
    uint32_t length;
    if (!rd32(st.content, 4, &length) || length != st.content.size()) {
        con_printf("The ACPI SDT module %s file size is not correct! Please check it!\n", st.shown.c_str());
        // Under /err the caller learns of the failure from the exit code.
        *res = run.error_option ? op_fail_stop() : op_end_run(0);
        return false;
    }
    if (byte_sum(st.content, 0, st.content.size()) != 0)
        con_printf("CAUTION: The checksum of ACPI module %s file is not correct!\n", st.shown.c_str());
    return true;
}

bool check_content(Run& run, const Request& req, AddState& st, OpResult* res) {
    const int n = req.number;
    if (n == kSwVga || n == kSwPci || n == kSwIsa) return check_option_rom(run, req, st, res);
    if (n == kSwAcpiModule) return check_acpi_module(run, st, res);
    return true;
}

// The packer's stored record with its data moved to a 16-byte boundary of
// the image: the name grows by the pad (a 0 byte, then 0xFF), and the CRC,
// OS mark and extension size follow it as in any header, so that the record
// still unpacks.
Bytes grown_header(const Bytes& a, uint64_t pad) {
    const size_t head = size_t{a[kRecHeaderSize]} + 2, name_end = kRecName + a[kRecNameLength];
    Bytes h(a.begin(), a.begin() + static_cast<ptrdiff_t>(head));
    if (pad == 0) return h;
    Bytes out(h.begin(), h.begin() + static_cast<ptrdiff_t>(name_end));
    out.push_back(0x00);
    out.insert(out.end(), static_cast<size_t>(pad - 1), 0xFF);
    out.insert(out.end(), h.begin() + static_cast<ptrdiff_t>(name_end), h.end());
    out[kRecHeaderSize] = static_cast<uint8_t>(a[kRecHeaderSize] + pad);
    out[kRecNameLength] = static_cast<uint8_t>(a[kRecNameLength] + pad);
    put32(out.data() + kRecPackedSize, le32(a.data() + kRecPackedSize) + static_cast<uint32_t>(pad));
    out[kRecHeaderSum] = compute_header_sum(out.data());
    return out;
}

void write_bytes(Run& run, uint64_t pos, const Bytes& b) {
    Bytes& img = run.image.data;
    if (!span_ok(img.size(), pos, b.size())) return;
    std::copy(b.begin(), b.end(), img.begin() + static_cast<ptrdiff_t>(pos));
}

struct AlignedLayout {
    Bytes header;
    uint64_t data_pos = 0;
    uint64_t data_len = 0;
};

bool aligned_layout(const Bytes& a, uint64_t pos, AlignedLayout* out) {
    if (a.size() < kRecName || a.size() < size_t{a[kRecHeaderSize]} + 2 ||
        size_t{kRecName} + a[kRecNameLength] + 5 != size_t{a[kRecHeaderSize]} + 2)
        return false;
    const uint64_t head = uint64_t{a[kRecHeaderSize]} + 2;
    const uint64_t pad = (kAlignment - (pos + head) % kAlignment) % kAlignment;
    if (a[kRecHeaderSize] + pad > 0xFF) return false;
    out->header = grown_header(a, pad);
    out->data_pos = pos + head + pad;
    out->data_len = uint64_t{le32(a.data() + kRecPackedSize)} + pad;
    return true;
}

OpResult place_aligned(Run& run, const AddState& st, uint64_t pos, bool walk_ended) {
    AlignedLayout l;
    if (!aligned_layout(st.prepared, pos, &l)) {
        con_printf("%s is not a complete module record.\n", kPackArchive);
        return failed();
    }
    const uint64_t limit = add_insertion_limit(run);
    if (walk_ended || !fits(l.data_pos, l.data_len, limit)) {
        report_no_space(run, l.data_pos + l.data_len - limit);
        return failed();
    }
    const uint64_t from = uint64_t{st.prepared[kRecHeaderSize]} + 2;  // after the packer's header
    Bytes data(static_cast<size_t>(l.data_len), 0xFF);
    for (uint64_t i = 0; i < l.data_len && from + i < st.prepared.size(); ++i)
        data[static_cast<size_t>(i)] = st.prepared[static_cast<size_t>(from + i)];
    write_bytes(run, pos, l.header);
    write_bytes(run, l.data_pos, data);
    print_combine(run, st.shown);
    return op_done();
}

OpResult place_ncpu(Run& run, const AddState& st, uint64_t pos, bool walk_ended) {
    const NcpuPlace p = plan_ncpu_block(run, pos, st.prepared.size());
    if (walk_ended || !p.fits) {
        report_no_space(run, p.over);
        return failed();
    }
    write_ncpu_block(run, p, st.prepared);
    return op_done();
}

OpResult place_record(Run& run, const AddState& st, const AddWalkResult& w, bool walk_ended) {
    const uint64_t limit = add_insertion_limit(run);
    const uint64_t len = w.header_read ? w.record_length : prepared_length(st.prepared);
    if (walk_ended || !w.header_read || !fits(w.position, len, limit)) {
        report_no_space(run, w.position + len - limit);
        return failed();
    }
    if (st.prepared.size() < len) {
        con_printf("%s is not a complete module record.\n", st.shown.c_str());
        return failed();
    }
    Bytes rec(st.prepared.begin(), st.prepared.begin() + static_cast<ptrdiff_t>(len));
    if (w.header_adjusted)
        std::copy_n(w.header.begin(), std::min<size_t>(w.header.size(), rec.size()), rec.begin());
    write_bytes(run, w.position, rec);
    return op_done();
}

OpResult walk_and_place(Run& run, const Request& req, AddState& st) {
    AddWalkRequest wr;
    wr.number = req.number;
    wr.wanted_id = st.wanted_id;
    wr.content = &st.content;
    wr.isa_address = st.isa_address;
    wr.input_name = st.shown;
    wr.prepared = &st.prepared;
    const AddWalkResult w = walk_chain_add(run, wr);
    bool walk_ended = false;
    switch (w.stop) {
        case WalkStop::end_of_chain: break;
        case WalkStop::end_limit: walk_ended = true; break;
        case WalkStop::slot_limit:
        case WalkStop::isa_exists: return failed();
        case WalkStop::end_run: return op_end_run(1);
        case WalkStop::not_a_record:
            con_printf("%s: the module chain ends in no module record; nothing added.\n", run.image_name.c_str());
            return failed();
    }
    if (req.number == kSwNcCpucode) return place_ncpu(run, st, w.position, walk_ended);
    if (req.number == kSwNoCompress) return place_aligned(run, st, w.position, walk_ended);
    if (is_chain_pe32_switch(req.number))
        return place_pe32_in_chain(run, req, st.prepared, st.shown, w.position, walk_ended);
    return place_record(run, st, w, walk_ended);
}

}  // namespace

bool refused_working_file(const Run& run, const Request& req, OpResult* res) {
    if (const char* w = working_file_named(run.image.path, true)) {
        con_printf("%s would be overwritten by the working file %s.\n", run.image_name.c_str(), w);
        *res = op_fail_stop();
        return true;
    }
    if (req.has_input) {
        if (const char* w = working_file_named(req.input, false)) {
            con_printf("%s would be overwritten by the working file %s.\n", req.input.c_str(), w);
            *res = failed();
            return true;
        }
    }
    return false;
}

namespace {

OpResult probe_size(Run& run, const Request& req) {
    Bytes archive;
    if (!pack_file(run, req.input, 0, nullptr, &archive)) return failed();
    con_printf("%s compressed size is ... %.2fK\n", req.input.c_str(), static_cast<double>(archive.size()) / 1024);
    return op_done();
}

}  // namespace

uint64_t add_insertion_limit(const Run& run) {
    const Geometry& g = run.geo;
    uint64_t limit;
    if (run.ed->ncpu_at_area_top)
        limit = g.ncpu_size != 0 ? g.ncpu_start : g.module_area_end;
    else
        limit = insertion_limit(g);
    return std::min<uint64_t>(limit, run.image.data.size());
}

OpResult add_to_chain(Run& run, Request& req) {
    run.input_slot_empty = true;
    OpResult res;
    if (refused_working_file(run, req, &res)) return res;

    AddState st;
    st.wanted_id = req.identity.type_id;
    if (!req.has_input) {
        if (!prepare_default(run, req, st, &res)) return res;
        return walk_and_place(run, req, st);
    }

    st.shown = req.input;
    if (!file_read_all(req.input, st.input)) {
        print_notice(run, "Can't open %s file\n", req.input.c_str());
        con_printf("\n");
        return failed();
    }
    run.input_slot_empty = false;
    if (req.number == kSwCals) return probe_size(run, req);
    if (req.number == kSwIsa) read_isa_address(run, req, st);
    if (!prepare_named(run, req, st, &res)) return res;
    if (!check_content(run, req, st, &res)) return res;
    return walk_and_place(run, req, st);
}
