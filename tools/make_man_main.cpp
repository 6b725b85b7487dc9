// Writes the manual pages zarig.1 and zarig-legacy.1 into the folder given.
#include <cstdio>
#include <string>

#include "core/edition.h"
#include "man_page.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // The first page that cannot be written ends the run with 1, and a page written before it
    // stays. Status 2 is kept for a wrong argument count, found before any page is made.
    for (const Edition* ed : {&kZarigEdition, &kLegacyEdition}) {
        const std::string path = std::string(argv[1]) + "/" + ed->program + ".1";
        const std::string page = man_page(*ed);
        if (!file_write_all(path, Bytes(page.begin(), page.end()))) {
            fprintf(stderr, "can't write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
