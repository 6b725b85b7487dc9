// The manual pages: every switch of each edition's table is in its page with
// its number, the pages installed are the ones of this build, and man renders them.
#include <gtest/gtest.h>

#include <string>

#include "core/edition.h"
#include "core/switch_table.h"
#include "e2e_util.h"
#include "man_page.h"
#include "platform/files.h"

namespace {

// The page as man shows it, in plain ASCII and wide enough that no row wraps.
e2e::Output rendered(const std::string& path) {
    e2e::Invocation inv;
    inv.program = "/usr/bin/man";
    inv.args = {"--warnings", "-l", path};
    inv.env["LC_ALL"] = "C";
    inv.env["MANWIDTH"] = "200";
    inv.env["MAN_KEEP_FORMATTING"] = "";
    return e2e::run(inv);
}

}  // namespace

TEST(ManPage, EverySwitchOfTheTableIsInThePageWithItsNumber) {
    for (const Edition* ed : {&kZarigEdition, &kLegacyEdition}) {
        SCOPED_TRACE(ed->program);
        const std::string path = std::string(ZARIG_BUILD_DIR) + "/" + ed->program + ".1";
        Bytes installed;
        ASSERT_TRUE(file_read_all(path, installed)) << path;
        EXPECT_EQ(std::string(installed.begin(), installed.end()), man_page(*ed)) << "the built page is stale";

        const e2e::Output o = rendered(path);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "") << "man warns";
        const std::string& page = o.out;
        for (const char* section : {"SYNOPSIS", "COMMAND FORMS", "SWITCHES", "WORKING FILES", "ENVIRONMENT",
                                    "EXIT STATUS", "EXAMPLES", "_last", "/err", "SCRIPTING OPTIONS", "--no-prompt",
                                    "--choice=slot", "--name=file", "--help", "200 when", "202 when",
                                    "WARNING : the sum bytes cannot hold together with the image sum."})
            EXPECT_NE(page.find(section), std::string::npos) << section;
        const size_t table = page.find("Switch numbers,");
        ASSERT_NE(table, std::string::npos);
        const std::string switches_part = page.substr(page.find("SWITCHES"), table);
        int listed = 0;
        for (int n = 1; n <= kSwMax; ++n) {
            const SwitchEntry* e = switch_entry(n);
            if (!e) continue;
            char row[64];
            snprintf(row, sizeof row, "\n%*s%3d  %s ", 7, "", n, e->text);
            const bool in_table = page.find(row, table) != std::string::npos;
            const bool known = find_switch(*ed, e->text) == n;
            EXPECT_EQ(in_table, known) << e->text;
            // And in the description of its group, as a word of a list.
            const std::string word = std::string(e->text);
            bool in_group = false;
            for (size_t at = switches_part.find(word); at != std::string::npos && !in_group;
                 at = switches_part.find(word, at + 1)) {
                const char after = at + word.size() < switches_part.size() ? switches_part[at + word.size()] : '\n';
                in_group = after == ',' || after == '\n' || after == ' ';
            }
            EXPECT_EQ(in_group, known) << e->text;
            listed += known;
        }
        EXPECT_EQ(listed, ed == &kZarigEdition ? 161 : 108);
    }
}
