#include "cli/long_options.h"

#include "core/edition.h"
#include "core/switch_table.h"
#include "ops/extract_all.h"
#include "ops/list_command.h"
#include "ops/verify.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

// Every long option, in the order --help lists them.
struct LongOption {
    const char* name;
    const char* value;  // the value it takes, with what joins it to the name; "" for none
    const char* help;
};

const LongOption kLongOptions[] = {
    {"--verify", " IMAGE", "check IMAGE without changing it or writing any file"},
    {"--list", " IMAGE", "every module of IMAGE as a table, read only"},
    {"--extract-all", " DIR IMAGE", "every module into the new or empty folder DIR"},
    {"--json", "", "with --verify or --list: one JSON document"},
    {"--no-prompt", "", "ask nothing: a switch that would wait for an answer fails"},
    {"--choice", "=SLOT", "answers \"Enter a choice:\" for the switch after it"},
    {"--name", "=FILE", "the extract file name for the switch after it"},
    {"--version", "", "the program's name and version"},
    {"--help", "", "the usage pages and these options"},
};

int usage_error(const Edition& ed, const char* what, const std::string& arg) {
    con_eprintf("%s: %s%s\n", ed.program, what, arg.c_str());
    con_eprintf("Usage: %s --verify [--json] IMAGE\n       %s --list [--json] IMAGE\n"
                "       %s --extract-all DIR IMAGE\n       %s --version\n       %s --help\n",
                ed.program, ed.program, ed.program, ed.program, ed.program);
    return kUsageError;
}

bool is_keyword(const std::vector<std::string>& args, size_t i, bool extract_only) {
    if (i >= args.size()) return false;
    return equal_nocase(args[i], "extract") || (!extract_only && equal_nocase(args[i], "release"));
}

// The switch an argument stands for, with the forms only a first switch has.
int switch_number(const Edition& ed, const std::string& arg) {
    if (const int s = find_switch(ed, arg.c_str())) return s & 0xFF;
    if (prefix_nocase(arg, "/group")) return kSwGroup;
    if (ed.has_tophole && prefix_nocase(arg, "/TopHole:")) return kSwTophole;
    return 0;
}

// Release and extract ask which slot only for the slot families.
bool has_slots(int number) { return switch_row(number).slots != SlotFamily::none; }

bool misplaced(const Edition& ed, const char* option, const char* where) {
    con_eprintf("%s: %s goes right before %s\n", ed.program, option, where);
    return false;
}

// An answer belongs to the switch right after it, which must ask that question.
bool check_answer(const Run& run, const SwitchAnswer& a) {
    const Edition& ed = *run.ed;
    const std::vector<std::string>& args = run.args;
    const size_t i = static_cast<size_t>(a.index);
    const int s = i < args.size() ? switch_number(ed, args[i]) : 0;
    if (a.choice) {
        if (!s || !has_slots(s) || !is_keyword(args, i + 1, false))
            return misplaced(ed, "--choice", "a release or extract of /vga, /pci, /isa or /ACPIModule");
    }
    if (a.has_name) {
        if (!s || switch_row(s).fixed == FixedPlace::top_module || !is_keyword(args, i + 1, true))
            return misplaced(ed, "--name", "a switch followed by extract (/TOPHOLE extract always writes TOP_HOLE.BIN)");
        // The image-first form's first extract may name its file after the keyword.
        const bool image_first = args.size() > 2 && switch_number(ed, args[1]) == 0;
        if (ed.extract_name_argument && image_first && i == 2 && args.size() > 4 && !switch_number(ed, args[4]) &&
            !equal_nocase(args[4], "/err")) {
            con_eprintf("%s: --name=%s and %s both name the extract file; give one\n", ed.program, a.name.c_str(),
                        args[4].c_str());
            return false;
        }
    }
    return true;
}

// The value of "--opt=VALUE" or "--opt VALUE" at args[*i]; false when the
// argument is not that option.
bool option_value(const std::vector<std::string>& args, size_t* i, const std::string& opt, std::string* value,
                  bool* missing) {
    const std::string& a = args[*i];
    if (a.size() > opt.size() && a.compare(0, opt.size(), opt) == 0 && a[opt.size()] == '=') {
        *value = a.substr(opt.size() + 1);
        return true;
    }
    if (a != opt) return false;
    if (*i + 1 >= args.size()) {
        *missing = true;
        return true;
    }
    *value = args[++*i];
    return true;
}

}  // namespace

// rfind from position 0 can match only at the start, which makes it a prefix test.
bool has_long_option(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].rfind("--", 0) == 0 && args[i] != "--help") return true;
    return false;
}

bool take_switch_options(Run& run) {
    const Edition& ed = *run.ed;
    std::vector<std::string> kept;
    SwitchAnswer pending;
    bool has_pending = false;
    for (size_t i = 0; i < run.args.size(); ++i) {
        if (i == 0) {
            kept.push_back(run.args[0]);
            continue;
        }
        if (run.args[i] == "--no-prompt") {
            run.no_prompt = true;
            continue;
        }
        std::string value;
        bool missing = false;
        if (option_value(run.args, &i, "--choice", &value, &missing)) {
            if (missing || value.size() != 1 || pending.choice) {
                con_eprintf("%s: --choice takes one slot character (--choice=2, --choice=B), once per switch\n",
                            ed.program);
                return false;
            }
            pending.choice = value[0];
            has_pending = true;
            continue;
        }
        if (option_value(run.args, &i, "--name", &value, &missing)) {
            if (missing || value.empty() || pending.has_name) {
                con_eprintf("%s: --name takes one file name (--name=out.rom), once per switch\n", ed.program);
                return false;
            }
            pending.has_name = true;
            pending.name = value;
            has_pending = true;
            continue;
        }
        if (has_pending) {
            pending.index = static_cast<int>(kept.size());
            run.answers.push_back(pending);
            pending = SwitchAnswer{};
            has_pending = false;
        }
        kept.push_back(run.args[i]);
    }
    if (has_pending) {
        con_eprintf("%s: %s goes right before the switch it answers for\n", ed.program,
                    pending.choice ? "--choice" : "--name");
        return false;
    }
    run.args.swap(kept);
    if (!run.answers.empty() && has_long_option(run.args)) {
        con_eprintf("%s: --choice and --name go with switches, not with the other -- options\n", ed.program);
        return false;
    }
    if (has_long_option(run.args)) return true;
    for (const SwitchAnswer& a : run.answers)
        if (!check_answer(run, a)) return false;
    return true;
}

void print_long_options(const Edition& ed) {
    con_printf("\n\nOptions:\n");
    for (const LongOption& o : kLongOptions) {
        const std::string head = std::string(o.name) + o.value;
        con_printf("  %-16s %s\n", head.c_str(), o.help);
    }
    con_printf("\nExample, for the VGA ROM listed as [2], never waiting:\n  %s bios.bin --no-prompt --choice=2 "
               "--name=vga2.rom /vga extract /err\n", ed.program);
    con_flush();
}

int run_long_options(const Edition& ed, const std::vector<std::string>& args) {
    bool verify = false, json = false, version = false, list = false, extract_all = false;
    std::string dir;
    std::vector<std::string> names;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--verify")
            verify = true;
        else if (a == "--list")
            list = true;
        else if (a == "--extract-all") {
            if (extract_all || i + 1 >= args.size())
                return usage_error(ed, "--extract-all needs a folder and an image", "");
            extract_all = true;
            dir = args[++i];
        }
        else if (a == "--json")
            json = true;
        else if (a == "--version")
            version = true;
        else if (a == "--help")
            return usage_error(ed, "--help takes nothing else on its line", "");
        else if (a.rfind("--", 0) == 0)
            return usage_error(ed, "unknown option ", a);
        else
            names.push_back(a);
    }
    if (version) {
        if (args.size() != 2) return usage_error(ed, "--version takes nothing else on its line", "");
        con_printf("%s %s\n", ed.program, ed.version);
        con_flush();
        return 0;
    }
    if (verify + list + extract_all > 1) return usage_error(ed, "--verify, --list and --extract-all do not combine", "");
    if (extract_all) {
        if (json) return usage_error(ed, "--json goes with --verify or --list", "");
        if (names.size() != 1) return usage_error(ed, "--extract-all needs a folder and an image", "");
        return extract_all_command(ed, ed.program, dir, names[0]);
    }
    if (list) {
        if (names.empty()) return usage_error(ed, "--list needs an image file name", "");
        if (names.size() > 1) return usage_error(ed, "--list takes one image, not also ", names[1]);
        return list_command(ed, ed.program, names[0], json);
    }
    if (!verify) return usage_error(ed, "--json goes with --verify or --list", "");
    if (names.empty()) return usage_error(ed, "--verify needs an image file name", "");
    if (names.size() > 1) return usage_error(ed, "--verify takes one image, not also ", names[1]);
    return verify_command(ed, ed.program, names[0], json);
}
