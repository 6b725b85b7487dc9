// Unpacking of arbitrary bytes: as a whole archive, and as the packed data of
// an LH5 record behind a sound header (so that the decoder sees every input
// without the header sum in the way). Short inputs also make a pack and
// unpack round trip, which must give them back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/record.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"

namespace {

// Decoding is linear in the claimed size; a cap keeps each run short.
struct Budget {
    size_t left;
};

bool capped_sink(void* ctx, const uint8_t* data, size_t len) {
    (void)data;
    Budget* b = static_cast<Budget*>(ctx);
    if (len > b->left) return false;
    b->left -= len;
    return true;
}

Bytes lh5_record(const uint8_t* packed, size_t size, uint32_t original) {
    Bytes a(28, 0);
    a[0] = 26;
    std::memcpy(&a[2], "-lh5-", 5);
    put32(&a[7], static_cast<uint32_t>(size));
    put32(&a[11], original);
    a[19] = 0x20;
    a[20] = 0x01;
    a[21] = 1;
    a[22] = 'f';
    a[25] = 0x20;
    a[1] = compute_header_sum(a.data());
    a.insert(a.end(), packed, packed + size);
    a.push_back(0);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Budget whole{256u << 10};
    UnpackHeader h;
    unpack_record(data, size, capped_sink, &whole, &h);

    if (size >= 2) {
        const uint32_t original = uint32_t{data[0]} | uint32_t{data[1]} << 8;
        Bytes arc = lh5_record(data + 2, size - 2, original);
        Budget inner{256u << 10};
        unpack_record(arc.data(), arc.size(), capped_sink, &inner, nullptr);
    }

    if (size <= 4096) {
        Bytes in(data, data + size);
        Bytes arc = pack_to_record(in, "f", "7000:0", 0);
        Bytes out;
        if (unpack_to_bytes(arc, out) != UnpackStatus::ok || out != in) __builtin_trap();
    }
    return 0;
}
