// Every parameter the reference lists for a type (those of a module made from its default
// creation text) set at the low end, the middle and the high end of its range, on each scale
// (its physical value and its MIDI step), each on a fresh module played with the catalogue
// sweep's gates, steps and noise: each changes the module's state text or its sound, or is told
// when set so (the catalogue's scale notes, which the reference prints), or stands in the table
// below with the reason it cannot show here. Each quarter of the types is a test of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/scale_notes.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/type_repository.h"
#include "platform/random15.h"
#include "tests/script/synth/sweep/swept_types.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 32768;
constexpr int kBlock = 1024;
constexpr int kTypeGroups = 4;

// Parameters whose value acts, but not where this sweep can hear it.
struct Unheard {
  const char* key;
  const char* parameter;  // a trailing '*': every parameter that starts so
  const char* why;
};

const Unheard kUnheard[] = {
    {"brass", "*",
     "its tuning commands, read-outs and the reed values a tuning run writes are not saved, and "
     "its voice does not speak here: a note needs a velocity of 0.3 at its gate's rise"},
    {"honest_polyvkey", "*",
     "a keyboard's tuning and voice settings show in the notes it plays, which come from the "
     "host's MIDI, and the sweep sends it none"},
    {"vn_polyvkey", "*", "as honest_polyvkey"},
    {"drevik_chord_detector", "use_rock_open_g", "voices G chords only; the sweep plays one note"},
    {"drevik_2_chord_detector", "use_rock_open_g", "as drevik_chord_detector"},
    {"midi_file_player_2", "play", "plays a loaded MIDI file, and none is loaded"},
    {"string_machine", "",
     "ids 19 and 42 (no names) are read when the module is made and not saved: a value set later "
     "changes nothing until a new module is made"},
};

bool matches(const char* pattern, const std::string& name) {
  const std::size_t length = std::strlen(pattern);
  if (length > 0 && pattern[length - 1] == '*') return name.compare(0, length - 1, pattern, length - 1) == 0;
  return name == pattern;
}

const Unheard* unheard(const std::string& key, const std::string& parameter) {
  for (const Unheard& u : kUnheard)
    if (key == u.key && matches(u.parameter, parameter)) return &u;
  return nullptr;
}

struct Played {
  std::string state;
  std::vector<std::vector<float>> tracks;
  bool operator!=(const Played& other) const {
    return state != other.state || tracks != other.tracks;
  }
};

// A fresh module, one value set (kind 0: none) before the engine readies it, then played.
Played play(const SweptType& type, int kind, int id, float value) {
  random15_seed(1);
  std::string error;
  ModuleRecord* record = type.make(kRate, error);
  Played played;
  if (!record) return played;
  RecordRig rig(record, kBlock);
  if (kind == kMessagePhysical) rig.setPhysical(id, value);
  else if (kind == kMessageMidiFloat) rig.setFloat(id, value);
  record->reset(record);
  record->start(record);
  played.state = rig.saveState();
  rig.render(kFrames, kBlock, [&](int offset, int frames) { fill_sweep_inputs(rig, offset, frames, kRate); });
  for (int n = 1; n <= record->output_count; ++n) played.tracks.push_back(rig.track(n));
  return played;
}

struct Listed {
  int id;
  std::string name, typeKey;
  float physical[3];  // at MIDI 0, 64 and 127
  float value, midi;
};

std::vector<Listed> listed(const SweptType& type) {
  std::vector<Listed> out;
  std::string error;
  ModuleRecord* record = type.make(kRate, error);
  if (!record) return out;
  for (const t_parameter_entry* e = record->parameters ? record->parameters->first : nullptr; e;
       e = e->next) {
    const Parameter* p = e->parameter;
    if (!p || p->isText() || (e->flags & kParameterNotSettable)) continue;
    Listed l{p->getId(), p->getName() ? p->getName() : "", record->type_key ? record->type_key : "",
             {}, p->getValue(), p->getMidi()};
    const float steps[3] = {0, 64, 127};
    for (int k = 0; k < 3; ++k) {
      std::unique_ptr<Parameter> copy(p->clone());
      copy->setMidi(steps[k]);
      l.physical[k] = copy->getValue();
    }
    // A value the MIDI scale does not move: around its default.
    if (l.physical[0] == l.physical[2]) {
      l.physical[0] = l.value - 1, l.physical[1] = l.value + 1, l.physical[2] = 2 * l.value + 0.5f;
    }
    out.push_back(l);
  }
  module_free(record);
  return out;
}

// Whether one of the three values on the scale, those not at the default, changes the module.
bool acts(const SweptType& type, const Played& base, const Listed& p, int kind, bool& tried) {
  const float midi[3] = {0, 64, 127};
  for (int k = 0; k < 3; ++k) {
    const float value = kind == kMessagePhysical ? p.physical[k] : midi[k];
    if (kind == kMessagePhysical ? value == p.value : std::fabs(value - p.midi) < 0.5f) continue;
    tried = true;
    if (play(type, kind, p.id, value) != base) return true;
  }
  return false;
}

class ParameterSweep : public testing::TestWithParam<int> {};

TEST_P(ParameterSweep, EveryListedParameterActsOrIsTold) {
  static const std::vector<SweptType> types = swept_types();
  int swept = 0;
  for (std::size_t t = GetParam(); t < types.size(); t += kTypeGroups) {
    const SweptType& type = types[t];
    if (!sweep_repository().findModuleType(type.key.c_str())) continue;
    const std::vector<Listed> parameters = listed(type);
    if (parameters.empty()) continue;
    const Played base = play(type, 0, 0, 0);
    for (const Listed& p : parameters) {
      ++swept;
      for (int kind : {kMessagePhysical, kMessageMidiFloat}) {
        const ParameterScale scale =
            kind == kMessagePhysical ? ParameterScale::Physical : ParameterScale::Midi;
        const char* scaleName = kind == kMessagePhysical ? "physical" : "MIDI";
        bool tried = false;
        const bool changed = acts(type, base, p, kind, tried);
        const bool told = parameter_scale_note(p.typeKey.c_str(), p.name.c_str(), scale) != nullptr;
        const Unheard* excepted = unheard(type.key, p.name);
        if (!tried || told) continue;
        if (excepted && changed && *excepted->parameter && excepted->parameter[std::strlen(excepted->parameter) - 1] != '*')
          ADD_FAILURE() << type.key << " " << p.name << " now acts on the " << scaleName
                        << " scale: its row in the table of unheard parameters can go";
        EXPECT_TRUE(changed || excepted)
            << type.key << " parameter " << p.id << " (" << p.name << ") set on the " << scaleName
            << " scale changes neither its state text nor its sound, and is not told";
      }
    }
  }
  EXPECT_GT(swept, 100);
}

// A value far beyond a parameter's range, on either scale, is kept as the state text can keep
// it: the text it saves loads back and saves again the same.
TEST_P(ParameterSweep, ATextSavedAfterAnyValueSavesAgainTheSame) {
  static const std::vector<SweptType> types = swept_types();
  for (std::size_t t = GetParam(); t < types.size(); t += kTypeGroups) {
    const SweptType& type = types[t];
    if (!sweep_repository().findModuleType(type.key.c_str())) continue;
    for (const Listed& p : listed(type)) {
      for (int kind : {kMessagePhysical, kMessageMidiFloat}) {
        for (const float value : {-1e9f, 1e9f}) {
          std::string error;
          RecordRig rig(type.make(kRate, error), kBlock);
          if (kind == kMessagePhysical) rig.setPhysical(p.id, value);
          else rig.setFloat(p.id, value);
          const std::string saved = rig.saveState();
          EXPECT_EQ(rig.loadState(saved + "}"), 0) << type.key << " " << p.name;
          EXPECT_EQ(rig.saveState(), saved)
              << type.key << " " << p.name << " set to " << value << " on the "
              << (kind == kMessagePhysical ? "physical" : "MIDI") << " scale";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TypeGroups, ParameterSweep, testing::Range(0, kTypeGroups));

}  // namespace
