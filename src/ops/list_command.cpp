#include "ops/list_command.h"

#include "core/edition.h"
#include "model/image_model.h"
#include "model/model_json.h"
#include "platform/console.h"
#include "platform/files.h"

int list_command(const Edition& ed, const std::string& program, const std::string& path, bool json) {
    ModelJsonNames names;
    names.program = program;
    names.image = path;
    Bytes img;
    // Read only: the image is never opened for writing, and nothing else is written.
    if (!file_read_all(path, img)) {
        if (json)
            con_write_document(model_json_unreadable(ed, names, "the file cannot be read"));
        else
            con_write_document((program.empty() ? std::string(ed.program) : program) + " --list " + path +
                               ": cannot be listed: the file cannot be read\n");
        con_flush();
        return 2;
    }
    ModelOptions opt;
    opt.compute_crc = true;
    const ImageModel m = model_image(img, ed, opt);
    con_write_document(json ? model_json(m, ed, names) : model_table(m, ed, names));
    con_flush();
    return m.status == ModelStatus::ok ? 0 : 2;
}
