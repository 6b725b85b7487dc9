/*
 * Turns a BMP held in memory into a VKBM logo in one pass. The header fields are checked first, so
 * a refused picture leaves the result empty. The palette is then either taken over whole or
 * started with the system colours, and each picture colour gets its new index when a pixel first
 * uses it. For that reason the rows are converted before the palette is written behind them. The
 * file version wraps the buffer version with reading and writing.
 */
#include "content/bitmap_logo.h"

#include <cstring>

#include "content/bmp_reader.h"
#include "content/content_io.h"
#include "content/logo_banner.h"
#include "platform/console.h"

namespace {

// Fixed palette positions, all below 16 so that they exist in both palette sizes. Colours are
// handled in BMP byte order: blue, green, red, fourth.
constexpr int kBlack = 0, kGray = 7, kBlue = 9, kWhite = 15;

struct NewPalette {
    uint8_t entry[256][4];
    // Kept apart from the colour: a BMP colour of four 0xFF bytes is a real
    // colour and must not look like a free entry.
    bool used[256];
    // Entries in use by this picture, 16 or 256; the rest of both arrays is not looked at.
    int size;
};

void set_entry(NewPalette& p, int i, const uint8_t* c) {
    std::memcpy(p.entry[i], c, 4);
    p.used[i] = true;
}

const uint8_t* find_colour(const uint8_t* table, int entries, bool (*fits)(const uint8_t*)) {
    for (int i = 0; i < entries; ++i)
        if (fits(table + 4 * i)) return table + 4 * i;
    return nullptr;
}

// Has to run on an empty palette before the first place_colour call, or picture colours could
// already occupy these positions. Where a search is made, a close colour from the BMP is preferred
// to the built-in value, so the picture can share the entry.
void reserve_system_colours(NewPalette& p, const uint8_t* table, int entries, const LogoSettings& s, bool c256) {
    const uint8_t opt = s.option_byte;
    // A full-screen 256-colour logo gets no gray entry, whatever the option byte says.
    bool gray = !(opt & kLogoNoGray) && (!s.full_screen || (!c256 && !(opt & kLogoNoGrayWhiteBanner)));
    if (gray) {
        const uint8_t* c = find_colour(table, entries, [](const uint8_t* e) {
            return e[0] >= 100 && e[0] == e[1] && e[1] == e[2] && e[2] == e[3];
        });
        uint8_t g = c ? c[0] : 0x80;
        const uint8_t v[4] = {g, g, g, 0};
        set_entry(p, kGray, v);
    }
    if (!s.full_screen && !(opt & kLogoNoBlue)) {
        const uint8_t* c =
            find_colour(table, entries, [](const uint8_t* e) { return e[0] >= 200 && e[1] <= 50 && e[2] <= 50; });
        const uint8_t none[4] = {0xFF, 0, 0, 0};
        set_entry(p, kBlue, c ? c : none);
    }
    if (!(opt & kLogoNoBlack)) {
        const uint8_t* c =
            find_colour(table, entries, [](const uint8_t* e) { return e[0] <= 40 && e[1] <= 40 && e[2] <= 40; });
        const uint8_t none[4] = {0, 0, 0, 0};
        set_entry(p, kBlack, c ? c : none);
    }
    if (!c256 && !(opt & kLogoNoGrayWhiteBanner) && !(opt & kLogoNoWhite)) {
        const uint8_t v[4] = {0xFF, 0xFF, 0xFF, 0};
        set_entry(p, kWhite, v);
    }
}

// The new index of a BMP colour: the first entry holding it, else the first
// free entry, else (palette full) the nearest colour already there.
uint8_t place_colour(NewPalette& p, const uint8_t* c) {
    // The search goes on past a free entry because an exact match may lie behind it: with 0, 7 and
    // 9 reserved, a colour equal to entry 7 returns 7 although 1 is free.
    int free_at = -1;
    for (int i = 0; i < p.size; ++i) {
        if (p.used[i] && std::memcmp(p.entry[i], c, 4) == 0) return static_cast<uint8_t>(i);
        if (!p.used[i] && free_at < 0) free_at = i;
    }
    if (free_at >= 0) {
        set_entry(p, free_at, c);
        return static_cast<uint8_t>(free_at);
    }
    // Reached only when every entry is used. The distance is the sum of squared differences of
    // blue, green and red; on a tie the lower index stays.
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < p.size; ++i) {
        long d = 0;
        for (int k = 0; k < 3; ++k) {
            long diff = static_cast<long>(p.entry[i][k]) - c[k];
            d += diff * diff;
        }
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

int convert_bitmap_logo(const Bytes& bmp, const LogoSettings& s, Bytes& out) {
    out.clear();
    BmpInfo info;
    if (!bmp_read_info(bmp, &info)) {
        bmp_report_short();
        return 0;
    }
    if (info.format != kBmpFormat16 && info.format != kBmpFormat256) {
        con_printf(" !! BMP colors not support (Only support 16 & 256 colors) !!\n");
        return 0;
    }
    if (!bmp_rows_present(bmp, info)) return 0;

    const bool c256 = info.format == kBmpFormat256;
    const int entries = c256 ? 256 : 16;
    const uint32_t w0 = info.width, h0 = info.height;
    uint32_t w = w0, h = h0;
    const bool widen = s.full_screen && c256;
    // Each side is raised on its own and never reduced: 800 x 300 becomes 800 x 480.
    if (widen) {
        if (h0 < 480) h = 480;
        if (w0 < 640) w = 640;
    }
    // A 16-colour row is four bit planes side by side: width 20 rounds up to 24 pixels, giving 12
    // bytes, 3 for each plane.
    const uint64_t pitch = c256 ? round_up8(w) : round_up8(w) / 2;
    const uint64_t rows_end = 8 + pitch * h;
    // The zero fill matters: plane_put only sets bits, and the border around a centred picture
    // stays at index 0.
    out.assign(rows_end + 4 + 3 * entries, 0);
    std::memcpy(out.data(), "VKBM", 4);
    put16(out.data() + 4, static_cast<uint16_t>(w));
    put16(out.data() + 6, static_cast<uint16_t>(h));

    uint8_t table[1024];
    bmp_colour_table(bmp, entries, table);
    NewPalette pal;
    pal.size = entries;
    if (s.no_reserve) {
        for (int i = 0; i < entries; ++i) set_entry(pal, i, table + 4 * i);
    } else {
        std::memset(pal.entry, 0xFF, sizeof pal.entry);
        std::memset(pal.used, 0, sizeof pal.used);
        reserve_system_colours(pal, table, entries, s, c256);
    }
    // A colour keeps the index it got first: entries are only ever added.
    int index_of[256];
    for (int& v : index_of) v = -1;

    const bool centre = widen && (h0 < 480 || w0 < 640);
    const uint32_t top = centre && h0 < 480 ? (480 - h0) / 2 : 0;
    const uint32_t left = centre && w0 < w ? (w - w0) / 2 : 0;
    Bytes row(bmp_pixel_bytes(info.format, w0));
    for (uint32_t j = 0; j < h0; ++j) {
        bmp_copy_row(bmp, info, j, row.data(), row.size());
        // Stored rows run bottom up, output rows top down. For a 320 x 200 picture, top is 140 and
        // left is 160, so stored row 0 lands in row 339 and row 199 in row 140.
        const uint64_t r = centre ? top + h0 - 1 - j : h - 1 - j;
        uint8_t* dst = out.data() + 8 + r * pitch;
        for (uint32_t x = 0; x < w0; ++x) {
            uint8_t idx = bmp_pixel(row.data(), info.format, x);
            if (!s.no_reserve) {
                if (index_of[idx] < 0) index_of[idx] = place_colour(pal, table + 4 * idx);
                idx = static_cast<uint8_t>(index_of[idx]);
            }
            if (c256)
                dst[left + x] = idx;
            else
                plane_put(dst, pitch / 4, x, idx);
        }
    }

    if (widen && !(s.option_byte & kLogoNoGrayWhiteBanner) && (h0 < 465 || w0 < 640)) {
        Bytes strip = banner_strip();
        // Widening guarantees at least 640 x 480 bytes of rows, so the strip fits. At width 640 it
        // covers rows 464 to 479.
        std::memcpy(out.data() + rows_end - kBannerBytes, strip.data(), kBannerBytes);
    }

    uint8_t* p = out.data() + rows_end;
    std::memcpy(p, "RGB ", 4);
    p += 4;
    for (int i = 0; i < entries; ++i) {
        const uint8_t* e = pal.entry[i];
        // Eight bits become six by dropping the low two, 0x80 giving 0x20. Unused entries come out
        // as white, and the byte order depends on the colour class.
        uint8_t b = pal.used[i] ? e[0] >> 2 : 0x3F, g = pal.used[i] ? e[1] >> 2 : 0x3F,
                r = pal.used[i] ? e[2] >> 2 : 0x3F;
        if (c256) {
            *p++ = r;
            *p++ = g;
            *p++ = b;
        } else {
            *p++ = b;
            *p++ = g;
            *p++ = r;
        }
    }
    return c256 ? 16 : 1;
}

int convert_bitmap_logo(const std::string& input, const std::string& output, const LogoSettings& settings) {
    Bytes bmp;
    if (content_output_is_input(input, output) || !content_read_input(input, bmp)) return 0;
    Bytes out;
    int result = convert_bitmap_logo(bmp, settings, out);
    if (!content_write_output(output, out)) return 0;
    return result;
}
