#include "ops/fixed_place.h"

#include "bootblock/boi.h"
#include "bootblock/boot_areas.h"
#include "bootblock/holes.h"
#include "bootblock/top_module.h"
#include "packing/pack_files.h"
#include "ops/adding.h"
#include "ops/chain_walk.h"
#include "ops/extract_name.h"
#include "ops/operations.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

OpResult from_hole(HoleResult r, OpResult otherwise) {
    return r == HoleResult::refused ? op_fail_go_on() : otherwise;
}

OpResult from_area(AreaResult r) { return r == AreaResult::failed ? op_fail_go_on() : op_done(); }

OpResult add_hole(Run& run, const Request& req, const Bytes& file) {
    print_combine(run, req.input);
    con_printf("%s doesn't compress \n", req.input.c_str());
    const size_t after = static_cast<size_t>(req.index) + 2;
    HoleAdd a;
    a.number = hole_index(req.number);
    a.file = &file;
    a.name = req.input;
    // The keyword stays on the command line, where it ends the switch loop.
    a.checksum = after < run.args.size() && equal_nocase(run.args[after], "checksum");
    return from_hole(add_to_hole(run.image, a), op_done());
}

OpResult add_top(Run& run, const Request& req, const Bytes& file) {
    print_combine(run, req.input);
    if (file.empty()) {
        // An empty module leaves a trailer no later run finds, after erasing the old one.
        con_printf("/TOPHOLE: %s is empty; nothing is written.\n", req.input.c_str());
        return op_fail_go_on();
    }
    AddWalkRequest wr;
    wr.number = req.number;
    wr.wanted_id = req.identity.type_id;
    wr.input_name = req.input;
    const AddWalkResult w = walk_chain_add(run, wr);
    if (w.stop == WalkStop::not_a_record) {
        con_printf("%s: the module chain ends in no module record; nothing added.\n", run.image_name.c_str());
        return op_fail_go_on();
    }
    Geometry& g = run.geo;
    const TopModulePlan p = plan_top_module(g, run.image.data.size(), w.position, g.target_offset, file.size());
    if (!p.fits || w.stop != WalkStop::end_of_chain) {
        // A chain that runs into the walk's end limit has no end to keep above.
        report_no_space(run, p.fits ? uint64_t{w.position} + 64 - chain_end_limit(g) : p.over);
        return op_fail_go_on();
    }
    if (write_top_module(run.image, g, p, g.target_offset, file) != TopWrite::done) {
        con_printf("/TOPHOLE: the CPU code block (%Xh, %Xh bytes) lies outside the image.\n", g.ncpu_start,
                   g.ncpu_size);
        return op_fail_go_on();
    }
    return op_done();
}

OpResult add_boot_vga(Run& run, const Request& req, const Bytes& file) {
    if (!bytes_match(file, 0, "\x55\xAA", 2)) {
        print_notice(run, "The ROM Not VGA BIOS\n");
        con_printf("\n");
        return op_fail_go_on();
    }
    const AreaNames names{req.input, run.image_name, run.ed->window_messages};
    const MarkerBlock copy = find_marker_block(run.image.data, "BtBkVgaRom");
    if (copy.found) return from_area(place_boot_vga_copy(run.image, copy, file, uint64_t{get8(file, 2)} * 512, names));
    const MarkerArea area = read_marker_area(run.image.data, "*BT-VGA*");
    if (!area.found) return op_done();
    run.pack.type_id_text = "4000:0";
    Bytes archive;
    if (!pack_file(run, req.input, kPackVerbose, nullptr, &archive)) return op_fail_go_on();
    return from_area(place_boot_vga_record(run.image, area, archive, names));
}

}  // namespace

OpResult add_fixed_place(Run& run, Request& req) {
    run.input_slot_empty = true;
    // None of these kinds has a default input.
    if (!req.has_input) return op_done();
    const FixedPlace place = kind_row(req.kind).fixed;
    // The packed boot-block VGA ROM goes through the working archive.
    if (place == FixedPlace::boot_vga) {
        if (const OpResult r = check_working_files(run, req); r.status != OpStatus::done) return r;
    }
    Bytes file;
    if (const OpResult r = read_add_input(run, req, &file); r.status != OpStatus::done) return r;
    const AreaNames names{req.input, run.image_name, run.ed->window_messages};
    switch (place) {
        case FixedPlace::top_module: return add_top(run, req, file);
        case FixedPlace::boot_vga: return add_boot_vga(run, req, file);
        case FixedPlace::chipset:
            if (req.number == kSwNvmm) return from_area(add_memory_module(run.image, file, names));
            return from_area(add_pmu_rom(run.image, file, names));
        default: return add_hole(run, req, file);
    }
}

OpResult release_extract_fixed_place(Run& run, const Request& req, OpResult chain_result) {
    const bool release = req.keyword == Keyword::release;
    const FixedPlace place = switch_row(req.number).fixed;
    if (place == FixedPlace::hole) {
        const int n = hole_index(req.number);
        // Every listing and chain extract writes these, in this run or the next.
        const WorkingFileOf working = [](const std::string& name) {
            return working_file_named(name, WorkingFiles::of_reading_runs);
        };
        if (release) return from_hole(release_hole(run.image, n), chain_result);
        const SwitchAnswer* given = answer_for(run, req.index);
        const HoleResult r = extract_hole(run.image.data, n, run.image.path, working,
                                          given && given->has_name ? &given->name : nullptr, !run.no_prompt);
        if (r == HoleResult::unanswered) {
            say_unanswered(run, req, "Enter an extract file Name:", "--name=FILE");
            return op_fail_go_on();
        }
        // A hole that holds nothing gives no file: under /err that fails the extract.
        if (r == HoleResult::declined && run.error_option) return op_fail_go_on();
        return from_hole(r, chain_result);
    }
    if (place != FixedPlace::top_module) return chain_result;
    if (release) {
        // Erased by the finishing steps, and only when the run ends well.
        run.marks.top_module_release = true;
        return chain_result;
    }
    if (run.error_option && !run.geo.tophole_present()) {
        // The empty file the plain run leaves would pass for an extracted module.
        con_printf("/TOPHOLE: %s has no top module; %s is not written.\n", run.image_name.c_str(), kTopModuleFile);
        return op_fail_go_on();
    }
    switch (extract_top_module(run.image.data, run.geo, run.image.path)) {
        case TopExtract::done: return chain_result;
        case TopExtract::is_image:
            con_printf("/TOPHOLE: can't extract to \"%s\": it is the BIOS image being edited.\n", kTopModuleFile);
            return op_fail_go_on();
        case TopExtract::write_failed:
            con_printf("/TOPHOLE: can't write %s\n", kTopModuleFile);
            return op_fail_go_on();
    }
    return chain_result;
}

OpResult boi_action(Run& run, const Request&) {
    if (run.boi.show) {
        show_boi_parameters(run.image.data);
        return op_done();
    }
    if (!run.boi.set) {
        con_printf("/BOI: its parameters are read only when it is the first switch; nothing is set.\n");
        return op_fail_stop();
    }
    if (set_boi_parameters(run.image, run.boi) == BoiSet::cut_off) {
        con_printf("/BOI: the parameter block is cut off by the end of the image.\n");
        return op_fail_stop();
    }
    return op_done();
}
