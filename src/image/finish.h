// Finishing: the check values an edited image must carry when the run ends.
#pragma once

#include "core/edition.h"
#include "core/image_state.h"
#include "core/run_parts.h"

// What the finishing steps read of a run, and the image they change.
struct FinishContext {
    Image& image;
    const Geometry& geo;
    const Edition& ed;
    const FinishMarks& marks;
    bool listing_only;   // the last switch was a listing that took no argument
    bool no_input;       // the last add request had no input that opened
    bool error_option;   // /err was given
};

// The finishing steps of a run that ends with exit code 0.
void finish_image(const FinishContext& c);
// A run that ends without the finishing steps (error summary, an early end)
// after switches changed the image.
void finish_changed_image(const FinishContext& c);
