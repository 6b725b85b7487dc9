// Geometry discovery, the list walk, the image model with its JSON document
// and every module's content, and the whole component listing over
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
#include "model/image_model.h"
#include "model/model_json.h"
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
    // The model: records laid end to end from the chain's start up to where it ends.
    ModelOptions mo;
    mo.compute_crc = true;
    mo.max_original = 1u << 20;
    mo.max_total_original = 8u << 20;
    const ImageModel m = model_image_with(img, *run.ed, run.geo, mo);
    uint64_t next = run.geo.chain_start;
    int rows = 0;
    for (const ModelModule& mod : m.modules) {
        if (mod.kind == ModuleKind::chain_record) {
            if (mod.position != next || mod.index != ++rows) __builtin_trap();
            next = mod.position + mod.record_length;
        }
        ContentOptions co;
        co.max_original = 1u << 20;
        const ModuleContent c = module_content(img, mod, co);
        if (c.status == UnpackStatus::ok && mod.is_record && c.data.size() != mod.original_size) __builtin_trap();
    }
    if (rows != m.chain_records || m.chain_end != next) __builtin_trap();
    ModelJsonNames names;
    names.image = "fuzz.bin";
    if (model_json(m, *run.ed, names).empty()) __builtin_trap();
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
