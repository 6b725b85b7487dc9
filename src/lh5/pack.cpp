#include "lh5/pack.h"

#include <cstdio>
#include <cstring>

#include "lh5/crc16.h"
#include "lh5/lh5_decoder.h"
#include "lh5/lha_header.h"

namespace {

std::string fit_stored_name(const std::string& name) {
    if (name.size() <= kMaxStoredName) return name;
    return name.substr(name.size() - kMaxStoredName);
}

}  // namespace

// Scales by 1000 in three steps of ten within 32 bits, then divides with rounding: 2 of 3 gives
// (2000 + 1) / 3 = 667, that is 66.7 percent.
unsigned pack_ratio(uint32_t packed, uint32_t original) {
    uint32_t a = packed, b = original;
    for (int i = 0; i < 3; ++i) {
        // 429496729 is the largest value that can take a factor of ten in 32 bits; above it the
        // original loses a digit instead.
        if (a <= 429496729u)
            a *= 10;
        else
            b /= 10;
    }
    // Halving both keeps the ratio and stops the rounding term from wrapping the sum.
    if (uint64_t{a} + b / 2 > 0xFFFFFFFFu) {
        a /= 2;
        b /= 2;
    }
    if (b == 0) return 0;
    return (a + b / 2) / b;
}

bool pack_record(const RecordPackRequest& req, PackedRecord* result) {
    const Bytes& data = *req.data;
    const std::string name = fit_stored_name(req.stored_name);
    const size_t n = name.size();
    // Counted from offset 2: 20 bytes before the name, n for the name, then CRC (2), OS mark (1)
    // and extension size (2). A name of 230 bytes gives 255, the most the size byte holds.
    const size_t header_size = 25 + n;

    // The stream is coded straight behind the header's place in the archive:
    // one buffer, touched once, whether this is the process's first packing or not.
    Bytes& out = result->archive;
    const size_t head = header_size + 2;
    out.assign(head, 0);
    out.reserve(head + data.size() + 1);  // the stream never outgrows the input, and the end mark
    EncodeStream s;
    s.input = data.data();
    s.input_size = data.size();
    s.out = &out;
    // A store request looks like an encoder that gave up, so both take the same branch below.
    s.abandoned = req.store;
    s.on_event = req.on_event;
    s.event_ctx = req.event_ctx;
    if (!s.abandoned && !lh5_encode(s)) return false;
    // An encoder that stopped short of the input must not yield a cut module.
    const bool store = s.abandoned || s.original_count != data.size() || s.packed_count != out.size() - head;

    uint32_t packed_size, original_size;
    uint16_t crc;
    if (store) {
        original_size = packed_size = static_cast<uint32_t>(data.size());
        crc = crc16(data.data(), data.size());
        // Drops any partial stream but keeps the header's place.
        out.resize(head);
        out.insert(out.end(), data.begin(), data.end());
    } else {
        packed_size = s.packed_count;
        original_size = s.original_count;
        crc = s.crc;
    }

    // Taken only now, since growing the buffer may move it; the end mark is appended after the
    // last use of h for the same reason.
    uint8_t* h = out.data();
    h[kRecHeaderSize] = static_cast<uint8_t>(header_size);
    std::memcpy(h + kRecMethod, store ? "-lh0-" : "-lh5-", 5);
    put32(h + kRecPackedSize, packed_size);
    put32(h + kRecOriginalSize, original_size);
    put16(h + kRecIdOffset, req.id_offset);
    put16(h + kRecTypeId, req.type_id);
    h[kRecAttribute] = 0x20;
    h[kRecLevel] = 0x01;
    h[kRecNameLength] = static_cast<uint8_t>(n);
    if (n) std::memcpy(h + kRecName, name.data(), n);
    put16(h + kRecName + n, crc);
    h[kRecName + n + 2] = 0x20;  // OS mark; the extension size after it stays 0
    // Must come after every other header field, as the sum covers them all.
    h[kRecHeaderSum] = compute_header_sum(h);
    out.push_back(0x00);
    result->packed_size = packed_size;
    result->original_size = original_size;
    return true;
}

UnpackStatus unpack_read_header(const uint8_t* archive, size_t size, UnpackHeader* h) {
    *h = UnpackHeader();
    if (size == 0 || archive[0] == 0) return UnpackStatus::no_record;
    const size_t hs = archive[0];
    // Tested before the sum, which reads hs + 2 bytes.
    if (size < hs + 2) return UnpackStatus::header_sum_error;
    if (compute_header_sum(archive) != archive[1]) return UnpackStatus::header_sum_error;

    // Fields the header is too short to hold read as 0.
    uint8_t raw[256 + 2] = {};
    std::memcpy(raw, archive, hs + 2);
    h->header_size = static_cast<uint8_t>(hs);
    std::memcpy(h->method, raw + kRecMethod, 5);
    h->packed_size = le32(raw + kRecPackedSize);
    h->original_size = le32(raw + kRecOriginalSize);
    const size_t crc_at = kRecName + raw[kRecNameLength];
    // A name length that points past the header leaves the CRC at 0 and keeps the read inside raw.
    if (crc_at + 2 <= hs + 2) h->data_crc = le16(raw + crc_at);
    // The last two header bytes, read again as the size of one extension header.
    h->extension_size = le16(raw + hs);
    h->data_pos = hs + 2 + uint64_t{h->extension_size};
    return UnpackStatus::ok;
}

bool unpack_method_known(const UnpackHeader& h) {
    // Methods 4 and 5 share the LH5 decoder; 0 is copied as it is.
    const uint8_t c = h.method[3];
    const bool known_char = c == '0' || c == '4' || c == '5';
    return known_char && h.method[0] == '-' && h.method[1] == 'l' && h.method[2] == 'h' && h.method[4] == '-';
}

UnpackStatus unpack_data(const uint8_t* archive, size_t size, const UnpackHeader& h, UnpackSink sink,
                         void* ctx) {
    // A data position beyond the archive is pulled back to its end, leaving no bytes available.
    const uint64_t start = h.data_pos < size ? h.data_pos : size;
    const uint8_t* data = archive + start;
    const size_t avail = static_cast<size_t>(size - start);
    uint8_t buffer[kLh5Window];
    std::memset(buffer, 0, sizeof buffer);
    uint32_t remaining = h.original_size;

    if (h.method[3] == '0') {
        size_t pos = 0;
        while (remaining > 0) {
            // An original size of 20000 goes out as 8192, 8192 and 3616 bytes.
            unsigned n = remaining < kLh5Window ? remaining : kLh5Window;
            if (avail - pos < n) return UnpackStatus::short_data;
            if (!sink(ctx, data + pos, n)) return UnpackStatus::write_failed;
            pos += n;
            remaining -= n;
        }
        return UnpackStatus::ok;
    }

    Lh5Decoder d;
    decode_start(d, data, avail, h.packed_size);
    while (remaining > 0) {
        unsigned n = remaining < kLh5Window ? remaining : kLh5Window;
        if (decode_chunk(d, buffer, n) != Lh5Status::ok) return UnpackStatus::bad_table;
        if (!sink(ctx, buffer, n)) return UnpackStatus::write_failed;
        remaining -= n;
    }
    return UnpackStatus::ok;
}

UnpackStatus unpack_record(const uint8_t* archive, size_t size, UnpackSink sink, void* ctx,
                           UnpackHeader* h) {
    UnpackHeader local;
    if (!h) h = &local;
    UnpackStatus st = unpack_read_header(archive, size, h);
    if (st != UnpackStatus::ok) return st;
    if (!unpack_method_known(*h)) return UnpackStatus::unknown_method;
    return unpack_data(archive, size, *h, sink, ctx);
}

namespace {

bool append_sink(void* ctx, const uint8_t* data, size_t len) {
    Bytes* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), data, data + len);
    return true;
}

}  // namespace

// A refused header leaves out empty; a failure within the data leaves the pieces delivered before
// it.
UnpackStatus unpack_to_bytes(const Bytes& archive, Bytes& out, uint32_t max_original) {
    out.clear();
    UnpackHeader h;
    UnpackStatus st = unpack_read_header(archive.data(), archive.size(), &h);
    if (st != UnpackStatus::ok) return st;
    if (!unpack_method_known(h)) return UnpackStatus::unknown_method;
    if (h.original_size > max_original) return UnpackStatus::too_large;
    // The claim is outside input: grow with what really comes rather than trust it.
    out.reserve(h.original_size < (1u << 20) ? h.original_size : (1u << 20));
    return unpack_data(archive.data(), archive.size(), h, append_sink, &out);
}

const char* unpack_status_text(UnpackStatus st) {
    switch (st) {
        case UnpackStatus::ok: return "ok";
        case UnpackStatus::no_archive: return "cannot be read";
        case UnpackStatus::no_record: return "no record";
        case UnpackStatus::header_sum_error: return "header sum error";
        case UnpackStatus::unknown_method: return "unknown method";
        case UnpackStatus::short_data: return "data shorter than its original size";
        case UnpackStatus::bad_table: return "bad table: the LH5 stream is damaged";
        case UnpackStatus::write_failed: return "write failed";
        case UnpackStatus::too_large: return "original size too large to unpack";
    }
    return "?";
}
