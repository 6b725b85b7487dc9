// A module's content as its own extract switch writes it, in memory: the
// record unpacked (a PE32 checksum byte behind the file dropped), logos
// converted back into bitmaps and, where the edition does so after any
// extract, "24BM" files and JPEG modules unwrapped. Prints and writes nothing.
#pragma once
#include "model/image_model.h"
#include "platform/bytes.h"

struct Edition;

ModuleContent extract_content(const Bytes& img, const Edition& ed, const ModelModule& mod);
