#include "content/osb_bitmap.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "content/bmp_reader.h"
#include "content/content_io.h"
#include "platform/console.h"

namespace {

enum class Kind { osb, gui };

void report_unsupported() { con_printf(" !! Unsupport this color mode in OSB (Only 16 or 256 colors) !!\n"); }

// Missing pixel rows end this before `out` is touched, so the caller's cleared buffer stays empty.
int convert_indexed(const Bytes& bmp, const BmpInfo& info, const OsbNumbers& numbers, Kind kind, Bytes& out) {
    if (!bmp_rows_present(bmp, info)) return 0;
    const bool c256 = info.format == kBmpFormat256;
    const int entries = c256 ? 256 : 16;
    const uint32_t w = info.width, h = info.height;
    // A 16-colour row takes four bits a pixel after rounding the width up to 8: 10 pixels count as
    // 16 and take 8 bytes, 2 in each of the four planes. A 256-colour row has no padding.
    const uint64_t pitch = c256 ? w : round_up8(w) / 2;
    const uint64_t rows_end = 8 + pitch * h;
    out.assign(rows_end + 4 + 3 * entries, 0);
    if (numbers.set) {
        put16(out.data(), static_cast<uint16_t>(numbers.first));
        put16(out.data() + 2, static_cast<uint16_t>(numbers.second));
    } else {
        std::memcpy(out.data(), "VKBM", 4);
    }
    put16(out.data() + 4, static_cast<uint16_t>(w));
    put16(out.data() + 6, static_cast<uint16_t>(h));

    uint8_t table[1024];
    bmp_colour_table(bmp, entries, table);
    // A short 256-colour table: what lies between it and the pixels is no colour.
    if (c256 && info.data_offset != 1078) {
        // 1078 is 54 header bytes plus 256 entries of 4 bytes. With pixels at 310, only 256 table
        // bytes (64 colours) are real, and the entries from 64 on become 0xFF.
        uint64_t from = info.data_offset > kBmpTableOffset ? info.data_offset - kBmpTableOffset : 0;
        if (from < sizeof table) std::fill(table + from, table + sizeof table, 0xFF);
    }

    const bool packed = kind == Kind::gui || c256;
    Bytes row(packed ? pitch : bmp_pixel_bytes(info.format, w));
    for (uint32_t j = 0; j < h; ++j) {
        bmp_copy_row(bmp, info, j, row.data(), row.size());
        // BMP rows run bottom up and stored rows top down: with h = 3, row 0 goes to slot 2.
        uint8_t* dst = out.data() + 8 + (h - 1 - j) * pitch;
        if (packed) {
            // A zero width leaves `row` empty, and its data() may then be null, which memcpy must
            // not be given.
            if (!row.empty()) std::memcpy(dst, row.data(), row.size());
        } else {
            for (uint32_t x = 0; x < w; ++x) plane_put(dst, pitch / 4, x, bmp_pixel(row.data(), info.format, x));
        }
    }

    uint8_t* p = out.data() + rows_end;
    std::memcpy(p, "RGB ", 4);
    p += 4;
    // The OSB palette holds 6-bit levels, so 255 becomes 63.
    const int shift = kind == Kind::osb ? 2 : 0;
    for (int i = 0; i < entries; ++i) {
        const uint8_t* e = table + 4 * i;
        // BMP entries are blue, green, red. The 256-colour palette is stored red first, the
        // 16-colour one keeps blue first; convert_back_to_bmp mirrors this choice.
        const int order[3] = {c256 ? 2 : 0, 1, c256 ? 0 : 2};
        for (int k : order) *p++ = static_cast<uint8_t>(e[k] >> shift);
    }
    return c256 ? 16 : 1;
}

bool read_info(const Bytes& bmp, BmpInfo* info) {
    if (bmp_read_info(bmp, info)) return true;
    bmp_report_short();
    return false;
}

int convert_file(const std::string& input, const std::string& output, const OsbNumbers& numbers,
                 int (*convert)(const Bytes&, const OsbNumbers&, Bytes&)) {
    Bytes bmp;
    if (content_output_is_input(input, output) || !content_read_input(input, bmp)) return 0;
    Bytes out;
    int result = convert(bmp, numbers, out);
    // Written even when the conversion returned 0, which is how a refused picture leaves an empty
    // output file.
    if (!content_write_output(output, out)) return 0;
    return result;
}

bool has_trailer(const Bytes& b, uint64_t at) {
    // The range check must come first, as `at` is computed from header fields of the input.
    if (!span_ok(b.size(), at, 4)) return false;
    return std::toupper(b[at]) == 'R' && std::toupper(b[at + 1]) == 'G' && std::toupper(b[at + 2]) == 'B' &&
           b[at + 3] == ' ';
}

struct StoredLayout {
    bool c256;
    uint64_t pitch;  // bytes of one stored row
};

// The stored layouts: logo rows padded to 8 pixels, 16-colour planes, and the
// OSB 256-colour rows of exactly W bytes. A file of exactly one layout's size
// with the trailer in place is that layout; otherwise the trailer alone decides.
bool find_layout(const Bytes& b, uint32_t w, uint32_t h, StoredLayout* lay) {
    // For w = 10 and h = 2 the pitches are 16, 8 and 10, giving exact sizes of 812, 76 and 800
    // bytes. When w is a multiple of 8, the first and last layouts coincide.
    const StoredLayout candidates[3] = {{true, round_up8(w)}, {false, round_up8(w) / 2}, {true, w}};
    for (const StoredLayout& c : candidates) {
        uint64_t trailer = 8 + c.pitch * h;
        if (b.size() == trailer + 4 + (c.c256 ? 768 : 48) && has_trailer(b, trailer)) {
            *lay = c;
            return true;
        }
    }
    *lay = has_trailer(b, 8 + static_cast<uint64_t>(w) * h) ? candidates[2] : candidates[1];
    // Bytes after the palette are tolerated here, but the rows and the palette must fit: the
    // caller reads both without further checks.
    return span_ok(b.size(), 8 + lay->pitch * h + 4, lay->c256 ? 768 : 48);
}

}  // namespace

int convert_osb_bitmap(const Bytes& bmp, const OsbNumbers& numbers, Bytes& out) {
    out.clear();
    BmpInfo info;
    if (!read_info(bmp, &info)) return 0;
    if (info.format != kBmpFormat16 && info.format != kBmpFormat256) {
        report_unsupported();
        return 0;
    }
    return convert_indexed(bmp, info, numbers, Kind::osb, out);
}

int convert_24bit_bitmap(const Bytes& bmp, const OsbNumbers& numbers, Bytes& out) {
    out.clear();
    BmpInfo info;
    if (!read_info(bmp, &info)) return 0;
    if (info.format == 24 || info.format == 32) {
        // Copies the four letters without the terminating zero; the whole BMP follows unchanged.
        out.assign(kWrapped24Mark, kWrapped24Mark + 4);
        out.insert(out.end(), bmp.begin(), bmp.end());
        return 24;
    }
    if (info.format != kBmpFormat16 && info.format != kBmpFormat256) {
        report_unsupported();
        return 0;
    }
    return convert_indexed(bmp, info, numbers, Kind::gui, out);
}

int convert_osb_bitmap(const std::string& input, const std::string& output, const OsbNumbers& numbers) {
    // The parameter type of `convert` selects the in-memory overload, so this does not call
    // itself.
    return convert_file(input, output, numbers, convert_osb_bitmap);
}

int convert_24bit_bitmap(const std::string& input, const std::string& output, const OsbNumbers& numbers) {
    return convert_file(input, output, numbers, convert_24bit_bitmap);
}

bool convert_back_to_bmp(const Bytes& stored, Bytes& out, bool unwrap_24bit) {
    out.clear();
    // Tested before the layouts, since a wrapped BMP has no width and height at offsets 4 and 6.
    if (unwrap_24bit && bytes_match(stored, 0, kWrapped24Mark, 4)) {
        out.assign(stored.begin() + 4, stored.end());
        return true;
    }
    uint16_t w = 0, h = 0;
    if (!rd16(stored, 4, &w) || !rd16(stored, 6, &h)) return false;
    StoredLayout lay;
    if (!find_layout(stored, w, h, &lay)) return false;

    const uint32_t format = lay.c256 ? kBmpFormat256 : kBmpFormat16;
    const uint64_t row_size = bmp_row_size(format, w);
    const uint64_t data = row_size * h;
    const uint32_t table = lay.c256 ? 1024 : 64;
    // Zero filling matters: header fields not set below stay 0 (no compression), as does row
    // padding, and the 16-colour loop ORs pixels in.
    out.assign(54 + table + data, 0);
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, static_cast<uint32_t>(data + table + 54));
    put32(p + 10, table + 54);
    put32(p + 14, 40);
    put32(p + 18, w);
    put32(p + 22, h);
    put16(p + 26, 1);
    put32(p + 28, format);
    put32(p + 34, static_cast<uint32_t>(data));
    put32(p + 38, 3780);
    put32(p + 42, 3780);

    const uint8_t* pal = stored.data() + 8 + lay.pitch * h + 4;
    for (uint32_t i = 0; i < table / 4; ++i) {
        const uint8_t* e = pal + 3 * i;
        uint8_t* t = p + 54 + 4 * i;
        // Widens 6-bit levels to 8 bits; the two bits dropped on storing are lost, so 255 returns
        // as 252.
        t[0] = static_cast<uint8_t>((lay.c256 ? e[2] : e[0]) * 4);
        t[1] = static_cast<uint8_t>(e[1] * 4);
        t[2] = static_cast<uint8_t>((lay.c256 ? e[0] : e[2]) * 4);
    }

    uint8_t* dst = p + 54 + table;
    // Starts at the last stored row, because a BMP with positive height begins with the bottom
    // one.
    for (uint32_t r = h; r-- > 0; dst += row_size) {
        const uint8_t* src = stored.data() + 8 + r * lay.pitch;
        if (lay.c256) {
            // Copies only the w visible pixels, leaving out the padding of a logo row.
            std::memcpy(dst, src, std::min<uint64_t>(w, lay.pitch));
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t idx = plane_get(src, lay.pitch / 4, x);
                // The even pixel takes the high half of the byte: pixels 0 and 1 share byte 0.
                dst[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? idx << 4 : idx);
            }
        }
    }
    return true;
}

bool convert_back_to_bmp(const std::string& path, bool unwrap_24bit) {
    Bytes stored;
    if (!content_read_input(path, stored)) return false;
    return convert_back_to_bmp(path, stored, unwrap_24bit, nullptr);
}

bool convert_back_to_bmp(const std::string& path, const Bytes& stored, bool unwrap_24bit, Bytes* written) {
    Bytes out;
    if (!convert_back_to_bmp(stored, out, unwrap_24bit)) {
        con_printf(" !! %s is not a converted bitmap; kept as extracted !!\n", path.c_str());
        return false;
    }
    if (!content_replace_via(path, kBackConvertWorkFile, out)) return false;
    if (written) *written = std::move(out);
    return true;
}
