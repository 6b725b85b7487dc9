// Pieces of the JSON documents the tool writes for scripts.
#pragma once
#include <cstdint>
#include <string>

// A quoted string. Texts from the image are outside input: bytes above 0x7F
// are read as Latin-1 so that the document stays valid UTF-8 whatever they
// hold, and control characters (C1 ones too) are escaped.
void json_string(std::string& out, const std::string& s);
// A quoted key and ": ".
void json_key(std::string& out, const char* key);
inline void json_number(std::string& out, uint64_t v) { out += std::to_string(v); }
