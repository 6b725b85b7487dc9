#include "ops/listing.h"
#include "ops/operations.h"

OpResult add_module(Run& run, Request& req) {
    if (req.number == kSwD) {
        list_components(run);
        return op_done();
    }
    run.input_slot_empty = true;
    return op_absent(run, req, "adding a module");
}
