// Named image plans covering the layouts the builder makes: the boot-block
// variants that decide where the check values lie, the demo image, and a
// chain holding one module type many times.
#pragma once
#include <string>
#include <vector>

#include "image_builder.h"

struct NamedPlan {
    std::string name;
    ImageSpec plan;
};

std::vector<NamedPlan> builder_layouts();

// A font of type 0x4009 first, then `copies` modules of type 0x4008 with a
// code module after each, filling about `size` bytes: the image a replace of
// a much-repeated type works on, and of a single one at the chain's start.
ImageSpec repeated_type_plan(uint32_t size, unsigned copies);
