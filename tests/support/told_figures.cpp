/*
 * Finds the measurable claims in prose notes and turns their wording into number ranges that a
 * measurement can be held against. figures_of_sound() picks out numbers with a unit, or counts of
 * keys, and drops those that name a port or id or state a condition. told_span() reads the wording
 * of one figure through told_numbers() and widens it by a tolerance. The table at the end pairs
 * names with passages of such prose.
 */
#include "tests/support/told_figures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <regex>

std::vector<double> told_numbers(const std::string& text) {
  // A comma belongs to a number only before three digits: "1,200" is one number, while "44.1, 48"
  // is two.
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
  // Has to come before the numbers are read: "none of its 32 keys" means 0, not 32.
  if (figure.rfind("none ", 0) == 0) return {0, tolerance};
  const std::vector<double> told = told_numbers(figure);
  // Only the first two numbers make a range, and they may stand in either order: "-59 to -64 dBFS"
  // with a tolerance of 1 gives -65 to -58. A figure without a number throws from at().
  const bool range = told.size() > 1 && (figure.find(" to ") != std::string::npos ||
                                         figure.find(" or ") != std::string::npos);
  const double least = range ? std::min(told.at(0), told.at(1)) : told.at(0);
  const double most = range ? std::max(told[0], told[1]) : told[0];
  // Starts at 0, so it suits a deviation without its sign: "within 10 cents" with a tolerance of 1
  // gives 0 to 11.
  if (figure.rfind("within ", 0) == 0) return {0, most + tolerance};
  // Open below, because levels in dB are negative: "under -105 dBFS" must also admit -200.
  if (figure.rfind("under ", 0) == 0) return {-HUGE_VAL, most + tolerance};
  if (figure.rfind("more than ", 0) == 0) return {least - tolerance, HUGE_VAL};
  return {least - tolerance, most + tolerance};
}

namespace {

// A number that ends a word (mod1, manual_f4) or names a port or an id ("inputs 2 and 3 times
// its amount", "id 2 semitones") is no figure.
bool names_no_figure(const std::string& note, size_t at) {
  if (at > 0 && (std::isalnum(static_cast<unsigned char>(note[at - 1])) || note[at - 1] == '_' ||
                 note[at - 1] == '.'))
    return true;
  // "inputs 5 (pitch), 6 and 7 times their amounts": the list of ports before it, too.
  static const std::regex naming(
      R"((?:\b[Ii]nputs?|\b[Oo]utputs?|\bids?) (?:\d+(?: \([^)]*\))?(?:, | and | to ))*$)");
  // The pattern is anchored to the end of this piece, so the list must run right up to the number:
  // before the 3 of "inputs 2 and 3 times" stands "inputs 2 and ". Only 60 characters are looked
  // back over, so the naming word must lie within them.
  const size_t from = at < 60 ? 0 : at - 60;
  return std::regex_search(note.substr(from, at - from), naming);
}

// A condition a figure holds under, which the row plays at rather than measures: a sampling
// rate ("at 44.1, 48 and 96 kHz") or the window a figure is read in ("from 0.05 to 0.35 s").
bool is_condition(const std::string& note, size_t at, const std::string& figure) {
  static const std::regex rate(
      R"((?:22\.05|44\.1|48|88\.2|96|176\.4|192) kHz|(?:22050|44100|48000|88200|96000) Hz)");
  static const std::regex window(R"([\d.]+ to [\d.]+ s)");
  // The whole figure must be one of the listed rates: "96 kHz" is a condition, "5 kHz" remains a
  // figure.
  if (std::regex_match(figure, rate)) return true;
  // The word before decides: "from 0.4 to 1 s" is a window, while "0.4 to 1 s" alone is a measured
  // time.
  return std::regex_match(figure, window) && at >= 5 && note.compare(at - 5, 5, "from ") == 0;
}

}  // namespace

std::vector<FigureSpan> figures_of_sound(const std::string& note) {
  // The word boundaries keep "3 strings" from being read as 3 s. In "54 35 to 36 cents flat" the
  // 54 has no unit after it, so the match is "35 to 36 cents".
  static const std::regex figure(
      R"([-+]?\d+(?:,\d{3})*(?:\.\d+)?(?: to [-+]?\d+(?:,\d{3})*(?:\.\d+)?)? ?)"
      R"((?:dBFS|dB\b|cents|semitones\b|times\b|kHz\b|Hz\b|ms\b|s\b|seconds\b|%)|)"
      R"(\d+(?: to \d+| or \d+)? of its \d+ keys)");
  std::vector<FigureSpan> spans;
  for (std::sregex_iterator m(note.begin(), note.end(), figure), end; m != end; ++m) {
    const size_t at = static_cast<size_t>(m->position());
    if (names_no_figure(note, at) || is_condition(note, at, m->str())) continue;
    // Position and length within the note, in reading order, so the caller can cut the figure out
    // or look at the words around it.
    spans.push_back({at, static_cast<size_t>(m->length())});
  }
  return spans;
}

// A name may stand in several rows, not always next to each other, so a search by name must go
// through the whole table. A row need not yield a figure: both time windows of the last one are
// dropped as conditions.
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
    {"bowed_membrane", "the strongest partial lies 1.5 to 3 times above the key's pitch"},
    {"bowed_plate", "the strongest partial lies 8.9 to 9 times above the key's pitch"},
    {"bowed_membrane", "5 to 7 of its 32 keys sound the key itself within 10 cents, at 44.1, 48 "
                       "and 96 kHz alike"},
    {"guitar_string", "the strongest peak near the key from 0.4 to 1 s after it, or from 0.05 to "
                      "0.35 s for a note died by then"},
};
// Taken from the table itself, so a new row is counted without another change.
const size_t kPlayedFigureCount = std::size(kPlayedFigures);
