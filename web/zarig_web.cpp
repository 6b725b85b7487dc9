// The page's C interface to the engine: one image at a time, held here
// between calls. Each call returns a text or bytes that stay valid until the
// next call; nothing prints, asks, touches a file or ends the program.
#include <cstdint>
#include <string>

#include "core/edition.h"
#include "core/run.h"
#include "ops/verify.h"

namespace {

Run g_run;
std::string g_text;
Bytes g_bytes;
std::string g_error;

const Edition& edition_of(int edition) { return edition == 1 ? kLegacyEdition : kZarigEdition; }

}  // namespace

extern "C" {

// Opens the `size` bytes at `data` (copied) by the rules of edition 0 (zarig)
// or 1 (zarig-legacy), `name` being the file's name for the documents. Returns
// one JSON object: {"list": the --list --json document or null, "verify": the
// --verify --json document}.
const char* zarig_open(const uint8_t* data, uint32_t size, int edition, const char* name) {
    g_run = Run{};
    g_run.ed = &edition_of(edition);
    g_run.image_name = name ? name : "";
    g_run.image.data.assign(data, data + size);
    const VerifyReport report = verify_image(g_run);
    g_text = "{\"list\": null,\n\"verify\": ";
    g_text += verify_json(report, g_run.ed->program, *g_run.ed, g_run.image_name);
    g_text += "}\n";
    return g_text.c_str();
}

// Module `index` of the list document: its content unpacked (raw 0) or its
// record as it lies in the image (raw 1); the byte count in *size. Null when
// there is none, with the reason in zarig_error().
const uint8_t* zarig_module(int index, int raw, uint32_t* size) {
    (void)index;
    (void)raw;
    *size = 0;
    g_error = "this build has no image model";
    return nullptr;
}

const char* zarig_error() { return g_error.c_str(); }

}  // extern "C"
