// The content conversions over fuzz input: the first byte picks the
// conversion, the second its settings. With bit 7 of the second byte set the
// BMP header is made from the next bytes (sizes kept small), so that the
// conversions run deep; otherwise the input is the file as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "content/bitmap_logo.h"
#include "content/mib_document.h"
#include "content/osb_bitmap.h"
#include "platform/console.h"

namespace {

Bytes structured_bmp(const uint8_t* p, size_t n) {
    if (n < 6) return {};
    static const uint32_t kFormats[] = {4, 8, 24, 32, 8 | 1u << 16, 1};
    const uint32_t format = kFormats[p[0] % 6];
    const uint16_t width = static_cast<uint16_t>(le16(p + 1) % 700);
    const uint16_t height = static_cast<uint16_t>(le16(p + 3) % 520);
    const uint32_t table = format == 4 ? 64 : format == 8 ? 1024 : 0;
    // Bit 7 of byte 5 moves the pixel data offset somewhere odd.
    const uint16_t offset = p[5] & 0x80 ? static_cast<uint16_t>(p[5] * 5) : static_cast<uint16_t>(54 + table);
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b[10], offset);
    put32(&b[14], 40);
    put16(&b[18], width);
    put16(&b[22], height);
    put32(&b[28], format);
    b.insert(b.end(), p + 6, p + n);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 5, flags = data[1];
    const Bytes file = flags & 0x80 ? structured_bmp(data + 2, size - 2) : Bytes(data + 2, data + size);

    con_capture_begin();
    Bytes out, again;
    switch (mode) {
        case 0: {
            LogoSettings s;
            s.full_screen = flags & 1;
            s.no_reserve = flags & 2;
            s.option_byte = static_cast<uint8_t>((flags & 0x7C) << 1 | (flags >> 2 & 1));
            if (convert_bitmap_logo(file, s, out) != 0 && !convert_back_to_bmp(out, again)) std::abort();
            break;
        }
        case 1:
        case 2: {
            OsbNumbers n;
            n.set = flags & 1;
            n.first = flags;
            n.second = 7;
            int r = mode == 1 ? convert_osb_bitmap(file, n, out) : convert_24bit_bitmap(file, n, out);
            if (r == 24 && (!convert_back_to_bmp(out, again) || again != file)) std::abort();
            break;
        }
        case 3:
            convert_back_to_bmp(file, out);
            break;
        case 4: {
            out = convert_mib_document(file);
            if (out.size() >= kMibLimit || out.size() % 2) std::abort();
            break;
        }
    }
    con_capture_end();
    return 0;
}
