#include "cli/long_options.h"

#include "core/edition.h"
#include "ops/extract_all.h"
#include "ops/list_command.h"
#include "ops/verify.h"
#include "platform/console.h"

namespace {

// Exit code of a command line that asks for nothing the tool can do.
constexpr int kUsageError = 2;

int usage_error(const Edition& ed, const char* what, const std::string& arg) {
    con_eprintf("%s: %s%s\n", ed.program, what, arg.c_str());
    con_eprintf("Usage: %s --verify [--json] IMAGE\n       %s --list [--json] IMAGE\n"
                "       %s --extract-all DIR IMAGE\n       %s --version\n",
                ed.program, ed.program, ed.program, ed.program);
    return kUsageError;
}

}  // namespace

bool has_long_option(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].rfind("--", 0) == 0 && args[i] != "--help") return true;
    return false;
}

int run_long_options(const Edition& ed, const std::vector<std::string>& args) {
    // The version answers whatever else the line asks for.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--version") {
            con_printf("%s %s\n", ed.program, ed.version);
            con_flush();
            return 0;
        }
    bool verify = false, list = false, json = false, extract_all = false;
    std::string dir;
    std::vector<std::string> names;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--verify")
            verify = true;
        else if (a == "--list")
            list = true;
        else if (a == "--extract-all") {
            if (extract_all || i + 1 >= args.size()) return usage_error(ed, "--extract-all needs a folder and an image", "");
            extract_all = true;
            dir = args[++i];
        }
        else if (a == "--json")
            json = true;
        else if (a.rfind("--", 0) == 0)
            return usage_error(ed, "unknown option ", a);
        else
            names.push_back(a);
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
