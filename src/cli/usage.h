// The paged usage text.
#pragma once

struct Edition;

// The invocation name in the form the usage text shows: as typed when it has
// at most 19 characters, else its first character and the part after the last
// backslash or slash.
struct InvocationName {
    bool long_form;
    char first;
    const char* tail;  // the whole name in the short form
};
InvocationName invocation_name(const char* argv0);

// Prints every page, waiting for a key press after each page that asks for
// one when `may_wait` and standard output is a terminal: a page nobody sees
// needs no key.
void print_usage(const Edition& ed, const char* argv0, bool may_wait);
