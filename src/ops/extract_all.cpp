#include "ops/extract_all.h"

#include <cstdio>
#include <vector>

#include "core/edition.h"
#include "model/image_model.h"
#include "model/json_text.h"
#include "model/model_json.h"
#include "ops/extract_content.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/path_names.h"
#include "platform/sha256.h"

namespace {

constexpr const char* kManifest = "manifest.json";

std::string fallback_name(const ModelModule& m) {
    char t[48];
    std::snprintf(t, sizeof t, "%s_%d.bin", module_kind_name(m.kind), m.index);
    return t;
}

}  // namespace

int extract_all_command(const Edition& ed, const std::string& program, const std::string& dir,
                        const std::string& path) {
    const std::string prog = program.empty() ? std::string(ed.program) : program;
    auto refuse = [&](const std::string& why) {
        con_write_document(prog + " --extract-all " + dir + " " + path + ": " + why + "\n");
        con_flush();
        return 2;
    };
    Bytes img;
    // Read only: the image is never opened for writing.
    if (!file_read_all(path, img)) return refuse("the image cannot be read");
    ModelOptions mo;
    mo.compute_crc = true;
    const ImageModel m = model_image(img, ed, mo);
    if (m.status != ModelStatus::ok) return refuse("no image of this family: " + m.error);
    switch (folder_state(dir)) {
        case FolderState::missing: {
            std::string why;
            if (!folder_create(dir, &why)) return refuse("cannot make the folder: " + why);
            break;
        }
        case FolderState::empty: break;
        case FolderState::not_empty: return refuse("the folder exists and is not empty");
        case FolderState::link: return refuse("the folder is a link");
        case FolderState::not_a_folder: return refuse("it exists and is no folder");
    }

    std::vector<std::string> taken = {kManifest};
    ModelJsonNames names;
    names.program = prog;
    names.image = path;
    int failed = 0, written = 0;
    std::string report;
    for (const ModelModule& mod : m.modules) {
        ModuleContent c = extract_content(img, ed, mod);
        std::string extra;
        if (c.status != UnpackStatus::ok) {
            ++failed;
            json_key(extra, "file");
            extra += "null, ";
            json_key(extra, "error");
            json_string(extra, unpack_status_text(c.status));
            report += std::string(module_kind_name(mod.kind)) + " " + std::to_string(mod.index) + " at " +
                      std::to_string(mod.position) + ": " + unpack_status_text(c.status) + "\n";
            names.module_extra.push_back(extra);
            continue;
        }
        std::string base = safe_file_name(mod.is_record ? mod.stored_name : mod.listed_name);
        if (base.empty()) base = fallback_name(mod);
        const std::string file = unique_file_name(base, taken);
        std::string why;
        if (!file_write_all(dir + "/" + file, c.data, &why)) return refuse("cannot write " + file + ": " + why);
        ++written;
        json_key(extra, "file");
        json_string(extra, file);
        extra += ", ";
        json_key(extra, "sha256");
        json_string(extra, sha256_hex(c.data.data(), c.data.size()));
        names.module_extra.push_back(extra);
    }
    std::string why;
    const std::string manifest = model_json(m, ed, names);
    if (!file_write_all(dir + "/" + kManifest, reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size(), &why))
        return refuse(std::string("cannot write ") + kManifest + ": " + why);
    char t[64];
    std::snprintf(t, sizeof t, ": %d file%s, %d not unpacked\n", written, written == 1 ? "" : "s", failed);
    con_write_document(report + prog + " --extract-all " + dir + " " + path + t);
    con_flush();
    return failed ? 1 : 0;
}
