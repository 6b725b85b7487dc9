/*
 * Reads two hexadecimal fields parted by a colon.
 */
#include "core/module_types.h"

#include "platform/text.h"

TypeIdFields parse_type_id_text(const std::string& text) {
    uint32_t current = 0, saved = 0;
    for (char c : text) {
        if (c == ':') {
            saved = current;
            current = 0;
            continue;
        }
        const int digit = hex_digit_value(c);
        current = current * 16 + static_cast<uint32_t>(digit < 0 ? 0 : digit);
    }
    // Without a colon the type ID is 0 and the number becomes the offset; longer numbers keep
    // their low 16 bits.
    return TypeIdFields{static_cast<uint16_t>(saved), static_cast<uint16_t>(current)};
}
