// Bitmap logos: a 16- or 256-colour BMP turned into the firmware's logo
// format ("VKBM", rows top first, "RGB " and a 6-bit palette), with a few
// palette entries kept for system colours.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bytes.h"

constexpr const char* kLogoWorkFile = "VelkaBmp.bmp";

// Bits of the logo option byte that suppress reservations.
constexpr uint8_t kLogoNoGrayWhiteBanner = 0x01;
constexpr uint8_t kLogoNoGray = 0x10;
constexpr uint8_t kLogoNoWhite = 0x20;
constexpr uint8_t kLogoNoBlack = 0x40;
constexpr uint8_t kLogoNoBlue = 0x80;

struct LogoSettings {
    bool full_screen = false;  // widen 256-colour pictures to 640 x 480, with the banner
    uint8_t option_byte = 0;   // from the image, as the caller passes it
    bool no_reserve = false;   // "noreserve": keep the BMP's palette and indices
};

// Colour class of the result: 1 (16 colours), 16 (256 colours) or 0 when the
// picture is refused (the message has been printed and `out` is empty).
int convert_bitmap_logo(const Bytes& bmp, const LogoSettings& settings, Bytes& out);
// The same from the file `input` into the file `output` (always "VelkaBmp.bmp"
// for adding); a refused picture leaves `output` empty.
int convert_bitmap_logo(const std::string& input, const std::string& output, const LogoSettings& settings);
