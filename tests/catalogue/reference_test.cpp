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
#include "tests/catalogue/told_figures.h"
#include "tests/support/tree_paths.h"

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


}  // namespace
