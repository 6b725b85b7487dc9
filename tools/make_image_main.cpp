// zarig-make-image demo <out>: writes the demo image.
// zarig-make-image layouts <dir>: writes every named layout as <dir>/<name>.bin.
// zarig-make-image repeated <size> <copies> <out>: a chain with one type many times.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_image.h"
#include "image_builder.h"
#include "layouts.h"
#include "platform/files.h"

namespace {

bool write_plan(const ImageSpec& plan, const std::string& out, const char* what) {
    BuiltImage built;
    std::string error;
    if (!build_image(plan, &built, &error)) {
        std::fprintf(stderr, "%s: %s\n", what, error.c_str());
        return false;
    }
    if (!file_write_all(out, built.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    return true;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s demo <out> | layouts <dir> | repeated <size> <copies> <out>\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = argc ? argv[0] : "zarig-make-image";
    if (argc == 3 && std::strcmp(argv[1], "demo") == 0) return write_plan(demo_image_spec(), argv[2], "demo image") ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "layouts") == 0) {
        for (const NamedPlan& l : builder_layouts())
            if (!write_plan(l.plan, std::string(argv[2]) + "/" + l.name + ".bin", l.name.c_str())) return 1;
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "repeated") == 0) {
        const auto size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
        const auto copies = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0));
        return write_plan(repeated_type_plan(size, copies), argv[4], "repeated image") ? 0 : 1;
    }
    return usage(self);
}
