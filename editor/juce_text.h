// Texts from scripts, files and errors into JUCE strings. JUCE sizes a string by the characters
// it decodes and then copies the bytes, so bytes that are not well-formed UTF-8 would overrun
// the copy: they arrive as U+FFFD instead.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

#include "platform/utf8_text.h"

inline juce::String juce_text(std::string_view utf8) {
  const std::string text = utf8_well_formed(utf8);
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// A null text is an empty string, as JUCE reads it.
inline juce::String juce_text(const char* text) {
  return text ? juce_text(std::string_view(text)) : juce::String();
}
