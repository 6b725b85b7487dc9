// What makes an edition: data where the two programs differ in data, and a
// few named flags where they differ in behaviour.
#pragma once

struct GroupRange {
    int first;
    int last;  // -1 ends the table
    unsigned first_id;
};

struct UsageLine {
    int indent;
    const char* text;       // short-name form; "%s" is the invocation name
    const char* long_text;  // long-name form ("%c:\...\%s"); null when the line has no name
};

struct UsageLines {
    const UsageLine* lines;
    int count;
};

// A page is runs of lines, some of them shared between the editions.
struct UsagePage {
    const UsageLines* parts;
    int part_count;
    bool wait_key;  // "- Page - [Press any key....]" and one key press
};

struct Edition {
    const char* program;
    const char* version;
    int max_switch;              // switches numbered above this are no switches
    GroupRange groups[12];
    const UsagePage* pages;
    int page_count;
    const int* one_arg_switches;  // switch-first form with no further argument
    const int* two_arg_switches;  // image-first form with no file
    // Behaviour flags.
    bool dash_line;          // "-----" line after the banner
    bool legacy_banner;      // name, version and notice on one line
    bool failure_set;        // /err keeps a set of failed switches and exits with 1
    bool has_boi;            // /BOI and its first-switch rules
    bool has_tophole;        // the /TopHole: form, the target offset and the top hole
    bool pe32_checksum_flag; // the boot block may ask for a checksum byte behind PE32 modules
    bool lh_any_method;      // the System BIOS search takes any "-lh" method, not only "-lh5-"
    bool pointer_on_request; // the extension pointer is read only for a first /d or release, below S - 0x4004
    bool ncpu_at_area_top;   // the non-compressed CPU code block is known by its descriptor at the area's top
    bool window_messages;    // the refusals and the error summary go to the console window, past redirection
    bool earlier_memory_init; // the memory-init entry tags are the only boot-block reference a module gets
    bool acpi_sdt_slots;     // ACPI SDT modules form a slot family
    // The walk's removals compact up to the block the extension pointer
    // names, read again, instead of the insertion limit found at the start.
    bool removal_limit_from_pointer;
    // Adding writes only over erased flash past the chain's end: an edition
    // that knows no top module must not write over one it cannot see.
    bool adds_over_erased_only;
    // Release and extract.
    const char* extract_prompt;        // the file-name prompt, given the default name
    const char* slot_extracted;        // VGA, PCI, ISA: display name, slot character, file name
    const char* module_extracted;      // other switches: display name, file name
    bool extract_name_argument;        // an image-first command may name the extract file
    bool extract_conversions;          // "24BM" and JPEG back-conversions after any extract
    bool ncpu_release_erases;          // releasing /NC_CPUCODE leaves the block erase for the finishing steps
    bool wrapped_24bit;                // the back-conversion unwraps "24BM" files
    // Adding.
    bool acpi_appends_dsdt;            // /acpi packs "ACPITBL.BIN" with "DSDT.AML" appended to it
    // Listing.
    const char* listing_rule;          // the rule under the column heading
    bool listing_total_gap;            // a line end before the first total
    bool listing_bootblock_parts;      // hole rows, the PMU note, the arena table, the microcode patch layout
    bool earlier_microcode_table;      // the 64 KiB fixed area, its headings and its short entry form
};

extern const Edition kZarigEdition;
extern const Edition kLegacyEdition;
