// Verify over images made from fuzz input, in both editions, with both
// reports: no input may crash it, and it never changes the image.
#include <cstddef>
#include <cstdint>

#include "core/edition.h"
#include "core/run.h"
#include "fuzz_images.h"
#include "fuzz_patch.h"
#include "ops/verify.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Run run;
    run.ed = (data[0] & 0x80) ? &kLegacyEdition : &kZarigEdition;
    run.image.data = fuzz_base_image(data[0] & 0x7F);
    apply_fuzz_patches(run.image.data, data + 1, size - 1);
    const Bytes before = run.image.data;
    // A lying original size decodes zero bits for as long as it claims.
    VerifyOptions opt;
    opt.max_original = 1u << 20;
    opt.max_total_original = 8u << 20;
    const VerifyReport r = verify_image(run, opt);
    con_capture_begin();
    print_verify_text(r, "zarig", "fuzz.bin");
    print_verify_json(r, "zarig", *run.ed, "fuzz.bin");
    con_capture_end();
    if (run.image.data != before) __builtin_trap();
    if (r.exit_code() < 0 || r.exit_code() > 2) __builtin_trap();
    return 0;
}
