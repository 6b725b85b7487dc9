/*
 * Wraps the platform file calls so that a failure is reported where it happens and callers only
 * pass on a false result. Conversions ask content_output_is_input before they read or write,
 * because writing the working file would destroy an input of the same name.
 */
#include "content/content_io.h"

#include "platform/console.h"
#include "platform/files.h"

bool content_read_input(const std::string& path, Bytes& out) {
    std::string why;
    if (file_read_all(path, out, &why)) return true;
    con_printf("Can't open %s file\n", path.c_str());
    // A missing file needs no further reason than the first message.
    if (file_kind(path, nullptr) != FileKind::missing) con_printf("%s.\n", file_problem(path, why).c_str());
    return false;
}

bool content_write_output(const std::string& path, const Bytes& data) {
    std::string why;
    if (file_write_all(path, data, &why)) return true;
    con_printf(" !! Can't write %s: %s !!\n", path.c_str(), why.c_str());
    return false;
}

bool content_same_file(const std::string& a, const std::string& b) {
    return file_exists(a) && file_exists(b) && file_same(a, b);
}

bool content_output_is_input(const std::string& input, const std::string& output) {
    if (!content_same_file(input, output)) return false;
    con_printf(" !! %s is a working file of this tool; rename it first !!\n", input.c_str());
    return true;
}

bool content_replace_via(const std::string& path, const std::string& work, const Bytes& data) {
    std::string why;
    if (content_same_file(path, work)) {
        if (file_replace_atomic(path, data, &why)) return true;
        con_printf(" !! Can't write %s: %s !!\n", path.c_str(), why.c_str());
        return false;
    }
    // The target is touched only after the data is completely written. If the rename fails, the
    // working file stays behind.
    if (!content_write_output(work, data)) return false;
    if (file_rename(work, path, &why)) return true;
    con_printf(" !! Can't rename %s to %s: %s !!\n", work.c_str(), path.c_str(), why.c_str());
    return false;
}
