// Turns a text into an identifier in place: letters stay, digits stay but in first place,
// every other byte becomes "_"; an empty text becomes "_".
#pragma once

#include <cstddef>
#include <string>

void make_identifier(char* text, size_t capacity);
std::string& make_identifier_string(std::string& text);
