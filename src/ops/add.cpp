#include "ops/adding.h"
#include "ops/listing.h"
#include "ops/fixed_place.h"
#include "ops/operations.h"
#include "ops/pe32_modules.h"

namespace {

OpResult list_request(Run& run, Request&) {
    list_components(run);
    return op_done();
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
    {SwitchKind::top_module, add_fixed_place},
    {SwitchKind::btvga, add_fixed_place},
    {SwitchKind::chipset, add_fixed_place},
    {SwitchKind::hole, add_fixed_place},
};

}  // namespace

OpResult add_module(Run& run, Request& req) {
    for (const KindHandler& h : kAddHandlers)
        if (h.kind == req.kind) return h.handler(run, req);
    return add_to_chain(run, req);
}
