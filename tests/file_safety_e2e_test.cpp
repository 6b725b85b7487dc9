// Through the built programs: whatever the folder holds (working files that are
// links, images named like working files, FIFOs, directories, read-only files,
// a second run at the same time), no user's file is lost or written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "image/record.h"
#include "image_builder.h"
#include "module_content.h"
#include "plan_fixtures.h"

namespace {

const std::string kDashes = "----------------------------------\n";

using plan_fixture::module;

Bytes vga_rom(uint16_t device) {
    OptionRomSpec s;
    s.blocks = 4;
    s.device = device;
    s.seed = device;
    return make_option_rom(s);
}

// A font, the CPU microcode (the listing copies it out through working files)
// and two VGA ROMs (an extract asks which).
std::vector<ModuleSpec> usual_modules() {
    return {module(0x4008, "font.bin", make_font(3)),
            module(0x4001, "cpucode.bin", make_microcode_entry(0x6F6, 0xC7, 1, 0x04302008)),
            module(0x4080, "vga1.rom", vga_rom(1)), module(0x4081, "vga2.rom", vga_rom(2))};
}

Bytes build(const std::vector<ModuleSpec>& modules, BuiltImage* built = nullptr) {
    ImageSpec s = basic_image_spec(0x100000);
    s.modules = modules;
    return plan_fixture::build(s, built);
}

struct Folder {
    e2e::Scratch dir;
    e2e::Invocation invocation(const std::vector<std::string>& args, const std::string& sub = "") const {
        e2e::Invocation inv;
        inv.program = ZARIG_BIN;
        inv.argv0 = "zarig";
        inv.args = args;
        inv.cwd = sub.empty() ? dir.path : dir.file(sub);
        inv.timeout_s = 60;
        return inv;
    }
    e2e::Output run(const std::vector<std::string>& args, const std::string& sub = "") const {
        return e2e::run(invocation(args, sub));
    }
    e2e::Output run_as_user(const std::vector<std::string>& args, const std::string& sub = "") const {
        e2e::Invocation inv = invocation(args, sub);
        inv.as_plain_user = true;
        return e2e::run(inv);
    }
    void mkdir(const std::string& name) const { std::filesystem::create_directories(dir.file(name)); }
};

// The text as the 80-column console shows it: a row that reaches the last
// column goes on in the next one.
std::string as_shown(const std::string& text) {
    std::string out;
    size_t col = 0;
    for (char c : text) {
        out += c;
        col = c == '\n' ? 0 : col + 1;
        if (col == 80) {
            out += '\n';
            col = 0;
        }
    }
    return out;
}

// A folder's full name as the program shows it: Wine maps the root to Z:.
std::string shown_folder(const std::string& path) {
    std::string full = std::filesystem::canonical(path).string();
    if (!e2e::windows_programs()) return full;
    for (char& c : full)
        if (c == '/') c = '\\';
    return "Z:" + full;
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// A run that only lists or extracts writes working files as well: an image
// under such a name would be overwritten or removed by the run's own steps.
TEST(FileSafetyE2e, AnImageNamedLikeAWorkingFileIsRefusedByEveryRun) {
    const Bytes img = build(usual_modules());
    struct Case {
        std::string image;
        std::vector<std::string> switches;
        int code;
    } cases[] = {
        {"FILE_BUF.BIN", {"/d"}, 0},
        {"original.tmp", {"/d"}, 0},
        {"CPU_FILE.STV", {"/d"}, 0},
        {"original.tmp", {"/fnt0", "extract", "f.bin", "/err"}, 18},
        {"FILE_BUF.BIN", {"/fnt0", "extract", "f.bin", "/err"}, 18},
        {"cpu_file.stv", {"/fnt0", "extract", "f.bin", "/err"}, 18},
    };
    for (const Case& c : cases) {
        Folder f;
        f.dir.write(c.image, img);
        std::vector<std::string> args = {c.image};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        e2e::Output o = f.run(args);
        const std::string named = c.image == "cpu_file.stv" ? "CPU_FILE.STV" : c.image;
        std::string said = kDashes + c.image + " would be overwritten by the working file " + named + ".\n";
        if (c.code) said += "\n!!! Combine FNT0 have some error.\n";
        EXPECT_EQ(o.out, said) << c.image;
        EXPECT_EQ(o.code, c.code) << c.image;
        EXPECT_EQ(f.dir.read(c.image), img) << c.image;
        EXPECT_FALSE(f.dir.exists("f.bin")) << c.image;
    }
    // The packing archive is no working file of a listing: such an image lists.
    Folder f;
    f.dir.write("bios.rom", img);
    e2e::Output o = f.run({"bios.rom", "/d"});
    EXPECT_NE(o.out.find("font.bin"), std::string::npos) << o.out;
    EXPECT_EQ(f.dir.read("bios.rom"), img);
}

// The classic attack on a tool run as root in a shared folder: a working file
// planted as a link to a file elsewhere.
TEST(FileSafetyE2e, WorkingFilesThatAreLinksAreNeverWrittenThrough) {
    const char* const work[] = {"FILE_BUF.BIN", "original.tmp", "tempbios.rom", "FILE_BUF.STV", "FILE_TEM.STV",
                                "VelkaMIB.doc", "bios.rom",     "CPU_FILE.STV"};
    Folder f;
    f.mkdir("run");
    f.mkdir("elsewhere");
    f.dir.write("run/img.bin", build(usual_modules()));
    f.dir.write("run/doc.txt", std::string("A line of text\nand another\n"));
    Bytes exe = make_code(0x400, 5);
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[8] = 2;
    exe[9] = 0;
    f.dir.write("run/prog.exe", exe);
    f.dir.write("run/vga.rom", vga_rom(1));
    const std::vector<std::vector<std::string>> runs = {
        {"img.bin", "/d"},
        {"img.bin", "/fnt0", "extract", "font.out"},
        {"img.bin", "/vga", "vga.rom"},  // compares with the VGA ROMs there
        {"img.bin", "/mib", "doc.txt"},
        {"img.bin", "/other", "4070:0", "prog.exe"},
    };
    for (const auto& args : runs) {
        for (const char* w : work) {
            const std::string target = f.dir.file(std::string("elsewhere/") + w);
            f.dir.write(std::string("elsewhere/") + w, std::string("precious ") + w);
            std::filesystem::remove(f.dir.file(std::string("run/") + w));
            std::filesystem::create_symlink(target, f.dir.file(std::string("run/") + w));
        }
        e2e::Output o = f.run(args, "run");
        EXPECT_EQ(o.code, 0) << args[1] << "\n" << o.out;
        for (const char* w : work) {
            const std::string precious = std::string("precious ") + w;
            EXPECT_EQ(f.dir.read(std::string("elsewhere/") + w), Bytes(precious.begin(), precious.end()))
                << w << " after " << args[1];
        }
    }
    // The image itself may be a link, as before.
    ASSERT_EQ(symlink("run/img.bin", f.dir.file("link.bin").c_str()), 0);
    e2e::Output o = f.run({"link.bin", "/fnt0", "release"});
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM is release\n");
    EXPECT_TRUE(is_link(f.dir.file("link.bin")));
}

namespace {

// Waits until the run has printed `text` (it then waits at its prompt).
bool wait_for_output(const e2e::Running& r, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
        std::string out;
        if (FILE* fp = fopen(r.out_path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
            fclose(fp);
        }
        if (out.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

// Two runs at once on one image lost an update; two in one folder share its
// working files. The second run waits a little, then refuses and changes nothing.
TEST(FileSafetyE2e, ASecondRunOnTheImageOrInTheFolderIsRefused) {
    Folder f;
    f.mkdir("a");
    f.mkdir("b");
    const Bytes img = build(usual_modules());
    f.dir.write("img.bin", img);
    f.dir.write("a/other.bin", img);
    e2e::Running first = e2e::start(f.invocation({"../img.bin", "/vga", "extract", "vga2.out"}, "a"));
    ASSERT_TRUE(wait_for_output(first, "Enter a choice:"));

    e2e::Output o = f.run({"../img.bin", "/fnt0", "release", "/err"}, "b");
    EXPECT_EQ(o.out, kDashes + "../img.bin is in use by another run of the tool; nothing was changed.\n"
                               "\n!!! Combine FNT0 have some error.\n");
    EXPECT_EQ(o.code, 18);
    EXPECT_EQ(f.dir.read("img.bin"), img);

    o = f.run({"other.bin", "/fnt0", "release", "/err"}, "a");
    const std::string folder = shown_folder(f.dir.file("a"));
    EXPECT_EQ(o.out, kDashes + as_shown("The current folder " + folder +
                                        " is in use by another run of the tool; nothing was changed.\n") +
                         "\n!!! Combine FNT0 have some error.\n");
    EXPECT_EQ(o.code, 18);
    EXPECT_EQ(f.dir.read("a/other.bin"), img);

    o = e2e::finish(first, "2\n");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(f.dir.read("a/vga2.out"), vga_rom(2));
    // Once the first run has ended, the image is free again.
    o = f.run({"../img.bin", "/fnt0", "release"}, "b");
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM is release\n");
}

// A record that claims more than the area cannot move with the others: a
// release in front of it would leave it behind an erased gap, lost.
TEST(FileSafetyE2e, ReleaseThatWouldCutOffTheLastRecordIsRefused) {
    BuiltImage b;
    Bytes img = build({module(0x4008, "font.bin", make_font(3)), module(0x4000, "logo.bin", make_code(0x300, 4))}, &b);
    const uint64_t last = b.module_pos[1];
    put32(img.data() + last + kRecPackedSize, b.module_area_end);  // far past the area end
    ASSERT_TRUE(update_header_sum(img, last));
    Folder f;
    f.dir.write("img.bin", img);
    e2e::Output o = f.run({"img.bin", "/fnt0", "release", "/err"});
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM is followed by a module that cannot be moved; it is not released.\n"
                               "\n!!! Combine FNT0 have some error.\n");
    EXPECT_EQ(o.code, 18);
    EXPECT_EQ(f.dir.read("img.bin"), img);
}

// A prepacked record goes into the chain as it is, so what it says of itself must hold.
TEST(FileSafetyE2e, PrepackedRecordsThatCannotBeReadBackAreRefused) {
    Bytes rec;
    std::string error;
    ASSERT_TRUE(make_record(module(0x4008, "font.bin", make_font(4)), &rec, &error)) << error;
    struct Case {
        const char* what;
        size_t at;  // 4 bytes written there, then the header sum made right again; 0 for none
        uint32_t value;
        bool keep_sum;
        size_t cut;  // bytes taken off the end
        const char* said;
    } cases[] = {
        {"wrong header sum", kRecOriginalSize, 0x1234, true, 0, "is not a usable module record: its header sum is wrong"},
        {"erased packed size", kRecPackedSize, kErasedSize, false, 0,
         "is not a usable module record: its sizes read as erased flash"},
        {"erased original size", kRecOriginalSize, kErasedSize, false, 0,
         "is not a usable module record: its sizes read as erased flash"},
        {"length past the file", 0, 0, true, 1, "is not a complete module record"},
        // Unpacking would refuse these afterwards: the module could never be extracted.
        {"original size past the unpacking limit", kRecOriginalSize, (64u << 20) + 1, false, 0,
         "is not a usable module record: its original size is over 64 MiB"},
        {"damaged stream", size_t{rec[0]} + 3 + 2, 0xFFFFFFFF, false, 0,
         "is not a usable module record: its data cannot be unpacked"},
    };
    const Bytes img = build({module(0x4000, "logo.bin", make_code(0x300, 4))});
    for (const Case& c : cases) {
        Bytes bad = rec;
        if (c.at) put32(bad.data() + c.at, c.value);
        if (!c.keep_sum) {
            ASSERT_TRUE(update_header_sum(bad, 0));
        }
        bad.resize(bad.size() - c.cut);
        Folder f;
        f.dir.write("img.bin", img);
        f.dir.write("font.lzh", bad);
        e2e::Output o = f.run({"img.bin", "/fnt0", "font.lzh", "/err"});
        EXPECT_EQ(o.out, kDashes + "Combine font.lzh file to img.bin...\n" + as_shown(std::string("font.lzh ") + c.said + ".\n") +
                             "\n!!! Combine FNT0 have some error.\n")
            << c.what;
        EXPECT_EQ(o.code, 18) << c.what;
        EXPECT_EQ(f.dir.read("img.bin"), img) << c.what;
    }
}

// The image and every input are regular files of a size the tool can give
// back again; anything else is refused at once, never read without end.
TEST(FileSafetyE2e, ImagesAndInputsMustBeRegularFilesOfAUsableSize) {
    const Bytes img = build({module(0x4000, "logo.bin", make_code(0x300, 4))});
    Folder f;
    f.dir.write("img.bin", img);
    f.mkdir("sub");
    ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0644), 0);
    {
        // One byte more than unpacking would ever give back.
        FILE* big = fopen(f.dir.file("big.bin").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(fseek(big, (64L << 20), SEEK_SET), 0);
        fputc(0, big);
        fclose(big);
    }
    struct Case {
        std::string input, said;
    } inputs[] = {
        {"sub", "sub is a directory.\n"},
        {"fifo", "fifo is not a regular file.\n"},
        {"/dev/zero", "/dev/zero is not a regular file.\n"},
        {"big.bin", "big.bin is larger than the 64 MiB the tool reads.\n"},
    };
    for (const Case& c : inputs) {
        e2e::Output o = f.run({"img.bin", "/fnt0", c.input, "/err"});
        EXPECT_EQ(o.out, kDashes + "Can't open " + c.input + " file\n" + c.said + "\n\n!!! Combine FNT0 have some error.\n");
        EXPECT_EQ(o.code, 18) << c.input;
    }
    Case images[] = {
        {"sub", "sub is a directory, not a BIOS image file\n"},
        {"fifo", "fifo is not a regular file\n"},
        {"/dev/zero", "/dev/zero is not a regular file\n"},
    };
    for (const Case& c : images) {
        e2e::Output o = f.run({c.input, "/fnt0", "extract", "x.bin", "/err"});
        EXPECT_EQ(o.out, kDashes + c.said + "\n!!! Combine FNT0 have some error.\n");
        EXPECT_EQ(o.code, 18) << c.input;
    }
    e2e::Output o = f.run({"none.bin", "/d"});
    EXPECT_EQ(o.out, kDashes + "none.bin file not found");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(f.dir.read("img.bin"), img);
}

// A run killed while writing the image back leaves its temporary beside the
// image; the next run that writes that image removes it.
TEST(FileSafetyE2e, LeftoversOfAKilledWriteBackGoWithTheNextWrite) {
    Folder f;
    f.dir.write("img.bin", build(usual_modules()));
    f.dir.write("img.bin.zarig-unfinished-write.4242", std::string("half"));
    f.dir.write("img.bin.zarig-unfinished-write.42x", std::string("not ours"));
    f.dir.write("mine.bin.zarig-unfinished-write.4242", std::string("another image's"));
    e2e::Output o = f.run({"img.bin", "/d"});
    EXPECT_TRUE(f.dir.exists("img.bin.zarig-unfinished-write.4242")) << "a listing writes nothing";
    o = f.run({"img.bin", "/fnt0", "release"});
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM is release\n");
    EXPECT_FALSE(f.dir.exists("img.bin.zarig-unfinished-write.4242"));
    EXPECT_TRUE(f.dir.exists("img.bin.zarig-unfinished-write.42x"));
    EXPECT_TRUE(f.dir.exists("mine.bin.zarig-unfinished-write.4242"));
}

// A run that only reads works on a read-only image; one that must write says
// so, with the system's reason, and fails its switch.
TEST(FileSafetyE2e, ReadOnlyImageListsAndExtractsButIsNotEdited) {
    Folder f;
    const Bytes img = build(usual_modules());
    f.dir.write("img.bin", img);
    const std::string listing = f.run({"img.bin", "/d"}).out;
    chmod(f.dir.file("img.bin").c_str(), 0444);
    chmod(f.dir.path.c_str(), 0777);

    e2e::Output o = f.run_as_user({"img.bin", "/d"});
    EXPECT_EQ(o.out, listing);
    o = f.run_as_user({"img.bin", "/fnt0", "extract", "font.out"});
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM extracted to \"font.out\" \n");
    EXPECT_EQ(f.dir.read("font.out"), make_font(3));

    // The first switch that edits fails, before anything is done.
    o = f.run_as_user({"img.bin", "/fnt0", "extract", "x.bin", "/fnt0", "release", "/vga", "release", "/err"});
    const std::string head = kDashes + "img.bin cannot be written: ";
    const std::string tail = "\n\n!!! Combine FNT0 have some error.\n";
    ASSERT_GT(o.out.size(), head.size() + tail.size()) << o.out;
    EXPECT_EQ(o.out.substr(0, head.size()), head) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail) << o.out;
    if (!e2e::windows_programs()) {
        EXPECT_EQ(o.out, head + "Permission denied" + tail);
    }
    EXPECT_EQ(o.code, 18);
    EXPECT_EQ(f.dir.read("img.bin"), img);
}

// The working files need the current folder: say so once, before any output.
TEST(FileSafetyE2e, UnwritableWorkingFolderIsNamedBeforeAnyOutput) {
    if (e2e::windows_programs()) GTEST_SKIP() << "Wine makes files in a folder of mode 555 as root";
    Folder f;
    f.mkdir("ro");
    const Bytes img = build(usual_modules());
    f.dir.write("img.bin", img);
    chmod(f.dir.path.c_str(), 0777);
    chmod(f.dir.file("ro").c_str(), 0555);
    const std::string folder = shown_folder(f.dir.file("ro"));
    const std::string said = "The current folder " + folder + " must be writable for the tool's working files: ";
    e2e::Output o = f.run_as_user({"../img.bin", "/d"}, "ro");
    EXPECT_EQ(o.out, kDashes + as_shown(said + "Permission denied\n"));
    o = f.run_as_user({"../img.bin", "/fnt0", "extract", "x.bin", "/err"}, "ro");
    EXPECT_EQ(o.out, kDashes + as_shown(said + "Permission denied\n") + "\n!!! Combine FNT0 have some error.\n");
    EXPECT_EQ(o.code, 18);
    EXPECT_EQ(f.dir.read("img.bin"), img);
}

TEST(FileSafetyE2e, MessagesNamingAUsersPathSayWhatTheSystemSaid) {
    Folder f;
    f.dir.write("img.bin", build(usual_modules()));
    e2e::Output o = f.run({"img.bin", "/fnt0", "extract", "nodir/deep.rom"});
    const std::string head = kDashes + "Can't move original.tmp to \"nodir/deep.rom\": ";
    ASSERT_EQ(o.out.substr(0, head.size()), head) << o.out;
    EXPECT_GT(o.out.size(), head.size() + 2) << "no reason given";
}

// The write-back replaces the file: a link stays a link to the written file,
// mode, owner and group stay (as far as the process may keep them).
TEST(FileSafetyE2e, WriteBackKeepsTheLinkModeOwnerAndGroup) {
    Folder f;
    f.mkdir("real");
    f.dir.write("real/img.bin", build(usual_modules()));
    chmod(f.dir.file("real/img.bin").c_str(), 0600);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(f.dir.file("real/img.bin").c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(symlink("real/img.bin", f.dir.file("img.bin").c_str()), 0);
    e2e::Output o = f.run({"img.bin", "/fnt0", "release"});
    EXPECT_EQ(o.out, kDashes + "[FNT0] ROM is release\n");
    EXPECT_TRUE(is_link(f.dir.file("img.bin")));
    struct stat st;
    ASSERT_EQ(stat(f.dir.file("real/img.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root && !e2e::windows_programs()) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    // The module is gone from the file the link leads to.
    o = f.run({"real/img.bin", "/fnt0", "extract", "x.bin"});
    EXPECT_EQ(o.out, kDashes + "Can't found [FNT0] ROM...\n");
}

// The Windows attribute letters of a file, as the system's attrib shows them
// ("AH" for archive and hidden), after the changes given ("+h", "+s"), one a run.
std::string attrib_letters(const Folder& f, const std::string& name, const std::vector<std::string>& changes = {}) {
    e2e::Invocation inv;
    inv.program = "C:\\windows\\system32\\attrib.exe";
    inv.argv0 = "attrib";
    inv.cwd = f.dir.path;
    inv.timeout_s = 60;
    for (const std::string& change : changes) {
        inv.args = {change, name};
        const e2e::Output o = e2e::run(inv);
        EXPECT_EQ(o.code, 0) << o.out << o.err;
    }
    inv.args = {name};
    const e2e::Output o = e2e::run(inv);
    // "A    H       Z:\tmp\...\img.bin": the letters stand before the drive.
    const size_t drive = o.out.find(":\\");
    EXPECT_TRUE(o.code == 0 && drive != std::string::npos && drive > 0) << o.out << o.err;
    std::string letters;
    for (size_t i = 0; drive != std::string::npos && i + 1 < drive; ++i)
        if (o.out[i] != ' ') letters += o.out[i];
    std::sort(letters.begin(), letters.end());
    return letters;
}

// A write-back under Windows keeps the hidden and system attributes; the
// image is what the same edit makes of a plain file.
TEST(FileSafetyE2e, WriteBackKeepsHiddenAndSystemAttributes) {
    if (!e2e::windows_programs()) GTEST_SKIP() << "Windows file attributes";
    struct Case {
        const char* what;
        std::vector<std::string> changes;
        const char* program;
        std::string letters;  // before the edit and after it
    };
    const std::vector<Case> cases = {
        {"hidden", {"+h"}, ZARIG_BIN, "AH"},
        {"system", {"+s"}, ZARIG_BIN, "AS"},
        {"hidden and system", {"+h", "+s"}, ZARIG_BIN, "AHS"},
        {"hidden, earlier edition", {"+h"}, ZARIG_LEGACY_BIN, "AH"},
    };
    const Bytes img = build(usual_modules());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder plain, f;
        plain.dir.write("img.bin", img);
        e2e::Invocation native = plain.invocation({"img.bin", "/fnt0", "release"});
        native.program = std::string(c.program) == ZARIG_BIN ? e2e::native_zarig_program()
                                                              : e2e::native_legacy_program();
        ASSERT_EQ(e2e::run(native).code, 0);
        const Bytes edited = plain.dir.read("img.bin");
        ASSERT_NE(edited, img);

        f.dir.write("img.bin", img);
        const std::string before = attrib_letters(f, "img.bin", c.changes);
        // Wine keeps these two in an extended attribute of the host's file.
        if (before == "A") GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        ASSERT_EQ(before, c.letters);
        e2e::Invocation inv = f.invocation({"img.bin", "/fnt0", "release"});
        inv.program = c.program;
        const e2e::Output o = e2e::run(inv);
        EXPECT_EQ(o.code, 0) << o.out << o.err;
        EXPECT_EQ(f.dir.read("img.bin"), edited);
        EXPECT_EQ(attrib_letters(f, "img.bin"), c.letters);
        EXPECT_EQ(f.run({"--verify", "img.bin"}).code, 0);
    }
}

// Every way of naming a working file of the current folder is refused as an
// extract name: through a folder and back, by its full path, drive-relative.
TEST(FileSafetyE2e, ExtractNamesThatLeadToAWorkingFileAreRefused) {
    Folder f;
    f.mkdir("sub");
    f.dir.write("img.bin", build(usual_modules()));
    std::vector<std::string> names = {"sub/../original.tmp", "sub/../FILE_BUF.BIN", f.dir.file("original.tmp"),
                                      "./FILE_BUF.BIN"};
    if (e2e::windows_programs()) {
        names.push_back("Z:original.tmp");  // a file name like any other elsewhere
        // Windows drops trailing dots and blanks of a name: these are the working files too.
        names.push_back("original.tmp.");
        names.push_back("FILE_BUF.BIN .");
        names.push_back("sub/../original.tmp. ");
    }
    for (const std::string& name : names) {
        e2e::Output o = f.run({"img.bin", "/fnt0", "extract", name, "/err"});
        EXPECT_EQ(o.out, kDashes + as_shown("Can't extract to \"" + name + "\": the tool uses that file as a working file.\n") +
                             "\n!!! Combine FNT0 have some error.\n")
            << name;
        EXPECT_EQ(o.code, 18) << name;
    }
}
