// Every figure of sound a reference note prints is measured from the note's own text: each row
// finds its phrase in the note, reads the figure from it and plays the type.
#include "tests/catalogue/told_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "catalogue/reference_notes.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "platform/numbers.h"
#include "script/synth/lua_synth_interface.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/told_figures.h"

const CTypeRepository& script_repository() {
  static const CTypeRepository* repository = [] {
    auto* made = new CTypeRepository;
    register_all_module_types(*made);
    register_lua_synth_custom_types(*made);
    return made;
  }();
  return *repository;
}

ModuleRecord* made(const char* key, int rate) {
  std::string error;
  const std::string text =
      default_creation_text(*script_repository().findModuleType(key), "fx", rate);
  return create_registered_module(script_repository(), key, text.c_str(), error);
}

std::string creation_text_with(const char* type, const char* field, double value) {
  const ZUBModuleTypeUse* entry = script_repository().findModuleType(type);
  std::istringstream fields(default_creation_text(*entry, "body"));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // The words are the constants in order, the rate and block size first.
  for (uint32_t i = 0; i < entry->constantCount() && i < words.size(); ++i)
    if (entry->constantAt(i) && std::string(entry->constantAt(i)->name()) == field)
      words[i] = number_text(value);
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

std::vector<double> tone_gain_db(RecordRig& rig, double hz, double amplitude, int inputs,
                                 int outputs) {
  constexpr int kRate = 44100;
  std::vector<float> tone(kRate);
  for (int i = 0; i < kRate; ++i)
    tone[i] = static_cast<float>(amplitude * (hz == 0 ? 1 : std::sin(2 * M_PI * hz * i / kRate)));
  rig.render(kRate, 1024, [&](int offset, int count) {
    for (int k = 1; k <= inputs; ++k)
      std::copy(tone.begin() + offset, tone.begin() + offset + count, rig.input(k));
  });
  std::vector<double> gains;
  for (int k = 1; k <= outputs; ++k)
    gains.push_back(20 * std::log10(rms(rig.track(k), kRate / 2, kRate) /
                                    rms(tone, kRate / 2, kRate)));
  return gains;
}

std::vector<double> glide_ms(RecordRig& rig, int rate, int id, int step,
                             const std::function<void(int, int)>& held) {
  rig.render(1024, 1024, held);
  rig.setInt(id, step);
  rig.render(1024, 1024, held);
  std::vector<double> glides;
  for (int k = 1; k <= rig.record()->output_count; ++k) {
    const std::vector<float>& out = rig.track(k);
    const double moved = std::fabs(out.back() - out[1023]);
    if (moved < 1e-6) continue;
    int arrived = static_cast<int>(out.size());
    while (arrived > 1024 && std::fabs(out[arrived - 1] - out.back()) <= 1e-4 * moved) --arrived;
    glides.push_back((arrived - 1024) * 1000.0 / rate);
  }
  return glides;
}

namespace {

std::vector<ToldFigure>& rows() {
  static std::vector<ToldFigure> all;
  return all;
}

std::string note_of(const char* key) {
  const char* note = reference_note(key);
  return note ? note : "";
}

// Whether a text standing at `at` in a note (npos: nowhere) holds the whole span.
bool holds(size_t at, size_t length, const FigureSpan& span) {
  return at != std::string::npos && at <= span.at && span.at + span.length <= at + length;
}

// Where a row's figure stands in its note, or npos.
size_t figure_at(const std::string& note, const char* phrase, const char* figure) {
  const size_t at = note.find(phrase);
  const size_t within = std::string(phrase).find(figure);
  return at == std::string::npos || within == std::string::npos ? std::string::npos : at + within;
}

}  // namespace

ToldFigures::ToldFigures(std::initializer_list<ToldFigure> added) {
  rows().insert(rows().end(), added.begin(), added.end());
}
const std::vector<ToldFigure>& told_figures() { return rows(); }

namespace {

// Every row is played and every fault told, so that one run shows them all.
TEST(ToldFigures, EachPlaysAsItsNoteSays) {
  for (const ToldFigure& row : told_figures()) {
    const std::string where = std::string(row.key) + ": \"" + row.phrase + "\"";
    const std::string note = note_of(row.key);
    if (figure_at(note, row.phrase, row.figure) == std::string::npos) {
      ADD_FAILURE() << where << " (its figure \"" << row.figure << "\") is not in its note: "
                    << note;
      continue;
    }
    if (told_numbers(row.figure).empty()) {
      ADD_FAILURE() << where << ": its figure \"" << row.figure << "\" prints no number";
      continue;
    }
    const ToldSpan span = told_span(row.figure, row.tolerance);
    const std::vector<double> played = row.measure();
    EXPECT_FALSE(played.empty()) << where << ": nothing measured";
    for (double value : played) {
      EXPECT_GE(value, span.least) << where;
      EXPECT_LE(value, span.most) << where;
    }
  }
}

// A figure of sound no row measures is one the note may print wrong: each must be a row's own
// figure (not a condition its phrase names beside it), or stand in a phrase that an example
// instrument's program measures as it plays.
TEST(ToldFigures, EveryFigureOfSoundANoteSaysIsMeasured) {
  static const std::regex number(R"(\d+(?:,\d{3})*(?:\.\d+)?)");
  const CTypeRepository& repository = script_repository();
  std::string unmeasured;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const char* key = repository.moduleTypeAt(i)->key();
    const std::string note = note_of(key);
    // Where the rows' own figures stand, and the example programs' phrases.
    std::vector<FigureSpan> measured;
    for (const ToldFigure& row : told_figures())
      if (row.key == std::string(key))
        measured.push_back({figure_at(note, row.phrase, row.figure), std::strlen(row.figure)});
    for (size_t p = 0; p < kPlayedFigureCount; ++p)
      if (kPlayedFigures[p].key == std::string(key))
        measured.push_back({note.find(kPlayedFigures[p].phrase),
                            std::strlen(kPlayedFigures[p].phrase)});
    // Each number of a figure must stand in what some row measures: "6.7 to 3300 Hz" may be two
    // rows', one a bound each, but a figure beside a row's own is not that row's.
    for (const FigureSpan& span : figures_of_sound(note)) {
      const std::string text = note.substr(span.at, span.length);
      bool all = true;
      for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m) {
        const FigureSpan told{span.at + m->position(), static_cast<size_t>(m->length())};
        all = all && std::any_of(measured.begin(), measured.end(), [&](const FigureSpan& row) {
                return holds(row.at, row.length, told);
              });
      }
      if (!all) unmeasured += "\n" + std::string(key) + ": " + text;
    }
  }
  EXPECT_EQ(unmeasured, "");
}

}  // namespace
