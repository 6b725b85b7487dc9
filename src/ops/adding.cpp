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
#include "image/image.h"
#include "image/record.h"
#include "packing/pack_files.h"
#include "ops/chain_walk.h"
#include "ops/default_inputs.h"
#include "ops/ncpu_block.h"
#include "ops/pe32_modules.h"
#include "ops/extract_name.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr size_t kOptionRomRead = 131072;
// Longer content is cut to this size before the check compares it with the table's own length
// field.
constexpr size_t kAcpiModuleRead = 65536;
// A record may only start where more than this many bytes remain below the limit, however short it
// is.
constexpr uint64_t kHeaderReserve = 64;
constexpr uint64_t kAlignment = 16;
// An aligned record's header grows by up to 15 bytes and must keep its one-byte size.
constexpr size_t kAlignedNameMax = kMaxStoredName - (kAlignment - 1);
constexpr const char* kPe32WorkFile = "TempPe32File.BIN";

// What the steps of one addition hand on to each other. Preparing fills prepared, checking fills
// content, and the walk reads both; content stays empty for kinds that have no check.
struct AddState {
    std::string shown;      // the input's name in messages
    Bytes input;            // the named file, or a default record
    Bytes prepared;         // the record to add (archive or prepacked), or the CPU code block data
    Bytes content;          // what the option ROM and ACPI checks read
    bool prepacked = false;
    uint32_t wanted_id = 0;
    uint32_t isa_address = 0;
};

// The operation has failed, but the run may go on with the next request.
OpResult failed() { return op_fail_go_on(); }

// A step that did its part: the operation goes on.
bool done(const OpResult& r) { return r.status == OpStatus::done; }

// The bytes a record takes when copied from its file.
uint64_t prepared_length(const Bytes& f) {
    const RecordHeader h = parse_record_header(f.data(), f.size());
    return is_stored_record(f) ? stored_copy_length(h) : record_length(h);
}

}  // namespace

// Packs into the archive working file and reads that file back into memory. The type ID comes from
// run.pack.type_id_text, so a caller that needs another one sets it beforehand, as
// read_isa_address does. Only a missing input marks the input slot as empty.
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

// The end may touch the limit, but the start must keep its distance. With a limit of 0x20000, a
// start of 0x1FFC0 is refused for any length, while 0x1FFBF takes up to 0x41 bytes.
bool fits(uint64_t start, uint64_t length, uint64_t limit) {
    return start + kHeaderReserve < limit && start + length <= limit;
}

bool onto_erased_flash(const Run& run, uint64_t start, uint64_t end) {
    if (!run.ed->adds_over_erased_only) return true;
    const Bytes& img = run.image.data;
    const uint64_t stop = std::min<uint64_t>(end, img.size());
    for (uint64_t i = start; i < stop; ++i) {
        if (img[i] != 0xFF) {
            report_no_space(run, end - i);
            return false;
        }
    }
    return true;
}

void print_combine(const Run& run, const std::string& file) {
    con_printf("Combine %s file to %s...\n", file.c_str(), run.image_name.c_str());
}

namespace {

// The sum may also hold with the ID offset taken as 0: an ISA ROM record
// keeps its address there, outside what its sum covers.
bool header_sum_holds(const Bytes& f) {
    // f must hold the header size plus 2 bytes, since the sum reads that far.
    const size_t hs = f[kRecHeaderSize];
    if (compute_header_sum(f.data()) == f[kRecHeaderSum]) return true;
    // A header this short does not reach past the ID offset, so there is no field to blank; the
    // test also keeps the two writes below inside the copy.
    if (hs < kRecIdOffset + 2) return false;
    // Works on a copy, so that the record to be added keeps its address.
    Bytes plain(f.begin(), f.begin() + static_cast<ptrdiff_t>(hs + 2));
    plain[kRecIdOffset] = plain[kRecIdOffset + 1] = 0;
    return compute_header_sum(plain.data()) == plain[kRecHeaderSum];
}

// A record used as it is must hold every byte it claims, under a header that
// unpacking and the chain walk will take as a record.
bool whole_record(const std::string& name, const Bytes& f) {
    // The tests build on each other: the file must look like a record before its header is parsed,
    // and its sizes must be real before a length is worked out from them. Unpacking comes last, as
    // the costliest test.
    if (!holds_record(f)) {
        con_printf("%s is not a module record.\n", name.c_str());
        return false;
    }
    const RecordHeader h = parse_record_header(f.data(), f.size());
    if (h.packed_size == kErasedSize || h.original_size == kErasedSize) {
        con_printf("%s is not a usable module record: its sizes read as erased flash.\n", name.c_str());
        return false;
    }
    if (f.size() < prepared_length(f)) {
        con_printf("%s is not a complete module record.\n", name.c_str());
        return false;
    }
    if (!header_sum_holds(f)) {
        con_printf("%s is not a usable module record: its header sum is wrong.\n", name.c_str());
        return false;
    }
    // What unpacking refuses would never come out of the image again.
    Bytes module;
    // The unpacked bytes are thrown away; only the status counts. A header_sum_error falls to the
    // default and passes, because header_sum_holds has already accepted the sum, perhaps only with
    // the ID offset taken as 0. The data of such a record is not decoded here.
    switch (unpack_to_bytes(f, module)) {
        case UnpackStatus::too_large:
            con_printf("%s is not a usable module record: its original size is over 64 MiB.\n",
                       name.c_str());
            return false;
        case UnpackStatus::bad_table:
        case UnpackStatus::short_data:
            con_printf("%s is not a usable module record: its data cannot be unpacked.\n", name.c_str());
            return false;
        default: return true;
    }
}

// The argument after an ISA ROM's file name, when it is an address.
void read_isa_address(Run& run, Request& req, AddState& st) {
    // The switch is at req.index and its file name follows, so the address would be the second
    // argument after the switch.
    const size_t at = static_cast<size_t>(req.index) + 2;
    uint32_t value = 0;
    if (at < run.args.size()) {
        const std::string& a = run.args[at];
        for (char c : a) {
            // A colon ends the segment part, so "C800:0" reads as 0xC800. A slash in first place
            // is the next switch and leaves the value at 0, which means no address.
            if (c == ':' || c == '/') break;
            const int d = hex_digit_value(c);
            if (d < 0) {
                con_printf("Input parameter %s error.", a.c_str());
                break;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
    }
    // The type ID text goes into the packed record and wanted_id into the chain walk, so the two
    // must be changed together. Setting extra_consumed reports that the address argument has been
    // used up and is not a request of its own.
    if (value != 0) {
        run.pack.type_id_text = "40A0:0";
        st.wanted_id = kIsaAddressedType;
        st.isa_address = value;
        req.extra_consumed = 1;
    } else {
        run.pack.type_id_text = "40A4:0";
        st.wanted_id = kIsaPlainType;
    }
}

int convert_bitmap_for(const Run& run, const Request& req, const std::string& input) {
    const OsbNumbers numbers{run.osb_numbers_set, run.osb_numbers[0], run.osb_numbers[1]};
    switch (kind_row(req.kind).bitmap) {
        case BitmapStyle::osb: return convert_osb_bitmap(input, kLogoWorkFile, numbers);
        case BitmapStyle::osb_24bit: return convert_24bit_bitmap(input, kLogoWorkFile, numbers);
        case BitmapStyle::logo: break;
    }
    LogoSettings s;
    s.no_reserve = run.no_reserve;
    if (switch_has_flag(req.number, kSwPartScreen)) {
        s.full_screen = false;
        s.option_byte = static_cast<uint8_t>(run.geo.logo_option & ~1u);
    } else {
        s.full_screen = true;
        s.option_byte = run.geo.logo_option;
    }
    return convert_bitmap_logo(input, kLogoWorkFile, s);
}

OpResult pack_step(Run& run, AddState& st, const std::string& file, unsigned options, const char* stored) {
    return pack_file(run, file, options, stored, &st.prepared) ? op_done() : failed();
}

// Leaves raw block data in st.prepared, not a record, which is why place_ncpu and not place_record
// must write it. The same data is also written to NCPUCODE.BIN, which stays on disk.
OpResult prepare_ncpu(Run& run, AddState& st) {
    if (!make_ncpu_data(run, st.input, &st.prepared)) return failed();
    if (st.prepared.empty()) {
        con_printf("%s holds no CPU code; nothing is added.\n", st.shown.c_str());
        return failed();
    }
    if (!file_write_all("NCPUCODE.BIN", st.prepared)) {
        con_printf("Can't write %s\n", "NCPUCODE.BIN");
        return failed();
    }
    print_combine(run, "NCPUCODE.BIN");
    return op_done();
}

// The file and a 0x00 byte for the checksum, stored under the user's name.
OpResult prepare_pe32(Run& run, AddState& st, const std::string& name) {
    Bytes file = st.input;
    file.push_back(0x00);
    if (!file_write_all(kPe32WorkFile, file)) {
        con_printf("Can't write %s\n", kPe32WorkFile);
        return failed();
    }
    // Stored, not compressed, so the file's bytes lie in the record unchanged.
    const OpResult r = pack_step(run, st, kPe32WorkFile, kPackStore | kPackVerbose, name.c_str());
    // Removed whether or not the packing worked.
    file_remove(kPe32WorkFile);
    return r;
}

// Takes the file as the record itself. The prepacked flag makes checked_bytes look at the unpacked
// module instead of the record's own bytes.
OpResult use_prepacked(AddState& st, const std::string& name) {
    if (!whole_record(name, st.input)) return failed();
    st.prepared = st.input;
    st.prepacked = true;
    return op_done();
}

// A file converted into a working file first, which is then packed.
OpResult convert_and_pack(Run& run, AddState& st, bool converted, const char* work, const char* stored) {
    // The conversion ran while the arguments were evaluated, so the working file is in place by
    // now if converted is true.
    if (!converted) return failed();
    return pack_step(run, st, work, kPackVerbose, stored);
}

// Turns the named file into the record to add: the kind's input, and where
// the kind lets it, what the content is.
OpResult prepare_named(Run& run, const Request& req, AddState& st) {
    const std::string& name = req.input;
    const KindInput in = kind_row(req.kind).input;
    switch (in) {
        case KindInput::stored_aligned: {
            const std::string stored =
                name.size() > kAlignedNameMax ? name.substr(name.size() - kAlignedNameMax) : name;
            return pack_step(run, st, name, kPackStore | kPackVerbose, stored.c_str());
        }
        case KindInput::cpu_code: return prepare_ncpu(run, st);
        case KindInput::pe32: return prepare_pe32(run, st, name);
        default: break;
    }

    if (holds_record(st.input)) {
        print_combine(run, name);
        return use_prepacked(st, name);
    }
    if (in == KindInput::mib)
        return convert_and_pack(run, st, convert_mib_document(name, kMibWorkFile), kMibWorkFile, name.c_str());
    if (in == KindInput::as_given) return pack_step(run, st, name, kPackVerbose, nullptr);
    if (bytes_match(st.input, 0, "BM", 2))
        return convert_and_pack(run, st, convert_bitmap_for(run, req, name) != 0, kLogoWorkFile, name.c_str());
    if (bytes_match(st.input, 0, "MZ", 2) && !switch_has_flag(req.number, kSwKeepsExecutable)) {
        // The payload is packed under the user's name; the user's file stays where it is.
        if (!file_write_all("FILE_TEM.STV", executable_payload(st.input))) {
            con_printf("Can't write %s\n", "FILE_TEM.STV");
            return failed();
        }
        const OpResult r = pack_step(run, st, "FILE_TEM.STV", kPackStore | kPackVerbose, name.c_str());
        file_remove("FILE_TEM.STV");
        return r;
    }
    if (in == KindInput::jpeg)
        return convert_and_pack(run, st, wrap_jpeg(name, kJpegWorkFile), kJpegWorkFile, nullptr);
    if (in == KindInput::gif) return convert_and_pack(run, st, copy_gif(name, kGifWorkFile), kGifWorkFile, nullptr);
    return pack_step(run, st, name, kPackVerbose, nullptr);
}

// The kind's default input, ready to be packed or used as it is.
OpResult prepare_default(Run& run, const DefaultInput& d, AddState& st) {
    // Set first, because the messages and the later placing steps name the input by it.
    st.shown = d.file;
    // A default that still needs packing fills only st.prepared; st.input stays empty.
    if (!d.prepacked) {
        const OpResult r = pack_step(run, st, d.file, kPackVerbose, nullptr);
        if (done(r)) print_combine(run, d.file);
        return r;
    }
    if (!file_read_all(d.file, st.input)) {
        print_notice(run, "Can't open %s file\n", d.file.c_str());
        con_printf("\n");
        return failed();
    }
    print_combine(run, d.file);
    return use_prepacked(st, d.file);
}

// A prepacked record is checked by what it unpacks to.
void checked_bytes(const AddState& st, size_t limit, Bytes* out) {
    // Unpacks the file named by st.shown on disk, not the copy in memory, and reads the result
    // back from the unpacker's working file.
    if (st.prepacked) {
        unpack_module(st.shown);
        file_read_all(kUnpackedFile, *out);
    } else {
        *out = st.input;
    }
    if (out->size() > limit) out->resize(limit);
}

OpResult check_option_rom(const Run& run, const Request& req, AddState& st) {
    checked_bytes(st, kOptionRomRead, &st.content);
    bool ok = bytes_match(st.content, 0, "\x55\xAA", 2);
    if (ok && kind_row(req.kind).slots == SlotFamily::isa) {
        // A ROM shorter than its own length byte says is no ROM either.
        const size_t len = size_t{st.content.size() > 2 ? st.content[2] : 0u} * 512;
        ok = st.content.size() > 2 && len <= st.content.size() && byte_sum(st.content, 0, len) == 0;
    }
    if (ok) return op_done();
    print_notice(run, "CAUTION: %s file is not BIOS ROM\n", st.shown.c_str());
    return failed();
}

OpResult check_acpi_module(const Run& run, AddState& st) {
    checked_bytes(st, kAcpiModuleRead, &st.content);
    // The table states its own length at offset 4. Content too short to hold that field fails the
    // same way as a wrong length.
    uint32_t length;
    if (!rd32(st.content, 4, &length) || length != st.content.size()) {
        con_printf("The ACPI SDT module %s file size is not correct! Please check it!\n", st.shown.c_str());
        // Under /err the caller learns of the failure from the exit code.
        return run.error_option ? op_fail_stop() : op_end_run(0);
    }
    // A bad checksum only brings a warning and the module is still added, unlike a wrong length.
    if (byte_sum(st.content, 0, st.content.size()) != 0)
        con_printf("CAUTION: The checksum of ACPI module %s file is not correct!\n", st.shown.c_str());
    return op_done();
}

OpResult check_content(const Run& run, const Request& req, AddState& st) {
    switch (kind_row(req.kind).slots) {
        case SlotFamily::vga:
        case SlotFamily::pci:
        case SlotFamily::isa: return check_option_rom(run, req, st);
        case SlotFamily::acpi: return check_acpi_module(run, st);
        case SlotFamily::none: break;
    }
    return op_done();
}

// The packer's stored record with its data moved to a 16-byte boundary of
// the image: the name grows by the pad (a 0 byte, then 0xFF), and the CRC,
// OS mark and extension size follow it as in any header, so that the record
// still unpacks.
Bytes grown_header(const Bytes& a, uint64_t pad) {
    // For a 10-character name the header takes 37 bytes. At position 0x1000 the data would start
    // at 0x1025, so pad is 11 and the data moves to 0x1030. The header size goes from 35 to 46 and
    // the name length from 10 to 21.
    const size_t head = size_t{a[kRecHeaderSize]} + 2, name_end = kRecName + a[kRecNameLength];
    Bytes h(a.begin(), a.begin() + static_cast<ptrdiff_t>(head));
    // Must return here, since pad - 1 below would wrap for 0.
    if (pad == 0) return h;
    Bytes out(h.begin(), h.begin() + static_cast<ptrdiff_t>(name_end));
    out.push_back(0x00);
    out.insert(out.end(), static_cast<size_t>(pad - 1), 0xFF);
    out.insert(out.end(), h.begin() + static_cast<ptrdiff_t>(name_end), h.end());
    out[kRecHeaderSize] = static_cast<uint8_t>(a[kRecHeaderSize] + pad);
    out[kRecNameLength] = static_cast<uint8_t>(a[kRecNameLength] + pad);
    // The packed size grows by the pad as well, matching the longer data that aligned_layout
    // plans. The original size is left alone, so unpacking stored data stops before the added
    // tail.
    put32(out.data() + kRecPackedSize, le32(a.data() + kRecPackedSize) + static_cast<uint32_t>(pad));
    // Comes last, as the changed name length, packed size and name are all part of the sum.
    out[kRecHeaderSum] = compute_header_sum(out.data());
    return out;
}

// Writes nothing when the image gives no span for the range, so callers check the space and report
// a shortage beforehand.
void write_bytes(Run& run, uint64_t pos, const Bytes& b) {
    if (uint8_t* p = image_write_span(run.image, pos, b.size())) std::copy(b.begin(), b.end(), p);
}

// The grown header, which goes to the insertion position, and the place and length of the data
// behind it, counted from the start of the image.
struct AlignedLayout {
    Bytes header;
    uint64_t data_pos = 0;
    uint64_t data_len = 0;
};

bool aligned_layout(const Bytes& a, uint64_t pos, AlignedLayout* out) {
    // Only a header that ends exactly with CRC, OS mark and extension size, 5 bytes behind the
    // name, can be grown; grown_header moves that tail as one block.
    if (a.size() < kRecName || a.size() < size_t{a[kRecHeaderSize]} + 2 ||
        size_t{kRecName} + a[kRecNameLength] + 5 != size_t{a[kRecHeaderSize]} + 2)
        return false;
    const uint64_t head = uint64_t{a[kRecHeaderSize]} + 2;
    // The outer remainder turns a pad of 16 into 0 when the data is already aligned.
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
    if (!onto_erased_flash(run, pos, l.data_pos + l.data_len)) return failed();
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
    // The plan decides on space by the rules of the CPU code block and not by fits, and nothing is
    // written until it says yes.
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
    if (!onto_erased_flash(run, w.position, w.position + len)) return failed();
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
        case WalkStop::cannot_remove:
            con_printf("%s: a module behind the one to replace cannot be moved; nothing added.\n",
                       run.image_name.c_str());
            return failed();
    }
    switch (kind_row(req.kind).place) {
        case KindPlace::cpu_code_block: return place_ncpu(run, st, w.position, walk_ended);
        case KindPlace::chain_aligned: return place_aligned(run, st, w.position, walk_ended);
        case KindPlace::chain_rebased:
            return place_pe32_in_chain(run, req, st.prepared, st.shown, w.position, walk_ended);
        default: return place_record(run, st, w, walk_ended);
    }
}

// True when the switch has been refused because a user's file is a working file.
}  // namespace

// Adding writes files with fixed names, so a user's file of the same name would be lost. The check
// must run before anything is packed; default inputs are exempt.
OpResult check_working_files(const Run&, const Request& req) {
    if (req.has_input) {
        if (const char* w = working_file_named(req.input, WorkingFiles::replaced_by_adding)) {
            con_printf("%s would be overwritten by the working file %s.\n", req.input.c_str(), w);
            return failed();
        }
    }
    return op_done();
}

namespace {

// Only packs the file and prints the size; the image is not touched. The size is that of the whole
// archive, header included: 1536 bytes show as 1.50K.
OpResult probe_size(Run& run, const Request& req) {
    Bytes archive;
    if (!pack_file(run, req.input, 0, nullptr, &archive)) return failed();
    con_printf("%s compressed size is ... %.2fK\n", req.input.c_str(), static_cast<double>(archive.size()) / 1024);
    return op_done();
}

}  // namespace

// The first position the chain may not reach. Where the edition keeps the CPU code at the top of
// the module area, that is the start of the code block, or the end of the area if there is no
// block.
uint64_t add_insertion_limit(const Run& run) {
    const Geometry& g = run.geo;
    uint64_t limit;
    if (run.ed->ncpu_at_area_top)
        limit = g.ncpu_size != 0 ? g.ncpu_start : g.module_area_end;
    else
        limit = insertion_limit(g);
    // An image shorter than its geometry says lowers the limit, so that accepted records end
    // within its data.
    return std::min<uint64_t>(limit, run.image.data.size());
}

OpResult read_add_input(Run& run, const Request& req, Bytes* file) {
    std::string why;
    if (!file_read_all(req.input, *file, &why)) {
        print_notice(run, "Can't open %s file\n", req.input.c_str());
        // A reason is added only when the file exists but cannot be read; for a missing one the
        // first message says enough.
        if (file_kind(req.input, nullptr) != FileKind::missing) con_printf("%s.\n", file_problem(req.input, why).c_str());
        con_printf("\n");
        return op_fail_go_on();
    }
    // add_to_chain marks the slot as empty at its start; only a file that was really read clears
    // the mark.
    run.input_slot_empty = false;
    return op_done();
}

OpResult add_to_chain(Run& run, Request& req) {
    run.input_slot_empty = true;
    if (const OpResult r = check_working_files(run, req); !done(r)) return r;

    AddState st;
    st.wanted_id = req.identity.type_id;
    if (!req.has_input) {
        DefaultInput d;
        switch (prepare_default_input(run, req.number, &d)) {
            case DefaultStatus::none: return op_done();
            case DefaultStatus::failed: return failed();
            case DefaultStatus::ready: break;
        }
        if (const OpResult r = prepare_default(run, d, st); !done(r)) return r;
        return walk_and_place(run, req, st);
    }

    st.shown = req.input;
    if (const OpResult r = read_add_input(run, req, &st.input); !done(r)) return r;
    const KindRow& row = kind_row(req.kind);
    if (row.input == KindInput::size_only) return probe_size(run, req);
    if (row.slots == SlotFamily::isa) read_isa_address(run, req, st);
    if (const OpResult r = prepare_named(run, req, st); !done(r)) return r;
    if (const OpResult r = check_content(run, req, st); !done(r)) return r;
    return walk_and_place(run, req, st);
}
