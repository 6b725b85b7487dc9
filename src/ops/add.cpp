#include "ops/adding.h"
#include "ops/fixed_place.h"
#include "ops/listing.h"
#include "ops/operations.h"

namespace {

// Kinds placed outside the chain by code this build does not have yet.
const char* later_placement(int n) {
    switch (n) {
        case 99: case 126: case 127: case 129: case 134: case 136:  // /MINIT, /HTINIT, /1PE32 to /4PE32
            return "placing a PE32 module";
        case 117: case 128: case 130: case 135: case 137:  // /BTMEM, /1PE32B to /4PE32B
            return "placing a module in the boot-block arena";
        default: return nullptr;
    }
}

}  // namespace

OpResult add_module(Run& run, Request& req) {
    if (req.number == kSwD) {
        list_components(run);
        return op_done();
    }
    if (is_fixed_place(req.number)) return add_fixed_place(run, req);
    if (const char* what = later_placement(req.number)) {
        run.input_slot_empty = true;
        return op_absent(run, req, what);
    }
    return add_to_chain(run, req);
}
