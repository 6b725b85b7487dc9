#include "ops/adding.h"
#include "ops/listing.h"
#include "ops/operations.h"
#include "ops/pe32_modules.h"

namespace {

// Kinds placed outside the chain by code this build does not have yet.
const char* later_placement(int n) {
    switch (n) {
        case kSwTophole: return "placing the top module";
        case kSwBtvga: return "placing the boot-block VGA ROM";
        case kSwNvmm:
        case kSwNvpmu: return "placing a chipset module";
        default: break;
    }
    if (n >= kSwHole0 && n <= kSwHole7) return "placing a module in a hole";
    return nullptr;
}

}  // namespace

OpResult add_module(Run& run, Request& req) {
    if (req.number == kSwD) {
        list_components(run);
        return op_done();
    }
    if (is_arena_switch(req.number)) return add_to_arena(run, req);
    if (const char* what = later_placement(req.number)) {
        run.input_slot_empty = true;
        return op_absent(run, req, what);
    }
    return add_to_chain(run, req);
}
