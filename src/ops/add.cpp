#include "ops/adding.h"
#include "ops/fixed_place.h"
#include "ops/listing.h"
#include "ops/operations.h"
#include "ops/pe32_modules.h"

OpResult add_module(Run& run, Request& req) {
    if (req.number == kSwD) {
        list_components(run);
        return op_done();
    }
    if (is_arena_switch(req.number)) return add_to_arena(run, req);
    if (is_fixed_place(req.number)) return add_fixed_place(run, req);
    return add_to_chain(run, req);
}
