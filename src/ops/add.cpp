#include "ops/operations.h"

OpResult add_module(Run& run, Request& req) {
    if (req.number == kSwD) return op_absent(run, req, "the component listing");
    run.input_slot_empty = true;
    return op_absent(run, req, "adding a module");
}
