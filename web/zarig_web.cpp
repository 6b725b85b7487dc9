// The page's C interface to the engine: one image at a time, held here
// between calls. Each call returns a text or bytes that stay valid until the
// next call; nothing prints, asks, touches a file or ends the program.
#include <cstdint>
#include <string>

#include "core/edition.h"
#include "model/image_model.h"
#include "model/model_json.h"
#include "ops/extract_content.h"
#include "ops/verify.h"

namespace {

struct Open {
    Bytes image;
    const Edition* ed = &kZarigEdition;
    ImageModel model;
};

Open g_open;
std::string g_text;
Bytes g_bytes;
std::string g_error;

}  // namespace

extern "C" {

// Opens the `size` bytes at `data` (copied) by the rules of edition 0 (zarig)
// or 1 (zarig-legacy), `name` being the file's name in the documents. Returns
// one JSON object: {"list": the --list --json document, "verify": the
// --verify --json document}.
const char* zarig_open(const uint8_t* data, uint32_t size, int edition, const char* name) {
    g_open = Open{};
    g_bytes = Bytes{};
    g_open.ed = edition == 1 ? &kLegacyEdition : &kZarigEdition;
    g_open.image.assign(data, data + size);
    const std::string image_name = name ? name : "";
    ModelOptions opt;
    opt.compute_crc = true;
    g_open.model = model_image(g_open.image, *g_open.ed, opt);
    ModelJsonNames names;
    names.image = image_name;
    g_text = "{\"list\": ";
    g_text += model_json(g_open.model, *g_open.ed, names);
    g_text += ",\n\"verify\": ";
    g_text += verify_json(verify_bytes(g_open.image, *g_open.ed), "", *g_open.ed, image_name);
    g_text += "}\n";
    return g_text.c_str();
}

// Module `index` of the list document: its content as its extract switch
// writes it (raw 0: unpacked, logos as bitmaps) or the
// bytes it occupies in the image, its whole record for a record (raw 1); the
// byte count in *size. Null when it has none, with the reason in zarig_error().
const uint8_t* zarig_module(int index, int raw, uint32_t* size) {
    *size = 0;
    g_bytes = Bytes{};
    const auto& mods = g_open.model.modules;
    if (index < 0 || static_cast<size_t>(index) >= mods.size()) {
        g_error = "no module " + std::to_string(index);
        return nullptr;
    }
    const ModelModule& mod = mods[static_cast<size_t>(index)];
    if (raw) {
        const uint64_t n = mod.is_record ? mod.record_length : mod.size;
        if (mod.position > g_open.image.size() || n > g_open.image.size() - mod.position) {
            g_error = "its bytes run past the end of the image";
            return nullptr;
        }
        const auto* at = g_open.image.data() + mod.position;
        g_bytes.assign(at, at + n);
    } else {
        ModuleContent c = extract_content(g_open.image, *g_open.ed, mod);
        if (c.status != UnpackStatus::ok) {
            g_error = std::string("cannot be unpacked: ") + unpack_status_text(c.status);
            return nullptr;
        }
        g_bytes = std::move(c.data);
    }
    *size = static_cast<uint32_t>(g_bytes.size());
    // A module of no bytes still gets a pointer that is not null.
    return g_bytes.empty() ? reinterpret_cast<const uint8_t*>(g_error.c_str()) : g_bytes.data();
}

const char* zarig_error() { return g_error.c_str(); }

}  // extern "C"
