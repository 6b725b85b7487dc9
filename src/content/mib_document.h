// MIB documents: a text file turned into zero-ended lines of at most 78
// characters at even offsets, followed by a table of the line starts.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bytes.h"

constexpr const char* kMibWorkFile = "VelkaMIB.doc";
constexpr uint32_t kMibHeaderSize = 22;
constexpr int kMibLineWidth = 78;
// Offsets must stay encodable: the document ends below this size.
constexpr uint32_t kMibLimit = 0x20000;

// An offset below 0x20000 in 16 bits: at or above 0x10000 bit 0 (free in an
// even offset) stands for bit 16.
uint16_t mib_encode_offset(uint32_t offset);

// The document for a text; input past the size limit is cut.
Bytes convert_mib_document(const Bytes& text);
// Reads `input` (only as much as can reach the document) and writes the
// document to `output` ("VelkaMIB.doc"); false when a file step failed.
bool convert_mib_document(const std::string& input, const std::string& output);
