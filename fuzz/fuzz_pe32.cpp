// The PE32 reader and relocator over arbitrary files: the first byte picks a
// starting file (the input itself, or a builder PE32 module with relocations
// patched by the input), the next four a load address. A refused file must
// stay unchanged, a rebased one keep its size and carry the new base; the
// relocated record around it must hold the pad and data it claims.
#include <cstddef>
#include <cstdint>

#include "bootblock/pe32.h"
#include "bootblock/relocated_record.h"
#include "fuzz_patch.h"
#include "module_content.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

const Bytes& linked_module() {
    static const Bytes m = make_pe32(0x00400000, make_code(0x600, 3), {0x10, 0x80, 0x200, 0x5F0});
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t load = le32(data + 1);
    Bytes file;
    if (data[0] & 1) {
        file = linked_module();
        apply_fuzz_patches(file, data + 5, size - 5);
    } else {
        file.assign(data + 5, data + size);
    }
    const EntryMode mode = data[0] & 2 ? EntryMode::file_layout : EntryMode::memory_layout;
    const bool checksum = (data[0] & 4) != 0;

    Pe32Fields fields;
    const Pe32Error read = read_pe32(file, &fields);
    const Bytes before = file;
    uint32_t entry = 0;
    const Pe32Error e = relocate_pe32(file, Pe32Relocation{load, mode, checksum}, &entry);
    if (read != Pe32Error::none) check(e == read);
    if (e != Pe32Error::none) {
        check(file == before);
    } else {
        check(file.size() == before.size());
        check(le32(file.data() + fields.header_offset + 52) == load);
        if (checksum) {
            unsigned sum = 0;
            for (uint8_t b : file) sum += b;
            check((sum & 0xFF) == 0);
        }
    }

    // The same file as a stored record placed in an image.
    Bytes header(27, 0);
    header[0] = 25;
    put32(header.data() + 7, static_cast<uint32_t>(before.size()));
    put32(header.data() + 11, static_cast<uint32_t>(before.size()));
    RecordPlace at;
    at.pos = data[0] * 0x101u;
    at.alignment = data[0] & 8 ? 128 : 16;
    at.image_size = 0x100000;
    at.mode = mode;
    RelocatedRecord r;
    if (relocate_record(header, before, at, &r) == Pe32Error::none) {
        check(r.pad >= 1 && r.pad <= at.alignment);
        check((at.pos + 27 + r.pad) % at.alignment == 0);
        check(r.bytes.size() == 27 + r.pad + before.size());
        check(r.record_length == r.bytes.size() + 1);
    }
    return 0;
}
