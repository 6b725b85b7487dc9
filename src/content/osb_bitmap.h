// OSB pictures: BMPs stored in the logo format with their own palette and
// indices; the "GUI" form with packed 16-colour rows, an 8-bit palette and
// 24/32-bit BMPs wrapped behind "24BM"; and the way back to a BMP file.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bytes.h"

constexpr const char* kBackConvertWorkFile = "StdBMP.BMP";
constexpr const char* kWrapped24Mark = "24BM";

// The two placement numbers of the command line that replace "VKBM".
struct OsbNumbers {
    bool set = false;
    int first = 0;
    int second = 0;
};

// Results: 1 (16 colours), 16 (256 colours), 24 (24/32-bit BMP wrapped, the
// 24-bit conversion only) or 0 when refused (message printed, `out` empty).
int convert_osb_bitmap(const Bytes& bmp, const OsbNumbers& numbers, Bytes& out);
int convert_24bit_bitmap(const Bytes& bmp, const OsbNumbers& numbers, Bytes& out);
// File forms; adding passes "VelkaBmp.bmp" as `output`. A refused picture
// leaves `output` empty.
int convert_osb_bitmap(const std::string& input, const std::string& output, const OsbNumbers& numbers);
int convert_24bit_bitmap(const std::string& input, const std::string& output, const OsbNumbers& numbers);

// A logo-format file (or, with `unwrap_24bit`, a "24BM" file) back to a BMP.
// False when the bytes are no converted bitmap of any layout this tool
// writes: `out` is then empty.
bool convert_back_to_bmp(const Bytes& stored, Bytes& out, bool unwrap_24bit = true);
// Rewrites the extracted file in place through "StdBMP.BMP". A file that is no
// converted bitmap is reported and kept as it was extracted.
bool convert_back_to_bmp(const std::string& path, bool unwrap_24bit = true);
// The same for a file whose bytes the caller holds (`stored`), so the file is
// not read back; the bytes now in the file go to `written` when it was rewritten.
bool convert_back_to_bmp(const std::string& path, const Bytes& stored, bool unwrap_24bit, Bytes* written);
