// The three guitar string records: their parameter tables with the offsets that shift a base
// parameter on its MIDI scale, the commits that fold offsets into their bases, the set and get
// callbacks with their turned-over scales, the long state texts, the reset and the factories.
#include "modules/guitar/guitar_strings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "modular/message_echo.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/guitar/offset_values.h"
#include "modules/guitar/string_model.h"
#include "parameters/parameter_table.h"
#include "parameters/special_parameters.h"
#include "platform/numbers.h"

namespace {

using K = ParameterKind;
constexpr int kNumber = parameter_unit::Number;

constexpr int kSemitoneId = 110;
constexpr int kBodyFirstId = 8080;
constexpr int kLargestId = 110;
// The commit that runs every commit, and the range of single commits.
constexpr int kCommitAll = 90;
constexpr int kFirstCommit = 91, kLastCommit = 96;
// Field of a state-text line: a blank, the key and padding.
constexpr std::size_t kStateField = 29;

#define OFFSET_ROW(id, name, range) {id, name, K::Linear, -(range), range, 0.0f, 0, kNumber}

// Rows of the acoustic and script strings, in registration order.
constexpr ParameterSpec kAcousticRows[] = {
    {100, "body_attenuation_dB", K::Linear, -2.0f, 0.0f, 0.0f, 0, kNumber},
    {101, "body_Q", K::Linear, 3.0f, 34.0f, 10.0f, 0, kNumber},
    {102, "body_size", K::Integer, 0.0f, 4.0f, 2.0f, 0, kNumber},
    OFFSET_ROW(1, "Gamma_offset", 32.0f),
    OFFSET_ROW(2, "inharmonicity_offset", 32.0f),
    OFFSET_ROW(3, "mode_coupling_offset", 32.0f),
    OFFSET_ROW(64, "ham_amplitude_offset", 32.0f),
    OFFSET_ROW(55, "nut_frequency_offset", 32.0f),
    OFFSET_ROW(70, "pm_frequency_offset", 32.0f),
    OFFSET_ROW(34, "plectrum_stiffness_offset", 32.0f),
    OFFSET_ROW(4, "velocity_mod_offset", 32.0f),
    OFFSET_ROW(36, "plectrum_soft_hard_offset", 32.0f),
    OFFSET_ROW(37, "plectrum_position_offset", 127.0f),
    {5, "delta0_s1", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {6, "Gamma_s1", K::Exponential, 1e-4f, 0.05f, 0.004f, 0, kNumber},
    {7, "inharmonicity_s1", K::Exponential, 0.01f, 0.25f, 0.01f, 0, kNumber},
    {8, "delta0_s2", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {9, "Gamma_s2", K::Exponential, 1e-4f, 0.05f, 0.004f, 0, kNumber},
    {10, "inharmonicity_s2", K::Exponential, 0.01f, 0.25f, 0.01f, 0, kNumber},
    {18, "balance_s1_s2", K::Linear, 0.0f, 1.0f, 0.0f, 0, kNumber},
    {22, "switching_time", K::Exponential, 0.005f, 0.04f, 0.01f, 0, kNumber},
    {23, "muting_time", K::Exponential, 0.02f, 0.6f, 0.1f, 0, kNumber},
    {30, "Z_mute", K::Exponential, 0.01f, 100.0f, 1.0f, 0, kNumber},
    {40, "plectrum_protrusion", K::Exponential, 5e-4f, 0.01f, 0.001f, 0, kNumber},
    {41, "plectrum_stiffness", K::Exponential, 0.5f, 500.0f, 1.0f, 0, kNumber},
    {45, "plectrum_stiffness_mod", K::Linear, 0.0f, 6.0f, 0.0f, 0, kNumber},
    {42, "plectrum_speed", K::Exponential, 0.1f, 2.0f, 0.4f, 0, kNumber},
    {43, "plectrum_damping", K::Exponential, 0.02f, 8.0f, 0.1f, 0, kNumber},
    {44, "plectrum_damping_mod", K::Linear, 0.0f, 6.0f, 0.0f, 0, kNumber},
    {39, "plectrum_type", K::Integer, 0.0f, 3.0f, 0.0f, 0, parameter_unit::Midi},
    {46, "plectrum_position", K::Linear, 0.05f, 0.3f, 0.23f, 0, kNumber},
    {47, "plectrum_soft_hard", K::Exponential, 100.0f, 18000.0f, 5000.0f, 0, kNumber},
    {50, "mode_coupling", K::Exponential, 0.01f, 7.0f, 1.0f, 0, kNumber},
    {56, "nut_amplitude", K::Linear, 0.5f, 0.98f, 0.9f, 0, kNumber},
    {57, "nut_frequency", K::Exponential, 0.1f, 200.0f, 1.0f, 0, kNumber},
    {66, "ham_amplitude", K::Exponential, 0.1f, 80.0f, 2.5f, 0, kNumber},
    {67, "ham_frequency", K::Exponential, 50.0f, 2000.0f, 200.0f, 0, kNumber},
    {68, "ham_amplitude_mod", K::Linear, 0.0f, 8.0f, 4.3f, 0, kNumber},
    {71, "pm_amplitude", K::Linear, 0.8f, 0.999f, 0.97f, 0, kNumber},
    {72, "pm_frequency", K::Exponential, 3.0f, 40.0f, 16.0f, 0, kNumber},
    // Its minimum lies above its maximum: MIDI 0 is 3 pi / 8, MIDI 127 pi / 4.
    {19, "dry_wet_balance", K::Linear, 1.1780972f, 0.7853982f, 0.7853982f, 0, kNumber},
};

constexpr ParameterSpec kElectricRows[] = {
    OFFSET_ROW(1, "Gamma_offset", 42.0f),
    OFFSET_ROW(2, "inharmonicity_offset", 42.0f),
    OFFSET_ROW(3, "mode_coupling_offset", 42.0f),
    OFFSET_ROW(64, "ham_amplitude_offset", 80.0f),
    OFFSET_ROW(55, "nut_frequency_offset", 42.0f),
    OFFSET_ROW(70, "pm_frequency_offset", 42.0f),
    OFFSET_ROW(34, "plectrum_stiffness_offset", 42.0f),
    OFFSET_ROW(4, "velocity_mod_offset", 42.0f),
    OFFSET_ROW(36, "plectrum_soft_hard_offset", 80.0f),
    OFFSET_ROW(37, "plectrum_position_offset", 127.0f),
    {5, "delta0_s1", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {6, "Gamma_s1", K::Exponential, 1000.0f, 20000.0f, 10000.0f, 0, kNumber},
    {7, "inharmonicity_s1", K::Exponential, 0.02f, 0.15f, 0.02f, 0, kNumber},
    {8, "delta0_s2", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {9, "Gamma_s2", K::Exponential, 1000.0f, 20000.0f, 10000.0f, 0, kNumber},
    {10, "inharmonicity_s2", K::Exponential, 0.02f, 0.15f, 0.02f, 0, kNumber},
    {18, "balance_s1_s2", K::Linear, 0.0f, 1.0f, 0.0f, 0, kNumber},
    {22, "switching_time", K::Exponential, 0.005f, 0.04f, 0.01f, 0, kNumber},
    {23, "muting_time", K::Exponential, 0.02f, 0.6f, 0.1f, 0, kNumber},
    {30, "Z_mute", K::Exponential, 0.01f, 100.0f, 1.0f, 0, kNumber},
    {40, "plectrum_protrusion", K::Exponential, 0.0002f, 0.001f, 0.0005f, 0, kNumber},
    {41, "plectrum_stiffness", K::Exponential, 0.5f, 500.0f, 1.0f, 0, kNumber},
    {45, "plectrum_stiffness_mod", K::Linear, 0.0f, 6.0f, 0.0f, 0, kNumber},
    {42, "plectrum_speed", K::Exponential, 0.01f, 0.3f, 0.08f, 0, kNumber},
    {48, "plectrum_speed_mod", K::Linear, -6.0f, 6.0f, 0.0f, 0, kNumber},
    {43, "plectrum_damping", K::Exponential, 0.006f, 0.6f, 0.1f, 0, kNumber},
    {44, "plectrum_damping_mod", K::Linear, -6.0f, 6.0f, 0.0f, 0, kNumber},
    {39, "plectrum_type", K::Integer, 0.0f, 3.0f, 0.0f, 0, parameter_unit::Midi},
    {46, "plectrum_position", K::Linear, 0.05f, 0.3f, 0.21f, 0, kNumber},
    {47, "plectrum_soft_hard", K::Exponential, 100.0f, 18000.0f, 5000.0f, 0, kNumber},
    {50, "mode_coupling", K::Exponential, 0.01f, 7.0f, 1.0f, 0, kNumber},
    {56, "nut_amplitude", K::Linear, 0.5f, 0.98f, 0.9f, 0, kNumber},
    {57, "nut_frequency", K::Exponential, 0.1f, 200.0f, 1.0f, 0, kNumber},
    {66, "ham_amplitude", K::Exponential, 0.1f, 80.0f, 2.5f, 0, kNumber},
    {67, "ham_frequency", K::Exponential, 50.0f, 2000.0f, 200.0f, 0, kNumber},
    {68, "ham_amplitude_mod", K::Linear, 0.0f, 8.0f, 4.3f, 0, kNumber},
    {71, "pm_amplitude", K::Linear, 0.8f, 0.999f, 0.97f, 0, kNumber},
    {72, "pm_frequency", K::Exponential, 3.0f, 40.0f, 16.0f, 0, kNumber},
    {73, "pm_frequency_mod", K::Linear, -1.0f, 1.0f, 0.0f, 0, kNumber},
};

#undef OFFSET_ROW

// A base parameter and the offset that shifts it.
struct OffsetPair {
  int base, offset;
};

constexpr OffsetPair kAcousticOffsets[] = {{6, 1},   {9, 1},   {7, 2},   {10, 2}, {50, 3},
                                           {66, 64}, {57, 55}, {72, 70}, {41, 34}, {47, 36},
                                           {46, 37}, {45, 4},  {44, 4},  {68, 4}};
constexpr OffsetPair kElectricOffsets[] = {{6, 1},   {9, 1},   {7, 2},   {10, 2}, {50, 3},
                                           {66, 64}, {57, 55}, {72, 70}, {41, 34}, {47, 36},
                                           {46, 37}, {45, 4},  {44, 4},  {48, 4}, {68, 4}};

// One commit's share: the bases take their effective values, the offset 0; the observer hears of
// the bases and then the offset.
struct CommitGroup {
  int commit, offset;
  std::array<int, 4> bases;  // 0 ends the list
};

constexpr CommitGroup kAcousticCommits[] = {
    {91, 4, {45, 44, 68}}, {92, 34, {41}},   {92, 36, {47}}, {92, 37, {46}}, {93, 1, {6, 9}},
    {93, 2, {7, 10}},      {93, 3, {50}},    {94, 64, {66}}, {95, 55, {57}}, {96, 70, {72}}};
constexpr CommitGroup kElectricCommits[] = {
    {91, 4, {45, 44, 48, 68}}, {92, 34, {41}}, {92, 36, {47}}, {92, 37, {46}}, {93, 1, {6, 9}},
    {93, 2, {7, 10}},          {93, 3, {50}},  {94, 64, {66}}, {95, 55, {57}}, {96, 70, {72}}};

struct StateKey {
  const char* key;
  int id;
  bool effective;
  std::size_t field = kStateField;
};

// The state texts are runs of keys in this order; the electric string's lack the body and dry/wet
// keys and hold its extra depths.
constexpr StateKey kOffsetKeys[] = {
    {"Gamma_offset", 1, false}, {"inharmonicity_offset", 2, false},
    {"mode_coupling_offset", 3, false}, {"ham_amplitude_offset", 64, false},
    {"nut_frequency_offset", 55, false}, {"pm_frequency_offset", 70, false},
    {"plectrum_stiffness_offset", 34, false}, {"plectrum_soft_hard_offset", 36, false},
    {"plectrum_position_offset", 37, false}, {"velocity_mod_offset", 4, false}};
constexpr StateKey kBodyKeys[] = {
    {"body_attenuation_dB", 100, false}, {"body_Q", 101, false}, {"body_size", 102, false}};
constexpr StateKey kLoopAndPlectrumKeys[] = {
    {"delta0_s1", 5, false}, {"Gamma_s1", 6, false}, {"Gamma_s1_real", 6, true},
    {"inharmonicity_s1", 7, false}, {"inharmonicity_s1_real", 7, true},
    {"delta0_s2", 8, false}, {"Gamma_s2", 9, false}, {"Gamma_s2_real", 9, true},
    {"inharmonicity_s2", 10, false}, {"inharmonicity_s2_real", 10, true},
    {"balance_s1_s2", 18, false}, {"switching_time", 22, false}, {"muting_time", 23, false},
    {"Z_mute", 30, false}, {"plectrum_protrusion", 40, false},
    {"plectrum_stiffness", 41, false}, {"plectrum_stiffness_real", 41, true},
    {"plectrum_speed", 42, false}, {"plectrum_damping", 43, false},
    {"plectrum_type", 39, false}, {"plectrum_position", 46, false},
    {"plectrum_position_real", 46, true}, {"plectrum_soft_hard", 47, false},
    {"plectrum_soft_hard_real", 47, true}, {"mode_coupling", 50, false},
    {"mode_coupling_real", 50, true}, {"nut_amplitude", 56, false},
    {"nut_frequency", 57, false}, {"nut_frequency_real", 57, true},
    {"plectrum_stiffness_mod", 45, false}, {"plectrum_stiffness_mod_real", 45, true},
    {"plectrum_damping_mod", 44, false}, {"plectrum_damping_mod_real", 44, true}};
// Stored electric presets have these three keys in shorter fields.
constexpr StateKey kSpeedModKeys[] = {{"plectrum_speed_mod", 48, false, 27},
                                      {"plectrum_speed_mod_real", 48, true, 27}};
constexpr StateKey kHammerAndPalmKeys[] = {
    {"ham_amplitude", 66, false}, {"ham_amplitude_real", 66, true},
    {"ham_frequency", 67, false}, {"ham_amplitude_mod", 68, false},
    {"ham_amplitude_mod_real", 68, true}, {"pm_amplitude", 71, false},
    {"pm_frequency", 72, false}, {"pm_frequency_real", 72, true}};
constexpr StateKey kDryWetKey[] = {{"dry_wet_balance", 19, false}};
constexpr StateKey kPalmModKey[] = {{"pm_frequency_mod", 73, false, 28}};

std::vector<StateKey> joined(std::initializer_list<std::span<const StateKey>> runs) {
  std::vector<StateKey> keys;
  for (std::span<const StateKey> run : runs) keys.insert(keys.end(), run.begin(), run.end());
  return keys;
}

const std::vector<StateKey> kAcousticKeys =
    joined({kOffsetKeys, kBodyKeys, kLoopAndPlectrumKeys, kHammerAndPalmKeys, kDryWetKey});
const std::vector<StateKey> kElectricKeys =
    joined({kOffsetKeys, kLoopAndPlectrumKeys, kSpeedModKeys, kHammerAndPalmKeys, kPalmModKey});

constexpr int kAcousticLoadReports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                        6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                        39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 71,  72,  19};
constexpr int kElectricLoadReports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  5,  6,  7,
                                        8,  9,  10, 18, 22, 23, 30, 40, 41, 42, 43, 47, 39,
                                        46, 50, 56, 57, 45, 44, 48, 66, 67, 68, 71, 72, 73};

// Turned-over MIDI scale: a larger value means less loss (the stored value is a damping rate).
constexpr int kTurnedIds[] = {1, 5, 6, 8, 9};

// What tells the variants' records apart.
struct StringRecordDesign {
  StringVariant variant;
  const char* type_string;
  int inputs;
  std::span<const ParameterSpec> rows;
  std::span<const OffsetPair> offsets;
  std::span<const CommitGroup> commits;
  std::span<const StateKey> keys;
  std::span<const int> load_reports;
  int largest_midi_id;  // kinds 1 and 2 reach ids up to this one
  bool turned_scale;    // the loss ids take 127 - v
  bool body_parameters;  // the four hidden body values (ids 8080 to 8083)
};

const StringRecordDesign kAcousticDesign{StringVariant::Acoustic, "guitar_string", 7,
                                     kAcousticRows, kAcousticOffsets, kAcousticCommits,
                                     kAcousticKeys, kAcousticLoadReports, 102, true, true};
const StringRecordDesign kScriptDesign{StringVariant::Script, "guitar_string", 7,
                                   kAcousticRows, kAcousticOffsets, kAcousticCommits,
                                   kAcousticKeys, kAcousticLoadReports, 102, true, false};
const StringRecordDesign kElectricDesign{StringVariant::Electric, "electric_guitar_string", 8,
                                     kElectricRows, kElectricOffsets, kElectricCommits,
                                     kElectricKeys, kElectricLoadReports, 96, false, false};

struct t_guitar_string : ModuleRecord {
  const StringRecordDesign* design = nullptr;
  StringModel model;
  ParameterTable table;
  std::array<DirectParameter, 4> body;  // amplitudes and qualities of the two body peaks
  DirectParameter semitone;
  std::array<Parameter*, kLargestId + 1> by_id{};
  std::array<float, kLargestId + 1> effective{};
};

t_guitar_string* string_of(ModuleRecord* record) { return static_cast<t_guitar_string*>(record); }

Parameter* parameter(const t_guitar_string* g, int id) {
  return id >= 0 && id <= kLargestId ? g->by_id[id] : nullptr;
}

float value_of(const t_guitar_string* g, int id) {
  const Parameter* p = parameter(g, id);
  return p ? p->getValue() : 0.0f;
}

bool has_offset(const t_guitar_string* g, int id) {
  return std::any_of(g->design->offsets.begin(), g->design->offsets.end(),
                     [id](const OffsetPair& o) { return o.base == id; });
}

float effective_of(const t_guitar_string* g, int id) {
  return has_offset(g, id) ? g->effective[id] : value_of(g, id);
}

void compute_effective_values(t_guitar_string* g) {
  for (const OffsetPair& o : g->design->offsets)
    g->effective[o.base] = offset_parameter_value(*g->by_id[o.base], *g->by_id[o.offset]);
}

// Copies what the model reads into its settings; offsets enter through the effective values.
void fill_settings(t_guitar_string* g) {
  compute_effective_values(g);
  StringSettings& s = g->model.settings;
  const bool electric = g->design->variant == StringVariant::Electric;
  s.semitone_offset = g->semitone.value;
  for (int i = 0; i < 2; ++i) {
    s.delta0[i] = value_of(g, i ? 8 : 5);
    s.gamma[i] = effective_of(g, i ? 9 : 6);
    s.inharmonicity[i] = effective_of(g, i ? 10 : 7);
    s.body_amplitude[i] = g->body[i].value;
    s.body_q[i] = g->body[2 + i].value;
  }
  s.mode_coupling = effective_of(g, 50);
  s.nut_amplitude = value_of(g, 56);
  s.nut_frequency = effective_of(g, 57);
  s.pm_amplitude = value_of(g, 71);
  s.pm_frequency = effective_of(g, 72);
  s.pm_frequency_mod = electric ? value_of(g, 73) : 0.0f;
  s.z_mute = value_of(g, 30);
  s.switching_time = value_of(g, 22);
  s.muting_time = value_of(g, 23);
  s.plectrum_protrusion = value_of(g, 40);
  s.plectrum_stiffness = effective_of(g, 41);
  s.plectrum_speed = value_of(g, 42);
  s.plectrum_damping = value_of(g, 43);
  s.plectrum_position = effective_of(g, 46);
  s.plectrum_soft_hard = effective_of(g, 47);
  s.plectrum_type = static_cast<int>(value_of(g, 39));
  s.stiffness_mod = effective_of(g, 45);
  s.damping_mod = effective_of(g, 44);
  s.speed_mod = electric ? effective_of(g, 48) : 0.0f;
  s.ham_amplitude = effective_of(g, 66);
  s.ham_frequency = value_of(g, 67);
  s.ham_amplitude_mod = value_of(g, 68);  // the hammer-on reads the plain value
  s.body_size = electric ? 2 : static_cast<int>(value_of(g, 102));
}

void string_reset(ModuleRecord* record) {
  t_guitar_string* g = string_of(record);
  fill_settings(g);
  if (g->design->variant != StringVariant::Electric) string_set_dry_wet(g->model, value_of(g, 19), false);
  string_model_initialise(g->model);
}

void tell(t_guitar_string* g, int id) {
  if (g->observer) g->observer->writeFromModule(g, id);
}

void commit(t_guitar_string* g, int id) {
  for (const CommitGroup& group : g->design->commits) {
    if (group.commit != id) continue;
    for (int base : group.bases)
      if (base) g->by_id[base]->setValue(g->effective[base]);
    g->by_id[group.offset]->setValue(0.0f);
    for (int base : group.bases)
      if (base) tell(g, base);
    tell(g, group.offset);
  }
}

// What a new value starts, once the parameter holds it.
void act_on(t_guitar_string* g, int id, bool changed, bool physical) {
  StringModel& m = g->model;
  const bool electric = g->design->variant == StringVariant::Electric;
  fill_settings(g);
  switch (id) {
    case 1: case 5: case 6: case 8: case 9: m.loss_dirty = 1; break;
    case 2: case 7: case 10: m.dispersion_dirty = 1; break;
    case 3: case 50: string_update_coupling(m); break;
    case 18: string_set_balance(m, value_of(g, 18), true); break;
    case 19:
      if (!electric) string_set_dry_wet(m, value_of(g, 19), true);
      break;
    case 22: case 23: string_update_transition_pairs(m); break;
    case 30:
      if (m.muted) m.junction_impedance = m.junction_target = m.settings.z_mute;
      break;
    case 36: case 47: string_update_pluck_filter(m); break;
    case 37: case 46: m.pluck_position_dirty = 1; break;
    case 55: string_update_nut(m); break;
    case 57:
      if (changed) string_update_nut(m);
      break;
    case 67: string_update_hammer(m); break;
    case 70: case 72:
      // The electric string designs its palm filter when a palm mute starts.
      if (!electric && (changed || id == 70)) string_update_palm(m);
      break;
    case 100: case 101: case 102:
      if (!electric) string_update_body(m);
      break;
    case kCommitAll:
      for (int c = kFirstCommit; c <= kLastCommit; ++c) commit(g, c);
      break;
    case kSemitoneId:
      // Sending the answered offset back must not cut a ringing string.
      if (physical && changed) string_reset(g);
      break;
    default:
      if (id >= kFirstCommit && id <= kLastCommit) commit(g, id);
      else if (physical && g->design->body_parameters && id >= kBodyFirstId && id < kBodyFirstId + 4)
        string_update_body(m);
      break;
  }
}

bool turned(const t_guitar_string* g, int id) {
  return g->design->turned_scale &&
         std::find(std::begin(kTurnedIds), std::end(kTurnedIds), id) != std::end(kTurnedIds);
}

// What a get answers: the MIDI position (turned over, or less one for the plectrum type) of an
// id with a row, else the message's own number; held to 0..127, whole steps on the acoustic
// strings.
float answer_of(const t_guitar_string* g, int id, float incoming) {
  float value = incoming;
  if (const Parameter* p = parameter(g, id)) {
    value = p->getMidi();
    if (turned(g, id)) value = 127.0f - value;
    if (id == 39) value -= 1.0f;
  }
  value = midi_limited(value);
  if (g->design->variant != StringVariant::Electric) value = std::trunc(value);
  return std::isnan(value) ? 0.0f : value;
}

Parameter* settable(t_guitar_string* g, int id) {
  if (Parameter* p = parameter(g, id)) return p;
  if (id == kSemitoneId) return &g->semitone;
  if (g->design->body_parameters && id >= kBodyFirstId && id < kBodyFirstId + 4)
    return &g->body[id - kBodyFirstId];
  return nullptr;
}

int string_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_guitar_string* g = string_of(record);
  const int id = message->parameter_id;
  float number = 0.0f;
  const int kind = message->kind;
  if (kind == kMessagePhysical) {
    number = message->value.as_float;
    if (!std::isfinite(number)) return 0;
    Parameter* p = settable(g, id);
    bool changed = true;
    if (p) {
      const float previous = p->getValue();
      // The parameter's range holds, as a state text would keep it.
      p->setValue(p->heldToRange(number));
      changed = p->getValue() != previous;
    }
    act_on(g, id, changed, true);
    return 0;
  }
  if (!message_number(message, number)) return 0;
  if (id > g->design->largest_midi_id) return 0;
  const int v = int_toward_zero(number);
  if (Parameter* p = parameter(g, id)) {
    // An echo of the answer leaves the value where it stands: the turned scales, the plectrum
    // type's shift and values between the steps would otherwise move on a get-then-set. A
    // plectrum type sent as an integer is a choice, not an echo: 0 selects type 1 even where
    // type 0 answers 0 too.
    const bool chosen_type = id == 39 && kind == kMessageMidiInt;
    if (!chosen_type && number == answer_of(g, id, number)) return 0;
    if ((id == 57 || id == 72) && v == p->getMidiInt()) return 0;
    p->setMidiInt(turned(g, id) ? 127 - v : (id == 39 ? v + 1 : v));
  }
  act_on(g, id, true, false);
  return 0;
}

int string_get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_guitar_string* g = string_of(record);
  if (g->design->variant == StringVariant::Electric && id == kSemitoneId) {
    message_fill_physical(record, id, g->semitone.value, message);
    return 0;
  }
  float value = 0.0f;
  message_midi_number(*message, value);
  message_fill_midi_float(record, id, answer_of(g, id, value), message);
  return 0;
}

// What a "_real" line holds: the effective value as the reloaded base and offset work it out.
float saved_effective(const t_guitar_string* g, int id) {
  for (const OffsetPair& o : g->design->offsets)
    if (o.base == id) return offset_parameter_saved_value(*g->by_id[o.base], *g->by_id[o.offset]);
  return value_of(g, id);
}

int string_save_state(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_guitar_string* g = string_of(record);
  // A missing indent must not fail the stream and lose every later line.
  const char* indentation = indent ? indent : "";
  for (const StateKey& key : g->design->keys) {
    const float value = key.effective ? saved_effective(g, key.id) : value_of(g, key.id);
    state_write_line(stream, indentation, key.key, number_text(value), key.field);
  }
  return 0;
}

void load_pair(t_guitar_string* g, const std::string& name, const std::string& value) {
  if (name == "plectrum_frequency") {
    g->by_id[47]->setStateText(value);
    return;
  }
  for (const StateKey& key : g->design->keys) {
    if (key.effective || name != key.key) continue;
    g->by_id[key.id]->setStateText(value);
    return;
  }
}

int string_load_state(ModuleRecord* record, std::istream& stream) {
  t_guitar_string* g = string_of(record);
  const int result = state_read_pairs(
      stream, [g](const std::string& name, const std::string& value) { load_pair(g, name, value); });
  string_set_balance(g->model, value_of(g, 18), false);
  if (result == 0)
    for (int id : g->design->load_reports) module_report_read_back(g, id);
  string_reset(g);
  return result;
}

void string_set_sampling_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) string_of(record)->model.rate = static_cast<float>(rate);
}

void process_string(ModuleRecord* record, int frames) {
  float* inputs[8] = {};
  for (int i = 0; i < record->input_count; ++i)
    if (!(inputs[i] = module_input_buffer(record, i + 1))) return;
  float* first = module_output_buffer(record, 1);
  float* second = module_output_buffer(record, 2);
  if (!first || !second) return;
  string_model_process(string_of(record)->model, inputs, first, second, frames);
}

// The body peaks' hidden values keep the designs finite: a square root and a division by Q.
void init_body_parameters(t_guitar_string* g) {
  constexpr const char* kNames[4] = {"__body_filter_amp_1", "__body_filter_amp_2",
                                     "__body_filter_Q_1", "__body_filter_Q_2"};
  constexpr float kDefaults[4] = {0.84139514f, 0.7498942f, 24.2f, 18.1f};
  for (int i = 0; i < 4; ++i)
    g->body[i] = make_direct_parameter(kBodyFirstId + i, kNames[i], kDefaults[i],
                                       i < 2 ? 0.001f : 0.1f, i < 2 ? 1000.0f : 1000.0f);
}

// Creation text: rate, block size, open pitch in semitones from 261.625 Hz, instance name.
ModuleRecord* create_string(const char* text, const StringRecordDesign& design) {
  std::istringstream stream = creation_text_stream(text);
  float rate = 0.0f;
  int block = 0, semitones = 0;
  if (!(stream >> rate >> block) || !creation_rate_supported(rate)) return nullptr;
  // The pitch may be missing (0); a name never parses as a whole number.
  std::string word, name;
  stream >> word;
  double pitch = 0.0;
  if (number_parse_whole(word.c_str(), pitch)) {
    semitones = static_cast<int>(std::clamp(pitch, -120.0, 120.0));
    word.clear();
    stream >> word;
  }
  if (!creation_name_of(word, name)) return nullptr;
  t_guitar_string* g = create_module_record<t_guitar_string>(design.inputs, 2);
  if (!g) return nullptr;
  g->design = &design;
  g->model.variant = design.variant;
  g->model.rate = rate;
  g->tick = [](ModuleRecord*) {};
  g->process = process_string;
  g->set_parameter = string_set_parameter;
  g->get_parameter = string_get_parameter;
  g->save_state = string_save_state;
  g->load_state = string_load_state;
  g->set_sampling_rate = string_set_sampling_rate;
  g->reset = string_reset;
  module_set_names(g, design.type_string, name);
  g->table.build(design.rows.data(), static_cast<int>(design.rows.size()));
  for (int i = 0; i < g->table.size(); ++i) g->by_id[g->table[i].getId()] = &g->table[i];
  // Far pitches would not fit the lines; the model holds the pitch to what the rate allows.
  g->semitone = make_direct_parameter(kSemitoneId, "semitone_offset",
                                      static_cast<float>(semitones), -120.0f, 120.0f);
  string_set_balance(g->model, value_of(g, 18), false);
  if (design.body_parameters) {
    init_body_parameters(g);
    for (DirectParameter& p : g->body) module_add_parameter(g, &p, 0);
  }
  g->table.registerWith(g);
  module_add_parameter(g, &g->semitone, kParameterNotLoaded);
  string_reset(g);
  return g;
}

}  // namespace

ModuleRecord* create_guitar_string(const char* text) { return create_string(text, kAcousticDesign); }

ModuleRecord* create_guitar_string_tx3(const char* text) {
  return create_string(text, kScriptDesign);
}

ModuleRecord* create_electric_guitar_string(const char* text) {
  return create_string(text, kElectricDesign);
}
