/*
 * Turns an ImageSpec into the bytes of a ROM image and reports in a BuiltImage where each part
 * landed. build_image runs the steps of Builder in a fixed order, because later steps read
 * positions that earlier ones stored in the result. Parts go into the image through Layout, which
 * starts from 0xFF bytes, checks bounds and overlaps and keeps the first error; a step that
 * returns false ends the build. Module records come from make_record, except relocated ones, whose
 * content depends on their position and which are made during placement. The sum block is located
 * and the check values are computed last, over the finished bytes.
 */
#include "image_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/record.h"
#include "lh5/crc16.h"
#include "lh5/pack.h"
#include "packing/pack_files.h"
#include "lh5_runs.h"
#include "module_content.h"

namespace {

// Used for error texts; the longest result, 0x and sixteen digits with the terminator, takes 19 of
// the 24 bytes.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Sums the half-open range from..to modulo 256; an empty range gives 0. The caller keeps `to`
// within b.
uint8_t sum8(const Bytes& b, uint64_t from, uint64_t to) {
    unsigned s = 0;
    for (uint64_t i = from; i < to; ++i) s += b[i];
    return static_cast<uint8_t>(s);
}

// ---- records ----

Bytes record_header(const char* method, uint32_t packed, uint32_t original, uint16_t type_id, const std::string& name,
                    uint16_t crc) {
    // A level 1 LHA header. The size byte leaves out the first two bytes: a 7-character name gives
    // 32 in the size byte and 34 bytes in h. The last two bytes stay 0, meaning that no extension
    // header follows.
    const size_t n = name.size();
    Bytes h(27 + n, 0);
    h[kRecHeaderSize] = static_cast<uint8_t>(25 + n);
    std::memcpy(h.data() + kRecMethod, method, 5);
    put32(h.data() + kRecPackedSize, packed);
    put32(h.data() + kRecOriginalSize, original);
    put16(h.data() + kRecTypeId, type_id);
    h[kRecAttribute] = 0x20;
    h[kRecLevel] = 0x01;
    h[kRecNameLength] = static_cast<uint8_t>(n);
    std::memcpy(h.data() + kRecName, name.data(), n);
    put16(h.data() + 22 + n, crc);
    h[24 + n] = 0x20;
    // Goes last because the sum covers the fields filled in above; whoever patches a header
    // afterwards has to compute it again.
    h[kRecHeaderSum] = compute_header_sum(h.data());
    return h;
}

// Wraps an already packed stream. The CRC and the original size are those of the unpacked data,
// and the closing 0 is the separator byte that counts towards the record length.
Bytes archive_of(const char* method, const Bytes& packed, const Bytes& data, uint16_t type_id,
                 const std::string& name) {
    Bytes a = record_header(method, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(data.size()), type_id,
                            name, crc16(data.data(), data.size()));
    a.insert(a.end(), packed.begin(), packed.end());
    a.push_back(0x00);
    return a;
}

// The method text stands behind the size and sum bytes, so at least 7 bytes are needed before it
// can be compared.
bool is_method(const Bytes& a, const char* method) { return a.size() >= 7 && std::memcmp(a.data() + 2, method, 5) == 0; }

// The bytes the tool copies into the image for a record: a stored record
// leaves its separator position alone.
uint64_t written_length(const Bytes& archive) {
    RecordHeader h = parse_record_header(archive.data(), archive.size());
    return is_method(archive, "-lh0-") ? uint64_t{h.header_size} + 2 + h.packed_size : record_length(h);
}

// ---- placement with bounds and overlap checks ----

struct Region {
    // Half open: end is the first position behind the region, so neighbours may touch.
    uint64_t start, end;
    std::string what;
};

// The image under construction with the list of areas already taken. Writes that bypass put must
// stay inside an area reserved before, or the overlap check knows nothing of them.
struct Layout {
    Bytes img;
    std::vector<Region> regions;
    std::string error;

    // Keeps the first reason and drops later ones. It returns false so that a step can leave with
    // `return lay.fail(...)`.
    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }
    // Claims an area without writing to it. An empty area still has to pass the bounds check but
    // is neither compared nor recorded. With 0x100 to 0x110 taken, 16 bytes at 0x110 are accepted
    // and 16 bytes at 0x10F are refused.
    bool reserve(uint64_t pos, uint64_t len, const std::string& what) {
        if (!span_ok(img.size(), pos, len))
            return fail(what + " at " + hex(pos) + " (" + hex(len) + " bytes) does not fit the image");
        for (const Region& r : regions)
            if (len && pos < r.end && r.start < pos + len)
                return fail(what + " at " + hex(pos) + " overlaps " + r.what + " at " + hex(r.start));
        if (len) regions.push_back({pos, pos + len, what});
        return true;
    }
    // Nothing is copied unless the reservation succeeds, so a refused part leaves the image bytes
    // as they were.
    bool put(uint64_t pos, const uint8_t* data, size_t len, const std::string& what) {
        if (!reserve(pos, len, what)) return false;
        if (len) std::memcpy(img.data() + pos, data, len);
        return true;
    }
    bool put(uint64_t pos, const Bytes& data, const std::string& what) { return put(pos, data.data(), data.size(), what); }
    bool put(uint64_t pos, const char* text, const std::string& what) {
        return put(pos, reinterpret_cast<const uint8_t*>(text), std::strlen(text), what);
    }
};

// 16-byte marker block: the text, then up to three 16-bit values, the rest 0.
Bytes marker_block(const char* text, std::initializer_list<uint16_t> values) {
    // The values follow the text directly, so their offset depends on its length: 8 and 10 behind
    // an 8-character marker, 12 behind BTZARIGARENA. Text and values together must not exceed 16
    // bytes; nothing here checks that.
    Bytes b(16, 0);
    const size_t n = std::strlen(text);
    std::memcpy(b.data(), text, n);
    size_t at = n;
    for (uint16_t v : values) {
        put16(b.data() + at, v);
        at += 2;
    }
    return b;
}

// The result must be a power of two, since relocated_record uses it as a bit mask, and at most
// 255, since the pad count goes into one byte.
uint32_t relocated_alignment(uint16_t type_id) {
    return type_id == 0x4069 || type_id == 0x407A || type_id == 0x3010 ? 16 : 128;
}

struct RelocatedLayout {
    Bytes written;       // header, pad bytes, data: the separator position is left alone
    uint64_t length = 0; // record length
    uint32_t load = 0;
};

// A relocated module's record at `pos` of an image of `s` bytes, as the tool
// writes it; the main-block kinds carry a checksum byte behind the file.
RelocatedLayout relocated_record(uint64_t s, uint64_t pos, uint16_t type_id, const std::string& name,
                                 const Pe32Spec& pe) {
    // The position of the data depends only on pos, the name length and the type, so the load
    // address is known before the PE file is built for it.
    const uint64_t hs = 25 + name.size();
    const uint32_t align = relocated_alignment(type_id);
    // Between 1 and align, never 0: data that would already be aligned gets a full extra unit. In
    // a 1 MiB image, an arena module at 0xE8010 with an 11-character name has 38 header bytes,
    // which lead to 0xE8036; 10 pad bytes move the data to 0xE8040.
    const uint64_t pad = align - ((pos + hs + 2) & (align - 1));
    RelocatedLayout r;
    // The image ends at 4 GB, so the address is the position minus the image size in 32-bit
    // wraparound: 0xE8040 in a 1 MiB image becomes 0xFFFE8040.
    r.load = static_cast<uint32_t>(pos + hs + 2 + pad - s);
    Bytes data = make_pe32(r.load, pe.code, pe.abs_refs);
    if (type_id >= 0x4069 && type_id <= 0x407E) {
        data.push_back(0);
        // Makes the bytes of the data, this one included, add up to 0 modulo 256. It has to be
        // there before the CRC and the sizes are taken.
        data.back() = static_cast<uint8_t>(0u - sum8(data, 0, data.size()));
    }
    // The packed size counts the pad bytes because extension headers belong to it in a level 1
    // header; the original size and the CRC cover the data alone.
    Bytes h = record_header("-lh0-", static_cast<uint32_t>(data.size() + pad), static_cast<uint32_t>(data.size()),
                            type_id, name, crc16(data.data(), data.size()));
    h[hs] = static_cast<uint8_t>(pad);  // the pad bytes read as an extension header
    h[kRecHeaderSum] = compute_header_sum(h.data());
    r.written = h;
    r.written.insert(r.written.end(), pad, 0);
    r.written.insert(r.written.end(), data.begin(), data.end());
    // One more than the bytes in `written`: the separator position counts, though nothing is
    // stored there.
    r.length = hs + 3 + data.size() + pad;
    return r;
}

// Marker positions must lie on a 16-byte step counted from the start of the top 128 KB. The upper
// end is left to Layout::put. The subtraction relies on s being at least 0x20000, which
// build_image checks first.
bool on_paragraph(uint64_t s, uint32_t pos) { return pos >= s - 0x20000 && (pos - (s - 0x20000)) % 16 == 0; }

// ---- the parts ----

struct Builder {
    // One build in progress. It holds references to the plan and the result, so both must outlive
    // it. Steps hand positions to each other through `out`, which makes their order in build_image
    // part of the contract.
    const ImageSpec& plan;
    BuiltImage& out;
    Layout lay;
    uint64_t s;
    // Set once the bootext's length and checksum byte are reserved; fixup tables in window A and
    // the bootext checksum depend on it.
    bool bootext_written = false;
    // Taken from the words finally written and from the image size, not from the plan's split
    // flag, so locate_sum_block follows what the image says.
    bool split_ = false;

    Builder(const ImageSpec& sp, BuiltImage& o) : plan(sp), out(o), s(sp.size) { lay.img.assign(sp.size, 0xFF); }

    // Places the System BIOS record, then works out where the chain starts and sets the modules
    // there one behind the other. It comes first because later steps need chain_end, and a
    // relocated module needs its final position before it can be built.
    bool system_bios_and_chain() {
        uint64_t chain = 0;
        if (plan.system_bios_present) {
            Bytes a;
            if (!make_record(plan.system_bios, &a, &lay.error)) return false;
            RecordHeader h = parse_record_header(a.data(), a.size());
            const uint64_t len = record_length(h);
            out.system_bios_pos = plan.system_bios_pos;
            out.system_bios_length = static_cast<uint32_t>(len);
            if (!lay.put(plan.system_bios_pos, a.data(), static_cast<size_t>(written_length(a)), "System BIOS record"))
                return false;
            // The chain starts at least 64 KB behind the System BIOS. A record of 0x8000 bytes
            // gives 0x10000, one of 0x12345 bytes gives 0x12346, one position being left free
            // behind the record.
            const uint64_t space = len + 1 > 0x10000 ? len + 1 : 0x10000;
            // Below 0x50000 bytes the space is skipped only for a System BIOS of type 0x5000 at
            // position 0; otherwise the chain starts at 0 unless the plan names a start.
            if (s >= 0x50000)
                chain = plan.system_bios_pos + space;
            else if (plan.system_bios_pos == 0 && plan.system_bios.type_id == 0x5000)
                chain = space;
        }
        if (plan.chain_start) chain = *plan.chain_start;
        out.chain_start = static_cast<uint32_t>(chain);
        uint64_t pos = chain;
        for (size_t i = 0; i < plan.modules.size(); ++i) {
            if (const auto& pe = plan.modules[i].pe32) {
                const ModuleSpec& m = plan.modules[i];
                const RelocatedLayout r = relocated_record(s, pos, m.type_id, m.name, *pe);
                if (!lay.put(pos, r.written, "module " + m.name)) return false;
                out.module_pos.push_back(static_cast<uint32_t>(pos));
                out.module_length.push_back(static_cast<uint32_t>(r.length));
                out.module_load.push_back(r.load);
                pos += r.length;
                continue;
            }
            Bytes a;
            if (!make_record(plan.modules[i], &a, &lay.error)) return false;
            RecordHeader h = parse_record_header(a.data(), a.size());
            if (!lay.put(pos, a.data(), static_cast<size_t>(written_length(a)), "module " + plan.modules[i].name))
                return false;
            out.module_pos.push_back(static_cast<uint32_t>(pos));
            out.module_length.push_back(static_cast<uint32_t>(record_length(h)));
            // Ordinary modules get a 0 so that module_load stays in step with module_pos and
            // module_length.
            out.module_load.push_back(0);
            // Advances by the full record length even where a stored record wrote one byte less;
            // the skipped separator position keeps its 0xFF.
            pos += record_length(h);
        }
        out.chain_end = static_cast<uint32_t>(pos);
        return true;
    }

    // Codes the planned positions into the words of the signature table, writes the table, and
    // then decodes the results in `out` from those words. With an override in the plan, `out`
    // therefore tells what the image says and not what the plan asked for.
    bool boot_block() {
        const BootBlockSpec& b = plan.boot;
        if (!b.present) return true;
        // Window 0 is the lower half of the top 128 KB, window A; any other value selects the
        // upper half.
        const uint64_t base = s - (b.window == 0 ? 0x20000 : 0x10000);
        if (b.signature_offset > 0xFFF9) return lay.fail("signature offset past the window's last position");
        if (b.split && b.window != 0) return lay.fail("a split boot block keeps its signature in window A");
        const uint64_t sig = base + b.signature_offset;
        const uint64_t z = b.module_area_end.value_or(base);
        const uint64_t sum = b.sum_block.value_or(base + 0xF000);
        const uint64_t v = b.bb_position.value_or(b.split ? s - 0x8000 : base + 0x8000);
        auto page_in_window = [&](uint64_t p, const char* what) {
            // The comparison with base comes first because the subtraction is unsigned and would
            // wrap for a smaller p. The last page that passes is base + 0xF000.
            if (p < base || p - base > 0xF000 || (p - base) % 0x1000)
                return lay.fail(std::string(what) + " " + hex(p) + " is no 4 KB page of the signature's window");
            return true;
        };
        if (!page_in_window(z, "end of the module area")) return false;
        // The upper 12 bits hold the bootext paragraph and, for a split boot block, the low 4 bits
        // the bank of the sum block: offset 0xE000 with bank 15 gives 0xE00F.
        uint16_t w0 = static_cast<uint16_t>((b.bootext_offset & 0xFFF0) | (b.split ? b.sum_bank & 0xF : 0));
        uint16_t w2 = 0, w12 = 0;
        uint16_t w6 = static_cast<uint16_t>(z - base);
        if (b.split) {
            if ((v & 0xFF) || v >= 0x1000000) return lay.fail("boot-block position " + hex(v) + " cannot be split-coded");
            w2 = 0x0003;
            // Bits 16 to 23 of the position go into the low byte and bits 8 to 15 stay in the high
            // byte, so 0xF8000 becomes 0x800F. That is why the check above wants a low byte of 0
            // and a position under 16 MB.
            w12 = static_cast<uint16_t>(((v >> 16) & 0xFF) | (v & 0xFF00));
        } else {
            if (!page_in_window(sum, "sum block") || !page_in_window(v, "boot-block position")) return false;
            w2 = static_cast<uint16_t>(sum - base);
            w12 = static_cast<uint16_t>(v - base);
        }
        // Overrides replace the coded words after the checks, so they can hold values that the
        // checks would have refused.
        if (b.w0) w0 = *b.w0;
        if (b.w2) w2 = *b.w2;
        if (b.w6) w6 = *b.w6;
        if (b.w12) w12 = *b.w12;

        // Signature plus 29 bytes. The words w0, w2, w6 and w12 are named after their offsets
        // behind the 6-byte signature; the word at offset 27, the last two bytes, is filled in by
        // microcode_area.
        Bytes table(6 + 29, 0);
        std::memcpy(table.data(), "*BBSS*", 6);
        put16(table.data() + 6, w0);
        put16(table.data() + 8, w2);
        put16(table.data() + 12, w6);
        put16(table.data() + 18, w12);
        if (!lay.put(sig, table, "boot-block signature and table")) return false;
        if (sig >= 26) {
            const uint8_t flag = b.word_sum_flag ? 0x02 : 0x00;
            if (!lay.put(sig - 26, &flag, 1, "word-sum flag byte")) return false;
        }
        out.signature = static_cast<uint32_t>(sig);
        out.window_base = static_cast<uint32_t>(base);
        out.words[0] = w0;
        out.words[1] = w2;
        out.words[2] = w6;
        out.words[3] = w12;
        out.module_area_end = static_cast<uint32_t>(base + (w6 & 0xF000u));
        // The low 4 bits of w2 mark a split boot block, but only in images of at least 0x50000
        // bytes; in smaller ones w12 is read as a page in the window even if the plan says split.
        const bool split = (w2 & 0xF) != 0 && s >= 0x50000;
        out.bb_position =
            static_cast<uint32_t>(split ? (w12 & 0xFFu) * 0x10000u + (w12 & 0xFF00u) : base + (w12 & 0xF000u));
        split_ = split;

        // The bootext lies in window A wherever the signature is.
        if (uint64_t{b.bootext_offset} + b.bootext_length > 0x10000 || b.bootext_length < 0x10)
            return lay.fail("bootext does not fit window A");
        out.bootext_start = static_cast<uint32_t>(s - 0x20000 + (w0 & 0xFFF0));
        Bytes len(2);
        put16(len.data(), b.bootext_length);
        // Only the length word and the final byte are reserved, not the whole bootext, so that the
        // signature table, the BOI block and fixup fields can be placed inside it. The minimum
        // length of 0x10 keeps the checksum byte behind the length word.
        if (!lay.put(out.bootext_start + 0xA, len, "bootext length")) return false;
        out.bootext_checksum = out.bootext_start + b.bootext_length - 1;
        if (!lay.reserve(out.bootext_checksum, 1, "bootext checksum byte")) return false;
        bootext_written = true;

        if (plan.boot.word_sum_flag) {
            if (!lay.reserve(out.bb_position, 1024, "boot-block data area")) return false;
            // check_values puts the word sum in the first word here and corrects the byte sum in
            // the words behind it, which works only while those still hold 0xFFFF.
            std::memset(lay.img.data() + out.bb_position, 0xFF, 1024);
            if (b.bb_area_imd) std::memcpy(lay.img.data() + out.bb_position, "IMD$", 4);
        }
        return true;
    }

    // After everything is placed: the sum block follows from the bytes written.
    bool locate_sum_block() {
        if (!plan.boot.present) return true;
        const uint16_t w0 = out.words[0], w2 = out.words[1];
        if (!split_) {
            out.sum_block = out.window_base + (w2 & 0xF000u);
        } else {
            // The length is read back at offset 0xA of the bootext's 4 KB page, not of its exact
            // start. With w0 = 0xE00F and length 0x1800, 0xE000 + 0x1800 cut to a page is 0xF000
            // and the bank is 15, so a 1 MiB image has its sum block at 0xFF000. Each bank below
            // 15 moves it down by 64 KB.
            const uint32_t bpage = w0 & 0xF000u;
            const uint32_t l = get16(lay.img, uint64_t{out.window_base} + bpage + 0xA);
            const uint32_t v = ((bpage + l) & 0xF000u) | (w0 & 0xFu);
            out.sum_block = static_cast<uint32_t>(s) - 0x10000u - (15u - (v & 0xFu)) * 0x10000u + (v & 0xF000u);
        }
        return lay.reserve(uint64_t{out.sum_block} + 0xFFE, 2, "sum bytes");
    }

    // Stores the area's position in the signature table and places the entries back to back. It
    // runs after boot_block, whose signature, window and boot-block position it uses.
    bool microcode_area() {
        const FixedMicrocodeSpec& m = plan.microcode;
        if (!m.present) return true;
        if (!plan.boot.present) return lay.fail("fixed microcode area without a boot block");
        uint16_t word = 0;
        if (s < 0x50000) {
            if (m.start < out.window_base || m.start - out.window_base > 0xFFFF)
                return lay.fail("fixed microcode area out of reach of its window");
            word = static_cast<uint16_t>(m.start - out.window_base);
        } else {
            if ((m.start & 0xFF) || (m.start & 0xFF0000u) != (out.bb_position & 0xFF0000u) || m.start >= 0x1000000)
                return lay.fail("fixed microcode area " + hex(m.start) + " not reachable from the boot-block position");
            // Only bits 8 to 15 are stored; the bank comes from the boot-block position. For
            // 0xFA000 beside a boot block at 0xF8000 the word is 0xA000.
            word = static_cast<uint16_t>(m.start & 0xFF00u);
        }
        Bytes w(2);
        put16(w.data(), word);
        std::memcpy(lay.img.data() + out.signature + 6 + 27, w.data(), 2);  // inside the table reserved above
        uint64_t at = m.start;
        for (const Bytes& e : m.entries) {
            if (!lay.put(at, e, "fixed microcode entry")) return false;
            at += e.size();
        }
        out.microcode_start = m.start;
        return true;
    }

    // Places the top module and the non-compressed CPU code, both followed by 32 descriptive
    // bytes. It needs the decoded end of the module area; without a boot block the image size
    // takes that role.
    bool top_and_ncpu() {
        const uint64_t z = plan.boot.present ? out.module_area_end : s;
        if (plan.top.present) {
            const TopModuleSpec& t = plan.top;
            Bytes trailer(32, 0);
            std::memcpy(trailer.data(), "$TopHole", 8);
            put32(trailer.data() + 8, static_cast<uint32_t>(t.data.size()));
            std::memcpy(trailer.data() + 16, "TOP_HOLE.BIN", 12);
            if (!lay.put(t.offset, t.data, "top module") ||
                !lay.put(uint64_t{t.offset} + t.data.size(), trailer, "top module trailer"))
                return false;
            out.top_start = t.offset;
            out.top_size = static_cast<uint32_t>(t.data.size());
        }
        if (plan.ncpu.present) {
            const uint64_t l = plan.ncpu.data.size();
            // By default the descriptor ends exactly at the end of the module area. If the code
            // would then run into the top module or its trailer, the block moves to just below the
            // top module; the 64 in the test is both 32-byte tails. A start given in the plan
            // beats both choices.
            uint64_t start = z - l - 32;
            if (plan.top.present && uint64_t{out.top_start} + out.top_size + l + 64 > z)
                start = out.top_start - l - 32;
            if (plan.ncpu.start) start = *plan.ncpu.start;
            Bytes d(32, 0);
            std::memcpy(d.data(), "*ALIN16*", 8);
            put32(d.data() + 8, static_cast<uint32_t>(l));
            std::memcpy(d.data() + 16, "NCPUCODE.BIN", 12);
            if (!lay.put(start, plan.ncpu.data, "non-compressed CPU code block") ||
                !lay.put(start + l, d, "non-compressed CPU code descriptor"))
                return false;
            out.ncpu_start = static_cast<uint32_t>(start);
            out.ncpu_size = static_cast<uint32_t>(l);
        }
        // A chain that is too long need not collide with a reserved area, so the overlap check
        // alone would not catch it.
        if (!plan.modules.empty() && out.chain_end > z) return lay.fail("module chain runs past the end of the module area");
        return true;
    }

    bool bs1() {
        const Bs1Spec& b = plan.bs1;
        if (!b.present) return true;
        const uint64_t pos = b.pos.value_or(s - 0x16000);
        Bytes r(16, 0);
        std::memcpy(r.data(), "*BS1", 4);
        r[5] = b.layout_code;
        r[6] = b.flags;
        // The address of the CPU code with the image ending at 4 GB, so a start of 0xDF000 in a 1
        // MiB image gives 0xFFFDF000; all ones stands for no such block. This is why the step
        // follows top_and_ncpu.
        uint32_t pointer = plan.ncpu.present ? out.ncpu_start - static_cast<uint32_t>(s) : 0xFFFFFFFFu;
        if (b.pointer) pointer = *b.pointer;
        put32(r.data() + 11, pointer);
        r[15] = static_cast<uint8_t>((b.top_hole_support ? 0x10 : 0) | (b.microcode_layout & 7));
        if (!lay.put(pos, r, "*BS1 record")) return false;
        out.bs1 = static_cast<uint32_t>(pos);
        out.pointer = pointer;
        return true;
    }

    // Writes the table (10 bytes, 6 for each hole, then 0xFFFF), the directory, and the content of
    // the holes in use. Holes not in use are reserved as well, so no later part can settle in
    // them.
    bool holes() {
        const HoleTableSpec& t = plan.holes;
        if (!t.present) return true;
        Bytes table = {'*', 'H', 'O', 'L', 'E', '*', 0, 0, 0, 0};
        uint32_t total = 0;
        for (const HoleSpec& h : t.holes) {
            if (h.number < 0 || h.number > 7) return lay.fail("hole number out of 0 to 7");
            const size_t at = table.size();
            table.resize(at + 6);
            put16(table.data() + at, static_cast<uint16_t>(0x90 + h.number));
            put16(table.data() + at + 2, h.start_page);
            put16(table.data() + at + 4, h.pages);
            total += h.pages;
        }
        table.push_back(0xFF);
        table.push_back(0xFF);
        put16(table.data() + 6, t.total_pages.value_or(static_cast<uint16_t>(total)));
        put16(table.data() + 8, t.directory_page);
        if (!lay.put(t.pos, table, "hole table")) return false;
        out.hole_table = t.pos;

        const uint64_t dir = uint64_t{t.directory_page} * 4096;
        bool any = false;
        for (const HoleSpec& h : t.holes) any = any || h.in_use;
        const size_t k = t.holes.size();
        out.hole_directory = static_cast<uint32_t>(dir);
        if (t.damaged) return damaged_holes(dir);
        // One 32-byte slot for each hole and a closing 0xFFFF: three holes take 98 bytes. When no
        // hole is in use, 0xFFFF in the first slot ends the directory at once.
        if (!lay.reserve(dir, k * 32 + 2, "hole directory")) return false;
        if (any) {
            std::memset(lay.img.data() + dir, 0, k * 32);
            put16(lay.img.data() + dir + k * 32, 0xFFFF);
        } else {
            put16(lay.img.data() + dir, 0xFFFF);  // fresh
        }
        for (const HoleSpec& h : t.holes) {
            const uint64_t start = uint64_t{h.start_page} * 4096, size = uint64_t{h.pages} * 4096;
            if (!lay.reserve(start, size, "hole " + std::to_string(h.number))) return false;
            if (!h.in_use) continue;
            if (h.content.size() > size) return lay.fail("hole content larger than its hole");
            // Slots are addressed by hole number and not by place in the list, so a number not
            // below the hole count would write outside the reserved directory.
            if (static_cast<size_t>(h.number) >= k) return lay.fail("hole number beyond the directory");
            uint8_t* slot = lay.img.data() + dir + size_t(h.number) * 32;
            put16(slot, static_cast<uint16_t>(0x90 + h.number));
            put32(slot + 2, h.slot_size.value_or(static_cast<uint32_t>(h.content.size())));
            // A short name is copied with its terminator. One of 26 characters or more fills the
            // field to the end of the slot and has none.
            const size_t n = h.name.size() < 26 ? h.name.size() + 1 : 26;
            std::memcpy(slot + 6, h.name.c_str(), n);
            std::memcpy(lay.img.data() + start, h.content.data(), h.content.size());
            // The last byte of the hole takes the plain sum of the bytes before it, the 0xFF fill
            // behind the content included. Content that fills the whole hole loses its last byte
            // to it.
            if (h.checksum) lay.img[start + size - 1] = sum8(lay.img, start, start + size - 1);
        }
        return true;
    }

    // Only a fresh directory, where it fits; the holes stay as the image had them.
    bool damaged_holes(uint64_t dir) {
        // The table is already written at this point, but the holes are not reserved, as their
        // pages may lie anywhere. The directory is written only if its first two bytes fall inside
        // the image.
        for (const HoleSpec& h : plan.holes.holes)
            if (h.in_use) return lay.fail("a damaged hole table has no holes in use");
        if (span_ok(s, dir, 2)) put16(lay.img.data() + dir, 0xFFFF);
        return true;
    }

    bool boi() {
        const BoiSpec& b = plan.boi;
        if (!b.present) return true;
        Bytes r(32, 0);
        std::memcpy(r.data(), "$BOI", 4);
        r[4] = b.use_dhcp;
        std::memcpy(r.data() + 5, b.server_ip, 4);
        std::memcpy(r.data() + 9, b.static_ip, 4);
        std::memcpy(r.data() + 13, b.net_mask, 4);
        std::memcpy(r.data() + 17, b.gate_way, 4);
        std::memcpy(r.data() + 21, b.dns, 4);
        r[25] = b.use_proxy;
        std::memcpy(r.data() + 26, b.proxy_ip, 4);
        put16(r.data() + 30, b.proxy_port);
        // Without a position of its own the block goes 0x400 bytes into the bootext, so boot_block
        // has to run before it.
        const uint64_t pos = b.pos.value_or(uint64_t{out.bootext_start} + 0x400);
        if (!plan.boot.present && !b.pos) return lay.fail("a BOI block without a boot block needs its position");
        if (!lay.put(pos, r, "BOI block")) return false;
        out.boi = static_cast<uint32_t>(pos);
        return true;
    }

    // Reserves the area behind the marker as a whole and lays the relocated modules into it by
    // direct copy. Going through put would fail, since each module would overlap the arena itself.
    bool arena() {
        const ArenaSpec& a = plan.arena;
        if (!a.present) return true;
        if (!on_paragraph(s, a.marker_pos)) return lay.fail("arena marker not on a 16-byte boundary of the top 128 KB");
        if (!lay.put(a.marker_pos, marker_block("BTZARIGARENA", {a.size}), "arena marker")) return false;
        const uint64_t start = uint64_t{a.marker_pos} + 16, end = start + a.size;
        if (!lay.reserve(start, a.size, "arena")) return false;
        out.arena_start = static_cast<uint32_t>(start);
        out.arena_end = static_cast<uint32_t>(end);
        uint64_t p = start;
        for (const ArenaModuleSpec& m : a.modules) {
            if (m.type_id < 0x3010 || m.type_id > 0x3014) return lay.fail("arena module type out of 0x3010 to 0x3014");
            const RelocatedLayout r = relocated_record(s, p, m.type_id, m.name, Pe32Spec{m.code, m.abs_refs});
            // Compares the written bytes, without the separator position, so the last module may
            // end flush with the arena; the next one would start one byte further on.
            if (p + r.written.size() > end) return lay.fail("arena module " + m.name + " does not fit the arena");
            std::memcpy(lay.img.data() + p, r.written.data(), r.written.size());
            out.arena_load.push_back(r.load);
            out.arena_pos.push_back(static_cast<uint32_t>(p));
            p += r.length;
        }
        return true;
    }

    // Places up to four marked parts. The *BT-VGA* and *NVDAMM* markers carry start and end as
    // offsets into the top 64 KB, the ROM behind BtBkVgaRom follows its marker directly, and
    // *NVDPMU* carries a size limit with a segment and offset.
    bool boot_block_modules() {
        const uint64_t top64 = s - 0x10000;
        if (plan.bt_vga.present) {
            const BtVgaSpec& v = plan.bt_vga;
            if (!on_paragraph(s, v.marker_pos)) return lay.fail("*BT-VGA* marker not on a 16-byte boundary");
            if (!lay.put(v.marker_pos, marker_block("*BT-VGA*", {v.start, v.end}), "*BT-VGA* marker")) return false;
            if (v.end < v.start) return lay.fail("boot-block VGA area ends before it starts");
            if (!lay.reserve(top64 + v.start, v.end - v.start, "boot-block VGA area")) return false;
            if (v.has_record) {
                Bytes a;
                if (!make_record(v.record, &a, &lay.error)) return false;
                // The record must be smaller than its area, not just equal. Unlike in the chain,
                // the whole archive is copied, the separator included.
                if (a.size() >= size_t{v.end} - v.start) return lay.fail("boot-block VGA record too large for its area");
                std::memcpy(lay.img.data() + top64 + v.start, a.data(), a.size());
            }
        }
        if (plan.btbk_vga.present) {
            const BtBkVgaSpec& v = plan.btbk_vga;
            if (!on_paragraph(s, v.marker_pos)) return lay.fail("BtBkVgaRom marker not on a 16-byte boundary");
            if (uint64_t{v.marker_pos} + 16 + v.rom.size() > s - 0x2000)
                return lay.fail("boot-block VGA ROM runs past its area");
            if (!lay.put(v.marker_pos, marker_block("BtBkVgaRom", {}), "BtBkVgaRom marker") ||
                !lay.put(uint64_t{v.marker_pos} + 16, v.rom, "boot-block VGA ROM"))
                return false;
        }
        if (plan.memory_module.present) {
            const MemoryModuleSpec& m = plan.memory_module;
            if (!on_paragraph(s, m.marker_pos)) return lay.fail("*NVDAMM* marker not on a 16-byte boundary");
            if (!lay.put(m.marker_pos, marker_block("*NVDAMM*", {m.start, m.end}), "*NVDAMM* marker")) return false;
            if (m.end < m.start || m.module.size() > size_t{m.end} - m.start)
                return lay.fail("memory module larger than its area");
            if (!lay.reserve(top64 + m.start, m.end - m.start, "memory module area")) return false;
            // The area is cleared before the copy, so the space behind the module reads as 0 and
            // not as the 0xFF fill.
            std::memset(lay.img.data() + top64 + m.start, 0, m.end - m.start);
            std::copy(m.module.begin(), m.module.end(), lay.img.begin() + static_cast<ptrdiff_t>(top64 + m.start));
        }
        if (plan.pmu.present) {
            const PmuSpec& p = plan.pmu;
            if (!on_paragraph(s, p.marker_pos)) return lay.fail("*NVDPMU* marker not on a 16-byte boundary");
            if (!lay.put(p.marker_pos, marker_block("*NVDPMU*", {p.size_kib, p.segment, p.offset}), "*NVDPMU* marker"))
                return false;
            // The real-mode segment at which an image of this size starts when it ends at 1 MB.
            // F000:5400 is position 0x15400 in a 128 KB image, where the base is 0xE000, and
            // 0xF5400 in a 1 MiB image, where it is 0.
            const uint32_t base = s == 0x20000 ? 0xE000 : s == 0x40000 ? 0xC000 : s == 0x80000 ? 0x8000 : 0;
            const uint64_t target = uint64_t(p.segment - base) * 16 + p.offset;
            if (p.rom.size() > size_t{p.size_kib} * 1024) return lay.fail("PMU ROM larger than its limit");
            if (!p.rom.empty() && !lay.put(target, p.rom, "PMU ROM")) return false;
        }
        return true;
    }

    bool tags() {
        for (const BootTagSpec& t : plan.tags) {
            Bytes b;
            // Starts the tag afresh as zero bytes with the text in front, so gaps between the text
            // and the fields below read as 0. The size must cover the text and the last field.
            auto text = [&](const char* tx, size_t size) {
                b.assign(size, 0);
                std::memcpy(b.data(), tx, std::strlen(tx));
            };
            switch (t.tag) {
                case BootTag::ht_init:
                    text("HTINITENTRYPOINT", 20);
                    put32(b.data() + 16, t.entry);
                    break;
                case BootTag::mem_init:
                    text("MEMINITENTRYPOINT", 27);
                    put32(b.data() + 17, t.entry);
                    put16(b.data() + 25, t.segment);
                    break;
                case BootTag::bootext_entry:
                    text("BOOTEXTROMENTRYPOINT", 24);
                    put16(b.data() + 22, t.segment);
                    break;
                case BootTag::gdt:
                    text("BootGDTtable", 66);
                    put32(b.data() + 38, t.bases[0]);
                    put32(b.data() + 46, t.bases[1]);
                    put32(b.data() + 62, t.bases[2]);
                    break;
            }
            if (!lay.put(t.pos, b, "boot-block tag")) return false;
        }
        return true;
    }

    bool fixups() {
        for (const FixupTableSpec& t : plan.fixups) {
            if (t.pos < s - 0x20000) return lay.fail("FixupDescriptor table below the top 128 KB");
            // The table's own place decides what its offsets count from: the bootext for a table
            // in window A, the top 64 KB for one above.
            const bool bootext = t.pos - (s - 0x20000) < 0x10000;
            if (bootext && !bootext_written) return lay.fail("bootext FixupDescriptor table without a bootext");
            const uint64_t base = bootext ? out.bootext_start : s - 0x10000;
            std::vector<uint8_t> counts(6, 0);
            for (const FixupEntrySpec& e : t.entries) {
                if (e.category > 5) return lay.fail("fixup category above 5");
                ++counts[e.category];
            }
            // Given counts replace the real ones, and the sum byte below follows them unless it is
            // given too; the entries are still written in full.
            if (t.counts) counts = *t.counts;
            if (counts.size() != 6) return lay.fail("a FixupDescriptor table has six counts");
            Bytes b(24, 0);
            std::memcpy(b.data(), "FixupDescriptor", 15);
            b[15] = t.version;
            b[16] = t.header_size;
            uint8_t sum = 0;
            for (size_t c = 0; c < 6; ++c) {
                b[18 + c] = counts[c];
                sum = static_cast<uint8_t>(sum + counts[c]);
            }
            b[17] = t.count_sum.value_or(sum);
            // Entries are grouped by category because the three bytes of an entry do not name it;
            // only the counts in the header tell where one group ends.
            for (uint8_t c = 0; c < 6; ++c)
                for (const FixupEntrySpec& e : t.entries)
                    if (e.category == c) {
                        b.push_back(static_cast<uint8_t>(e.offset));
                        b.push_back(static_cast<uint8_t>(e.offset >> 8));
                        b.push_back(e.type);
                    }
            if (!lay.put(t.pos, b, "FixupDescriptor table")) return false;
            out.fixup_base.push_back(static_cast<uint32_t>(base));
            if (!t.write_fields) continue;
            for (const FixupEntrySpec& e : t.entries) {
                Bytes v(e.category == 4 ? 2 : 4);
                if (e.category == 4)
                    put16(v.data(), static_cast<uint16_t>(e.value));
                else
                    put32(v.data(), e.value);
                // Categories 0 and 1 have their value 2 bytes into the target, and category 1 has
                // another byte at offset 7. An entry of category 1 at offset 0x100 writes bytes
                // 0x102 to 0x105 and 0x107. Because put reserves them, two entries cannot write
                // the same field.
                const uint64_t at = base + e.offset + (e.category <= 1 ? 2 : 0);
                if (!lay.put(at, v, "fixup field")) return false;
                if (e.category == 1 && !lay.put(base + e.offset + 7, &e.high, 1, "fixup field")) return false;
            }
        }
        return true;
    }

    bool fixed_bytes() {
        if (!lay.put(s - 0x1FA6, &plan.logo_option, 1, "logo option byte")) return false;
        // Holds the place for the word that check_values fills in. With the word-sum flag that
        // word is at the start of the boot-block data area instead.
        if (!plan.boot.word_sum_flag && !lay.reserve(s - 0x1FAC, 2, "image word sum")) return false;
        if (plan.reset_vector) {
            // The far jump, then the date the boot block carries.
            static const uint8_t kVector[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0, '0', '8', '/', '2',
                                              '7',  '/',  '0',  '8',  0};
            const Bytes v(kVector, kVector + sizeof kVector);
            // Takes 14 of the last 16 bytes and leaves the final two free, where the sum bytes lie
            // if the sum block is the last 4 KB.
            if (!lay.put(s - 16, v, "reset vector")) return false;
        }
        return true;
    }

    // The check values, in the order the finishing steps keep them.
    bool check_values() {
        Bytes& img = lay.img;
        if (bootext_written) {
            // The bootext checksum comes first since the sums after it can run over this byte.
            const uint64_t at = out.bootext_checksum;
            img[at] = sum8(img, out.bootext_start, at);
        }
        if (plan.boot.present) {
            const uint64_t first = uint64_t{out.sum_block} + 0xFFE;
            const uint64_t from = out.system_bios_pos < first ? out.system_bios_pos : first;
            const uint8_t old = img[first], now = sum8(img, from, first);
            img[first] = now;
            // The second byte moves by the same amount as the first, which keeps their difference.
            // From 0xFF, 0xFF and a sum of 0x12 both become 0x12.
            img[first + 1] = static_cast<uint8_t>(img[first + 1] + now - old);
        }
        if (plan.boot.word_sum_flag && plan.boot.bb_area_imd) return true;
        const uint64_t word_at = plan.boot.word_sum_flag ? out.bb_position : s - 0x1FAC;
        uint16_t words = 0;
        for (uint64_t i = 0; i + 1 < s; i += 2) words = static_cast<uint16_t>(words + le16(img.data() + i));
        // Takes the total off the word that is itself part of it, so that the 16-bit words of the
        // image add up to 0. With 0xFFFF in place and a total of 0x1234 the word becomes 0xEDCB.
        put16(img.data() + word_at, static_cast<uint16_t>(le16(img.data() + word_at) - words));
        if (!plan.boot.word_sum_flag) return true;
        const uint8_t b = static_cast<uint8_t>(0u - sum8(img, 0, s));
        // Raises the byte sum by b and leaves the word sum alone. In a pair of 0xFFFF words the
        // first becomes 0 (byte sum up by 2 modulo 256) and the second 0xFFFE (down by 1), so each
        // pair adds 1. At most 255 pairs are needed, which end 1022 bytes into the 1024-byte area.
        for (unsigned i = 0; i < b; ++i) {
            uint8_t* pair = img.data() + out.bb_position + 2 + i * 4;
            put16(pair, static_cast<uint16_t>(le16(pair) + 1));
            put16(pair + 2, static_cast<uint16_t>(le16(pair + 2) - 1));
        }
        if (sum8(img, 0, s) != 0) return lay.fail("byte sum correction needs words that hold 0xFFFF");
        return true;
    }
};

}  // namespace

bool make_record(const ModuleSpec& m, Bytes* archive, std::string* error) {
    // The header size byte holds 25 plus the name length, so 230 is the longest name that fits
    // (255).
    if (m.name.size() > 230) {
        *error = "module name longer than 230 bytes";
        return false;
    }
    char type_text[16];
    std::snprintf(type_text, sizeof type_text, "%04X:0", m.type_id);
    Bytes a;
    switch (m.packing) {
        case Packing::packed:
            a = pack_to_record(m.data, m.name, type_text, 0);
            break;
        case Packing::stored:
            a = pack_to_record(m.data, m.name, type_text, kPackStore);
            break;
        case Packing::lh5:
            a = pack_to_record(m.data, m.name, type_text, 0);
            // The packer may settle on another method for the data; the run stream then supplies
            // an -lh5- record anyway.
            if (!is_method(a, "-lh5-")) a = archive_of("-lh5-", lh5_run_stream(m.data), m.data, m.type_id, m.name);
            break;
        case Packing::lh5_runs:
            a = archive_of("-lh5-", lh5_run_stream(m.data), m.data, m.type_id, m.name);
            break;
    }
    if (m.record_length) {
        RecordHeader h = parse_record_header(a.data(), a.size());
        const uint64_t natural = record_length(h);
        if (!is_method(a, "-lh5-") || m.record_length < natural) {
            *error = "record of " + m.name + " cannot be padded to " + hex(m.record_length) + " bytes";
            return false;
        }
        const uint32_t packed = static_cast<uint32_t>(h.packed_size + (m.record_length - natural));
        // The padding goes in front of the closing separator and counts as packed data, so the
        // packed size grows with it and the header sum is computed anew. A length below the
        // natural one is refused, and 0 means no padding.
        a.insert(a.end() - 1, m.record_length - natural, 0);
        put32(a.data() + kRecPackedSize, packed);
        a[kRecHeaderSum] = compute_header_sum(a.data());
    }
    if (m.id_offset) put16(a.data() + kRecIdOffset, m.id_offset);
    *archive = std::move(a);
    return true;
}

bool build_image(const ImageSpec& plan, BuiltImage* out, std::string* error) {
    *out = BuiltImage{};
    // The steps subtract 0x20000 from the size without a check of their own, so smaller sizes have
    // to stop here.
    if (plan.size < 0x20000) {
        *error = "images are at least 128 KB";
        return false;
    }
    Builder b(plan, *out);
    // The order matters: boot_block supplies positions to the microcode, CPU code, BOI and fixup
    // steps, top_and_ncpu supplies the pointer for bs1, and locate_sum_block reads the finished
    // bootext. The first step that fails skips the rest; `out` may then hold some positions, but
    // its bytes are not filled in.
    bool ok = b.system_bios_and_chain() && b.boot_block() && b.microcode_area() && b.top_and_ncpu() && b.bs1() &&
              b.holes() && b.boi() && b.arena() && b.boot_block_modules() && b.tags() && b.fixups() && b.fixed_bytes() &&
              b.locate_sum_block() &&
              (!plan.check_values || b.check_values());
    if (!ok) {
        *error = b.lay.error;
        return false;
    }
    out->bytes = std::move(b.lay.img);
    return true;
}

namespace {

// Code-like data with long repeats, as a compressed System BIOS would hold.
Bytes system_bios_data(size_t size) {
    Bytes d = make_code(512, 0x5000);
    d.resize(size);
    // Each byte copies the one 512 before it, so the first block spreads forward through the data.
    // The loop below then numbers the start of each later block: the one at 0x600 begins with the
    // word 3. Repeats therefore stay long without the blocks being identical.
    for (size_t i = 512; i < size; ++i) d[i] = d[i - 512];
    for (size_t i = 512; i + 1 < size; i += 512) put16(d.data() + i, static_cast<uint16_t>(i / 512));
    return d;
}

}  // namespace

// The smallest useful plan: a System BIOS with 32 KB of data whose record is -lh5- in any case.
// The other fields keep their defaults for the caller to change.
ImageSpec basic_image_spec(uint32_t size) {
    ImageSpec s;
    s.size = size;
    s.system_bios.type_id = 0x5000;
    s.system_bios.name = "sysbios.bin";
    s.system_bios.data = system_bios_data(0x8000);
    s.system_bios.packing = Packing::lh5;
    return s;
}
