#include "cli/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/text.h"

namespace {

// The list ends with 0, so number 0 is never found.
bool in_list(const int* list, int number) {
    for (; *list; ++list)
        if (*list == number) return true;
    return false;
}


int32_t long_value(const char* p, int base) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The prefix is skipped only when a hex digit follows; a bare "0x" reads as 0.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit_value(p[2]) >= 0) p += 2;
    int64_t value = 0;
    const int64_t limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    // A digit must be below the base, so decimal "12ab" gives 12. Clamping in each round keeps the
    // next multiplication within 64 bits, and a positive number that is too large ends as
    // 0x7FFFFFFF, which tophole_address relies on.
    for (int d; (d = hex_digit_value(*p)) >= 0 && d < base; ++p) {
        value = value * base + d;
        if (value > limit) value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}


// The /group and /TopHole: forms of a first switch; returns the switch number.
int first_switch_number(Run& run, const std::string& arg, bool* bad_address) {
    const Edition& ed = *run.ed;
    // The number is attached to the switch, as in /group12, so this form is matched by prefix.
    // first_switch_text keeps the bare switch because read_request looks it up again.
    if (prefix_nocase(arg, "/group")) {
        run.group_number = decimal_value(arg.c_str() + 6);
        run.first_switch_text = "/group";
        return kSwGroup;
    }
    int s = find_switch(ed, arg.c_str());
    if (s) {
        run.first_switch_text = arg;
        return s;
    }
    if (ed.has_tophole && prefix_nocase(arg, "/TopHole:")) {
        if (!tophole_address(arg.c_str() + 9, &run.tophole_address)) *bad_address = true;
        run.first_switch_text = "/TOPHOLE";
        return kSwTophole;
    }
    return 0;
}


// The nine /BOI parameters after the first switch.
void read_boi_parameters(Run& run) {
    BoiParams& b = run.boi;
    b.set = true;
    const int base = run.first_switch_index + 1;
    for (int k = 0; k < 9; ++k) {
        // A parameter that is empty or starts with a comma counts as left out but still takes its
        // place among the nine.
        const std::string& p = run.args[base + k];
        b.given[k] = !p.empty() && p[0] != ',';
    }
    auto dec = [&](int k) { return decimal_value(run.args[base + k].c_str()); };
    auto addr = [&](int k, uint8_t* out) { boi_address(run.args[base + k].c_str(), out); };
    // Left out, DHCP becomes 1 and the proxy numbers 0. Addresses are parsed either way; a lone
    // comma gives four zero bytes.
    b.use_dhcp = b.given[0] ? static_cast<uint8_t>(dec(0)) : 1;
    addr(1, b.server_ip);
    addr(2, b.static_ip);
    addr(3, b.net_mask);
    addr(4, b.gate_way);
    addr(5, b.dns);
    b.use_proxy = b.given[6] ? static_cast<uint8_t>(dec(6)) : 0;
    addr(7, b.proxy_ip);
    b.proxy_port = b.given[8] ? static_cast<uint16_t>(dec(8)) : 0;
}

// A /BOI first switch sets the block with nine parameters or shows it with
// none; false for any other count.
bool read_boi_form(Run& run, int after) {
    if (after == 9) {
        read_boi_parameters(run);
    } else if (after == 0) {
        run.boi.show = true;
    } else {
        con_printf("The input BOI parameters are wrong!\n");
        return false;
    }
    return true;
}

// The picture options a switch-first command carries: `noreserve` anywhere,
// and the two OSB numbers of a command of exactly four arguments.
void read_picture_options(Run& run, int s) {
    const int n = static_cast<int>(run.args.size()) - 1;
    if (switch_has_flag(s, kSwNoReserve)) {
        for (int i = 1; i <= n; ++i)
            if (equal_nocase(run.args[i], "noreserve")) run.no_reserve = true;
    }
    // The switch itself is the first of the four arguments, so the numbers are the third and
    // fourth.
    if (switch_has_flag(s, kSwOsbNumbers) && n == 4) {
        run.osb_numbers[0] = decimal_value(run.args[3].c_str());
        run.osb_numbers[1] = decimal_value(run.args[4].c_str());
        run.osb_numbers_set = true;
    }
}

}  // namespace

void read_error_option(Run& run) {
    for (size_t i = 1; i < run.args.size(); ++i)
        if (equal_nocase(run.args[i], "/err")) {
            run.error_option = true;
            return;
        }
}

Analysis analyse_first_switch(Run& run) {
    const Edition& ed = *run.ed;
    const int argc = static_cast<int>(run.args.size());
    const int n = argc - 1;
    if (n == 0) return Analysis::usage;

    bool bad_address = false;
    int s = first_switch_number(run, run.args[1], &bad_address);
    if (s) {
        read_picture_options(run, s);
        if (n == 1 && !in_list(ed.one_arg_switches, s)) return Analysis::usage;
        const char* last = getenv("_last");
        if (!last) {
            con_printf("Not settype so unknow BIOS file name...");
            return Analysis::exit_quietly;
        }
        run.image_name = std::string(last) + ".bin";
        run.first_switch_index = 1;
    } else {
        if (n < 2) return Analysis::usage;
        run.image_name = run.args[1];
        s = first_switch_number(run, run.args[2], &bad_address);
        if (s == 0) return Analysis::usage;
        if (n == 2 && !in_list(ed.two_arg_switches, s)) return Analysis::usage;
        run.first_switch_index = 2;
    }
    // An address whose second half is missing cannot be placed anywhere sensible.
    if (bad_address) return Analysis::usage;
    run.first_switch = s;

    const int after = argc - 1 - run.first_switch_index;  // arguments after the first switch
    const KindRow& row = switch_row(s);
    if (row.input == KindInput::parameters && ed.has_boi && !read_boi_form(run, after)) return Analysis::usage;
    if (row.place == KindPlace::listing && after > 0) return Analysis::usage;
    return Analysis::open_image;
}

ReadStatus read_request(const Run& run, int i, Request* req) {
    const Edition& ed = *run.ed;
    const int nargs = static_cast<int>(run.args.size());
    const std::string& text = i == run.first_switch_index ? run.first_switch_text : run.args[i];
    const int n = find_switch(ed, text.c_str()) & 0xFF;
    if (n == 0) return ReadStatus::no_switch;
    const char* next = i + 1 < nargs ? run.args[i + 1].c_str() : nullptr;

    *req = Request{};
    req->given_number = n;
    req->index = i;
    const IdentityStatus st = switch_module_identity(ed, n, next, run.group_number, &req->identity);
    req->number = req->identity.number;
    req->kind = switch_kind(req->number);
    if (st != IdentityStatus::ok) {
        const char* shown = n == kSwOther ? (next ? next : "/other") : run.args[i].c_str();
        con_printf("Input parameter %s error.", shown);
        return ReadStatus::no_identity;
    }
    if (n == kSwOther) {
        // The type ID text is the switch's own.
        ++req->width;
        next = i + 2 < nargs ? run.args[i + 2].c_str() : nullptr;
    }
    const KindRow& row = kind_row(req->kind);
    if (row.fixed == FixedPlace::boot_vga && !run.geo.split_boot_block) return ReadStatus::refused;

    // /err asks for the exit code wherever it stands; it never names a file.
    req->took_argument = next && find_switch(ed, next) == 0 && !equal_nocase(next, "/err");
    if (req->took_argument) ++req->width;
    if (row.input == KindInput::parameters) return ReadStatus::ok;
    if (req->took_argument && (equal_nocase(next, "release") || equal_nocase(next, "extract"))) {
        req->keyword = equal_nocase(next, "release") ? Keyword::release : Keyword::extract;
    } else if (req->took_argument) {
        req->has_input = true;
        req->input = next;
    }
    return ReadStatus::ok;
}

int32_t decimal_value(const char* text) { return long_value(text, 10); }
int32_t hex_value(const char* text) { return long_value(text, 16); }

bool tophole_address(const char* text, uint32_t* address) {
    // hex_value stops at 0x7FFFFFFF, so that result may be a cut value. The first eight characters
    // are then read as two halves: "FFFF0000" gives 0xFFFF and 0x0000, joined to 0xFFFF0000. A
    // shorter text that gets this far, such as "-1", is refused and leaves the address alone.
    uint32_t value = static_cast<uint32_t>(hex_value(text));
    if (value < 0x7FFFFFFFu) {
        *address = value;
        return true;
    }
    if (strlen(text) < 8) return false;
    std::string hi(text, 4), lo(text + 4, 4);
    *address = static_cast<uint32_t>(hex_value(hi.c_str())) * 0x10000u + static_cast<uint32_t>(hex_value(lo.c_str()));
    return true;
}

void boi_address(const char* text, uint8_t out[4]) {
    memset(out, 0, 4);
    int byte = 0;
    unsigned number = 0;
    size_t len = strlen(text);
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        bool separator = c == '.' || c == ',';
        if (!separator && c >= '0' && c <= '9') number = number * 10 + static_cast<unsigned>(c - '0');
        // A number is stored at each separator and at the last character, so "10.5" gives 10, 5,
        // 0, 0. Other characters are ignored, only the low 8 bits are kept, and numbers past the
        // fourth are dropped.
        if (separator || i + 1 == len) {
            if (byte < 4) out[byte] = static_cast<uint8_t>(number);
            ++byte;
            number = 0;
        }
    }
}

