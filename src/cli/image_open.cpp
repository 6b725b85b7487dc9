#include "cli/image_open.h"

#include <string>

#include "image/image.h"
#include "ops/extract_name.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// A second run on the same image or in the same folder waits this long for
// the first to end, then gives up.
constexpr int kLockWaitMs = 3000;

// The number of the first switch of the command line that neither lists nor
// extracts, or 0 when the run only reads the image.
int first_editing_switch(const Run& run) {
    const Edition& ed = *run.ed;
    const int nargs = static_cast<int>(run.args.size());
    for (int i = run.first_switch_index; i < nargs; ++i) {
        const std::string& text = i == run.first_switch_index ? run.first_switch_text : run.args[i];
        const int n = find_switch(ed, text.c_str()) & 0xFF;
        if (n == 0) continue;
        const bool extract = i + 1 < nargs && equal_nocase(run.args[i + 1], "extract");
        if (switch_row(n).place != KindPlace::listing && !extract) return n;
    }
    return 0;
}

bool take_lock(const std::string& path, FileLock* lock, const std::string& shown) {
    std::string why;
    switch (file_lock(path, kLockWaitMs, lock, &why)) {
        case LockStatus::locked: return true;
        case LockStatus::busy:
            con_printf("%s is in use by another run of the tool; nothing was changed.\n", shown.c_str());
            return false;
        case LockStatus::failed:
            con_printf("Can't lock %s: %s\n", shown.c_str(), why.c_str());
            return false;
    }
    return false;
}

}  // namespace

void release_locks(Run& run) {
    file_unlock(&run.image_lock);
    file_unlock(&run.folder_lock);
}

// Checked once the image is known to be one: before anything is written.
bool image_is_working_file(Run& run) {
    const WorkingFiles set = first_editing_switch(run) ? WorkingFiles::of_editing_runs : WorkingFiles::of_reading_runs;
    const char* w = working_file_named(run.image_name, set);
    if (!w) return false;
    con_printf("%s would be overwritten by the working file %s.\n", run.image_name.c_str(), w);
    run.image = Image{};
    return true;
}

// The image is read only while this run holds it and the working folder, so
// that no run loses another's changes or mixes working files with it.
Opened open_image(Run& run) {
    const char* name = run.image_name.c_str();
    std::string why;
    switch (file_kind(run.image_name, &why)) {
        case FileKind::regular: break;
        case FileKind::missing: con_printf("%s file not found", name); return Opened::quietly;
        case FileKind::directory: con_printf("%s is a directory, not a BIOS image file\n", name); return Opened::refused;
        case FileKind::other: con_printf("%s is not a regular file\n", name); return Opened::refused;
        case FileKind::unreadable: con_printf("Can't read %s: %s\n", name, why.c_str()); return Opened::refused;
    }
    const std::string folder = folder_full_name(".");
    if (!folder_can_write(".", &why)) {
        con_printf("The current folder %s must be writable for the tool's working files: %s\n", folder.c_str(),
                   why.c_str());
        return Opened::refused;
    }
    if (!take_lock(".", &run.folder_lock, "The current folder " + folder)) return Opened::refused;
    if (!take_lock(run.image_name, &run.image_lock, run.image_name)) return Opened::refused;
    switch (image_load(run.image, run.image_name, &why)) {
        case ImageOpen::ok: break;
        case ImageOpen::missing: con_printf("%s file not found", name); return Opened::quietly;
        default: con_printf("Can't read %s: %s\n", name, why.c_str()); return Opened::refused;
    }
    const int editing = first_editing_switch(run);
    if (editing && !run.image.writable) {
        con_printf("%s cannot be written: %s\n", name, run.image.write_error.c_str());
        run.image = Image{};
        run.refused_switch = editing;
        return Opened::refused;
    }
    return Opened::ok;
}

