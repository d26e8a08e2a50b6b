// The module type reference: help texts as plain text, and a type's entry from its catalogue row
// and the module its default creation text builds.
#include "catalogue/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "catalogue/reference_notes.h"
#include "catalogue/scale_notes.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "platform/numbers.h"
#include "script/synth/lua_synth_interface.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

std::string whole_reference() {
  CTypeRepository repository;
  register_all_module_types(repository);
  return module_reference(repository);
}

// A type's entry, from its heading to the next one (empty when the type is not listed).
std::string entry_of(const std::string& reference, const std::string& heading) {
  const size_t at = reference.find("### `" + heading);
  if (at == std::string::npos) return {};
  return reference.substr(at, reference.find("\n### ", at + 1) - at);
}

TEST(ModuleReference, HelpTextsArePlainText) {
  const struct {
    const char* rtf;
    const char* plain;
  } cases[] = {
      {"{{\\b Constant} \\par This module has one \\par output.\\par}",
       "Constant\nThis module has one\noutput."},
      {"{\\i stretch} knob \\par \\par next", "stretch knob\n\nnext"},
      {"Le r\\'e9sonateur \\'e0 deux", "Le r\xc3\xa9sonateur \xc3\xa0 deux"},
      {"a \\{brace\\} and \\\\ backslash", "a {brace} and \\ backslash"},
      {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(help_plain_text(c.rtf), c.plain) << c.rtf;
  EXPECT_EQ(help_plain_text(nullptr), "");
}

TEST(ModuleReference, AnEntryHoldsPortsCreationFieldsAndParameters) {
  const std::string reference = whole_reference();
  const std::string entry = entry_of(reference, "zub_resonator`: Zub Resonator\n");
  ASSERT_FALSE(entry.empty());
  EXPECT_NE(entry.find("10. Input Damp_Freq Modulation Signal\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("2. Output Right Signal\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("| 20 | decay_a | 0.005 to 100 |"), std::string::npos) << entry;
  const std::string marimbaEntry = entry_of(reference, "marimba`:");
  EXPECT_NE(marimbaEntry.find("| 3 | Decay | number | 10 | 0.1 to 1000 |"), std::string::npos);
  // A struck body holds no parameters: its message ids are how a script sets it.
  EXPECT_NE(marimbaEntry.find("Parameters: none.\n"), std::string::npos) << marimbaEntry;
  EXPECT_NE(marimbaEntry.find("| 3 | Decay | Set the damping of the filters |"), std::string::npos)
      << marimbaEntry;
  // A message's step before any is sent is the module's own answer: Damp/Freq starts at 32.
  EXPECT_NE(marimbaEntry.find(
                "| 4 | Damp/Freq | Set the augmentation of the damping versus frequency | 32 |\n"),
            std::string::npos)
      << marimbaEntry;
}

// Placeholder, French and one-line helps keep their text, with our note after it.
TEST(ModuleReference, AHelpThatSaysTooLittleKeepsItsTextWithOurNoteAfterIt) {
  const struct {
    const char* heading;
    const char* help;
    const char* note;
  } cases[] = {
      {"noise_damper`:", "Noise Damper\nTODO.\n", "\nNote: A noise strike for a damper"},
      {"guitar_string`:", "Guitar String\nCorde de guitare.\n", "\nNote: Inputs as"},
      {"electric_guitar_string`:", "Electric Guitar String\nCorde de guitare \xc3\xa9lectrique.\n",
       "\nNote: Inputs 1 (palm) and 2 (finger) are gates"},
      {"drevik_string_mapper`:", "Maps the notes of a keyboard", "\nNote: A placeholder"},
      {"drevik_keyswitch`:", "Turns the keyswitches", "\nNote: Splits keyboard MIDI"},
      {"drevik_chord_detector`:", "Detects the chord played", "\nNote: Voices the chord"},
      {"drevik_strummer`:", "Strums the chords", "\nNote: Turns each strum command"},
      {"drevik_midi_to_cv`:", "Turns the string MIDI", "\nNote: Seven signals per string"},
  };
  const std::string reference = whole_reference();
  for (const auto& c : cases) {
    const std::string entry = entry_of(reference, c.heading);
    const size_t help = entry.find(c.help);
    const size_t note = entry.find(c.note);
    ASSERT_NE(help, std::string::npos) << entry;
    ASSERT_NE(note, std::string::npos) << entry;
    EXPECT_LT(help, note) << c.heading;
  }
}

// A smoothed parameter answers the value in use, which a MIDI step only starts to move: its
// range is read once the ramp has arrived. No row whose display moves with the MIDI scale says
// that the scale does not move it.
TEST(ModuleReference, SmoothedParametersShowTheRangeTheirStepsReach) {
  const std::string reference = whole_reference();
  EXPECT_NE(entry_of(reference, "dist_waveshaper`:")
                .find("| 3 | pre_gain | 0.5 to 4096 | -inf dB to 72 dB |"),
            std::string::npos);
  const std::string any = " | any (the MIDI scale does not move it) | ";
  std::istringstream lines(reference);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(any);
    if (at == std::string::npos) continue;
    const size_t from = at + any.size();
    const std::string display = line.substr(from, line.find(" | ", from) - from);
    const size_t to = display.find(" to ");
    ASSERT_NE(to, std::string::npos) << line;
    EXPECT_EQ(display.substr(0, to), display.substr(to + 4)) << line;
  }
}

// What a graph script can add: the catalogue and the builder's own types.
const CTypeRepository& script_repository() {
  static const CTypeRepository* repository = [] {
    auto* made = new CTypeRepository;
    register_all_module_types(*made);
    register_lua_synth_custom_types(*made);
    return made;
  }();
  return *repository;
}

// Every module of every type a script can add, made from its default creation text.
std::vector<std::pair<std::string, ModuleRecord*>> every_module() {
  std::vector<std::pair<std::string, ModuleRecord*>> out;
  const CTypeRepository& repository = script_repository();
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (!type->creator()) continue;
    std::string error;
    if (ModuleRecord* record = create_registered_module(
            repository, type->key(), default_creation_text(*type, "every").c_str(), error))
      out.emplace_back(type->key(), record);
  }
  return out;
}

// The ports a reference entry lists under a heading ("Inputs:" or "Outputs:"), as their lines.
std::vector<std::string> listed_ports(const std::string& entry, const std::string& heading) {
  std::vector<std::string> ports;
  const size_t at = entry.find("\n" + heading);
  if (at == std::string::npos) return ports;
  std::istringstream lines(entry.substr(at + heading.size() + 2));
  for (std::string line; std::getline(lines, line) && !line.empty();) ports.push_back(line);
  return ports;
}

// Every port a module of the type has is listed, named, in its order, and marked where it carries
// MIDI events; none is listed that it does not have: the builder's types, which the catalogue
// registers without ports, too.
TEST(ModuleReference, EveryTypeListsThePortsItsModuleHas) {
  const CTypeRepository& repository = script_repository();
  const std::string reference = module_reference(repository);
  int made = 0;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (!type->creator()) continue;
    const std::string entry = entry_of(reference, std::string(type->key()) + "`:");
    ASSERT_FALSE(entry.empty()) << type->key();
    std::string error;
    ModuleRecord* record = create_registered_module(
        repository, type->key(), default_creation_text(*type, "ports").c_str(), error);
    if (!record) continue;
    ++made;
    const struct {
      const char* heading;
      int count;
      t_slot** slots;
    } sides[] = {{"Inputs:", record->input_count, record->inputs},
                 {"Outputs:", record->output_count, record->outputs}};
    for (const auto& side : sides) {
      const std::vector<std::string> ports = listed_ports(entry, side.heading);
      if (side.count == 0) {
        EXPECT_NE(entry.find("\n" + std::string(side.heading) + " none\n"), std::string::npos)
            << type->key() << " " << side.heading;
        continue;
      }
      EXPECT_EQ(ports.size(), static_cast<size_t>(side.count))
          << type->key() << " " << side.heading;
      if (ports.size() != static_cast<size_t>(side.count)) continue;
      for (int n = 0; n < side.count; ++n) {
        const std::string& port = ports[n];
        EXPECT_EQ(port.rfind(std::to_string(n + 1) + ". ", 0), 0u) << type->key() << ": " << port;
        EXPECT_EQ(port.find("(none)"), std::string::npos) << type->key() << ": " << port;
        const bool marked = port.find("(MIDI events)") != std::string::npos;
        EXPECT_EQ(marked, side.slots[n]->carries_events != 0) << type->key() << ": " << port;
      }
    }
    module_free(record);
  }
  EXPECT_GT(made, 200);
}

// A parameter that keeps a range starts inside it, so that its default is a value a script can
// set and a saved default loads back as it was; the reference lists that range.
TEST(ModuleReference, EveryDefaultLiesInTheRangeItsParameterHolds) {
  const std::string reference = module_reference(script_repository());
  int held = 0;
  for (const auto& [key, record] : every_module()) {
    const std::string entry = entry_of(reference, key + "`:");
    for (const t_parameter_entry* e = record->parameters ? record->parameters->first : nullptr; e;
         e = e->next) {
      const Parameter* p = e->parameter;
      if (!p || p->isText() || p->heldToRange(FLT_MAX) == FLT_MAX) continue;
      ++held;
      EXPECT_EQ(p->heldToRange(p->getValue()), p->getValue())
          << key << " " << p->getName() << " starts at " << p->getValue() << ", outside "
          << p->heldToRange(-FLT_MAX) << " to " << p->heldToRange(FLT_MAX);
    }
    module_free(record);
  }
  EXPECT_GT(held, 1000);
  // The creation fields' defaults too, as the "Creation text" tables list them.
  const CTypeRepository& repository = script_repository();
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    for (uint32_t c = 0; c < type->constantCount(); ++c) {
      const ZUBParameter* constant = type->constantAt(c);
      if (!constant) continue;
      if (constant->isFloat())
        EXPECT_TRUE(constant->floatDefault() >= constant->floatMinimum() &&
                    constant->floatDefault() <= constant->floatMaximum())
            << type->key() << " " << constant->name();
      else
        EXPECT_TRUE(constant->intDefault() >= constant->intMinimum() &&
                    constant->intDefault() <= constant->intMaximum())
            << type->key() << " " << constant->name();
    }
  }
}

// A row the module shows but takes no value for (a read-out, or a value it derives) is told in
// the reference, so a maker does not set it and wait for a change.
TEST(ModuleReference, EveryRowAModuleDoesNotTakeIsTold) {
  const std::string reference = module_reference(script_repository());
  int readOuts = 0;
  for (const auto& [key, record] : every_module()) {
    const std::string entry = entry_of(reference, key + "`:");
    const size_t at = entry.find("\nRead-outs (");
    const std::string told =
        at == std::string::npos ? "" : entry.substr(at, entry.find('\n', at + 1) - at);
    for (const t_parameter_entry* e = record->parameters ? record->parameters->first : nullptr; e;
         e = e->next) {
      if (!e->parameter || !(e->flags & kParameterNotSettable)) continue;
      ++readOuts;
      const std::string name = e->parameter->getName();
      const std::string label =
          name.empty() ? "id " + std::to_string(e->parameter->getId()) : "`" + name + "`";
      EXPECT_NE(told.find(label), std::string::npos)
          << key << " " << label << " takes no value and is not told: " << told;
    }
    module_free(record);
  }
  EXPECT_GT(readOuts, 50);
}

// A sine at bandpass2's centre (its creation text's 500 Hz) through the filter at a resonance
// step: its gain there in dB, once the filter has settled.
double bandpass_gain_db(float resonanceStep) {
  constexpr int kRate = 44100, kFrames = kRate;
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "bandpass2", "44100 1024 500 1 bp",
                                         error));
  rig.setFloat(2, resonanceStep);
  rig.render(kFrames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      rig.input(1)[i] = static_cast<float>(std::sin(2 * M_PI * 500.0 * (offset + i) / kRate));
  });
  const std::vector<float>& out = rig.track(1);
  return 20 * std::log10(rms(out, kFrames / 2, kFrames) * std::sqrt(2.0));
}

// The gains bandpass2's reference entry gives, each as its note prints it and as it plays.
TEST(ModuleReference, Bandpass2PlaysTheGainsItsNoteGives) {
  const struct {
    int step, db;
  } told[] = {{0, -46}, {1, -36}, {32, -5}, {64, 12}, {96, 36}, {127, 68}};
  const std::string note = reference_note("bandpass2") ? reference_note("bandpass2") : "";
  for (const auto& t : told) {
    char phrase[64];
    std::snprintf(phrase, sizeof phrase, "%s%d dB at step %d", t.db > 0 ? "+" : "", t.db, t.step);
    EXPECT_NE(note.find(phrase), std::string::npos) << phrase << " is not in: " << note;
    EXPECT_NEAR(bandpass_gain_db(static_cast<float>(t.step)), t.db, 0.5) << phrase;
  }
}

// The type's default creation text with one field, by its constant's name, set to a value.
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

// A struck body of the type, its creation text's Decay field set, rung by a short force pulse
// with the damper open and the pitch at a volt from middle C: the T60 of its sound.
double struck_t60(const char* type, double decay, float pitch) {
  constexpr int kRate = 44100, kFrames = kRate * 8;
  const std::string text = creation_text_with(type, "Decay", decay);
  std::string error;
  ModuleRecord* record = create_registered_module(script_repository(), type, text.c_str(), error);
  if (!record) return -1;
  RecordRig rig(record);
  rig.render(kFrames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = offset + i < 20 ? 1.0f : 0.0f;
      rig.input(3)[i] = pitch;
    }
  });
  return decay_time_t60(rig.track(1), kRate);
}

std::string guide_text() {
  std::ifstream file(std::string(KESTREL_SOURCE_FIXTURES) + "/../../docs/guide.md");
  // A phrase may cross the guide's line breaks and their indents: each run of blanks is one.
  std::string text;
  for (std::istreambuf_iterator<char> c(file), end; c != end; ++c) {
    const char x = *c == '\n' ? ' ' : *c;
    if (x != ' ' || text.empty() || text.back() != ' ') text += x;
  }
  return text;
}

// The guide's rule for the struck bodies' Decay field, as it prints it, played at both of its
// examples and three pitches: the modes fall 60 dB in 1.73 / Decay seconds.
TEST(ModuleReference, StruckBodiesRingAsLongAsTheGuideSays) {
  const std::string guide = guide_text();
  EXPECT_NE(guide.find("1.73 / Decay seconds (0.5: 3.5 s; 10, the default: 0.17 s), at every "
                       "pitch (a `membrane` at the default about 0.16 s)"),
            std::string::npos);
  for (const char* type : {"string", "beam", "marimba", "membrane", "plate"})
    for (const double decay : {0.5, 10.0})
      for (const float pitch : {-1.0f, 0.0f, 1.0f}) {
        const bool membrane = std::string(type) == "membrane" && decay == 10.0;
        const double told = membrane ? 0.16 : 1.73 / decay;
        EXPECT_NEAR(struck_t60(type, decay, pitch), told, (membrane ? 0.05 : 0.03) * told)
            << type << " at Decay " << decay << ", " << pitch << " V";
      }
}

// A string of the type with its creation text's Inharmonicity set, struck by a short pulse or
// under a steady bow, and what it plays from a quarter of a second on (a second on, bowed).
std::vector<SpectralPeak> string_peaks(const char* type, double inharmonicity) {
  constexpr int kRate = 44100;
  const std::string text = creation_text_with(type, "Inharmonicity", inharmonicity);
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), type, text.c_str(), error));
  const bool bowed = std::string(type) == "bowed_string";
  // The bow the note names: Force, Velocity, Amp and Decay in MIDI steps.
  if (bowed)
    for (const auto& [id, step] : {std::pair{7, 127}, {8, 22}, {1, 107}, {3, 73}})
      rig.setFloat(id, static_cast<float>(step));
  const int from = bowed ? kRate : kRate / 4, frames = from + kRate / 2;
  rig.render(frames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = bowed ? 0.5f : 1.0f;
      rig.input(2)[i] = bowed || offset + i < 20 ? (bowed ? 0.5f : 1.0f) : 0.0f;
      rig.input(3)[i] = 0;
    }
  });
  const std::vector<float> late(rig.track(1).begin() + from, rig.track(1).end());
  return spectral_peaks(late, kRate, 12, -60);
}

// Cents from n times the pitch of the strongest peak within a semitone of partial n as a
// string of inharmonicity 0.1 stretches it (n (1 + (n - 1)^2 / 100) times the pitch).
double partial_cents(const std::vector<SpectralPeak>& peaks, double pitch, int n) {
  const double near = n * pitch * (1 + (n - 1) * (n - 1) * 0.01);
  const SpectralPeak* strongest = nullptr;
  for (const SpectralPeak& p : peaks)
    if (std::fabs(cents_between(p.frequency, near)) < 100 &&
        (!strongest || p.level > strongest->level))
      strongest = &p;
  return strongest ? cents_between(strongest->frequency, n * pitch) : 1e9;
}

// The Inharmonicity figures the string types' notes print, played: a struck string's partials
// stretch; bowed, the partials stay harmonic and the note rises.
TEST(ModuleReference, InharmonicityPlaysAsTheNotesSay) {
  constexpr double kMiddleC = 261.62;
  const std::string struck = reference_note("string") ? reference_note("string") : "";
  EXPECT_NE(struck.find("takes 0 to 0.1"), std::string::npos);
  EXPECT_NE(struck.find("at 0.1 the second partial lies 17 cents sharp and the third 68 cents "
                        "sharp, while the lowest stays at the pitch"),
            std::string::npos);
  const std::vector<SpectralPeak> stretched = string_peaks("string", 0.1);
  EXPECT_NEAR(partial_cents(stretched, kMiddleC, 1), 0, 0.5);
  EXPECT_NEAR(partial_cents(stretched, kMiddleC, 2), 17, 0.5);
  EXPECT_NEAR(partial_cents(stretched, kMiddleC, 3), 68, 0.5);

  const char* bowedText = reference_note("bowed_string");
  const std::string bowedNote = bowedText ? bowedText : "";
  EXPECT_NE(bowedNote.find("14 cents at 0.05 and 19 cents at 0.1 above the same note at 0"),
            std::string::npos);
  const std::vector<SpectralPeak> plain = string_peaks("bowed_string", 0);
  const double at0 = partial_cents(plain, kMiddleC, 1);
  for (const auto& [inharmonicity, cents] : {std::pair{0.05, 14.0}, {0.1, 19.0}}) {
    const std::vector<SpectralPeak> bowed = string_peaks("bowed_string", inharmonicity);
    const double first = partial_cents(bowed, kMiddleC, 1);
    EXPECT_NEAR(first - at0, cents, 0.6) << inharmonicity;
    // Harmonic: the second and third partials lie where the first's multiples do.
    for (int n : {2, 3}) {
      const double harmonic = n * kMiddleC * std::pow(2.0, first / 1200);
      const SpectralPeak* strongest = nullptr;
      for (const SpectralPeak& p : bowed)
        if (std::fabs(cents_between(p.frequency, harmonic)) < 40 &&
            (!strongest || p.level > strongest->level))
          strongest = &p;
      ASSERT_NE(strongest, nullptr) << n;
      EXPECT_NEAR(cents_between(strongest->frequency, harmonic), 0, 1.0) << n;
    }
  }
}

// mv_resonator struck once (input 6 rises, a short force on input 2) and held ringing (input 1
// at 1), with the settings given on the physical scale: its left output.
std::vector<float> mv_struck(std::initializer_list<std::pair<int, float>> settings, int frames) {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "mv_resonator",
                                         "44100 1024 0 mv", error));
  for (const auto& [id, value] : settings) rig.setPhysical(id, value);
  rig.render(frames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = frame >= 64 && frame < 84 ? 1.0f : 0.0f;
      rig.input(6)[i] = frame >= 64 ? 1.0f : 0.0f;
    }
  });
  return rig.track(1);
}

// The level of a partial of middle C, from the strongest peak within a semitone of it.
double partial_level(const std::vector<float>& sound, int n) {
  const std::vector<float> window(sound.begin() + 2205, sound.begin() + 2205 + 16384);
  const std::vector<SpectralPeak> peaks = spectral_peaks(window, 44100, 12, -80);
  double level = -1e9;
  for (const SpectralPeak& p : peaks)
    if (std::fabs(cents_between(p.frequency, n * 261.62)) < 100) level = std::max(level, p.level);
  return level;
}

// mv_resonator's decay and amp_freq figures, as its note prints them.
TEST(ModuleReference, MvResonatorRingsAndTiltsAsItsNoteSays) {
  const std::string note = reference_note("mv_resonator") ? reference_note("mv_resonator") : "";
  EXPECT_NE(note.find("its modes fall 60 dB in about 0.82 times decay seconds"), std::string::npos);
  for (const float decay : {0.5f, 1.0f, 4.0f})
    EXPECT_NEAR(decay_time_t60(mv_struck({{20, decay}}, 44100 * 12), 44100) / decay, 0.82, 0.02)
        << decay;
  EXPECT_NE(note.find("from 0 to 1 the fundamental falls 9.5 dB against the third partial"),
            std::string::npos);
  EXPECT_NE(note.find("at -1 the note is about 10 dB louder than at 0"), std::string::npos);
  const std::vector<float> flat = mv_struck({{11, 0.0f}}, 44100);
  const std::vector<float> tilted = mv_struck({{11, 1.0f}}, 44100);
  const std::vector<float> louder = mv_struck({{11, -1.0f}}, 44100);
  EXPECT_NEAR((partial_level(flat, 1) - partial_level(flat, 3)) -
                  (partial_level(tilted, 1) - partial_level(tilted, 3)),
              9.5, 0.3);
  const auto level_db = [](const std::vector<float>& sound) {
    return 20 * std::log10(rms(sound, 2205, 2205 + 16384));
  };
  EXPECT_NEAR(level_db(louder) - level_db(flat), 10, 1.0);
}

// zub_resonator's body a of a type, struck once with its damper up: the T60 of its sound.
double zub_t60(int type, float decay) {
  std::string error;
  const std::string text =
      default_creation_text(*script_repository().findModuleType("zub_resonator"), "zub");
  RecordRig rig(
      create_registered_module(script_repository(), "zub_resonator", text.c_str(), error));
  rig.setPhysical(20, decay);
  rig.setPhysical(60, static_cast<float>(type));
  rig.render(44100 * 12, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      for (int n = 1; n <= rig.record()->input_count; ++n) rig.input(n)[i] = 0;
      rig.input(1)[i] = frame >= 64 ? 1.0f : 0.0f;
      rig.input(2)[i] = frame >= 64 && frame < 84 ? 1.0f : 0.0f;
      rig.input(5)[i] = 1.0f;
    }
  });
  return decay_time_t60(rig.track(1), 44100);
}

// The decay figures zub_resonator's note prints, body by body, at three decays.
TEST(ModuleReference, ZubResonatorRingsAsItsNoteSays) {
  const std::string note = reference_note("zub_resonator") ? reference_note("zub_resonator") : "";
  const struct {
    int type;
    const char* told;
    double ratio;
  } bodies[] = {{50, "0.93 times decay_a as a string (type_a 50)", 0.93},
                {51, "0.96 as a beam (51)", 0.96},
                {52, "0.99 as a bar (52)", 0.99},
                {53, "0.94 as a circular membrane (53)", 0.94},
                {54, "0.83 as a membrane (54)", 0.83},
                {55, "0.89 as a plate (55)", 0.89}};
  for (const auto& body : bodies) {
    EXPECT_NE(note.find(body.told), std::string::npos) << body.told;
    for (const float decay : {0.5f, 1.0f, 4.0f})
      EXPECT_NEAR(zub_t60(body.type, decay) / decay, body.ratio, 0.015)
          << body.told << " at decay " << decay;
  }
}

// guitar_string plucked on a key at mode_coupling 0.1, open (its creation text the key) or
// fretted on the low E: cents of the strongest peak within 50 cents of the key from 0.05 to
// 0.35 s.
double early_wolf_cents(int key, bool open) {
  std::string error;
  const std::string text = "44100 1024 " + std::to_string(open ? key - 60 : -20) + " s";
  RecordRig rig(create_registered_module(script_repository(), "guitar_string", text.c_str(),
                                         error));
  rig.setPhysical(50, 0.1f);
  rig.render(44100 / 2, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      for (int n = 1; n <= rig.record()->input_count; ++n) rig.input(n)[i] = 0;
      rig.input(1)[i] = rig.input(2)[i] = 1;  // neither palm nor finger mutes
      rig.input(3)[i] = offset + i >= 256 ? 1.0f : 0.0f;
      rig.input(5)[i] = (key - 60) / 12.0f;
      rig.input(7)[i] = 0.8f;
    }
  });
  const double pitch = 261.62 * std::pow(2.0, (key - 60) / 12.0);
  const std::vector<float> early(rig.track(1).begin() + 2205, rig.track(1).begin() + 15435);
  double level = -1e9, cents = 1e9;
  for (const SpectralPeak& p : spectral_peaks(early, 44100, 20, -80))
    if (std::fabs(cents_between(p.frequency, pitch)) < 50 && p.level > level)
      level = p.level, cents = cents_between(p.frequency, pitch);
  return cents;
}

TEST(ModuleReference, GuitarStringWolfNoteMovesAsItsNoteSays) {
  const std::string note = reference_note("guitar_string") ? reference_note("guitar_string") : "";
  EXPECT_NE(note.find("from 0.05 to 0.35 s MIDI 43 lies 40 cents sharp, open or fretted"),
            std::string::npos);
  for (const bool open : {true, false}) EXPECT_NEAR(early_wolf_cents(43, open), 40, 1.0) << open;
}

}  // namespace
