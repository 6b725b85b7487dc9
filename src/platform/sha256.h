// SHA-256 of bytes in memory, for the manifests scripts check files against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hex, 64 characters.
std::string sha256_hex(const uint8_t* data, size_t len);
