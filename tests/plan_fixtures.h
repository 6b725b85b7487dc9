// Builders of the image builder's plans that unit and end-to-end tests share:
// the image for a plan, chain modules and boot-block tags.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image_builder.h"
#include "platform/bytes.h"

namespace plan_fixture {

// The image the builder lays out for `plan`; a plan it refuses fails the test.
inline Bytes build(const ImageSpec& plan, BuiltImage* built = nullptr) {
    BuiltImage b;
    std::string error;
    EXPECT_TRUE(build_image(plan, &b, &error)) << error;
    if (built) *built = b;
    return b.bytes;
}

// A module of the chain, packed as the builder packs by default.
inline ModuleSpec module(uint16_t id, const std::string& name, const Bytes& data, uint16_t id_offset = 0) {
    ModuleSpec m;
    m.type_id = id;
    m.name = name;
    m.data = data;
    m.id_offset = id_offset;
    return m;
}

inline ModuleSpec module(uint16_t id, const std::string& name, const Bytes& data, Packing packing,
                         uint16_t id_offset = 0) {
    ModuleSpec m = module(id, name, data, id_offset);
    m.packing = packing;
    return m;
}

// A boot-block tag at `pos`, with the entry and segment it holds.
inline BootTagSpec boot_tag(BootTag t, uint32_t pos, uint32_t entry = 0, uint16_t segment = 0) {
    BootTagSpec s;
    s.tag = t;
    s.pos = pos;
    s.entry = entry;
    s.segment = segment;
    return s;
}

}  // namespace plan_fixture
