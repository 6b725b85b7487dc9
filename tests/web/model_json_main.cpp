// zarig-web-model-json [--legacy] IMAGE: the image model's list document as
// the page's engine makes it (data CRCs computed), from the native build, for
// the browser tests to hold the page's rows against while the programs have
// no --list --json.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/edition.h"
#include "model/image_model.h"
#include "model/model_json.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    const bool legacy = argc == 3 && std::strcmp(argv[1], "--legacy") == 0;
    if (argc != 2 && !legacy) {
        std::fprintf(stderr, "usage: %s [--legacy] IMAGE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[argc - 1];
    Bytes image;
    if (!file_read_all(path, image)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 2;
    }
    const Edition& ed = legacy ? kLegacyEdition : kZarigEdition;
    ModelOptions opt;
    opt.compute_crc = true;
    ModelJsonNames names;
    names.image = path;
    const std::string doc = model_json(model_image(image, ed, opt), ed, names);
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    return 0;
}
