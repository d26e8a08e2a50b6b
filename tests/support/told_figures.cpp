#include "tests/support/told_figures.h"

#include <algorithm>
#include <cmath>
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

ToldSpan told_span(const std::string& figure, double tolerance) {
  if (figure.rfind("none ", 0) == 0) return {0, tolerance};
  const std::vector<double> told = told_numbers(figure);
  const bool range = told.size() > 1 && (figure.find(" to ") != std::string::npos ||
                                         figure.find(" or ") != std::string::npos);
  const double least = range ? std::min(told.at(0), told.at(1)) : told.at(0);
  const double most = range ? std::max(told[0], told[1]) : told[0];
  if (figure.rfind("within ", 0) == 0) return {0, most + tolerance};
  if (figure.rfind("under ", 0) == 0) return {-HUGE_VAL, most + tolerance};
  if (figure.rfind("more than ", 0) == 0) return {least - tolerance, HUGE_VAL};
  return {least - tolerance, most + tolerance};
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
    {"guitar_string_tx3", "at 44.1 kHz, MIDI 43 plays 29 cents sharp"},
    {"guitar_string_tx3", "54 29.5 cents flat"},
    {"bowed_plate", "none of its 32 keys sounds the key itself within 10 cents, at 44.1, 48 and "
                    "96 kHz alike"},
    {"bowed_string", "every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1, 48 "
                     "and 96 kHz"},
    {"bowed_string", "from MIDI 88 up most keys do not speak (under -100 dBFS, or the "
                     "fundamental 45 dB or more under a partial)"},
    {"bowed_beam", "every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1 and 48 "
                   "kHz"},
    {"bowed_beam", "MIDI 87 peaks at -59 to -64 dBFS, 88 at -88 to -92 dBFS and 89 to 95 under "
                   "-105 dBFS, where 84 to 86 peak near -34 dBFS (through the plucked example's "
                   "output at Volume -17 dB)"},
    {"bowed_beam", "MIDI 36 to 38 play 6 to 9 cents flat at 44.1 and 48 kHz, 10 to 12 at 96 kHz"},
    {"bowed_marimba", "every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1 and "
                      "48 kHz"},
    {"bowed_marimba", "MIDI 87 peaks at -59 to -64 dBFS, 88 at -88 to -92 dBFS and 89 to 95 "
                      "under -105 dBFS, where 84 to 86 peak near -34 dBFS (through the plucked "
                      "example's output at Volume -17 dB)"},
    {"bowed_marimba", "MIDI 36 plays about 10 cents flat at 96 kHz, under 10 at 44.1 and 48 kHz"},
    {"bowed_membrane", "5 to 7 of its 32 keys sound the key itself within 10 cents, at 44.1, 48 "
                       "and 96 kHz alike"},
    {"guitar_string", "the strongest peak near the key from 0.4 to 1 s after it, or from 0.05 to "
                      "0.35 s for a note died by then"},
};
const size_t kPlayedFigureCount = std::size(kPlayedFigures);
