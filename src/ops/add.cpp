#include "ops/adding.h"
#include "ops/listing.h"
#include "ops/operations.h"
#include "ops/pe32_modules.h"

namespace {

OpResult list_request(Run& run, Request&) {
    list_components(run);
    return op_done();
}

// Kinds placed outside the chain by code this build does not have yet.
OpResult absent_placement(Run& run, Request& req) {
    const char* what = "placing a module";
    switch (req.kind) {
        case SwitchKind::top_module: what = "placing the top module"; break;
        case SwitchKind::btvga: what = "placing the boot-block VGA ROM"; break;
        case SwitchKind::chipset: what = "placing a chipset module"; break;
        case SwitchKind::hole: what = "placing a module in a hole"; break;
        default: break;
    }
    run.input_slot_empty = true;
    return op_absent(run, req, what);
}

using AddHandler = OpResult (*)(Run& run, Request& req);

struct KindHandler {
    SwitchKind kind;
    AddHandler handler;
};

// The kinds an add request does not take into the chain; every other kind is
// added to the chain or the CPU code block.
const KindHandler kAddHandlers[] = {
    {SwitchKind::listing, list_request},
    {SwitchKind::arena, add_to_arena},
    {SwitchKind::top_module, absent_placement},
    {SwitchKind::btvga, absent_placement},
    {SwitchKind::chipset, absent_placement},
    {SwitchKind::hole, absent_placement},
};

}  // namespace

OpResult add_module(Run& run, Request& req) {
    for (const KindHandler& h : kAddHandlers)
        if (h.kind == req.kind) return h.handler(run, req);
    return add_to_chain(run, req);
}
