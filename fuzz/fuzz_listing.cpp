// Geometry discovery, the list walk and the whole component listing over
// images made from fuzz input: the first byte picks a starting image, the rest
// is a list of patches written over it, so that short inputs can still place
// records and markers anywhere in an image of full size.
#include <cstddef>
#include <cstdint>

#include "core/edition.h"
#include "core/run.h"
#include "fuzz_images.h"
#include "fuzz_patch.h"
#include "image/geometry.h"
#include "ops/listing.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Run run;
    run.ed = (data[0] & 0x80) ? &kLegacyEdition : &kZarigEdition;
    run.image_name = "fuzz.bin";
    run.image.data = fuzz_base_image(data[0] & 0x7F);
    Bytes& img = run.image.data;
    apply_fuzz_patches(img, data + 1, size - 1);
    if (compute_geometry(img, *run.ed, GeometryRequest{}, &run.geo) != GeometryStatus::ok) return 0;

    const Bytes before = img;
    con_capture_begin();
    // Unpacking a hostile microcode record ends the process by design, which
    // the fuzzer would take for a crash; without the copy the listing writes
    // no working file either.
    ListOptions opt;
    opt.copy_microcode = false;
    list_components(run, opt);
    con_capture_end();
    if (img != before) __builtin_trap();  // a listing never changes the image
    return 0;
}
