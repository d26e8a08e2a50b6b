// UTF-8 text services: case mapping by character, well-formed text from any bytes, and the
// natural ("logical") order of file names, in which runs of digits compare as numbers and letters
// without regard to case.
#pragma once

#include <string>
#include <string_view>

// Upper- or lower-cases each character with the C library's wide mapping under the current
// locale; bytes that are not valid UTF-8 pass through unchanged.
std::string utf8_upper(std::string_view text);
std::string utf8_lower(std::string_view text);
// The text with each byte that is not part of a well-formed sequence replaced by U+FFFD. Readers
// that trust UTF-8 (JUCE's strings size a copy by the characters they decode) need it.
std::string utf8_well_formed(std::string_view text);
// -1, 0 or 1.
int logical_compare(std::string_view a, std::string_view b);
