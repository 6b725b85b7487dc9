#include "cli/driver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/long_options.h"
#include "core/run.h"
#include "cli/usage.h"
#include "image/finish.h"
#include "image/geometry.h"
#include "image/image.h"
#include "ops/operations.h"
#include "ops/pe32_modules.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/text.h"

namespace {

bool in_list(const int* list, int number) {
    for (; *list; ++list)
        if (*list == number) return true;
    return false;
}

int32_t long_value(const char* p, int base) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit_value(p[2]) >= 0) p += 2;
    int64_t value = 0;
    const int64_t limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    for (int d; (d = hex_digit_value(*p)) >= 0 && d < base; ++p) {
        value = value * base + d;
        if (value > limit) value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Decisions made from the first switch before the image is opened.
enum class Analysis { open_image, usage, exit_quietly };

// The /group and /TopHole: forms of a first switch; returns the switch number.
int first_switch_number(Run& run, const std::string& arg, bool* bad_address) {
    const Edition& ed = *run.ed;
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

Analysis analyse_first_switch(Run& run) {
    const Edition& ed = *run.ed;
    const int argc = static_cast<int>(run.args.size());
    const int n = argc - 1;
    if (n == 0) return Analysis::usage;

    bool bad_address = false;
    int s = first_switch_number(run, run.args[1], &bad_address);
    if (s) {
        if (switch_entry(s)->flags & kSwNoReserve) {
            for (int i = 1; i < argc; ++i)
                if (equal_nocase(run.args[i], "noreserve")) run.no_reserve = true;
        }
        if (((s >= kSwOsbBmp && s <= kSwOsbBmp7) || (s >= kSwOsbBmpGui && s <= kSwOsbBmp7Gui)) && n == 4) {
            run.osb_numbers[0] = decimal_value(run.args[3].c_str());
            run.osb_numbers[1] = decimal_value(run.args[4].c_str());
            run.osb_numbers_set = true;
        }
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
    if (s == kSwBoi && ed.has_boi) {
        if (after == 9) {
            BoiParams& b = run.boi;
            b.set = true;
            const int base = run.first_switch_index + 1;
            for (int k = 0; k < 9; ++k) {
                const std::string& p = run.args[base + k];
                b.given[k] = !p.empty() && p[0] != ',';
            }
            auto dec = [&](int k) { return decimal_value(run.args[base + k].c_str()); };
            auto addr = [&](int k, uint8_t* out) { boi_address(run.args[base + k].c_str(), out); };
            b.use_dhcp = b.given[0] ? static_cast<uint8_t>(dec(0)) : 1;
            addr(1, b.server_ip);
            addr(2, b.static_ip);
            addr(3, b.net_mask);
            addr(4, b.gate_way);
            addr(5, b.dns);
            b.use_proxy = b.given[6] ? static_cast<uint8_t>(dec(6)) : 0;
            addr(7, b.proxy_ip);
            b.proxy_port = b.given[8] ? static_cast<uint16_t>(dec(8)) : 0;
        } else if (after == 0) {
            run.boi.show = true;
        } else {
            con_printf("The input BOI parameters are wrong!\n");
            return Analysis::usage;
        }
    }
    if (s == kSwD && after > 0) return Analysis::usage;
    return Analysis::open_image;
}

// Whatever ends the process early still leaves the switches that completed in
// the file: the current switch goes back to where it started.
void early_end_hook(void* ctx) {
    Run& run = *static_cast<Run*>(ctx);
    image_rollback(run.image);
    finish_changed_image(run);
    if (!image_write_back(run.image)) con_printf("Can't write %s\n", run.image_name.c_str());
}

int write_back(Run& run) {
    clear_exit_hook();
    if (image_write_back(run.image)) return 0;
    con_printf("Can't write %s\n", run.image_name.c_str());
    return 1;
}

int end_of_run(Run& run) {
    const Edition& ed = *run.ed;
    if (ed.failure_set) {
        if (run.error_option && run.failures.any()) {
            con_printf("\n");
            for (int n = 1; n <= kSwMax; ++n)
                if (run.failures.test(static_cast<size_t>(n)))
                    print_notice(run, "!!! Combine %s have some error.\n", display_name(n));
            finish_changed_image(run);
            write_back(run);
            return 1;
        }
    } else if (run.exit_code == kSwCpucode && run.input_slot_empty) {
        finish_changed_image(run);
        return write_back(run);
    } else if (run.exit_code != 0) {
        con_printf("\n");
        con_printf("!!! Combine %s have some error.", display_name(run.exit_code));
        con_printf("\n");
        finish_changed_image(run);
        int code = run.exit_code;
        if (write_back(run) != 0) return 1;
        return code;
    }
    finish_image(run);
    return write_back(run);
}

}  // namespace

bool discover_geometry(Run& run) {
    const Edition& ed = *run.ed;
    GeometryRequest req;
    req.tophole_first = run.first_switch == kSwTophole;
    req.tophole_address = run.tophole_address;
    if (ed.pointer_on_request) {
        const size_t next = static_cast<size_t>(run.first_switch_index) + 1;
        const bool release = next < run.args.size() && equal_nocase(run.args[next], "release");
        req.pointer_wanted = run.first_switch == kSwD || release;
    }
    const char* name = run.image_name.c_str();
    switch (compute_geometry(run.image.data, ed, req, &run.geo)) {
        case GeometryStatus::ok:
            return true;
        case GeometryStatus::too_small:
            con_printf("%s file is too small for a BIOS image (less than 128 KB).\n", name);
            return false;
        case GeometryStatus::too_large:
            con_printf("%s file is too large for a BIOS image (4 GB or more).\n", name);
            return false;
        case GeometryStatus::no_system_bios:
            con_printf("%s file has no System BIOS module (no \"%s\" found).\n", name,
                       ed.lh_any_method ? "-lh" : "-lh5-");
            return false;
    }
    return false;
}

FinishContext finish_context(Run& run) {
    const bool listing_only = switch_kind(run.last_switch) == SwitchKind::listing && !run.marks.last_took_argument;
    return FinishContext{run.image, run.geo, *run.ed, run.marks, listing_only, run.input_slot_empty, run.error_option};
}

void finish_image(Run& run) { finish_image(finish_context(run)); }
void finish_changed_image(Run& run) { finish_changed_image(finish_context(run)); }

int32_t decimal_value(const char* text) { return long_value(text, 10); }
int32_t hex_value(const char* text) { return long_value(text, 16); }

bool tophole_address(const char* text, uint32_t* address) {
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
        if (separator || i + 1 == len) {
            if (byte < 4) out[byte] = static_cast<uint8_t>(number);
            ++byte;
            number = 0;
        }
    }
}

int run_tool(const Edition& ed, int argc, char** argv) {
    Run run;
    run.ed = &ed;
    run.replace_record = replace_relocatable_record;
    for (int i = 0; i < argc; ++i) run.args.emplace_back(argv[i] ? argv[i] : "");
    if (run.args.empty()) run.args.emplace_back(ed.program);
    const int nargs = static_cast<int>(run.args.size());
    if (has_long_option(run.args)) return run_long_options(ed, run.args);

    if (ed.legacy_banner)
        con_printf("%s %s (earlier edition)\n", run.args[0].c_str(), ed.version);
    if (ed.dash_line) con_printf("----------------------------------\n");
    for (int i = 1; i < nargs; ++i)
        if (equal_nocase(run.args[i], "/err")) {
            run.error_option = true;
            break;
        }

    switch (analyse_first_switch(run)) {
        case Analysis::usage:
            print_usage(ed, run.args[0].c_str());
            con_flush();
            return 0;
        case Analysis::exit_quietly:
            con_flush();
            return 0;
        case Analysis::open_image:
            break;
    }

    if (!image_load(run.image, run.image_name)) {
        con_printf("%s file not found", run.image_name.c_str());
        con_flush();
        return 0;
    }
    set_exit_hook(early_end_hook, &run);
    if (!discover_geometry(run)) {
        clear_exit_hook();
        con_flush();
        return 0;
    }

    int i = run.first_switch_index;
    while (i < nargs) {
        const std::string& text = i == run.first_switch_index ? run.first_switch_text : run.args[i];
        const int n = find_switch(ed, text.c_str()) & 0xFF;
        if (n == 0) break;
        const char* next = i + 1 < nargs ? run.args[i + 1].c_str() : nullptr;

        Request req;
        req.given_number = n;
        req.index = i;
        IdentityStatus st = switch_module_identity(ed, n, next, run.group_number, &req.identity);
        req.number = req.identity.number;
        if (st != IdentityStatus::ok) {
            const char* shown = n == kSwOther ? (next ? next : "/other") : run.args[i].c_str();
            con_printf("Input parameter %s error.", shown);
            record_failure(run, req.number);
            break;
        }
        if (n == kSwOther) {
            ++i;
            next = i + 1 < nargs ? run.args[i + 1].c_str() : nullptr;
        }
        if (n == kSwBtvga && !run.geo.split_boot_block) {
            // Refused without a message; under /err the caller still learns of it.
            record_failure(run, req.number);
            break;
        }
        if (req.identity.has_type) run.pack.type_id_text = req.identity.type_id_text;
        if (req.number == kSwNcCpucode) run.marks.ncpu_mark = true;

        image_checkpoint(run.image);
        const int code_before = run.exit_code;
        run.last_switch = req.number;
        OpResult res;
        // /err asks for the exit code wherever it stands; it never names a file.
        bool takes = next && find_switch(ed, next) == 0 && !equal_nocase(next, "/err");
        run.marks.last_took_argument = takes;
        run.marks.loop_failed = false;
        if (n == kSwBoi) {
            res = boi_action(run, req);
        } else if (takes && (equal_nocase(next, "release") || equal_nocase(next, "extract"))) {
            req.keyword = equal_nocase(next, "release") ? Keyword::release : Keyword::extract;
            res = release_extract(run, req);
        } else {
            req.has_input = takes;
            if (takes) req.input = next;
            res = add_module(run, req);
        }

        if (res.status == OpStatus::end_run) end_process(res.exit_code);
        bool stop = n == kSwBoi || res.status == OpStatus::end_loop;
        if (res.status != OpStatus::done && res.status != OpStatus::end_loop) {
            image_rollback(run.image);
            record_failure(run, req.number);
            // A missing CPU code file is forgiven, but must not hide an earlier failure.
            if (req.number == kSwCpucode && run.input_slot_empty && code_before != 0) run.exit_code = code_before;
            if (res.status == OpStatus::fail_stop) {
                stop = true;
                run.marks.loop_failed = true;
            }
        }
        if (stop) break;
        i += takes ? 2 : 1;
        i += req.extra_consumed;
        if (run.exit_code == kSwCpucode && run.input_slot_empty) run.exit_code = 0;
    }

    int code = end_of_run(run);
    con_flush();
    return code;
}
