#include "ops/extract_all.h"

#include <cstdio>
#include <cstring>

#include "core/edition.h"
#include "model/image_model.h"
#include "model/json_text.h"
#include "model/model_json.h"
#include "ops/extract_content.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace {

constexpr size_t kNameMax = 100;  // bytes; well below every file system's limit, room for a suffix
constexpr const char* kManifest = "manifest.json";

bool reserved_on_windows(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : kDevices)
        if (equal_nocase(base, d)) return true;
    if (base.size() == 4 && (equal_nocase(base.substr(0, 3), "COM") || equal_nocase(base.substr(0, 3), "LPT")) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

std::string fallback_name(const ModelModule& m) {
    char t[48];
    std::snprintf(t, sizeof t, "%s_%d.bin", module_kind_name(m.kind), m.index);
    return t;
}

}  // namespace

std::string safe_file_name(const std::string& stored) {
    std::string name;
    for (char ch : stored.substr(0, stored.find('\0'))) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Separators of every system, the characters Windows refuses, controls and non-ASCII bytes.
        const bool bad = c < 0x20 || c >= 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr;
        name.push_back(bad ? '_' : ch);
    }
    if (name.size() > kNameMax) {
        // Keep a short extension.
        const size_t dot = name.find_last_of('.');
        const std::string ext = dot != std::string::npos && name.size() - dot <= 8 ? name.substr(dot) : "";
        name = name.substr(0, kNameMax - ext.size()) + ext;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) return {};
    if (reserved_on_windows(name)) name = "_" + name;
    return name;
}

std::string unique_file_name(const std::string& name, std::vector<std::string>& taken) {
    auto used = [&](const std::string& n) {
        for (const std::string& t : taken)
            if (equal_nocase(t, n.c_str())) return true;
        return false;
    };
    std::string out = name;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 2; used(out); ++n) out = stem + "~" + std::to_string(n) + ext;
    taken.push_back(out);
    return out;
}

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
