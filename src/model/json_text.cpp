#include "model/json_text.h"

#include <cstdio>

void json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // C1 controls too: some terminals obey them even in UTF-8.
            char t[8];
            std::snprintf(t, sizeof t, "\\u%04x", c);
            out += t;
        } else if (c >= 0x80) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void json_key(std::string& out, const char* key) {
    json_string(out, key);
    out += ": ";
}
