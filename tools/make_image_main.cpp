// zarig-make-image demo <out>: writes the demo image.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo_image.h"
#include "image_builder.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "demo") != 0) {
        std::fprintf(stderr, "usage: %s demo <out>\n", argc ? argv[0] : "zarig-make-image");
        return 2;
    }
    BuiltImage built;
    std::string error;
    if (!build_image(demo_image_spec(), &built, &error)) {
        std::fprintf(stderr, "demo image: %s\n", error.c_str());
        return 1;
    }
    if (!file_write_all(argv[2], built.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
