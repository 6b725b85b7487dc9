#include "cli/driver.h"

#include "cli/command_line.h"
#include "cli/image_open.h"
#include "cli/long_options.h"
#include "cli/run_end.h"
#include "cli/switch_loop.h"
#include "cli/usage.h"
#include "image/geometry.h"
#include "image/image.h"
#include "ops/pe32_modules.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/text.h"

bool discover_geometry(Run& run) {
    const Edition& ed = *run.ed;
    GeometryRequest req;
    const KindRow& first = switch_row(run.first_switch);
    req.tophole_first = first.fixed == FixedPlace::top_module;
    req.tophole_address = run.tophole_address;
    if (ed.pointer_on_request) {
        const size_t next = static_cast<size_t>(run.first_switch_index) + 1;
        const bool release = next < run.args.size() && equal_nocase(run.args[next], "release");
        req.pointer_wanted = first.place == KindPlace::listing || release;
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


int run_tool(const Edition& ed, int argc, char** argv) {
    Run run;
    run.ed = &ed;
    run.replace_record = replace_relocatable_record;
    for (int i = 0; i < argc; ++i) run.args.emplace_back(argv[i] ? argv[i] : "");
    if (run.args.empty()) run.args.emplace_back(ed.program);
    if (!take_switch_options(run)) return kUsageError;
    if (has_long_option(run.args)) return run_long_options(ed, run.args);
    const bool help = run.args.size() == 2 && (run.args[1] == "--help" || run.args[1] == "-h");

    if (ed.legacy_banner)
        con_printf("%s %s (earlier edition)\n", run.args[0].c_str(), ed.version);
    if (ed.dash_line) con_printf("----------------------------------\n");
    read_error_option(run);

    switch (analyse_first_switch(run)) {
        case Analysis::usage:
            print_usage(ed, run.args[0].c_str(), !run.no_prompt);
            if (help) {
                print_long_options(ed);
                return 0;
            }
            con_flush();
            return run.error_option ? kExitUsageText : 0;
        case Analysis::exit_quietly:
            con_flush();
            return run.error_option ? kExitNoImage : 0;
        case Analysis::open_image:
            break;
    }

    const auto refuse = [&run] {
        clear_exit_hook();
        record_failure(run, run.refused_switch ? run.refused_switch : run.first_switch);
        const int code = end_of_run(run);
        release_locks(run);
        con_flush();
        return code;
    };
    switch (open_image(run)) {
        case Opened::ok: break;
        case Opened::quietly:
            release_locks(run);
            con_flush();
            return run.error_option ? kExitNoImage : 0;
        case Opened::refused: return refuse();
    }
    keep_completed_switches_on_early_end(run);
    if (!discover_geometry(run)) {
        clear_exit_hook();
        release_locks(run);
        con_flush();
        return run.error_option ? kExitNotAnImage : 0;
    }
    if (image_is_working_file(run)) return refuse();

    run_switches(run);
    const int code = end_of_run(run);
    release_locks(run);
    con_flush();
    return code;
}
