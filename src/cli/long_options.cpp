#include "cli/long_options.h"

#include "platform/console.h"

namespace {

int print_version(const Edition& ed, const std::vector<std::string>&) {
    con_printf("%s %s\n", ed.program, ed.version);
    return 0;
}

struct LongOption {
    const char* name;
    int (*handler)(const Edition& ed, const std::vector<std::string>& args);
};

const LongOption kLongOptions[] = {
    {"--version", print_version},
};

}  // namespace

bool run_long_option(const Edition& ed, const std::vector<std::string>& args, int* exit_code) {
    if (args.size() < 2 || args[1].compare(0, 2, "--") != 0) return false;
    for (const LongOption& o : kLongOptions)
        if (args[1] == o.name) {
            *exit_code = o.handler(ed, args);
            return true;
        }
    return false;
}
