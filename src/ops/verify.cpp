#include "ops/verify.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bootblock/holes.h"
#include "core/run.h"
#include "core/module_types.h"
#include "image/chain.h"
#include "image/checksums.h"
#include "image/geometry.h"
#include "image/record.h"
#include "lh5/crc16.h"
#include "ops/adding.h"
#include "ops/chain_walk.h"
#include "ops/listing.h"
#include "model/image_model.h"
#include "model/listing_names.h"
#include "platform/console.h"

namespace {

constexpr uint64_t kBank = 0x10000;
constexpr uint64_t kDescriptorSize = 32;

void num(Check& c, const char* key, uint64_t v) {
    CheckField f;
    f.key = key;
    f.number = v;
    c.fields.push_back(f);
}

void txt(Check& c, const char* key, const std::string& v) {
    CheckField f;
    f.key = key;
    // Marks text as the member that holds the value; num leaves this flag alone and fills number.
    f.is_text = true;
    f.text = v;
    c.fields.push_back(f);
}

// Records the problem's name and raises the status, which it does not lower: fail replaces
// whatever was there, while warn replaces only ok. A warning after a failure adds its name but
// leaves the check failed.
void problem(Check& c, const char* name, CheckStatus st) {
    c.problems.push_back(name);
    if (st == CheckStatus::fail || (st == CheckStatus::warn && c.status == CheckStatus::ok)) c.status = st;
}

// For checks whose status and text are known at once. Callers about to report a failure pass ok
// here and let problem set the status, so that the problem's name is recorded with it.
Check make(const char* id, CheckStatus st, const std::string& text) {
    Check c;
    c.id = id;
    c.status = st;
    c.text = text;
    return c;
}

// Cuts blanks at the end only; those inside a listing name stay.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A text from the image as a report line shows it: a line end or a control
// character (C1 ones too) in a name must not start a line of its own or reach the terminal.
std::string shown(const std::string& s) {
    std::string out = s;
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || (static_cast<unsigned char>(ch) >= 0x7F &&
                                                       static_cast<unsigned char>(ch) <= 0x9F))
            ch = '?';
    return out;
}

// The stored name, as far as it lies in the header and the image.
std::string stored_name(const Bytes& img, const RecordHeader& h) {
    std::string s;
    // The header size does not count the first two bytes of the record, hence the 2. The name
    // length comes from the image and may claim more than the header holds, so each byte is tested
    // against both ends and an overlong name comes out shortened.
    const uint64_t end = h.pos + uint64_t{h.header_size} + 2;
    for (uint64_t i = 0; i < h.name_length; ++i) {
        const uint64_t at = h.pos + kRecName + i;
        if (at >= end || at >= img.size()) break;
        s.push_back(static_cast<char>(img[at]));
    }
    return s;
}

// Collects the unpacked data's CRC piece by piece, so the original bytes need not be kept in
// memory. The CRC starts at 0 and each call continues from the value the last one left.
struct CrcSink {
    uint16_t crc = 0;
    uint64_t count = 0;
};

// Callback for unpack_record, with the CrcSink passed as ctx. It returns true for each piece
// because it has no way to fail.
bool crc_sink(void* ctx, const uint8_t* data, size_t len) {
    CrcSink* s = static_cast<CrcSink*>(ctx);
    s->crc = crc16_update(s->crc, data, len);
    s->count += len;
    return true;
}

struct RecordPlace {
    const char* id;       // "system_bios", "record" or "arena_record"
    int index;            // row number, 0 for the System BIOS
    // UINT64_MAX stands for no limit: check_record then leaves out the limit field, and the area
    // test cannot fail.
    uint64_t limit;       // the record's bytes must end at or below this
    bool arena;           // arena records leave out the last data byte
};

// The bytes a record occupies: a compressed record is copied with its 0x00
// end byte, a stored one without; the arena drops one more.
uint64_t occupied_length(const RecordHeader& h, bool arena) {
    // With a header size of 25h and a packed size of 100h, a compressed record takes 27h + 100h +
    // 1 = 128h bytes, and 127h in the arena. A stored one takes 127h, and 126h in the arena.
    const bool stored = is_stored_record(h);
    const uint64_t len = uint64_t{h.header_size} + 2 + h.packed_size + (stored ? 0 : 1);
    return arena ? len - 1 : len;
}

// What the records unpacked so far have cost.
struct Unpacking {
    // Held by reference, so the options must outlive this object. Pass the same object on by
    // reference: a copy would count its own spending and the total limit would no longer hold
    // across the image.
    const VerifyOptions& opt;
    uint64_t spent = 0;
};

Check check_record(const Run& run, const RecordHeader& h, const RecordPlace& place, Unpacking& unpacking) {
    const VerifyOptions& opt = unpacking.opt;
    const Bytes& img = run.image.data;
    const uint64_t head = uint64_t{h.header_size} + 2;
    const std::string name = stored_name(img, h);
    char method[6] = {};
    std::memcpy(method, h.raw + kRecMethod, 5);
    for (char& ch : method)
        if (ch && (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)) ch = '?';

    Check c;
    c.id = place.id;
    if (place.index > 0) num(c, "index", static_cast<uint64_t>(place.index));
    num(c, "position", h.pos);
    num(c, "type_id", h.type_id);
    num(c, "id_offset", h.id_offset);
    txt(c, "type", place.index == 0 ? std::string("System BIOS")
                   : place.arena        ? trimmed(arena_listing_name(h.type_id, h.id_offset))
                                        : trimmed(listing_name(h.type_id, h.id_offset, *run.ed)));
    txt(c, "name", name);
    txt(c, "method", method);
    num(c, "header_size", h.header_size);
    num(c, "packed_size", h.packed_size);
    num(c, "original_size", h.original_size);
    num(c, "record_length", record_length(h));

    std::string what = place.index > 0 ? text_format("%s %d at %s: ", place.arena ? "arena record" : "record",
                                                     place.index, hex_text(h.pos).c_str())
                                       : text_format("System BIOS at %s: ", hex_text(h.pos).c_str());
    what += text_format("%04X \"%s\" %s %s->%s", h.type_id, shown(name).c_str(), method,
                        hex_text(h.packed_size).c_str(), hex_text(h.original_size).c_str());
    std::string notes;
    auto note = [&](const std::string& s) { notes += (notes.empty() ? "" : "; ") + s; };

    if (!span_ok(img.size(), h.pos, head)) {
        problem(c, "header", CheckStatus::fail);
        c.text = what + "; the header runs past the end of the image";
        return c;
    }
    // Header sum, as stored and, for an option ROM at an address, over an ID offset of 0.
    Bytes copy(img.begin() + static_cast<ptrdiff_t>(h.pos), img.begin() + static_cast<ptrdiff_t>(h.pos + head));
    const uint8_t stored_sum = copy[kRecHeaderSum];
    uint8_t computed = compute_header_sum(copy.data());
    bool zero_id_offset = false;
    // An ISA ROM placed at an address keeps it in the ID offset; its header
    // sum covers 0 there, and the tool zeroes it before unpacking.
    if (computed != stored_sum && kOptionRomTypes.holds(h.type_id) && h.id_offset != 0) {
        Bytes z = copy;
        wr16(z, kRecIdOffset, 0);
        if (compute_header_sum(z.data()) == stored_sum) {
            zero_id_offset = true;
            computed = stored_sum;
            num(c, "header_sum_zero_id_offset", 1);
        }
    }
    num(c, "header_sum_stored", stored_sum);
    num(c, "header_sum_computed", computed);
    if (computed != stored_sum) {
        problem(c, "header_sum", CheckStatus::fail);
        note(text_format("header sum %02Xh, computed %02Xh", stored_sum, computed));
    }

    UnpackHeader uh;
    std::memcpy(uh.method, h.raw + kRecMethod, 5);
    const bool known = unpack_method_known(uh);
    if (!known) {
        problem(c, "method", CheckStatus::fail);
        note("a method the tool does not unpack");
    }

    const uint64_t end = h.pos + occupied_length(h, place.arena);
    num(c, "end", end);
    if (place.limit != UINT64_MAX) num(c, "limit", place.limit);
    if (end > place.limit) {
        problem(c, "area", CheckStatus::fail);
        note(text_format("runs %s bytes past its area's end %s", hex_text(end - place.limit).c_str(),
                         hex_text(place.limit).c_str()));
    }

    if (known && h.original_size > opt.max_original) {
        problem(c, "unpack", CheckStatus::fail);
        txt(c, "unpack", unpack_status_text(UnpackStatus::too_large));
        note("claims more original bytes than the tool unpacks");
    } else if (known && unpacking.spent + h.original_size > opt.max_total_original) {
        txt(c, "unpack", "not tried");
        if (c.status == CheckStatus::ok) c.status = CheckStatus::skip;
        note(text_format("not unpacked: the records claim more than %s bytes in all",
                         hex_text(opt.max_total_original).c_str()));
    } else if (known) {
        unpacking.spent += h.original_size;
        // Unpacked from the image's bytes in memory. A wrong header sum is
        // reported above; the data is still checked with the sum put right.
        const uint64_t avail = img.size() - h.pos;
        const uint64_t len = record_length(h) < avail ? record_length(h) : avail;
        const uint8_t* rec = img.data() + h.pos;
        Bytes fixed;
        if (zero_id_offset || computed != stored_sum) {
            fixed.assign(rec, rec + len);
            if (zero_id_offset) wr16(fixed, kRecIdOffset, 0);
            fixed[kRecHeaderSum] = compute_header_sum(fixed.data());
            rec = fixed.data();
        }
        CrcSink sink;
        UnpackHeader got;
        const UnpackStatus st = unpack_record(rec, static_cast<size_t>(len), crc_sink, &sink, &got);
        txt(c, "unpack", unpack_status_text(st));
        if (st != UnpackStatus::ok) {
            problem(c, "unpack", CheckStatus::fail);
            note(text_format("unpacking: %s", unpack_status_text(st)));
        } else {
            num(c, "crc_stored", got.data_crc);
            num(c, "crc_computed", sink.crc);
            if (sink.crc != got.data_crc) {
                // Rebased after packing: the data no longer matches the packer's CRC
                // (and the arena leaves out each record's last byte).
                if (is_relocatable_type(h.type_id)) {
                    note("CRC before rebasing");
                } else {
                    problem(c, "crc", CheckStatus::warn);
                    note(text_format("data CRC %04Xh, computed %04Xh", got.data_crc, sink.crc));
                }
            }
        }
    }
    c.text = notes.empty() ? what : what + "; " + notes;
    return c;
}

// The chain as the listing walks it, by the listing's stop rule.
int check_chain_records(Run& run, const ImageModel& m, std::vector<Check>& out, Unpacking& opt) {
    const Geometry& g = run.geo;
    // Without a boot-block signature the module area's end is only a default,
    // too uncertain to fail a record for.
    const uint64_t insert_limit = g.has_signature ? add_insertion_limit(run) : UINT64_MAX;
    for (const ModelModule* mod : model_modules(m, ModuleKind::chain_record))
        out.push_back(check_record(run, read_record_header(run.image.data, mod->position),
                                   RecordPlace{"record", mod->index, insert_limit, false}, opt));
    return m.chain_records;
}

Check chain_check(const ImageModel& m) {
    const Geometry& g = m.geo;
    const ModelTotals& t = m.totals;
    Check c;
    c.id = "chain";
    num(c, "start", g.chain_start);
    num(c, "end", m.chain_end);
    num(c, "records", static_cast<uint64_t>(m.chain_records));
    num(c, "free_space", t.remain);
    num(c, "space", t.space);
    num(c, "used", t.used);
    const char* why = "erased flash";
    const char* stop = "erased";
    if (m.chain_end_reason == ChainEnd::not_a_record) {
        why = "data that is no record";
        stop = "not_a_record";
        // Adding refuses such an image, and records behind the bytes are lost to every switch.
        problem(c, "end", CheckStatus::fail);
    } else if (m.chain_end_reason == ChainEnd::end_limit || m.chain_end_reason == ChainEnd::top_module) {
        why = "its end limit";
        stop = "end_limit";
    }
    txt(c, "stop", stop);
    c.text = text_format("chain: %d record%s, ends at %s on %s, free %s (%.2fK)", m.chain_records,
                         m.chain_records == 1 ? "" : "s", hex_text(m.chain_end).c_str(), why,
                         hex_text(t.remain).c_str(), static_cast<double>(t.remain) / 1024);
    return c;
}

// Which bytes the finishing steps write after a check value is computed: a
// check value over them cannot hold, by the order the steps run in.
struct LateWrite {
    uint64_t from, len;
};

// Tells whether any of the writes touches the range from "from" up to but not including "to".
// Ranges that only meet do not count: a write of 2 bytes at 100h does not overlap 0 to 100h, but
// it does overlap 0 to 101h.
bool overlaps(const std::vector<LateWrite>& writes, uint64_t from, uint64_t to) {
    for (const LateWrite& w : writes)
        if (w.from < to && from < w.from + w.len) return true;
    return false;
}

struct SumPlaces {
    bool image_sums = false;   // the finishing steps keep the word sum
    bool data_area_kept = false;
    // Meaningful only while image_sums is set; otherwise it stays 0.
    uint64_t word_at = 0;
};

// Decides whether the image is expected to sum to zero, and where the balancing word lies. Without
// a signature nothing is expected. With the word-sum flag the word is at the boot block's position
// value, unless there is none or the bytes there begin with "IMD$". Without the flag it lies a
// fixed distance below the image's end, so an 80000h byte image has it at 7E054h.
SumPlaces sum_places(const Run& run) {
    const Geometry& g = run.geo;
    SumPlaces p;
    if (!g.has_signature) return p;
    if (g.word_sum_flag) {
        if (!g.has_bb_position) return p;
        if (bytes_match(run.image.data, g.bb_position, "IMD$", 4)) {
            p.data_area_kept = true;
            return p;
        }
        p.image_sums = true;
        p.word_at = g.bb_position;
    } else {
        p.image_sums = true;
        p.word_at = g.size - 0x1FAC;
    }
    return p;
}

// The image's word sum and byte sum in one pass: the sums of its even and its
// odd bytes give both.
struct WholeSums {
    uint16_t words;
    uint8_t bytes;
};

// Sixteen-bit lanes of a 64-bit word, added up.
uint64_t lane_sum(uint64_t x) { return (x & 0xFFFF) + (x >> 16 & 0xFFFF) + (x >> 32 & 0xFFFF) + (x >> 48); }

// Adds up the bytes at even and at odd offsets separately. The word sum is even + 256 * odd and
// the byte sum is even + odd, each cut to its width. The bytes 01 02 03 04 give even 4 and odd 6,
// so the words sum to 0604h, the same as 0201h + 0403h, and the bytes to 0Ah.
WholeSums whole_sums(const Bytes& b) {
    uint64_t even = 0, odd = 0;
    const uint8_t* p = b.data();
    const size_t size = b.size();
    size_t i = 0;
    // The lanes rely on the byte at the lowest address being the low byte of v. On other machines
    // this block drops out and the pair loop below does all the work, with the same result.
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time, even and odd bytes in separate 16-bit lanes;
        // 256 steps add at most 256 * 255 to a lane, so it cannot carry over.
        constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
        while (i + 8 <= size) {
            uint64_t e = 0, o = 0;
            for (int k = 0; k < 256 && i + 8 <= size; ++k, i += 8) {
                uint64_t v;
                // memcpy instead of a pointer cast, because p + i need not be aligned for a 64-bit
                // read.
                std::memcpy(&v, p + i, 8);
                e += v & kLow;
                o += v >> 8 & kLow;
            }
            // Emptying the lanes here, at the latest after 256 steps, is what keeps them from
            // overflowing; a longer inner loop would break the sums.
            even += lane_sum(e);
            odd += lane_sum(o);
        }
    }
    // Takes the rest. The block above moves in steps of 8, so i is still even here and the pairs
    // stay in phase.
    for (; i + 2 <= size; i += 2) {
        even += p[i];
        odd += p[i + 1];
    }
    const uint64_t last = size % 2 ? b.back() : 0;  // not part of any word
    return WholeSums{static_cast<uint16_t>(even + (odd << 8)), static_cast<uint8_t>(even + odd + last)};
}

void check_values(const Run& run, std::vector<Check>& out) {
    const Geometry& g = run.geo;
    const Bytes& img = run.image.data;
    const SumPlaces sp = sum_places(run);
    const WholeSums whole = whole_sums(img);
    const char* no_sig = "no boot-block signature";

    // Sum bytes.
    const uint64_t first = uint64_t{g.sum_block} + 0xFFE;
    std::vector<LateWrite> after_sums;
    if (sp.image_sums) after_sums.push_back(g.word_sum_flag ? LateWrite{g.bb_position, 1024} : LateWrite{sp.word_at, 2});
    if (!g.has_signature) {
        Check c = make("sum_bytes", CheckStatus::skip, std::string("sum bytes: not checked, ") + no_sig);
        num(c, "used", 0);
        out.push_back(c);
    } else if (!span_ok(img.size(), first, 2) || g.system_bios_pos > first) {
        Check c = make("sum_bytes", CheckStatus::ok, "");
        problem(c, "place", CheckStatus::fail);
        c.text = text_format("sum bytes: the sum block at %s lies outside the image", hex_text(g.sum_block).c_str());
        num(c, "position", first);
        num(c, "used", 1);
        out.push_back(c);
    } else {
        // The covered range is nearly the whole image: what lies outside it is subtracted.
        const uint8_t computed = static_cast<uint8_t>(whole.bytes - byte_sum(img, 0, g.system_bios_pos) -
                                                      byte_sum(img, first, img.size()));
        const uint8_t stored = img[first];
        Check c;
        c.id = "sum_bytes";
        num(c, "position", first);
        num(c, "stored", stored);
        num(c, "computed", computed);
        num(c, "second", img[first + 1]);
        num(c, "from", g.system_bios_pos);
        num(c, "used", 1);
        c.text = text_format("sum bytes at %s: stored %02Xh, computed %02Xh, second %02Xh", hex_text(first).c_str(),
                             stored, computed, img[first + 1]);
        if (stored != computed && overlaps(after_sums, g.system_bios_pos, first)) {
            // Finishing sets them before the image sums, which then change bytes
            // they cover: only a layout whose values were chosen together holds.
            c.status = CheckStatus::skip;
            c.text += "; word sum inside";
        } else if (stored != computed) {
            problem(c, "value", CheckStatus::fail);
        }
        out.push_back(c);
    }

    // Bootext checksum byte.
    uint32_t bootext = 0;
    uint64_t at = 0;
    uint8_t bsum = 0;
    if (!g.has_signature) {
        Check c = make("bootext_checksum", CheckStatus::skip, std::string("bootext checksum: not checked, ") + no_sig);
        num(c, "used", 0);
        out.push_back(c);
    } else if (!g.split_boot_block) {
        Check c = make("bootext_checksum", CheckStatus::info, "bootext checksum: not used, the boot block is not split");
        num(c, "used", 0);
        out.push_back(c);
    } else if (!split_bootext_start(img, g, &bootext) || !bootext_checksum(img, bootext, &at, &bsum)) {
        Check c = make("bootext_checksum", CheckStatus::ok, "");
        problem(c, "place", CheckStatus::fail);
        c.text = "bootext checksum: the bootext area is empty or runs past the end of the image";
        num(c, "used", 1);
        out.push_back(c);
    } else {
        Check c;
        c.id = "bootext_checksum";
        num(c, "position", at);
        num(c, "start", bootext);
        num(c, "stored", img[at]);
        num(c, "computed", bsum);
        num(c, "used", 1);
        c.text =
            text_format("bootext checksum at %s: stored %02Xh, computed %02Xh", hex_text(at).c_str(), img[at], bsum);
        std::vector<LateWrite> later = after_sums;
        later.push_back(LateWrite{first, 2});
        if (img[at] != bsum && overlaps(later, bootext, at)) {
            c.status = CheckStatus::skip;
            c.text += "; covers later check values";
        } else if (img[at] != bsum) {
            problem(c, "value", CheckStatus::fail);
        }
        out.push_back(c);
    }

    // Image word sum and, under the word-sum flag, the byte sum.
    const uint16_t words = whole.words;
    const uint8_t bytes = whole.bytes;
    if (!g.has_signature) {
        // Whether finishing keeps it without a signature is the finishing's
        // rule; a sum that holds is reported as holding either way.
        Check c =
            make("word_sum", words == 0 ? CheckStatus::ok : CheckStatus::skip,
                 text_format("image word sum %04Xh: %s, %s", words, words == 0 ? "holds" : "not checked", no_sig));
        num(c, "sum", words);
        num(c, "used", 0);
        out.push_back(c);
    } else if (!sp.image_sums) {
        Check c =
            make("word_sum", CheckStatus::info,
                 sp.data_area_kept
                     ? text_format("image word sum %04Xh: not kept, the data area at %s begins with \"IMD$\"", words,
                                   hex_text(g.bb_position).c_str())
                     : text_format("image word sum %04Xh: not kept, the boot block gives no position value", words));
        num(c, "sum", words);
        num(c, "used", 0);
        out.push_back(c);
    } else {
        uint16_t w = 0;
        rd16(img, sp.word_at, &w);
        Check c;
        c.id = "word_sum";
        num(c, "position", sp.word_at);
        num(c, "stored", w);
        num(c, "computed", static_cast<uint16_t>(w - words));
        num(c, "sum", words);
        num(c, "used", 1);
        txt(c, "variant", g.word_sum_flag ? "word_sum_flag" : "plain");
        c.text = text_format("image word sum %04Xh: word at %s stored %04Xh, computed %04Xh", words,
                             hex_text(sp.word_at).c_str(), w, static_cast<uint16_t>(w - words));
        if (words != 0) problem(c, "value", CheckStatus::fail);
        out.push_back(c);
    }
    if (g.has_signature && g.word_sum_flag && sp.image_sums) {
        Check c;
        c.id = "byte_sum";
        num(c, "position", uint64_t{g.bb_position} + 2);
        num(c, "sum", bytes);
        num(c, "used", 1);
        c.text = text_format("image byte sum %02Xh (word-sum flag set, pairs from %s)", bytes,
                             hex_text(uint64_t{g.bb_position} + 2).c_str());
        if (bytes != 0) problem(c, "value", CheckStatus::fail);
        out.push_back(c);
    } else {
        Check c = make("byte_sum", CheckStatus::info,
                       text_format("image byte sum %02Xh: not kept, %s", bytes,
                                   g.word_sum_flag ? "no image sums in this layout" : "word-sum flag clear"));
        num(c, "sum", bytes);
        num(c, "used", 0);
        out.push_back(c);
    }
}

// Checks the descriptor from its offset 12 on: four zeros, a name of exactly 12 characters, four
// zeros up to the 32-byte end. The first 12 bytes are not covered here, so check_ncpu_block tests
// the "*ALIN16*" mark itself.
bool descriptor_layout_ok(const Bytes& img, uint64_t at, const char* name) {
    static const uint8_t zeros[4] = {};
    return bytes_match(img, at + 12, zeros, 4) && bytes_match(img, at + 16, name, 12) &&
           bytes_match(img, at + 28, zeros, 4);
}

void check_ncpu_block(const Run& run, uint64_t chain_end, std::vector<Check>& out) {
    const Geometry& g = run.geo;
    const Bytes& img = run.image.data;
    const uint32_t marker = find_extension_marker(img, *run.ed);
    uint32_t pointer = 0;
    bool pointer_present = false;
    if (marker != kNotFound) {
        Check c;
        c.id = "extension_pointer";
        num(c, "marker", marker);
        if (!rd32(img, uint64_t{marker} + 11, &pointer)) {
            problem(c, "place", CheckStatus::fail);
            c.text = text_format("extension pointer: \"*BS1\" at %s, pointer past the image's end",
                                 hex_text(marker).c_str());
        } else {
            num(c, "pointer", pointer);
            pointer_present = pointer != 0 && pointer != 0xFFFFFFFFu;
            if (!pointer_present) {
                c.text = text_format("extension pointer at %s: %08Xh, no CPU code block",
                                     hex_text(marker + 11ull).c_str(), pointer);
            } else {
                const uint32_t start = address_to_offset(pointer, g.size);
                num(c, "block_start", start);
                c.text = text_format("extension pointer at %s: %08Xh, offset %s", hex_text(marker + 11ull).c_str(),
                                     pointer, hex_text(start).c_str());
                // In this edition the block lies where the pointer says.
                if (run.ed->ncpu_at_area_top && g.ncpu_size != 0 && start != g.ncpu_start) {
                    problem(c, "pointer", CheckStatus::fail);
                    c.text += text_format(", but the block lies at %s", hex_text(g.ncpu_start).c_str());
                } else if (start < chain_end || start > g.module_area_end) {
                    problem(c, "area", CheckStatus::fail);
                    c.text += text_format("; outside %s to %s", hex_text(chain_end).c_str(),
                                          hex_text(g.module_area_end).c_str());
                }
            }
        }
        out.push_back(c);
    }

    // The block itself and its 32-byte descriptor.
    uint64_t start = 0, size = 0, desc = 0;
    if (run.ed->ncpu_at_area_top) {
        if (g.ncpu_size == 0) return;
        size = g.ncpu_size;
        desc = uint64_t{g.module_area_end} - kDescriptorSize;
        start = desc >= size ? desc - size : 0;
    } else {
        if (!g.ext_pointer_present) return;
        start = g.ncpu_start;
        const uint32_t p = img.size() >= 0x4000 ? find_text(img, start, img.size() - 0x4000, "*ALIN16*", 8) : kNotFound;
        if (p == kNotFound) {
            Check c =
                make("ncpu_block", CheckStatus::ok,
                     text_format("CPU code block: none at %s (no descriptor), free space", hex_text(start).c_str()));
            num(c, "start", start);
            num(c, "size", 0);
            // Releasing the block erases it; data there without a descriptor is a block that lost it.
            static const uint8_t erased[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            if (start < g.module_area_end && !bytes_match(img, start, erased, sizeof erased)) {
                problem(c, "descriptor", CheckStatus::fail);
                c.text = text_format("CPU code block at %s: no descriptor, yet the bytes are not erased",
                                     hex_text(start).c_str());
            }
            out.push_back(c);
            return;
        }
        desc = p;
        size = g.ncpu_size;
    }
    Check c;
    c.id = "ncpu_block";
    num(c, "start", start);
    num(c, "size", size);
    num(c, "descriptor", desc);
    c.text = text_format("CPU code block at %s: %s bytes, descriptor at %s", hex_text(start).c_str(),
                         hex_text(size).c_str(), hex_text(desc).c_str());
    if (desc != start + size || !bytes_match(img, desc, "*ALIN16*", 8)) {
        problem(c, "descriptor", CheckStatus::fail);
        c.text += text_format("; not at %s behind the data", hex_text(start + size).c_str());
    } else if (!descriptor_layout_ok(img, desc, "NCPUCODE.BIN")) {
        problem(c, "descriptor", CheckStatus::warn);
        c.text += "; its name or zero bytes differ";
    }
    const uint64_t block_end = start + size + kDescriptorSize;
    if (start < chain_end || block_end > g.module_area_end) {
        problem(c, "area", CheckStatus::fail);
        c.text += text_format("; outside %s to %s", hex_text(chain_end).c_str(), hex_text(g.module_area_end).c_str());
    }
    if (g.tophole_present() && start < uint64_t{g.tophole_start} + g.tophole_size + kDescriptorSize &&
        g.tophole_start < block_end) {
        problem(c, "overlap", CheckStatus::fail);
        c.text += "; overlaps the top module";
    }
    out.push_back(c);
}

void check_top_hole(const Run& run, uint64_t chain_end, std::vector<Check>& out) {
    const Geometry& g = run.geo;
    if (!run.ed->has_tophole || !g.tophole_present()) return;
    const Bytes& img = run.image.data;
    const uint64_t trailer = uint64_t{g.tophole_start} + g.tophole_size;
    Check c;
    c.id = "top_hole";
    num(c, "start", g.tophole_start);
    num(c, "size", g.tophole_size);
    num(c, "trailer", trailer);
    c.text = text_format("top module at %s: %s bytes, trailer at %s", hex_text(g.tophole_start).c_str(),
                         hex_text(g.tophole_size).c_str(), hex_text(trailer).c_str());
    if (!descriptor_layout_ok(img, trailer, "TOP_HOLE.BIN")) {
        problem(c, "trailer", CheckStatus::warn);
        c.text += "; its name or zero bytes differ";
    }
    if (g.tophole_start < chain_end || trailer + kDescriptorSize > g.module_area_end) {
        problem(c, "area", CheckStatus::fail);
        c.text += text_format("; outside %s to %s", hex_text(chain_end).c_str(), hex_text(g.module_area_end).c_str());
    }
    out.push_back(c);
}

void check_arena(const Run& run, const ImageModel& m, std::vector<Check>& out, Unpacking& opt) {
    if (!run.ed->listing_bootblock_parts || !m.has_arena) return;
    std::vector<Check> records;
    int row = 0;
    for (const ModelModule* mod : model_modules(m, ModuleKind::arena_record)) {
        row = mod->index;
        records.push_back(check_record(run, read_record_header(run.image.data, mod->position),
                                       RecordPlace{"arena_record", row, m.arena_end, true}, opt));
    }
    Check c =
        make("arena", CheckStatus::ok,
             text_format("arena %s to %s: %d record%s, free from %s", hex_text(m.arena_start).c_str(),
                         hex_text(m.arena_end).c_str(), row, row == 1 ? "" : "s", hex_text(m.arena_free).c_str()));
    num(c, "marker", m.arena_marker);
    num(c, "start", m.arena_start);
    num(c, "end", m.arena_end);
    num(c, "records", static_cast<uint64_t>(row));
    out.push_back(c);
    out.insert(out.end(), records.begin(), records.end());
}

void check_holes(const Run& run, const ImageModel& m, std::vector<Check>& out) {
    if (!run.ed->listing_bootblock_parts) return;
    const Bytes& img = run.image.data;
    HoleTable t;
    if (!read_hole_table(img, &t)) return;
    const uint64_t dir = uint64_t{t.directory_page} * 4096;
    Check c;
    c.id = "hole_table";
    num(c, "position", t.pos);
    num(c, "entries", t.entries.size());
    num(c, "total_pages", t.total_pages);
    num(c, "directory", dir);
    c.text = text_format("hole table at %s: %u holes, directory at %s", hex_text(t.pos).c_str(),
                         static_cast<unsigned>(t.entries.size()), hex_text(dir).c_str());
    if (!t.ended) {
        problem(c, "end_mark", CheckStatus::warn);
        c.text += "; no end mark within its 4 KiB";
    }
    for (const HoleEntry& e : t.entries) {
        const uint64_t end = (uint64_t{e.start_page} + e.pages) * 4096;
        if (e.id < 0x90 || e.id > 0x97 || end > img.size()) {
            problem(c, "entry", CheckStatus::fail);
            c.text += text_format("; entry %04Xh (%s to %s) is no hole of this image", e.id,
                                  hex_text(uint64_t{e.start_page} * 4096).c_str(), hex_text(end).c_str());
        }
    }
    if (!span_ok(img.size(), dir, 32)) {
        problem(c, "directory", CheckStatus::fail);
        c.text += "; the directory lies outside the image";
        out.push_back(c);
        return;
    }
    if (le16(&img[dir]) == 0xFFFF) c.text += ", not yet used";
    out.push_back(c);

    for (const ModelModule* slot : model_modules(m, ModuleKind::hole_slot)) {
        const unsigned n = slot->hole_slot;
        const uint16_t id = slot->hole_id;
        Check h;
        h.id = "hole";
        num(h, "slot", n);
        num(h, "hole_id", id);
        num(h, "size", slot->size);
        txt(h, "name", slot->listed_name);
        h.text = text_format("hole slot %u: ID %04Xh, %s bytes \"%s\"", n, id, hex_text(slot->size).c_str(),
                             shown(slot->listed_name).c_str());
        if (id != 0x90 + n) {
            problem(h, "slot", CheckStatus::fail);
            h.text += text_format("; slot %u belongs to hole ID %04Xh", n, 0x90 + n);
        }
        if (!slot->hole_known) {
            problem(h, "entry", CheckStatus::fail);
            h.text += "; the hole table has no such hole";
        } else {
            num(h, "start", slot->hole_start);
            num(h, "capacity", slot->hole_capacity);
            h.text +=
                text_format(" at %s of %s", hex_text(slot->hole_start).c_str(), hex_text(slot->hole_capacity).c_str());
            if (slot->size > slot->hole_capacity) {
                problem(h, "size", CheckStatus::fail);
                h.text += "; larger than its hole";
            }
        }
        out.push_back(h);
    }
}

Check size_check(uint64_t size) {
    Check c;
    c.id = "image_size";
    num(c, "size", size);
    c.text =
        text_format("image size %s (%llu KiB)", hex_text(size).c_str(), static_cast<unsigned long long>(size / 1024));
    if (size % kBank != 0) {
        problem(c, "truncated", CheckStatus::fail);
        c.text += ": not whole 64 KiB banks, the file looks truncated";
    }
    return c;
}

Check boot_block_check(const Run& run) {
    const Geometry& g = run.geo;
    if (!g.has_signature) {
        Check c = make("boot_block", CheckStatus::skip,
                       "boot block: no \"*BBSS*\" signature, its check values cannot be checked");
        return c;
    }
    Check c;
    c.id = "boot_block";
    num(c, "signature", g.signature);
    txt(c, "window", g.window_base == g.size - 0x20000 ? "A" : "B");
    num(c, "split", g.split_boot_block);
    num(c, "word_sum_flag", g.word_sum_flag);
    num(c, "sum_block", g.sum_block);
    num(c, "module_area_end", g.module_area_end);
    num(c, "position_value", g.bb_position);
    c.text = text_format("boot block at %s: %s, word-sum flag %s, area ends %s", hex_text(g.signature).c_str(),
                         g.split_boot_block ? "split" : "not split", g.word_sum_flag ? "set" : "clear",
                         hex_text(g.module_area_end).c_str());
    return c;
}

}  // namespace

unsigned VerifyReport::count(CheckStatus st) const {
    unsigned n = 0;
    for (const Check& c : checks) n += c.status == st;
    return n;
}

// 2 means that the image could not be checked, 1 that at least one check failed, 0 anything else.
// Warnings, skips and information lines do not change the code.
int VerifyReport::exit_code() const {
    if (outcome != VerifyOutcome::checked) return 2;
    return count(CheckStatus::fail) ? 1 : 0;
}

VerifyReport verify_image(Run& run, const VerifyOptions& opt) {
    VerifyReport r;
    const Bytes& img = run.image.data;
    r.size = img.size();
    // The geometry as a listing finds it, and why an image is none of this family.
    const ImageModel m = model_image(img, *run.ed);
    run.geo = m.geo;
    if (m.status != ModelStatus::ok) {
        r.outcome = VerifyOutcome::not_this_family;
        r.error = m.error;
        return r;
    }
    const Geometry& g = run.geo;
    Unpacking unpacking{opt};
    r.checks.push_back(size_check(img.size()));
    r.checks.push_back(boot_block_check(run));
    // Small images without a System BIOS record at their start have none.
    if (g.size >= 5 * kBank || g.chain_start != 0) {
        const RecordHeader h = read_record_header(img, g.system_bios_pos);
        r.checks.push_back(check_record(run, h, RecordPlace{"system_bios", 0, g.size, false}, unpacking));
    }
    check_chain_records(run, m, r.checks, unpacking);
    r.checks.push_back(chain_check(m));
    check_values(run, r.checks);
    check_ncpu_block(run, m.chain_end, r.checks);
    check_top_hole(run, m.chain_end, r.checks);
    check_arena(run, m, r.checks, unpacking);
    check_holes(run, m, r.checks);
    return r;
}
