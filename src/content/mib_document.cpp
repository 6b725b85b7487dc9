#include "content/mib_document.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "content/content_io.h"
#include "platform/console.h"

namespace {

const uint8_t kHeaderBytes[13] = {0x0B, 0x0C, 0x01, 0x00, 0x03, 0x01, 0x04, 0x4E, 0x17, 0x05, 0x01, 0x04, 0x00};

struct Writer {
    Bytes out;
    std::vector<uint32_t> starts;  // line starts; the last is the line being written
    int column = 0;

    void put(uint8_t c) {
        // The firmware keeps a 0 at every offset ending in 0xFFFF.
        if ((out.size() & 0xFFFF) == 0xFFFF) out.push_back(0);
        out.push_back(c);
    }
    void end_line() {
        out.push_back(0);
        if (out.size() % 2) out.push_back(0);
        starts.push_back(static_cast<uint32_t>(out.size()));
        column = 0;
    }
    void text(uint8_t c) {
        if (column == kMibLineWidth) end_line();
        put(c);
        ++column;
    }
    // The document's size if the input ended here: the last line closed and
    // the text padded to an even length, then the table without its last entry.
    uint64_t final_size(bool after_line_feed) const {
        uint64_t p = out.size();
        if (!after_line_feed) {
            ++p;
            p += p % 2;
        }
        return p + 2 * (starts.size() - 1);
    }
};

}  // namespace

uint16_t mib_encode_offset(uint32_t offset) {
    return static_cast<uint16_t>(offset >= 0x10000 ? (offset & 0xFFFF) | 1 : offset);
}

Bytes convert_mib_document(const Bytes& text) {
    Writer w;
    w.out.assign(kMibHeaderSize, 0);
    std::memcpy(w.out.data(), "-MIB-", 5);
    std::memcpy(w.out.data() + 5, kHeaderBytes, sizeof kHeaderBytes);
    w.starts.push_back(kMibHeaderSize);

    bool any = false, last_lf = false;
    for (uint8_t c : text) {
        if (c == 0xFF) break;
        const size_t out_before = w.out.size(), starts_before = w.starts.size();
        const int column_before = w.column;
        if (c == '\t') {
            for (int n = 8 - w.column % 8; n > 0; --n) w.text(' ');
        } else if (c == '\n') {
            w.end_line();
        } else {
            w.text(c);
        }
        // A character that would carry the document to the limit is not taken.
        if (w.final_size(c == '\n') >= kMibLimit) {
            w.out.resize(out_before);
            w.starts.resize(starts_before);
            w.column = column_before;
            break;
        }
        any = true;
        last_lf = c == '\n';
    }
    if (any && !last_lf) {
        w.out.push_back(0);
        // An odd table start would read as an offset above 0x10000.
        if (w.out.size() % 2) w.out.push_back(0);
    }
    const uint32_t table_start = static_cast<uint32_t>(w.out.size());
    for (size_t i = 0; i + 1 < w.starts.size(); ++i) {
        uint8_t e[2];
        put16(e, mib_encode_offset(w.starts[i]));
        w.out.insert(w.out.end(), e, e + 2);
    }
    put16(w.out.data() + 18, mib_encode_offset(table_start));
    put16(w.out.data() + 20, mib_encode_offset(static_cast<uint32_t>(w.out.size())));
    return w.out;
}

bool convert_mib_document(const std::string& input, const std::string& output) {
    if (content_output_is_input(input, output)) return false;
    FILE* f = fopen(input.c_str(), "rb");
    if (!f) {
        con_printf("Can't open %s file\n", input.c_str());
        return false;
    }
    // Every byte taken adds at least one byte to the document, so no more
    // than the limit can matter.
    Bytes text(kMibLimit);
    size_t n = fread(text.data(), 1, text.size(), f);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) {
        con_printf("Can't open %s file\n", input.c_str());
        return false;
    }
    text.resize(n);
    return content_write_output(output, convert_mib_document(text));
}
