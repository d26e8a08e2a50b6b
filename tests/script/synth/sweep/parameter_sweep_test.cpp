// Every parameter the reference lists for a type (those of a module made from its default
// creation text) set at the low end, the middle and the high end of its range, on each scale
// (its physical value and its MIDI step), each on a fresh module played with the catalogue
// sweep's gates, steps and noise: each changes the module's state text or its sound, or is told
// when set so (the catalogue's scale notes, which the reference prints), or stands in the table
// below with the reason it cannot show here. Each quarter of the types is a test of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/scale_notes.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/type_repository.h"
#include "modules/modal/mallet_noise_source.h"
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

// One value sent on a scale: kind kMessagePhysical or kMessageMidiFloat, or 0 for none.
struct Setting {
  int kind, id;
  float value;
};

void send(RecordRig& rig, const Setting& setting) {
  if (setting.kind == kMessagePhysical) rig.setPhysical(setting.id, setting.value);
  else if (setting.kind == kMessageMidiFloat) rig.setFloat(setting.id, setting.value);
}

// A fresh module, the settings sent in turn before the engine readies it, then played for
// `frames` so driven.
Played play(const SweptType& type, const std::vector<Setting>& settings, int frames = kFrames,
            const SweepDrive& drive = {}) {
  random15_seed(1);
  std::string error;
  ModuleRecord* record = type.make(kRate, error);
  Played played;
  if (!record) return played;
  // Its noise is seeded from the calendar clock: renders a second apart would differ.
  if (type.key == "mallet_noise_source")
    StandardModuleBridge<MalletNoiseSource>::object(record)->setNoiseSeed(1);
  RecordRig rig(record, kBlock);
  for (const Setting& setting : settings) send(rig, setting);
  record->reset(record);
  record->start(record);
  played.state = rig.saveState();
  rig.render(frames, kBlock,
             [&](int offset, int count) { fill_sweep_inputs(rig, offset, count, kRate, drive); });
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
    if (play(type, {{kind, p.id, value}}) != base) return true;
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
    const Played base = play(type, {});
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

// Every row of the types that make or shape sound (those of the categories below, less the
// keyboards, which play the host's notes, and the types whose every input carries events): each
// listed parameter at both ends of its range on each scale (its physical value at MIDI steps 0
// and 127, and those steps), and each message the catalogue lists beside them at steps 0 and
// 127, on a fresh module driven for 0.1 s (a gate of 50 ms with its note on the event inputs,
// control steps, a noise burst) and heard for 0.2 s after. Four passes rotate the inputs' roles
// three ways and hold every input at 1 throughout (a held note, judged by the bound only); a
// fifth adds the settings a type's rows wait for.
// Every render stays finite, and after its drive ends it neither passes a bound, grows, nor
// rings on above full scale. A category (a part of the larger ones) is a test of its own;
// KESTREL_ROWS_PEAKS=print prints each pass's peaks at the defaults.
constexpr int kRowFrames = kRate * 3 / 10;
constexpr int kRowHeld = kRate / 20;
constexpr int kDriveEnd = 2 * kRowHeld;
constexpr int kWindow = kRate / 20;
// After the drive ends an output stays under +60 dB; where it is heard (above -40 dB) its last
// 50 ms (RMS) stays under twice its first, and above full scale it loses a fiftieth at least in
// those 0.15 s: it rings down, by 60 dB within a minute at the longest (a filter at its highest
// resonance takes 20 s, a long feedback a few).
constexpr float kTailBound = 1000.0f;
constexpr double kTailGrowth = 2.0, kTailHeard = 0.01, kRingsOn = 1.0, kLeastFall = 0.98;
constexpr int kRotations = 4, kHeldNote = 3;
// A difference under -80 dB is not heard.
constexpr float kHeard = 1e-4f;

SweepDrive row_drive(int rotation) { return {kRowHeld, rotation, true}; }

struct Shard {
  const char* category;
  int part, parts;
};

const Shard kShards[] = {
    {"Generators", 0, 1},  {"Resonators", 0, 2}, {"Resonators", 1, 2},
    {"Filters", 0, 1},     {"Envelopes", 0, 1},  {"Effects", 0, 3},
    {"Effects", 1, 3},     {"Effects", 2, 3},    {"Mixers", 0, 1},
    {"Lua Synth Custom Modules", 0, 4}, {"Lua Synth Custom Modules", 1, 4},
    {"Lua Synth Custom Modules", 2, 4}, {"Lua Synth Custom Modules", 3, 4},
};

bool takes_events_only(const SweptType& type) {
  std::string error;
  ModuleRecord* record = type.make(kRate, error);
  if (!record) return false;
  bool events = record->input_count > 0;
  for (int n = 0; n < record->input_count; ++n) events &= record->inputs[n]->carries_events != 0;
  module_free(record);
  return events;
}

// The swept types of the shard's category (its part of them), in catalogue order.
std::vector<const SweptType*> shard_types(const Shard& shard) {
  static const std::vector<SweptType> types = swept_types();
  std::vector<const SweptType*> out;
  const ZUBCategoryUse* category = sweep_repository().findCategory(shard.category);
  if (!category) return out;
  for (uint32_t i = 0; i < category->moduleTypeCount(); ++i) {
    if (static_cast<int>(i) % shard.parts != shard.part) continue;
    const ZUBModuleTypeUse* entry = category->moduleTypeAt(i);
    if (entry->isVoiceSource() || std::strcmp(entry->key(), "honest_polyvkey") == 0) continue;
    for (const SweptType& type : types)
      if (type.key == entry->key() && !takes_events_only(type)) out.push_back(&type);
  }
  return out;
}

double rms(const std::vector<float>& track, int from, int count) {
  double sum = 0;
  for (int i = from; i < from + count; ++i) sum += static_cast<double>(track[i]) * track[i];
  return std::sqrt(sum / count);
}

float peak(const std::vector<float>& track) {
  float most = 0;
  for (const float x : track) most = std::max(most, std::fabs(x));
  return most;
}

// Types whose own gains, at the top of their range, ask for more than kTailBound.
struct Loud {
  const char* key;
  float peak;
  const char* why;
};
const Loud kLoud[] = {
    {"dist_waveshaper", 5000.0f, "pre_gain reaches 4096, and the default shape passes it on"},
    {"mallet_noise_source", 1e30f,
     "its volume modulations are octaves of gain a unit of input, as they stand (up to 127), the "
     "noise's level held under 1e30: a held note of input 1 at 127 asks for 2^127"},
    {"dist_waveshaper_with_tone", 5000.0f, "as dist_waveshaper"},
};

float bound_of(const std::string& key) {
  for (const Loud& loud : kLoud)
    if (key == loud.key) return loud.peak;
  return kTailBound;
}

// Types whose outputs are controls that hold or move by themselves once a row is set, or whose
// note goes on after the drive: held to the bound only.
struct OwnMotion {
  const char* key;
  const char* why;
};
const OwnMotion kOwnMotion[] = {
    {"lfo", "a wave of its own, which a slow rate shows rising through its cycle"},
    {"sync_lfo", "as lfo"},
    {"vn_sync_lfo", "as lfo"},
    {"mv_stereo_lfo", "as lfo"},
    {"kaspin_custom_lfo", "as lfo"},
    {"kaspin_pitch_module", "its output is a pitch, held"},
    {"mallet_pitch_modulator", "its outputs are pitches, held"},
    {"ombrel_modulation_hub", "output 2 is a pitch, held"},
    {"repeater", "armed, it repeats its gate by itself"},
    {"brass", "a note holds for sustain_time_auto (1 s) after its gate, and a slow reed speaks "
              "late"},
};

// Rows whose top end rings on without end by design, as the type's reference says.
struct RingsOn {
  const char* key;
  const char* row;
  float value;
};
constexpr RingsOn kRingsOnTold[] = {
    {"comb", "Feedback", 127},  // "127 a gain of 1, at which it rings on ... without end"
};

bool rings_on_told(const std::string& key, const std::string& row, float value) {
  for (const RingsOn& told : kRingsOnTold)
    if (key == told.key && row == told.row && value == told.value) return true;
  return false;
}

bool moves_by_itself(const std::string& key) {
  for (const OwnMotion& own : kOwnMotion)
    if (key == own.key) return true;
  return false;
}

// Whether every output falls silent after the drive ends, or falls by a fiftieth at least.
bool rings_down(const Played& played) {
  for (const std::vector<float>& track : played.tracks) {
    const double first = rms(track, kDriveEnd, kWindow);
    const double last = rms(track, kRowFrames - kWindow, kWindow);
    if (last > kTailHeard && last > kLeastFall * first) return false;
  }
  return true;
}

// What is wrong with a render's outputs after its drive ends, or empty. A type whose defaults
// do not ring down (an oscillator, an LFO, a held control, a note that holds) is held to the
// bound only (`ringsDown` false).
std::string unbounded(const std::string& key, const Played& played, bool ringsDown) {
  for (std::size_t n = 0; n < played.tracks.size(); ++n) {
    const std::vector<float>& track = played.tracks[n];
    const std::string output = "output " + std::to_string(n + 1);
    float tailPeak = 0;
    for (std::size_t i = 0; i < track.size(); ++i) {
      if (!std::isfinite(track[i])) return output + " is not finite at frame " + std::to_string(i);
      if (static_cast<int>(i) >= kDriveEnd) tailPeak = std::max(tailPeak, std::fabs(track[i]));
    }
    if (tailPeak > bound_of(key))
      return output + " peaks at " + std::to_string(tailPeak) + " after its drive ends";
    if (!ringsDown) continue;
    const double first = rms(track, kDriveEnd, kWindow);
    const double last = rms(track, kRowFrames - kWindow, kWindow);
    if (last > kRingsOn && last > kLeastFall * first)
      return output + " rings on after its drive ends: RMS " + std::to_string(first) + " then " +
             std::to_string(last);
    if (first > kTailHeard && last > kTailGrowth * first)
      return output + " grows after its drive ends: RMS " + std::to_string(first) + " then " +
             std::to_string(last);
  }
  return {};
}

// The largest difference between two renders' outputs.
float difference(const Played& a, const Played& b) {
  if (a.tracks.size() != b.tracks.size()) return 1;
  float most = 0;
  for (std::size_t n = 0; n < a.tracks.size(); ++n)
    for (std::size_t i = 0; i < a.tracks[n].size(); ++i)
      most = std::max(most, std::fabs(a.tracks[n][i] - b.tracks[n][i]));
  return most;
}

// One row on one scale: a parameter (its physical ends or its MIDI steps) or a message.
struct Row {
  std::string name, typeKey;
  int id, kind;
  std::vector<float> values;  // those not at its default
};

std::vector<Row> rows(const SweptType& type) {
  std::vector<Row> out;
  const std::vector<Listed> parameters = listed(type);
  for (const Listed& p : parameters) {
    Row physical{p.name, p.typeKey, p.id, kMessagePhysical, {}};
    for (const float value : {p.physical[0], p.physical[2]})
      if (value != p.value) physical.values.push_back(value);
    Row midi{p.name, p.typeKey, p.id, kMessageMidiFloat, {}};
    for (const float step : {0.0f, 127.0f})
      if (std::fabs(step - p.midi) >= 0.5f) midi.values.push_back(step);
    out.push_back(physical);
    out.push_back(midi);
  }
  for (const DescribedParameter& message : type.described) {
    bool isParameter = false;
    for (const Listed& p : parameters) isParameter |= p.id == message.id;
    if (!isParameter)
      out.push_back({message.name, type.key, message.id, kMessageMidiFloat, {0, 127}});
  }
  return out;
}

// Settings a type is played with once more, where its reference says a row waits for them.
struct Companion {
  const char* key;
  std::vector<Setting> settings;
  const char* why;
  // The drive: a rotation of the inputs' roles, or kHeldNote where a row waits for a held note.
  int rotation = 0;
};
// The bow of the reference notes: Force 127, Velocity 22.
const std::vector<Setting> kBowed{{kMessageMidiFloat, 7, 127}, {kMessageMidiFloat, 8, 22}};
const Companion kCompanions[] = {
    {"bowed_beam", kBowed, "as bowed_string", kHeldNote},
    {"bowed_marimba", kBowed, "as bowed_string", kHeldNote},
    {"bowed_membrane", kBowed, "as bowed_string", kHeldNote},
    {"bowed_plate", kBowed, "as bowed_string", kHeldNote},
    {"bowed_string", kBowed,
     "at Force 0 and Velocity 0 (their defaults) the bow neither presses nor moves, and a bow "
     "speaks only when held",
     kHeldNote},
    {"compressor",
     {{kMessageMidiFloat, 2, 92}, {kMessageMidiFloat, 5, 0}, {kMessageMidiFloat, 1, 92},
      {kMessageMidiFloat, 3, 64}, {kMessageMidiFloat, 4, 64}},
     "it starts silent and switched out (both gains 0, On/Off 1): switched in at unit gains, "
     "compressing 2:1 above 0.1, the control a gate that ends while input 1 plays",
     2},
    {"delay", {{kMessageMidiFloat, 3, 127}, {kMessageMidiFloat, 1, 32}},
     "it starts switched off, and its 1 s echo would come after the render"},
    {"flanger", {{kMessageMidiFloat, 4, 127}}, "at Mix 0 (its default) only the dry input"},
    {"magic_eq", {{kMessagePhysical, 1, 12.0f}}, "at dbgain 0 (its default) it is flat"},
    {"mallet_noise_source", {{kMessagePhysical, 20, 0}, {kMessagePhysical, 21, 0}},
     "its Delay and A (0.2 s each) hold its decay, sustain and release past the render"},
    {"phaser", {{kMessageMidiFloat, 4, 127}}, "at depth (Mix) 0, its default, only the dry input"},
    {"repeater",
     {{kMessagePhysical, 1, 1.0f}},
     "unarmed (its default) it passes its inputs; armed, input 1's steps cross its level late",
     1},
    {"stereo_chorus", {{kMessageMidiFloat, 7, 127}}, "at Mix 0 (its default) only the dry input"},
    {"vn_amp", {{kMessagePhysical, 1, 1.0f}}, "at level's MIDI 0 (its default) silence"},
    {"vn_amp_qm2", {{kMessagePhysical, 1, 1.0f}}, "as vn_amp"},
    {"vn_voltage_vibrato", {{kMessageMidiFloat, 7, 127}}, "at amount 0 (its default) no vibrato"},
    {"zub_chorus", {{kMessagePhysical, 4, 1.0f}}, "at mix 0 (its default) only the dry input"},
    {"zub_cvo_chorus", {{kMessagePhysical, 5, 1.0f}}, "as zub_chorus"},
    {"zub_flanger", {{kMessagePhysical, 4, 1.0f}}, "as zub_chorus"},
    {"zub_stereo_chorus", {{kMessagePhysical, 5, 1.0f}}, "as zub_chorus"},
};

// One way of playing a type: a drive and the settings sent before the row's own.
struct Pass {
  int rotation;
  std::vector<Setting> settings;
};

std::vector<Pass> passes(const std::string& key) {
  std::vector<Pass> out;
  for (int rotation = 0; rotation < kRotations; ++rotation) out.push_back({rotation, {}});
  for (const Companion& companion : kCompanions)
    if (key == companion.key) out.push_back({companion.rotation, companion.settings});
  return out;
}

std::vector<Setting> with(std::vector<Setting> settings, const Setting& setting) {
  settings.push_back(setting);
  return settings;
}

// A type played at its defaults in every pass, and whether each pass rings down after its drive.
struct Bases {
  std::vector<Pass> ways;
  std::vector<Played> played;
  std::vector<bool> ringsDown;
};

Bases bases_of(const SweptType& type) {
  Bases bases{passes(type.key), {}, {}};
  for (const Pass& pass : bases.ways) {
    bases.played.push_back(play(type, pass.settings, kRowFrames, row_drive(pass.rotation)));
    if (std::getenv("KESTREL_ROWS_PEAKS"))
      for (std::size_t n = 0; n < bases.played.back().tracks.size(); ++n)
        std::printf("%s drive %d output %zu: peak %g\n", type.key.c_str(), pass.rotation, n + 1,
                    peak(bases.played.back().tracks[n]));
    // A held note's drive does not end.
    bases.ringsDown.push_back(pass.rotation != kHeldNote && !moves_by_itself(type.key) &&
                              rings_down(bases.played.back()));
  }
  return bases;
}

Played play_row(const SweptType& type, const Pass& pass, const Row& row, float value) {
  return play(type, with(pass.settings, {row.kind, row.id, value}), kRowFrames,
              row_drive(pass.rotation));
}

const char* scale_name(const Row& row) {
  return row.kind == kMessagePhysical ? "physical" : "MIDI";
}

class RowSweep : public testing::TestWithParam<Shard> {};

TEST_P(RowSweep, EveryRowStaysBoundedAfterItsDrive) {
  const std::vector<const SweptType*> types = shard_types(GetParam());
  EXPECT_FALSE(types.empty());
  for (const SweptType* type : types) {
    const Bases bases = bases_of(*type);
    for (const Played& base : bases.played)
      EXPECT_EQ(unbounded(type->key, base, false), "") << type->key << " at its defaults";
    for (const Row& row : rows(*type)) {
      for (std::size_t w = 0; w < bases.ways.size(); ++w) {
        for (const float value : row.values) {
          const bool ringsDown =
              bases.ringsDown[w] && !rings_on_told(type->key, row.name, value);
          EXPECT_EQ(unbounded(type->key, play_row(*type, bases.ways[w], row, value), ringsDown),
                    "")
              << type->key << " " << row.name << " at " << value << " on the "
              << scale_name(row) << " scale, pass " << w;
        }
      }
    }
  }
}

// A row that no pass hears (by -80 dB) must be told: a scale note, or a quiet-row note saying
// what it waits for; the reference prints both.
TEST_P(RowSweep, EveryRowIsHeardOrTold) {
  int heard = 0, swept = 0;
  for (const SweptType* type : shard_types(GetParam())) {
    const Bases bases = bases_of(*type);
    EXPECT_EQ(difference(bases.played[0], play(*type, {}, kRowFrames, row_drive(0))), 0.0f)
        << type->key << " plays differently each time";
    for (const Row& row : rows(*type)) {
      if (row.values.empty()) continue;
      float most = 0;
      for (std::size_t w = 0; w < bases.ways.size() && most < kHeard; ++w)
        for (const float value : row.values)
          most = std::max(most,
                          difference(bases.played[w], play_row(*type, bases.ways[w], row, value)));
      const ParameterScale scale =
          row.kind == kMessagePhysical ? ParameterScale::Physical : ParameterScale::Midi;
      // As the reference prints them: scale notes by the record's own key, quiet rows by the
      // catalogue's.
      const bool told = parameter_scale_note(row.typeKey.c_str(), row.name.c_str(), scale) ||
                        quiet_row_note(type->key.c_str(), row.name.c_str());
      ++swept;
      heard += most >= kHeard;
      if (most >= kHeard || told) continue;
      ADD_FAILURE() << type->key << " row " << row.id << " (" << row.name
                    << ") at either end on the " << scale_name(row)
                    << " scale changes the sound by " << most
                    << " at most, and the reference does not say why";
    }
  }
  EXPECT_TRUE(swept == 0 || heard > 0);
}

// Rows whose quiet-row note says what they wait for, played with just that: each then acts, so
// the reason the reference gives is true.
struct ToldCondition {
  const char* key;
  const char* row;
  std::vector<Setting> settings;  // what the note names, on the physical scale or in MIDI steps
  int rotation;                   // the drive: the inputs' roles, so the note's input carries one
};
const ToldCondition kToldConditions[] = {
    {"zub_resonator", "manual_f1_a", {{kMessagePhysical, 60, 58}}, 0},
    {"zub_resonator", "manual_f2_a", {{kMessagePhysical, 60, 58}, {kMessagePhysical, 45, 1}}, 0},
    {"zub_resonator", "manual_f3_a", {{kMessagePhysical, 60, 58}, {kMessagePhysical, 45, 2}}, 0},
    {"zub_resonator", "manual_f4_a", {{kMessagePhysical, 60, 58}, {kMessagePhysical, 45, 3}}, 0},
    {"phaser", "speed",
     {{kMessagePhysical, 9, 0}, {kMessagePhysical, 3, 4}, {kMessagePhysical, 4, 1}}, 0},
    // Input 3 carries noise in rotation 0.
    {"stereo_chorus", "Inverter", {{kMessageMidiFloat, 6, 127}, {kMessageMidiFloat, 7, 127}}, 0},
    // Input 1 (the palm) is a gate that falls in rotation 0, input 4 (the hammer-on) rises.
    {"guitar_string", "pm_amplitude", {}, 0},
    {"guitar_string_tx3", "pm_frequency", {}, 0},
    {"guitar_string_tx3", "ham_amplitude", {}, 0},
    {"electric_guitar_string", "pm_frequency", {}, 0},
    // Input 1 steps up and down through the level in rotation 1.
    {"repeater", "slope", {{kMessagePhysical, 1, 1}}, 1},
    // Rotation 3 raises the gate in the first frame after the reset, at MIDI 72: a note that
    // glides in as a legato, above overblow_note.
    {"brass", "legato_intepolation_time", {}, 3},
    {"brass", "register_hole", {}, 3},
    {"vn_multimode_filter", "kbd_cutoff_inv", {{kMessagePhysical, 4, 4}}, 0},
    {"vn_multimode_filter", "env_cutoff_inv", {{kMessagePhysical, 8, 16}}, 0},
    {"vn_multimode_filter", "env_Q_inv", {{kMessagePhysical, 14, 4}}, 0},
};

TEST(RowSweepTold, EachQuietRowActsWithWhatItsNoteSaysItWaitsFor) {
  static const std::vector<SweptType> types = swept_types();
  for (const ToldCondition& told : kToldConditions) {
    EXPECT_NE(quiet_row_note(told.key, told.row), nullptr) << told.key << " " << told.row;
    const auto type = std::find_if(types.begin(), types.end(),
                                   [&](const SweptType& t) { return t.key == told.key; });
    ASSERT_NE(type, types.end()) << told.key;
    const Pass pass{told.rotation, told.settings};
    const Played base = play(*type, pass.settings, kRowFrames, row_drive(pass.rotation));
    float most = 0;
    int found = 0;
    for (const Row& row : rows(*type)) {
      if (row.name != told.row) continue;
      ++found;
      for (const float value : row.values)
        most = std::max(most, difference(base, play_row(*type, pass, row, value)));
    }
    EXPECT_GT(found, 0) << told.key << " lists no row " << told.row;
    EXPECT_GE(most, kHeard) << told.key << " " << told.row
                            << " is silent with what its note says it waits for";
  }
}

INSTANTIATE_TEST_SUITE_P(Categories, RowSweep, testing::ValuesIn(kShards),
                         [](const testing::TestParamInfo<Shard>& info) {
                           std::string name;
                           for (const char* c = info.param.category; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name + std::to_string(info.param.part);
                         });

}  // namespace
