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

struct PlaceHandler {
    KindPlace place;
    AddHandler handler;
};

// The places an add request does not reach through the chain walk, chosen by
// the kind row's place; every other kind is added to the chain or the CPU
// code block.
const PlaceHandler kAddHandlers[] = {
    {KindPlace::listing, list_request},
    {KindPlace::arena, add_to_arena},
    {KindPlace::fixed_place, add_fixed_place},
};

}  // namespace

OpResult add_module(Run& run, Request& req) {
    const KindPlace place = kind_row(req.kind).place;
    for (const PlaceHandler& h : kAddHandlers)
        if (h.place == place) return h.handler(run, req);
    return add_to_chain(run, req);
}
