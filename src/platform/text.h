// Letter-case-free comparison of ASCII texts: switches, keywords and file names
// are matched this way; markers in the image never are.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define ZARIG_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define ZARIG_PRINTF(a, b)
#endif

// printf into a string, for the short texts of reports; longer ones are cut at 511 bytes.
inline std::string text_format(const char* fmt, ...) ZARIG_PRINTF(1, 2);
inline std::string text_format(const char* fmt, ...) {
    char t[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(t, sizeof t, fmt, ap);
    va_end(ap);
    return t;
}

// A value as the reports write positions and sizes: "1A2Bh".
inline std::string hex_text(uint64_t v) { return text_format("%llXh", static_cast<unsigned long long>(v)); }

// The value of a hexadecimal digit of either letter case; -1 for any other character.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equal_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

inline bool equal_nocase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline bool prefix_nocase(const std::string& a, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (a.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(prefix[i])) return false;
    return true;
}
