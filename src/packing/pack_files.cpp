#include "packing/pack_files.h"

#include <cstdio>
#include <utility>

#include "core/module_types.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"

namespace {

const char kTempArchive[] = "tempbios.rom";

// What unpacking refuses, packing must never have taken.
static_assert(kUnpackMemoryLimit == kFileReadLimit);

}  // namespace

void print_encode_event(void* ctx, EncodeEvent ev) {
    if (ev == EncodeEvent::window_slid)
        con_printf(".");
    else
        print_encode_mark(ctx, ev);
}

void print_encode_mark(void*, EncodeEvent ev) {
    if (ev == EncodeEvent::length_limit) con_eprintf("17");
}

namespace {

// The steps below say which hard failure ends the run; only the public
// functions act on it, through this one place.
template <class T>
struct Outcome {
    T value;
    const char* fatal = nullptr;  // the message that ends the run
};

template <class T>
T or_end_run(Outcome<T>&& o) {
    if (o.fatal) fatal_error(o.fatal);
    return std::move(o.value);
}

Outcome<Bytes> pack_bytes(const Bytes& data, const std::string& stored_name, const std::string& type_id_text,
                          unsigned options) {
    const bool verbose = (options & kPackVerbose) != 0;
    if (verbose) con_printf("Adding %s ", stored_name.c_str());
    const TypeIdFields ids = parse_type_id_text(type_id_text);
    RecordPackRequest req;
    req.data = &data;
    req.stored_name = stored_name;
    req.type_id = ids.type_id;
    req.id_offset = ids.id_offset;
    req.store = (options & kPackStore) != 0;
    req.on_event = verbose ? print_encode_event : print_encode_mark;
    PackedRecord packed;
    if (!pack_record(req, &packed)) return {{}, "Out of memory."};
    if (verbose) {
        const unsigned r = pack_ratio(packed.packed_size, packed.original_size);
        con_printf(" %d.%d%%\n", static_cast<int>(r / 10), static_cast<int>(r % 10));
    }
    return {std::move(packed.archive)};
}

// Writes the archive into the open "tempbios.rom", which then takes the
// archive's name.
Outcome<PackResult> finish_temp_archive(FILE* tmp, const std::string& archive_name, const Bytes& a) {
    bool ok = std::fwrite(a.data(), 1, a.size(), tmp) == a.size();
    ok = (std::fflush(tmp) == 0) && ok;
    ok = !std::ferror(tmp) && ok;
    ok = (std::fclose(tmp) == 0) && ok;
    if (!ok) return {PackResult::ok, "Can't write"};

    // The rename replaces whatever has the name, a link itself included.
    if (!file_rename(kTempArchive, archive_name)) {
        con_printf("Can't rename");
        return {PackResult::rename_failed};
    }
    return {PackResult::ok};
}

Outcome<PackResult> write_archive(const std::string& archive_name, const Bytes& archive) {
    FILE* tmp = file_create(kTempArchive);
    if (!tmp) return {PackResult::ok, "Can't open temporary file"};
    return finish_temp_archive(tmp, archive_name, archive);
}

// The input's bytes go into the archive file; null stands for an input that
// could not be opened.
Outcome<PackResult> pack_into_file(const std::string& archive_name, const std::string& type_id_text, const Bytes* data,
                                   std::string& input_name, unsigned options, const char* stored_name, Bytes* packed) {
    FILE* tmp = file_create(kTempArchive);
    if (!tmp) return {PackResult::ok, "Can't open temporary file"};
    if (!data) {
        std::fclose(tmp);
        con_eprintf("Can't open %s\n", input_name.c_str());
        input_name.clear();
        return {PackResult::input_missing};
    }

    Outcome<Bytes> archive =
        pack_bytes(*data, stored_name ? std::string(stored_name) : input_name, type_id_text, options);
    if (archive.fatal) {
        std::fclose(tmp);
        return {PackResult::ok, archive.fatal};
    }
    Outcome<PackResult> written = finish_temp_archive(tmp, archive_name, archive.value);
    if (packed && written.value == PackResult::ok && !written.fatal) *packed = std::move(archive.value);
    return written;
}

Outcome<PackResult> pack_file(const std::string& archive_name, const std::string& type_id_text,
                              std::string& input_name, unsigned options, const char* stored_name, Bytes* packed) {
    // A read error part way would make a cut module: it counts as an input
    // that cannot be opened, and so does one beyond the 32-bit size fields.
    Bytes data;
    const bool have_input = file_read_all(input_name, data) && data.size() <= 0xFFFFFFFFu;
    return pack_into_file(archive_name, type_id_text, have_input ? &data : nullptr, input_name, options, stored_name,
                          packed);
}

bool append_sink(void* ctx, const uint8_t* data, size_t len) {
    Bytes* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), data, data + len);
    return true;
}

// What an unpacking that went `st` leaves: "original.tmp" with the module
// (after a failure, with the pieces decoded before it) and the messages.
Outcome<UnpackStatus> unpacked_to_file(UnpackStatus st, Bytes& module, uint8_t method_char) {
    if (st == UnpackStatus::header_sum_error) {
        module.clear();
        return {st, unpack_fatal_message(st)};
    }
    if (st == UnpackStatus::unknown_method) con_eprintf("Unknown method: %u\n", static_cast<unsigned>(method_char));
    const bool written = file_write_all(kUnpackedFile, module);
    if (st != UnpackStatus::ok) module.clear();
    if (const char* fatal = unpack_fatal_message(st)) return {st, fatal};
    if (!written) return {st, "Unable to write"};
    return {st};
}

// The module is decoded into memory and "original.tmp" written in one piece.
Outcome<UnpackStatus> unpack_bytes(const Bytes& archive, Bytes& module, size_t drop_last) {
    module.clear();
    UnpackHeader h;
    UnpackStatus st = unpack_read_header(archive.data(), archive.size(), &h);
    if (st == UnpackStatus::ok && !unpack_method_known(h)) {
        st = UnpackStatus::unknown_method;
    } else if (st == UnpackStatus::ok && h.original_size > kUnpackMemoryLimit) {
        // Zero bits past the data decode on without end: a lying size would
        // fill the disk, and every caller reads the module back into memory.
        st = UnpackStatus::too_large;
    } else if (st == UnpackStatus::ok) {
        // The claim is outside input: grow with what really comes rather than trust it.
        module.reserve(h.original_size < (16u << 20) ? h.original_size : (16u << 20));
        st = unpack_data(archive.data(), archive.size(), h, append_sink, &module);
    }
    if (st == UnpackStatus::ok) module.resize(module.size() > drop_last ? module.size() - drop_last : 0);
    return unpacked_to_file(st, module, h.method[3]);
}

Outcome<UnpackStatus> unpack_file(const std::string& archive_name) {
    Bytes archive;
    if (!file_read_all(archive_name, archive)) {
        con_eprintf("Can't open %s\n", archive_name.c_str());
        // Left empty, so that no caller reads the module of an earlier unpacking.
        if (!file_write_all(kUnpackedFile, nullptr, 0)) return {UnpackStatus::no_archive, "Unable to write"};
        return {UnpackStatus::no_archive};
    }
    Bytes module;
    return unpack_bytes(archive, module, 0);
}

}  // namespace

Bytes pack_to_record(const Bytes& data, const std::string& stored_name, const std::string& type_id_text,
                     unsigned options) {
    return or_end_run(pack_bytes(data, stored_name, type_id_text, options));
}

PackResult pack_module(const std::string& archive_name, const std::string& type_id_text, std::string& input_name,
                       unsigned options, const char* stored_name, Bytes* packed) {
    return or_end_run(pack_file(archive_name, type_id_text, input_name, options, stored_name, packed));
}

PackResult pack_data(const std::string& archive_name, const std::string& type_id_text, const Bytes& data,
                     std::string& input_name, unsigned options, const char* stored_name, Bytes* packed) {
    const bool have_input = data.size() <= 0xFFFFFFFFu;
    return or_end_run(pack_into_file(archive_name, type_id_text, have_input ? &data : nullptr, input_name, options,
                                     stored_name, packed));
}

PackResult write_archive_file(const std::string& archive_name, const Bytes& archive) {
    return or_end_run(write_archive(archive_name, archive));
}

UnpackStatus unpack_record(const Bytes& record, Bytes& module) {
    const UnpackStatus st = unpack_to_bytes(record, module);
    return or_end_run(Outcome<UnpackStatus>{st, unpack_fatal_message(st)});
}

const char* unpack_fatal_message(UnpackStatus st) {
    switch (st) {
        case UnpackStatus::header_sum_error: return "Header sum error";
        case UnpackStatus::short_data: return "Can't read";
        case UnpackStatus::bad_table: return "Bad table";
        case UnpackStatus::write_failed: return "Unable to write";
        default: return nullptr;
    }
}

UnpackStatus unpack_module(const std::string& archive_name) { return or_end_run(unpack_file(archive_name)); }

UnpackStatus unpack_archive(const Bytes& archive, Bytes& module, size_t drop_last) {
    return or_end_run(unpack_bytes(archive, module, drop_last));
}

UnpackStatus keep_unpacked(UnpackStatus st, Bytes& module, uint8_t method_char) {
    return or_end_run(unpacked_to_file(st, module, method_char));
}
