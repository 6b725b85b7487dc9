// JPEG logos, stored behind a 16-byte prefix of zeros, and GIF logos, stored
// as they are.
#pragma once
#include <string>

#include "platform/bytes.h"

constexpr const char* kJpegWorkFile = "VLK-JPEG.BIN";
constexpr const char* kJpegUnwrapFile = "Std_Temp_Jpeg.jpg";
constexpr const char* kGifWorkFile = "VLK-GIF.BIN";
constexpr size_t kJpegPrefix = 16;

Bytes wrap_jpeg(const Bytes& jpeg);
// The content without its prefix; empty when it is not longer than the prefix.
Bytes unwrap_jpeg(const Bytes& content);

// Adding writes the module content to `output` ("VLK-JPEG.BIN").
bool wrap_jpeg(const std::string& input, const std::string& output);
// Rewrites an extracted JPEG module file without its prefix, through
// "Std_Temp_Jpeg.jpg"; 1 when done, 0 when a file step failed (reported).
int unwrap_jpeg(const std::string& path);
// The same for a file whose bytes the caller holds, so it is not read back.
int unwrap_jpeg(const std::string& path, const Bytes& content);
// The GIF copy adding packs ("VLK-GIF.BIN").
bool copy_gif(const std::string& input, const std::string& output);
