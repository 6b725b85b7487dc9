#include "man_page.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/edition.h"
#include "core/switch_table.h"

namespace {

// Text as roff shows it literally: backslashes and minus signs escaped, and
// no line starting with a control character.
std::string roff(const std::string& text) {
    // A text of "-d", a newline and ".x" comes out as "\-d", a newline and "\&.x". Percent signs
    // are left alone, so escaped text must reach add() as an argument and not as its format.
    std::string out;
    // Each call takes its text to begin a line, even when the result is inserted in the middle of
    // one. That does no harm, because \& prints nothing.
    bool line_start = true;
    for (char c : text) {
        // A dot or apostrophe at the start of a line would make roff read the line as a request
        // and drop it from the page. The zero-width \& in front turns it back into text.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// One subsection under SWITCHES. The kinds decide which switches are named there, and the text is
// shared by all of them.
struct Group {
    const char* title;
    const char* text;  // what the switches of the group do; roff-escaped when written
    std::vector<SwitchKind> kinds;
};

// Every kind belongs to one group; a kind missing here lands in the last one.
const std::vector<Group>& groups() {
    // Built on the first call and kept, so the reference handed out stays valid. The order here is
    // the order of the subsections on the page, and "Other modules" has to stay last because
    // group_of falls back to the last index.
    static const std::vector<Group> g = {
        {"Listing",
         "Lists every module of the image with its original and compressed sizes, the free space and the "
         "boot-block contents. As the first switch it must be the last argument.",
         {SwitchKind::listing}},
        {"Option ROMs",
         "The ROM goes into the first free slot of its family; a ROM of the same content is replaced. With "
         "release or extract the slots are listed, and with several of them the program asks for a choice. /ncr "
         "and /aha act as /pci. /isa takes an address (xxxx:0) after the file name.",
         {SwitchKind::vga_rom, SwitchKind::pci_rom, SwitchKind::isa_rom, SwitchKind::acpi_sdt}},
        {"Logos and pictures",
         "A bitmap is converted into the firmware's logo format (JPEG and GIF pictures are wrapped); extract "
         "gives the picture back in the form it was added from.",
         {SwitchKind::logo, SwitchKind::epa, SwitchKind::osb_logo, SwitchKind::osb_bmp, SwitchKind::osb_24bit,
          SwitchKind::jpeg, SwitchKind::gif}},
        {"CPU code",
         "/cpucode adds the CPU microcode module (the listing shows its update table); /nc_cpucode places "
         "the non-compressed CPU code block.",
         {SwitchKind::microcode, SwitchKind::ncpu}},
        {"Tables and documents", "ACPI tables (with DSDT.AML where the edition appends it) and MIB documents.",
         {SwitchKind::acpi_tables, SwitchKind::mib}},
        {"Boot block and fixed places",
         "Modules placed outside the module chain: PE32 modules rebased to their address, the boot-block "
         "module arena, hole areas, the boot-block VGA ROM, chipset modules, the fixed-address top module and "
         "the boot-on-internet parameter block.",
         {SwitchKind::pe32_main, SwitchKind::arena, SwitchKind::hole, SwitchKind::top_module, SwitchKind::btvga,
          SwitchKind::chipset, SwitchKind::boi}},
        {"Any module kind",
         "/other takes the type ID text (such as 8000:0) as its next argument; /group acts on row N of the group "
         "table when written /groupN as the first switch; /NoCompress stores the module uncompressed and "
         "aligned; /CALS only shows the compressed size.",
         {SwitchKind::other, SwitchKind::group, SwitchKind::nocompress, SwitchKind::size_probe, SwitchKind::flash}},
        {"Other modules", "Compressed into the module chain under the switch's type ID.", {SwitchKind::module}},
    };
    return g;
}

// Returns the index of the first group that names the kind, so a kind entered in two groups would
// show only in the earlier one.
size_t group_of(SwitchKind kind) {
    const std::vector<Group>& g = groups();
    for (size_t i = 0; i < g.size(); ++i)
        for (SwitchKind k : g[i].kinds)
            if (k == kind) return i;
    // A new kind that nobody has sorted yet still appears on the page this way. The subtraction
    // needs at least one group in the list.
    return g.size() - 1;
}

// The switches of the edition, in number order.
std::vector<const SwitchEntry*> switches(const Edition& ed) {
    std::vector<const SwitchEntry*> out;
    for (int n = 1; n <= kSwMax; ++n) {
        const SwitchEntry* e = switch_entry(n);
        // Numbers without an entry are skipped. Looking the text up again through the edition
        // keeps an entry only when that edition resolves it to this same number, so switches the
        // edition does not know, or maps to another number, stay off the page.
        if (e && find_switch(ed, e->text) == n) out.push_back(e);
    }
    return out;
}

// Appends one formatted piece. The format may use up to two %s, and unused arguments are ignored.
// The result has to fit into 1023 characters, since snprintf cuts off the rest; long paragraphs
// are therefore better appended to the page directly.
void add(std::string& page, const char* fmt, const std::string& a = "", const std::string& b = "") {
    char buf[1024];
    snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str());
    page += buf;
}

}  // namespace

std::string man_page(const Edition& ed) {
    const std::string prog = ed.program;
    const bool legacy = ed.failure_set;
    const std::string other = legacy ? "zarig" : "zarig-legacy";
    const std::vector<const SwitchEntry*> all = switches(ed);
    std::string p;

    add(p, ".TH %s 1 \"\" \"%s\" \"User Commands\"\n", roff(prog == "zarig" ? "ZARIG" : "ZARIG-LEGACY"),
        roff(prog + " " + ed.version));
    // Names of switches and files are not to be hyphenated.
    p += ".nh\n.ad l\n";
    p += ".SH NAME\n";
    add(p, "%s \\- edit the modules of a system BIOS ROM image in place%s\n", roff(prog),
        legacy ? " (earlier edition)" : "");

    p += ".SH SYNOPSIS\n";
    add(p, ".B %s\n.I image\n.I /switch\n.RI [ file | release | extract ]\n.RI [ /switch \" ...]\"\n.RB [ /err ]\n.br\n",
        roff(prog));
    add(p, ".B %s\n.I /switch\n.RI [ file | release | extract ]\n.RI [ /switch \" ...]\"\n.RB [ /err ]\n.br\n",
        roff(prog));
    add(p, ".B %s\n.B \\-\\-verify\n.RB [ \\-\\-json ]\n.I image\n.br\n", roff(prog));
    add(p, ".B %s\n.B \\-\\-list\n.RB [ \\-\\-json ]\n.I image\n.br\n", roff(prog));
    add(p, ".B %s\n.B \\-\\-extract\\-all\n.I dir\n.I image\n.br\n", roff(prog));
    add(p, ".B %s\n.B \\-\\-version\n.br\n", roff(prog));
    add(p, ".B %s\n.B \\-\\-help\n", roff(prog));

    p += ".SH DESCRIPTION\n";
    add(p, "%s", roff(prog + " lists the modules of a BIOS ROM image, adds, replaces, releases (removes) and "
                             "extracts them, compresses them with its own LH5 codec and keeps the image's check "
                             "values right. The image is read whole, changed in memory and written back once at "
                             "the end of the run, so that an interrupted run leaves the old image or the new one.\n"));
    if (legacy)
        p += roff("This is the earlier edition: it knows the switches up to /EFI9 and none of the boot-block "
                  "placements but the boot-block VGA ROM and the chipset memory module.\n");
    p += ".PP\n";
    p += roff("Switches and keywords are matched without regard to letter case. Without arguments, or when the "
              "command cannot be carried out, the program shows its usage pages (--help and -h do the same, "
              "and then list the long options); each page waits for a key when standard output is a terminal, "
              "unless --no-prompt is given.\n");

    p += ".PP\n";
    p += roff("--verify checks the image without changing it, writing any file or asking anything: every "
              "record (header sum, method, unpacking, data CRC as a warning), the end of the chain and the free "
              "space, the check values, and the fixed places; one line per check and a summary (--json: the same "
              "findings as one JSON document, its shape shown in the README). Its exit status is 0 when every "
              "check holds, 1 when a check failed, and 2 when the image cannot be read or is no image of this "
              "family (smaller than 128 KiB, or without a System BIOS record) or the options are wrong. "
              "--version prints the program's name and version.\n");
    p += ".PP\n";
    p += roff("--list reads the image once and for reading only, writes no file and asks nothing: every module "
              "the tool knows (the System BIOS, the chain records, the CPU code block, the top module, hole "
              "slots, the boot-block VGA ROM, the chipset areas, the arena records), each with its kind, offset "
              "and address, record length, header size, data offset, method, packed and original size, type ID "
              "and ID offset, stored and computed CRC, slot and the names /d shows, and the geometry: size, boot "
              "block, sum block, end of the module area, chain start, chain end and why it ends, free space as "
              "/d computes it" + std::string(legacy ? " (by this edition's rules: no top module, arena or holes)" : "") +
              ". One aligned table with offsets in hex; --json: one JSON document (\"format\": "
              "\"zarig-list\", format_version 1, its shape shown in the README). Its exit status is 0, or 2 when "
              "the image cannot be read or is no image of this family or the options are wrong.\n");
    p += ".PP\n";
    p += roff("--extract-all DIR IMAGE writes every module --list shows into the folder DIR, which it makes or "
              "which must be empty (a folder holding anything, or a link, is refused): each file the module's "
              "content, unpacked, as its own extract switch writes it, under its stored name made safe (no path "
              "separators, control characters, names Windows reserves, trailing dots or blanks; ~2, ~3 on "
              "repeats), and manifest.json, the --list --json document with each module's file and SHA-256, or "
              "why it could not be unpacked. It reads the image only and writes nothing outside DIR. Its exit "
              "status is 0, 1 when a module could not be unpacked, and 2 when the image cannot be read or is no "
              "image of this family or DIR is refused.\n");
    p += ".SH COMMAND FORMS\n";
    p += ".TP\n.B Image first\n";
    p += roff("The first argument names the image and the second is the first switch: " + prog +
              " bios.bin /vga vga.rom.\n");
    p += ".TP\n.B Switch first\n";
    p += roff("The first argument is a switch; the image is the value of the environment variable _last "
              "followed by \".bin\": with _last=6A69S000, " + prog + " /d lists 6A69S000.bin.\n");
    p += ".PP\n";
    p += roff("Each switch takes the argument after it when that is no switch: a file to add, or the keyword "
              "release or extract. A switch without a file adds its default input where it has one. An argument "
              "in the place of a switch that is no switch ends the run's switches quietly; /err is never taken "
              "as a file name.\n");
    if (ed.extract_name_argument)
        p += roff("In the image-first form the argument after the first switch's extract names the file to "
                  "extract to; otherwise the program asks for it, offering the module's stored name.\n");
    p += ".PP\n";
    p += roff("Answers to the questions (which slot, which file name) may come from a pipe: there a choice is a "
              "line whose first character counts, and the file name is the next line.\n");

    p += ".SH SCRIPTING OPTIONS\n";
    p += roff("These options may stand anywhere among the switches; an answer belongs to the switch right after "
              "it. A misplaced one, or one with the other -- options, is refused with exit status 2 before "
              "anything is read.\n");
    p += ".TP\n.B \\-\\-no\\-prompt\n";
    p += roff("No question ever waits: a switch that would ask (\"Enter a choice:\", a file name) fails instead, "
              "with one line on the error stream naming the missing answer and the option that gives it; the "
              "usage pages wait for no key.\n");
    p += ".TP\n.BI \\-\\-choice= slot\n";
    p += roff(std::string("Before ") + (legacy ? "/vga, /pci or /isa" : "/vga, /pci, /isa or /ACPIModule") +
              " followed by release or extract: takes the module listed as [slot] (the character /d shows) "
              "without asking, also when it is the only one.\n");
    p += ".TP\n.BI \\-\\-name= file\n";
    p += roff(std::string("Before a switch followed by extract: the file to extract to, without asking") +
              (ed.has_tophole ? " (a hole's too; /TOPHOLE extract always writes TOP_HOLE.BIN)" : "") + ".\n");
    p += ".PP\n";
    add(p, "%s\n.PP\n.RS\n.nf\n%s\n.fi\n.RE\n", roff("Example: the VGA ROM listed as [2] into vga2.rom, never waiting:"),
        roff(prog + " bios.bin --no-prompt --choice=2 --name=vga2.rom /vga extract /err"));

    p += ".SH SWITCHES\n";
    const std::vector<Group>& gs = groups();
    for (size_t gi = 0; gi < gs.size(); ++gi) {
        std::string names;
        for (const SwitchEntry* e : all) {
            if (group_of(e->kind) != gi) continue;
            if (!names.empty()) names += ", ";
            names += e->text;
        }
        if (names.empty()) continue;
        add(p, ".SS %s\n", roff(gs[gi].title));
        add(p, "%s\n.PP\n", roff(gs[gi].text));
        add(p, "%s\n", roff(names));
    }
    p += ".SS Keywords\n.TP\n.B release\n";
    p += roff("Removes the module of the switch's kind and closes the gap.\n");
    p += ".TP\n.B extract\n";
    p += roff("Unpacks the module of the switch's kind into a file.\n");
    p += ".TP\n.B noreserve\n";
    p += roff("With a logo switch first in the switch-first form: no system colours are reserved in the "
              "converted bitmap.\n");
    if (ed.has_tophole) {
        p += ".TP\n.B checksum\n";
        p += roff("After a hole file: a checksum is added at the end of the hole.\n");
        p += ".TP\n.BI /TopHole: address\n";
        p += roff("As the first switch: adds the file as the top module at that hexadecimal address, for example "
                  "/TopHole:FFFD0000.\n");
    }
    if (ed.has_boi) {
        p += ".TP\n.B /BOI\n";
        p += roff("As the first switch: alone it shows the boot-on-internet parameters; with nine parameters "
                  "(UseDHCP Server_IP Static_IP Net_Mask Gate_Way DNS UseProxy Proxy_IP ProxyPort) it sets "
                  "them. An empty parameter or one beginning with ',' is left as it is.\n");
    }

    p += ".SH WORKING FILES\n";
    p += roff("The program writes its working files into the current directory, so run it in a folder that may "
              "be written, best the image's own. Most of them stay after the run; they are created and replaced "
              "freely:\n");
    p += ".PP\n";
    p += roff("bios.rom, original.tmp, tempbios.rom, FILE_BUF.BIN, FILE_BUF.STV, FILE_TEM.STV, CPU_FILE.STV, "
              "VelkaBmp.bmp, VelkaMIB.doc, VLK-JPEG.BIN, VLK-GIF.BIN, TempPe32File.BIN, tempdrive.rom, "
              "tempdrive1.rom, NCPUCODE.BIN, and for the default inputs VELKAEPA.BIN, CPUCODE.BIN, ACPITBL.BIN "
              "and HPM.BIN.\n");
    p += ".PP\n";
    p += roff("An image or input file that is one of them is refused before anything is written.\n");
    p += ".PP\n";
    p += roff("Default inputs, read from the current directory when a switch is given no file: /logo "
              "i:\\eprom\\D4LOGO.BMP, /cpucode CPUCODE.EXE, /epa VELKAEPA.EXE, /acpi ACPITBL.BIN, /acpitbl "
              "ACPITBL.EXE, /hpm SMI.BIN, /hpc HPM.EXE.\n");

    p += ".SH ENVIRONMENT\n.TP\n.B _last\n";
    p += roff("The image's name without \".bin\", for the switch-first form. Without it that form prints "
              "\"Not settype so unknow BIOS file name...\".\n");

    p += ".SH EXIT STATUS\n";
    if (legacy) {
        p += roff("0 when the run went through. With /err anywhere on the command line, a run in which any "
                  "switch failed lists \"!!! Combine NAME have some error.\" for each failed switch and exits "
                  "with 1.\n");
    } else {
        p += roff("0 when the run went through, and also when a switch failed without /err. With /err anywhere "
                  "on the command line, a failed switch makes the exit status its switch number (the last "
                  "failure counts) and the run ends with \"!!! Combine NAME have some error.\". A /cpucode whose default input is missing is no failure. Hard failures "
                  "of the codec and the ACPI SDT slot limit end the program at once with 1.\n");
    }
    p += ".PP\n";
    p += roff(std::string("With /err, an extract that finds no module (\"Can't found [NAME] ROM...\") fails its "
                          "switch") + (ed.has_tophole ? ", and so do an extract of an empty hole and a /TOPHOLE "
                          "extract of an image without a top module (which then writes no TOP_HOLE.BIN)" : "") +
              "; a release that finds no module does not fail. Runs that end before any switch exit, with /err, "
              "with 200 when the command ends in the usage text, 201 when the image does not exist (or _last is "
              "not set in the switch-first form), and 202 when the file is no image of this family. Without "
              "/err all of these exit with 0.\n");
    p += ".PP\n";
    p += roff("Scripts should always pass /err.");
    p += " Switch numbers, and the name each has in the error summary:\n.PP\n.nf\n";
    for (const SwitchEntry* e : all) {
        char row[96];
        // /ncr and /aha have no name of their own: they fail as /pci.
        const bool as_pci = !*e->display && kind_row(e->kind).slots == SlotFamily::pci;
        const char* name = as_pci ? "(fails as 13, PCI)" : *e->display ? e->display : "(none)";
        snprintf(row, sizeof row, "%3d  %-16s %s\n", e->number, e->text, name);
        p += roff(row);
    }
    p += ".fi\n";

    p += ".SH DIAGNOSTICS\n";
    p += ".TP\n.B WARNING : the sum bytes cannot hold together with the image sum.\n";
    p += roff("The boot block's two sum bytes are a byte sum over a range that holds the image's sum word, so "
              "each changes the other, and no pair of values makes both hold for this image. The image was "
              "written with the image sum right and the sum bytes wrong; the exit status is still 0. Check it "
              "with --verify, and do not flash it onto a board that checks the sum bytes: redo the edit from "
              "the original image in another way (another stored name, another order of the switches) until "
              "the warning no longer appears.\n");
    p += ".PP\n";
    p += roff("/d on a chain that runs into bytes that are no record adds one line on the error stream saying "
              "where the chain stops; --verify shows why.\n");

    p += ".SH EXAMPLES\n";
    struct Example {
        const char* what;
        const char* command;
    } examples[] = {
        {"List the modules:", " demo.bin /d"},
        {"Extract the logo as a bitmap, and put it back (replacing the logo):",
         " demo.bin /logo extract logo.bmp\n%s demo.bin /logo logo.bmp"},
        {"Add (or replace) an option ROM:", " demo.bin /pci lan.rom"},
        {"Update the CPU microcode:", " demo.bin /cpucode cpucode.bin"},
        {"Extract a module:", " demo.bin /fnt0 extract font0.bin"},
        {"Remove a module:", " demo.bin /fnt0 release"},
        {"In a script, with the failing switch's number as exit status:",
         " demo.bin /pci lan.rom /logo none.bmp /err || echo \"switch $? failed\""},
    };
    for (const Example& x : examples) {
        add(p, ".PP\n%s\n.PP\n.RS\n.nf\n", roff(x.what));
        std::string cmd = prog + x.command;
        for (size_t at; (at = cmd.find("%s")) != std::string::npos;) cmd.replace(at, 2, prog);
        add(p, "%s\n.fi\n.RE\n", roff(cmd));
    }

    p += ".SH SEE ALSO\n";
    add(p, ".BR %s (1)\n", roff(other));
    return p;
}
