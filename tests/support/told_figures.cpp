#include "tests/support/told_figures.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <regex>

std::vector<double> told_numbers(const std::string& text) {
  static const std::regex number(R"([-+]?\d+(?:,\d{3})*(?:\.\d+)?)");
  std::vector<double> numbers;
  for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m) {
    std::string digits = m->str();
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    numbers.push_back(std::strtod(digits.c_str(), nullptr));
  }
  return numbers;
}

std::vector<FigureSpan> figures_of_sound(const std::string& note) {
  static const std::regex figure(
      R"([-+]?\d+(?:,\d{3})*(?:\.\d+)?(?: to [-+]?\d+(?:,\d{3})*(?:\.\d+)?)? ?)"
      R"((?:dBFS|dB\b|cents|kHz\b|Hz\b|ms\b|s\b|seconds\b|%)|)"
      R"(\d+(?: to \d+| or \d+)? of its \d+ keys)");
  std::vector<FigureSpan> spans;
  for (std::sregex_iterator m(note.begin(), note.end(), figure), end; m != end; ++m)
    spans.push_back({static_cast<size_t>(m->position()), static_cast<size_t>(m->length())});
  return spans;
}

const PlayedFigure kPlayedFigures[] = {
    {"guitar_string", "at 44.1 kHz MIDI 43 plays 20 cents sharp"},
    {"guitar_string", "54 35 to 36 cents flat"},
    {"guitar_string_tx3", "MIDI 43 plays 29 cents sharp"},
    {"guitar_string_tx3", "54 29.5 cents flat"},
    {"bowed_plate", "7 to 10 of its 32 keys sound the key itself within 10 cents at 44.1 and 48 "
                    "kHz, 1 or 2 at 96 kHz"},
};
const size_t kPlayedFigureCount = std::size(kPlayedFigures);
