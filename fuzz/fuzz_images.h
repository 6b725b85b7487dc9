// The starting images of the fuzz targets that take whole images: erased
// flash, the builder's basic image or the demo image, in five sizes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "demo_image.h"
#include "image_builder.h"
#include "platform/bytes.h"

inline const Bytes& fuzz_base_image(uint8_t pick) {
    static const uint32_t kSizes[] = {0x20000, 0x40000, 0x50000, 0x80000, 0x100000};
    static Bytes cache[3][5];
    const int size_pick = pick % 5, kind = (pick / 5) % 3;
    Bytes& b = cache[kind][size_pick];
    if (b.empty()) {
        const uint32_t size = kSizes[size_pick];
        if (kind == 0) {
            b.assign(size, 0xFF);
        } else {
            BuiltImage built;
            std::string error;
            ImageSpec plan = kind == 2 && size == 0x100000 ? demo_image_spec() : basic_image_spec(size);
            if (!build_image(plan, &built, &error)) std::abort();
            b = built.bytes;
        }
    }
    return b;
}
