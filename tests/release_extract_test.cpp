// The names an extract offers and refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ops/extract_name.h"
#include "platform/path_names.h"
#include "platform/files.h"
#include "temp_dir.h"

// Expected names are what follows the last slash, backslash or drive colon. The embedded-NUL case
// passes a length of 12 so that the bytes after the NUL reach the function; "ok.bin" comes back
// only if the cut at the NUL precedes the search for separators, since the other order would yield
// "x". A result of dots and spaces alone turns empty, while the trailing dot of "file." stays.
TEST(ReleaseExtractNames, StoredNamesBecomePlainFileNames) {
    struct Case {
        std::string stored, plain;
    } cases[] = {
        {"vga.rom", "vga.rom"},
        {"C:\\roms\\vga.rom", "vga.rom"},
        {"..\\..\\..\\autoexec.bat", "autoexec.bat"},
        {"/etc/passwd", "passwd"},
        {"d:boot.bin", "boot.bin"},
        {"sub/dir\\mixed.bin", "mixed.bin"},
        {std::string("ok.bin\0/../x", 12), "ok.bin"},
        {"file.", "file."},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"C:\\", ""},
        {"...", ""},
        {". .", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_file_name(c.stored), c.plain) << c.stored;
}

TEST(ReleaseExtractNames, WorkingFilesAreKnownUnderAnySpelling) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // TempDir has already changed into its own directory, so this relative path lands there, and
    // "sub/../original.tmp" has a real folder to pass through.
    ASSERT_EQ(mkdir("sub", 0755), 0);
    // None of them exists yet: the name alone decides.
    for (const char* name : {"original.tmp", "./original.tmp", "ORIGINAL.TMP", "sub/../original.tmp"})
        EXPECT_TRUE(names_working_file(name, "original.tmp")) << name;
    // An absolute path has to match the relative working name as well.
    EXPECT_TRUE(names_working_file(dir.path + "/original.tmp", "original.tmp"));
    for (const char* name : {"sub/original.tmp", "original.tmp.bak", "FILE_BUF.BIN", "nosuchdir/original.tmp"})
        EXPECT_FALSE(names_working_file(name, "original.tmp")) << name;

    // An existing file reached through a link is the same file.
    ASSERT_TRUE(file_write_all("FILE_BUF.BIN", Bytes{1}));
    // A symlink target is resolved from the folder that holds the link, so "../FILE_BUF.BIN" leads
    // from sub back to the file just written.
    ASSERT_EQ(symlink("../FILE_BUF.BIN", "sub/link.bin"), 0);
    EXPECT_TRUE(names_working_file("sub/link.bin", "FILE_BUF.BIN"));
    EXPECT_FALSE(names_working_file("sub/link.bin", "original.tmp"));
}
