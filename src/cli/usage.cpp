#include "cli/usage.h"

#include <cstring>

#include "core/edition.h"
#include "platform/console.h"
#include "platform/keyboard.h"

// At 21 characters, "C:\tools\bin\tool.exe" gives first 'C' and tail "tool.exe". The tail points
// into argv0, which must outlive the result.
InvocationName invocation_name(const char* argv0) {
    InvocationName n{false, '\0', argv0};
    if (strlen(argv0) >= 20) {
        n.long_form = true;
        n.first = argv0[0];
        // The program's own name, after the last separator of either kind.
        const char* tail = argv0;
        for (const char* p = argv0; *p; ++p)
            if (*p == '\\' || *p == '/') tail = p + 1;
        n.tail = tail;
    }
    return n;
}

void print_usage(const Edition& ed, const char* argv0, bool may_wait) {
    InvocationName name = invocation_name(argv0);
    const bool wait = may_wait && con_output_is_terminal();
    for (int p = 0; p < ed.page_count; ++p) {
        const UsagePage& page = ed.pages[p];
        for (int k = 0; k < page.part_count; ++k)
            for (int i = 0; i < page.parts[k].count; ++i) {
                const UsageLine& line = page.parts[k].lines[i];
                con_printf("%*s", line.indent, "");
                if (!line.long_text)
                    con_puts(line.text);
                else if (name.long_form)
                    con_printf(line.long_text, name.first, name.tail);
                else
                    con_printf(line.text, name.tail);
            }
        if (page.wait_key) {
            con_printf("%*s- Page - [Press any key....]\n", 2, "");
            if (wait) kbd_get_key();
        }
    }
}
