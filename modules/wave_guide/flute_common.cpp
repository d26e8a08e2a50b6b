// The flue record shared by the organ and the flute: creation values and derived coefficients,
// the tanh and jet filter tables, the per-note control list, the messages and the 15-line state.
#include "modules/wave_guide/flute_common.h"

#include <cstdio>
#include <exception>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/pole_radius.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/state_text.h"
#include "modules/wave_guide/network_module.h"
#include "modules/wave_guide/resonator.h"

namespace {

// Derives the coefficients that the per-sample jet and mouth loop reads from a few stored lengths
// and amplitudes. Creation stores the voice, opens the inner resonator and derives what needs no
// pipe; once the pipes are built, the mouth takes its pipe area, and the finishing step makes the
// jet line and copies the values in force into one control entry per note. Later, a message or a
// loaded line changes a stored field and recomputes the groups that depend on it. Groups pass
// results through the record, so the mouth's area must be current before the mouth's coefficients
// are derived.
constexpr float kCanalLengthScale = 0.15f, kCanalLengthOffset = 0.01f;
constexpr float kDeltaDScale = 0.01f;
constexpr float kDistanceMin = 0.001f, kDistanceMax = 0.009f, kDistanceStep = 0.0001f;
constexpr float kJetWidthMin = 0.001f;
constexpr float kMouthEndCorrection = 0.00674f;
constexpr float kConvectionFactor = 0.4f;
constexpr float kNoiseBase = 0.036f;
constexpr float kStMaxNoise = 0.1f;
constexpr float kVMin = 1.0f;
constexpr float kMidiStep = 0.007874f;  // about 1/127
constexpr float kAirMass = 1.2f;        // rho
constexpr float kMassOverTwo = 0.8333333f;
constexpr float kMouthInertance = 0.0002779675f;
constexpr double kVortexArea = 1.639344262295082;
constexpr float kTanhSpan = 1999.9999f;
constexpr float kTanhStep = 0.001f;
constexpr double kRatioTolerance = 1e-5;

// Table 0 is computed at the first distance and tables 1 to 80 all at the second, each with its
// own constant beside it.
constexpr float kFirstTableDistance = 0.001f, kOtherTableDistance = 0.0041f;
constexpr double kFirstTableE = 4.429069391124061, kOtherTableE = 5.643305508502295;

// The distance is in metres: 0.001 gives about 0.1343, nearly all of it from the constant term.
float jet_polynomial(float d) {
  return 0.1327693f - 4.4934888f * d + 7136.104f * d * d - 1193635.5f * d * d * d +
         89756848.0f * d * d * d * d - 3251015424.0f * d * d * d * d * d +
         45987020800.0f * d * d * d * d * d * d;
}

// Each row is a resonance s^2 + h s + h^2 with s = 2 (1 - z^-1) / (1 + z^-1), which gives the
// denominator h^2 + 2h + 4 and the two feedback terms. flue_sample picks row j for a mean jet
// velocity from j + 1 up to j + 2. The size is fixed, so only the first call allocates, and
// creation catches its failure.
void build_jet_filter_tables(t_flute& f) {
  f.jet_tables.resize(kJetTableCount * kJetTableRows);
  for (int i = 0; i < kJetTableCount; ++i) {
    const float d = i == 0 ? kFirstTableDistance : kOtherTableDistance;
    const double e = i == 0 ? kFirstTableE : kOtherTableE;
    const float frequency = jet_polynomial(d) / (f.canal_height * f.b_constant);
    for (int j = 0; j < kJetTableRows; ++j) {
      // Counting from j + 1 keeps omega off zero, by which b0 divides.
      const float omega = frequency * static_cast<float>(j + 1);
      const double h = 2.0 * std::tan(omega / (2.0 * f.fs));
      const double D = 1.0 / (h * h + 2.0 * h + 4.0);
      t_jet_row& row = f.jet_tables[i * kJetTableRows + j];
      row.b0 = static_cast<float>(std::fabs(1.0 - e) / omega * D * 2.0 * h);
      row.a1 = static_cast<float>((2.0 * h * h - 8.0) * D);
      row.a2 = static_cast<float>((h * h + 4.0 - 2.0 * h) * D);
    }
  }
}

// False, the old table kept, when memory is short: the lookup stays within whatever table there
// is.
bool build_tanh_table(t_flute& f) {
  // The table runs from -x_max to x_max in steps of 0.001, about 2000 entries per unit of x_max:
  // an x_max of 10 gives 20000. tanh_lookup's scale of about 1000 is the inverse of this step, so
  // the two must change together.
  const int count = int_toward_zero(f.x_max * kTanhSpan + 1.0f);
  if (count < 1) return false;
  try {
    std::vector<float> table(count);
    float argument = -f.x_max;
    for (int k = 0; k < count; ++k) {
      table[k] = static_cast<float>(std::tanh(argument));
      argument += kTanhStep;
    }
    // Swapped in only once filled, so an allocation that throws has not touched the table in use.
    f.tanh_table.swap(table);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Renews the record's own mouth coefficients after a change of mouth_area, which the caller must
// have set. The order matters: m comes before gm, and M before t, u and o. The notes' entries in
// controls are left as they are; compute_note_control renews those.
void compute_mouth_group(t_flute& f) {
  f.m = kAdmittanceFactor * f.pipe_area;
  f.K = 1.0f / f.mouth_area;
  f.A = kAirMass * f.delta_d * f.fs / f.mouth_area;
  // Negative whatever the area, so with a positive vortex_ampli the term in u_ac * |u_ac| in
  // flue_sample works against the flow.
  f.vortex_base = static_cast<float>(-0.6 * std::pow(kVortexArea / f.mouth_area, 2));
  f.vortex_coefficient = f.vortex_base * f.vortex_ampli;
  // flue_sample takes a plain second difference of the jet's flow; the square of the rate turns it
  // into a second derivative in time. The first difference of J gets its single factor of the rate
  // from A.
  f.g = kMouthInertance * f.fs * f.fs;
  f.gm = f.g * f.m;
  f.l = (f.constriction_end_correction / 2 + f.mouth_end_correction) * kAirMass * f.fs /
        f.mouth_area;
  f.M = (f.constriction_end_correction + f.mouth_end_correction) * kAirMass * f.fs / f.mouth_area;
  f.t = f.M * f.m - f.gm - 1.0f;
  f.u = f.M * f.m - 2.0f * f.gm;
  f.o = 1.0f / (f.M * f.m - f.gm + 1.0f);
}

void compute_jet_group(t_flute& f) {
  f.jet_area = f.jet_width * f.canal_height;
  f.inverse_hb = 1.0f / (f.canal_height * f.b_constant);
  // Must precede build_tanh_table, which sizes the table by it. With jet_high at twice
  // canal_height this equals the 4 / b_constant of derive_values.
  f.x_max = 2.0f * f.jet_high / (f.canal_height * f.b_constant);
  build_tanh_table(f);
  f.c_j = f.canal_height * f.b_constant * f.jet_width;
  build_jet_filter_tables(f);
}

// Times a jet velocity, this gives the noise band's centre in radians a sample. With st_max_noise
// 0.1, a channel 0.001 high and a velocity of 10, the centre is 1000 Hz, or 0.1425 radians at
// 44100 Hz.
float strouhal_factor(const t_flute& f) {
  return static_cast<float>(kTwoPi * f.st_max_noise / (f.fs * f.canal_height));
}

int jet_cells(const t_flute& f, float length) {
  return int_toward_zero(std::floor(length / (1.0f * f.convection_factor / f.fs)));
}

// The factor is divided by the mean velocity while the jet blows; the target serves at velocities
// of 1 or less. jet_delay itself is not touched: flue_sample moves it towards the target by at
// most one cell a sample, so the read tap does not jump.
void compute_jet_delay(t_flute& f) {
  f.jet_delay_factor = f.flue_labium_dist * f.fs / f.convection_factor;
  f.jet_delay_target = jet_cells(f, f.flue_labium_dist);
}

// The jet line of the longest jet, with `delay` cells in use; false (the old line kept) when
// memory is short.
bool make_jet_line(t_flute& f, int delay) {
  // Sized for the longest jet rather than the present one, so a new distance needs no allocation.
  // The size does depend on convection_factor: at 44100 Hz it is 992 cells for 0.4 and 496 for
  // 0.8.
  t_line line(create_chained_list_float(std::max(jet_cells(f, kLongestJet), 2)));
  if (!line) return false;
  f.jet_line = std::move(line);
  f.jet_cell_count = f.jet_line->count;
  f.jet_delay = f.jet_delay_target = std::clamp(delay, 1, f.jet_cell_count);
  // Both taps are taken anew, as the old ones point into the line just replaced. A delay of 441
  // puts the reading tap on cell 440; a delay of 1 puts both on cell 0.
  f.jet_write = &f.jet_line->cells[0];
  f.jet_read = &f.jet_line->cells[std::max(f.jet_delay - 1, 0)];
  return true;
}

// Groups a loaded line marks for recomputation.
enum FlueMark : unsigned {
  kMarkJet = 1,
  kMarkA = 2,
  kMarkMouth = 4,
  kMarkJetDelay = 8,
  kMarkJetLine = 16,
  kMarkTables = 32,
};

// One saved value. Saving and loading both go through the member pointer, so a new entry in
// kStateLines is enough to have a field written and read back.
struct FlueStateLine {
  const char* name;
  float t_flute::*field;
  // Loaded values are held to about the reach of the messages and of the two voicings, where
  // the mouth stays stable.
  float low, high;
  unsigned marks;
  // Runs as soon as its line is stored, before the marked groups, so that mouth_area is already
  // new when they divide by it. Null where nothing is due at once.
  void (*apply)(t_flute& f);
};

// The state lines, in the order they are saved.
const FlueStateLine kStateLines[] = {
    {"canal_length", &t_flute::canal_length, 0.01f, 0.2f, 0,
     [](t_flute& f) { f.w = kMassOverTwo / (f.canal_length * f.fs); }},
    {"canal_height", &t_flute::canal_height, 0.0005f, 0.004f, kMarkJet,
     [](t_flute& f) {
       // The labium's messages reach half the channel's height: a height of 0.001 lets them run
       // from -0.0005 at 0 to about 0.000492 at 127.
       f.labium_range = f.canal_height / 2;
       f.strouhal_factor = strouhal_factor(f);
     }},
    {"delta_d", &t_flute::delta_d, 5e-5f, 0.012f, kMarkA, nullptr},
    {"flue_labium_dist", &t_flute::flue_labium_dist, kDistanceMin, kDistanceMax,
     kMarkMouth | kMarkJetDelay,
     [](t_flute& f) { f.mouth_area = f.flue_labium_dist * f.jet_width; }},
    {"jet_width", &t_flute::jet_width, kJetWidthMin, 0.05f, kMarkMouth | kMarkJet,
     [](t_flute& f) { f.mouth_area = f.jet_width * f.flue_labium_dist; }},
    {"constriction_end_correction", &t_flute::constriction_end_correction, 0.004f, 0.02f, kMarkMouth,
     nullptr},
    {"mouth_end_correction", &t_flute::mouth_end_correction, 0.003f, 0.015f, 0, nullptr},
    {"labium_position", &t_flute::labium_position, -0.002f, 0.002f, 0, nullptr},
    {"convection_factor", &t_flute::convection_factor, 0.2f, 0.8f, kMarkJetLine, nullptr},
    {"jet_ampli_cst", &t_flute::jet_ampli_cst, 0.0f, 10.1f, 0, nullptr},
    {"b_constant", &t_flute::b_constant, 0.2f, 0.9f, kMarkJet, nullptr},
    {"vortex_ampli", &t_flute::vortex_ampli, 0.0f, 5.1f, 0,
     [](t_flute& f) { f.vortex_coefficient = f.vortex_ampli * f.vortex_base; }},
    {"noise_ampli", &t_flute::noise_ampli, 0.0f, 121.0f, 0,
     [](t_flute& f) { f.noise_gain = f.noise_ampli * kNoiseBase; }},
    {"St_max_noise", &t_flute::st_max_noise, 0.01f, 1.0f, 0,
     [](t_flute& f) { f.strouhal_factor = strouhal_factor(f); }},
    {"delta_jet_filter", &t_flute::delta_jet_filter, -1e6f, 1e6f, kMarkTables, nullptr},
};

void recompute_marked(t_flute& f, unsigned marks) {
  if (marks & kMarkJet) compute_jet_group(f);
  if (marks & kMarkA) f.A = kAirMass * f.delta_d * f.fs / f.mouth_area;
  if (marks & kMarkMouth) compute_mouth_group(f);
  if (marks & kMarkJetDelay) compute_jet_delay(f);
  if (marks & kMarkTables) build_jet_filter_tables(f);
  if (marks & kMarkJetLine) {
    build_jet_filter_tables(f);
    // Renewed here because a new convection_factor does not set kMarkJetDelay. make_jet_line sets
    // the delay and its target itself.
    f.jet_delay_factor = f.flue_labium_dist * f.fs / f.convection_factor;
    make_jet_line(f, jet_cells(f, f.flue_labium_dist));
  }
}

// Stores one pair and returns the groups it makes stale: 0 for an unknown name, an unreadable or
// zero value, or one that matches the field.
unsigned load_flue_pair(t_flute& f, const std::string& name, const std::string& text) {
  for (const FlueStateLine& line : kStateLines) {
    if (name != line.name) continue;
    float v = 0;
    // Zero must be turned away before it divides the ratio below; such a line leaves its field as
    // it stands.
    if (!number_parse_finite(text.c_str(), v) || v == 0.0f) return 0;
    float& field = f.*line.field;
    // Text that differs from the field by rounding alone counts as unchanged, which spares
    // rebuilding tables and the jet line: 0.00400002 against 0.004 differs by 5 parts in a
    // million, under the limit of 10. The test precedes the clamp, so an out-of-range value marks
    // its groups again at each load.
    if (!(std::fabs(field / v - 1.0f) > kRatioTolerance)) return 0;
    field = std::clamp(v, line.low, line.high);
    if (line.apply) line.apply(f);
    return line.marks;
  }
  return 0;
}

// The same ids that get_parameter_flute answers; one added to kMidiLines belongs here too if a
// load is to report it.
constexpr int kReportedAfterLoad[] = {kFlueVortexId, kFlueNoiseId,     kFlueCanalLengthId,
                                      kFlueLabiumId, kFlueDeltaDId,    kFlueJetAmplitudeId,
                                      kFlueSpare13Id, kFlueSpare14Id,  kFlueDistanceId,
                                      kFlueJetWidthId};

int load_state_flute(ModuleRecord* record, std::istream& stream) {
  t_flute& f = *flute_of(record);
  unsigned marks = 0;
  // Every group a line marked is recomputed once from the values in force at the end: the
  // recomputation reads only stored values, so the result is that of recomputing after each
  // line.
  const int result = state_read_pairs(stream, [&](const std::string& name, const std::string& v) {
    marks |= load_flue_pair(f, name, v);
  });
  // Done before the result is looked at: lines accepted ahead of a failure have already changed
  // their fields, and the coefficients must follow them.
  recompute_marked(f, marks);
  if (result != 0) return -1;
  for (int id : kReportedAfterLoad) module_report_read_back(record, id);
  return 0;
}

int save_state_flute(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_flute& f = *flute_of(record);
  for (const FlueStateLine& line : kStateLines)
    state_write_line(stream, indentation, line.name, number_text(f.*line.field));
  return 0;
}

// The jet and mouth group of the jet width and distance messages.
void update_jet_and_mouth(t_flute& f, bool jet_flow) {
  // Comes first because compute_mouth_group divides by it. The distance message passes false for
  // jet_flow, as c_j does not depend on the distance.
  f.mouth_area = f.flue_labium_dist * f.jet_width;
  f.jet_area = f.jet_width * f.canal_height;
  if (jet_flow) f.c_j = f.canal_height * f.b_constant * f.jet_width;
  compute_mouth_group(f);
}

// A message whose value is a straight line of its MIDI value v: span * step * (v + shift) +
// base. The setter and the getter both read the line, so the getter stays the setter's inverse.
struct FlueMidiLine {
  int id;
  float t_flute::*field;
  // A function, since some spans are the voice's own scales, held in the record, and others are
  // constants.
  float (*span)(const t_flute& f);
  // A shift of 1 makes MIDI 0 give one step instead of none. delta_d thus starts at 0.00007874,
  // and canal_length runs from about 0.0112 to 0.1612.
  float shift, base;
  void (*apply)(t_flute& f);
};

const FlueMidiLine kMidiLines[] = {
    {kFlueVortexId, &t_flute::vortex_ampli, [](const t_flute& f) { return f.vortex_scale; }, 0,
     0, [](t_flute& f) { f.vortex_coefficient = f.vortex_ampli * f.vortex_base; }},
    {kFlueNoiseId, &t_flute::noise_ampli, [](const t_flute& f) { return f.noise_scale; }, 0, 0,
     [](t_flute& f) { f.noise_gain = kNoiseBase * f.noise_ampli; }},
    {kFlueCanalLengthId, &t_flute::canal_length, [](const t_flute&) { return kCanalLengthScale; },
     1, kCanalLengthOffset, [](t_flute& f) { f.w = kMassOverTwo / (f.canal_length * f.fs); }},
    {kFlueDeltaDId, &t_flute::delta_d, [](const t_flute&) { return kDeltaDScale; }, 1, 0,
     [](t_flute& f) { f.A = kAirMass * f.delta_d * f.fs / f.mouth_area; }},
    {kFlueJetWidthId, &t_flute::jet_width,
     [](const t_flute& f) { return f.jet_width_max - kJetWidthMin; }, 0, kJetWidthMin,
     [](t_flute& f) { update_jet_and_mouth(f, true); }},
    {kFlueJetAmplitudeId, &t_flute::jet_ampli_cst,
     [](const t_flute& f) { return f.jet_ampli_scale; }, 1, 0, nullptr},
    {kFlueDistanceId, &t_flute::flue_labium_dist,
     [](const t_flute&) { return kDistanceMax - kDistanceMin; }, 0, kDistanceMin,
     [](t_flute& f) {
       // The top message value, 127, gives a distance of 0.00899998, just under kLongestJet, so
       // the line made by make_jet_line has room for it.
       compute_jet_delay(f);
       update_jet_and_mouth(f, false);
     }},
};

// Null for the labium, the spare ids and unknown ids; both callers handle those themselves.
const FlueMidiLine* midi_line_of(int id) {
  for (const FlueMidiLine& line : kMidiLines)
    if (line.id == id) return &line;
  return nullptr;
}

float line_value(const FlueMidiLine& line, const t_flute& f, float v) {
  return line.span(f) * kMidiStep * (v + line.shift) + line.base;
}

// Solves line_value for v, in double to keep rounding small. A delta_d of 0.004 gives 0.004 /
// 0.00007874 - 1 = 49.8, which midi_nearest then rounds.
int line_midi(const FlueMidiLine& line, const t_flute& f) {
  const double slope = line.span(f) * kMidiStep;
  return midi_nearest((static_cast<double>(f.*line.field) - line.base) / slope - line.shift);
}

// The labium moves by a 64th of its range per step, centred on 64.
constexpr float kLabiumCentre = 64.0f;

// The spare ids answer 0 with a value of 0. An unknown id answers 1, yet its message is still
// filled, also with 0.
int get_parameter_flute(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_flute& f = *flute_of(record);
  int value = 0, answer = 0;
  if (const FlueMidiLine* line = midi_line_of(id)) {
    value = line_midi(*line, f);
  } else if (id == kFlueLabiumId) {
    value = midi_nearest(static_cast<double>(f.labium_position) / f.labium_range * kLabiumCentre +
                         kLabiumCentre);
  } else if (id != kFlueSpare13Id && id != kFlueSpare14Id) {
    answer = 1;
  }
  message_fill_midi_int(record, id, value, message);
  return answer;
}

void set_flute_value(t_flute& f, int id, float v) {
  if (id == kFlueLabiumId) {
    // 64 puts the labium at the centre and 0 at the full negative range, while 127 reaches 63/64
    // of the positive one.
    f.labium_position = f.labium_range * (v - kLabiumCentre) / kLabiumCentre;
    return;
  }
  const FlueMidiLine* line = midi_line_of(id);
  if (!line) return;
  // A jet width of 0 keeps the width; its group is recomputed all the same.
  if (id != kFlueJetWidthId || v != 0) f.*line->field = line_value(*line, f, v);
  if (line->apply) line->apply(f);
}

int set_parameter_flute(ModuleRecord* record, t_parameter_message* message) {
  t_flute& f = *flute_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  // The rate is not a MIDI value, so it is taken before midi_limited; an unsupported rate is
  // dropped and the old one stays.
  if (id == kFlueSamplingRateId) {
    if (creation_rate_supported(v)) f.fs = v;
    return 0;
  }
  set_flute_value(f, id, midi_limited(v));
  return 0;
}

void set_voice(t_flute& f, const t_flute_voice& voice) {
  f.canal_length = voice.canal_length;
  f.canal_height = voice.canal_height;
  f.delta_d = kFlueDeltaD;
  f.flue_labium_dist = voice.flue_labium_dist;
  f.jet_width = voice.jet_width;
  f.jet_width_max = voice.jet_width_max;
  f.mouth_area = f.flue_labium_dist * f.jet_width;
  f.constriction_end_correction = voice.constriction_end_correction;
  f.mouth_end_correction = kMouthEndCorrection;
  f.labium_position = 0.0f;
  f.labium_range = voice.labium_range;
  f.convection_factor = kConvectionFactor;
  f.jet_ampli_cst = voice.jet_ampli_cst;
  f.jet_ampli_scale = voice.jet_ampli_scale;
  f.b_constant = voice.b_constant;
  f.vortex_ampli = voice.vortex_ampli;
  f.vortex_scale = voice.vortex_scale;
  f.noise_ampli = voice.noise_ampli;
  f.noise_scale = voice.noise_scale;
  f.st_max_noise = kStMaxNoise;
  f.delta_jet_filter = 1.0f;
  // The voice's own K stands until compute_mouth_group replaces it with 1 / mouth_area;
  // derive_values does not set it.
  f.K = voice.K;
  // Matches no row, so the first sample with the gate open loads its filter coefficients from the
  // table.
  f.current_row = -1;
}

// Needs the voice and the rate, but no pipe: m, gm, t, u and o depend on the pipe's area and are
// left to flute_set_mouth.
void derive_values(t_flute& f) {
  f.noise_gain = kNoiseBase * f.noise_ampli;
  f.jet_low = -2.0f * f.canal_height;
  f.jet_high = 2.0f * f.canal_height;
  f.strouhal_factor = strouhal_factor(f);
  f.jet_area = f.canal_height * f.jet_width;
  f.c_j = f.canal_height * f.b_constant * f.jet_width;
  f.inverse_hb = 1.0f / (f.canal_height * f.b_constant);
  // Scales pressure into the change of jet velocity over one sample. It is the same value as
  // kMassOverTwo / (canal_length * fs) elsewhere, since 1 / 1.2 = 0.8333333.
  f.w = 1.0f / (kAirMass * f.canal_length * f.fs);
  f.jet_delay_factor = f.flue_labium_dist * f.fs / f.convection_factor;
  // flue_sample holds the jet's deflection to twice canal_height, which is 2 / b_constant in the
  // table's units. The table reaches twice as far, leaving the rest for the labium's offset.
  f.x_max = 4.0f / f.b_constant;
  f.g = kMouthInertance * f.fs * f.fs;
  f.A = kAirMass * f.delta_d * f.fs / f.mouth_area;
  f.vortex_base = static_cast<float>(-0.6 * std::pow(kVortexArea / f.mouth_area, 2));
  f.vortex_coefficient = f.vortex_base * f.vortex_ampli;
  f.l = (f.constriction_end_correction / 2 + f.mouth_end_correction) * kAirMass * f.fs /
        f.mouth_area;
  f.M = (f.constriction_end_correction + f.mouth_end_correction) * kAirMass * f.fs / f.mouth_area;
}

ModuleRecord* inner_resonator(const CreationHead& head, const char* name) {
  char text[128];
  // Nine significant digits carry a float through text unchanged, so the inner resonator runs at
  // exactly this record's rate.
  std::snprintf(text, sizeof text, "%.9g %d 1 1 %s", static_cast<double>(head.rate),
                head.blockSize, name);
  return create_resonator(text);
}

}  // namespace

t_flute::~t_flute() {
  // The record owns its inner resonator; the pointer is null when creating it failed and the
  // half-built record is being freed.
  if (inner) module_free(inner);
}

t_flute* create_flute_record(const char* creation_text, const char* type_key,
                             const char* inner_name, const t_flute_voice& voice) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_flute* f = create_module_record<t_flute>(3, 1);
  if (!f) return nullptr;
  f->tick = tick_nothing;
  f->get_parameter = get_parameter_flute;
  f->set_parameter = set_parameter_flute;
  f->save_state = save_state_flute;
  f->load_state = load_state_flute;
  f->reset = [](ModuleRecord* record) { flute_of(record)->turbulence.restart(); };
  module_set_names(f, type_key, head.name);
  f->buffer_size = head.blockSize;
  // These counts fit begin_flue_block, which reads inputs 1 to 3 and writes output 1.
  f->input_count = 3;
  f->output_count = 1;
  f->fs = head.rate;
  set_voice(*f, voice);
  f->inner = inner_resonator(head, inner_name);
  if (!f->inner) {
    module_free(f);
    return nullptr;
  }
  // Points into the inner record, so it is valid only as long as inner lives.
  f->network = &network_module_of(f->inner)->network;
  try {
    build_jet_filter_tables(*f);
    derive_values(*f);
    // derive_values must have run, as the table's size comes from x_max. The throw sends this
    // failure through the same clean-up as a failed allocation above.
    if (!build_tanh_table(*f)) throw std::bad_alloc();
  } catch (const std::exception&) {
    module_free(f);
    return nullptr;
  }
  return f;
}

// Call it after flute_set_mouth and once the network's note_table has its size: the entries copy
// the mouth's coefficients, and there is one for each place in that table.
bool flute_finish(t_flute* f, float jet_length) {
  if (!make_jet_line(*f, jet_cells(*f, jet_length))) return false;
  // Zeroes what is not assigned below: jet_delay_at_v_min, tuning_eta and loop_gain stay 0 until
  // an owner fills them.
  t_flute_control defaults{};
  defaults.delta_d = f->delta_d;
  defaults.pressure_gain = 500.0f;
  defaults.output_gain = 0.002f;
  defaults.jet_width = f->jet_width;
  defaults.distance = f->flue_labium_dist;
  defaults.c_j = f->c_j;
  defaults.K = f->K;
  defaults.jet_area = f->jet_area;
  defaults.pipe_area = f->pipe_area;
  defaults.gm = f->gm;
  defaults.l = f->l;
  defaults.m = f->m;
  defaults.A = f->A;
  defaults.vortex_base = f->vortex_base;
  defaults.o = f->o;
  defaults.t = f->t;
  defaults.u = f->u;
  f->controls.assign(f->network->note_table.size(), defaults);
  // Notes count from 1, as flute_note_of returns them, so note n is found at index n - 1.
  for (std::size_t i = 0; i < f->controls.size(); ++i) f->controls[i].note = static_cast<int>(i) + 1;
  return true;
}

namespace {

// The mouth's recursion Z = o (u Z1 + gm Z2 + ...), o = 1 / (M - gm + 1) and u = M - 2 gm, has a
// pole past -1 once u falls below -1/2: the inertance gm grows with the square of the rate, M
// only with the rate, and at 192 kHz the organ's wide pipes crossed it. gm is held just inside.
float held_inertance(float gm, float M) {
  // The M given here already includes the factor m. At z = -1 the recursion's denominator vanishes
  // when 2M + 1 = 4 gm: for M = 3 the limit is 1.75, where u = 3 - 3.5 = -1/2, and
  // kStabilityMargin scales that limit.
  return std::min(gm, kStabilityMargin * (2 * M + 1) / 4);
}

}  // namespace

// The entry's distance, jet_width, delta_d and pipe_area are inputs and must be set, the first two
// not zero. The gains and the tuning are left alone.
void compute_note_control(const t_flute* f, t_flute_control& entry) {
  const float s = entry.distance * entry.jet_width;
  entry.jet_area = f->canal_height * entry.jet_width;
  entry.K = 1.0f / s;
  entry.jet_delay_at_v_min = jet_cells(*f, f->flue_labium_dist);
  entry.c_j = f->canal_height * entry.jet_width * f->b_constant;
  entry.m = kAdmittanceFactor * entry.pipe_area;
  entry.vortex_base = static_cast<float>(-0.6 * std::pow(kVortexArea / s, 2));
  entry.A = entry.delta_d * kAirMass * f->fs / s;
  entry.l = ((f->constriction_end_correction / 2 + f->mouth_end_correction) * kAirMass / s) * f->fs;
  const MouthReflection mouth = note_mouth(*f, entry, f->fs);
  entry.gm = mouth.gm;
  entry.t = mouth.t;
  entry.u = mouth.u;
  entry.o = mouth.o;
}

// Takes the rate as an argument instead of reading fs, so an entry's mouth can also be worked out
// at another rate, such as kVoicingRate. M here is the record's M times m.
MouthReflection note_mouth(const t_flute& f, const t_flute_control& entry, float rate) {
  const float s = entry.distance * entry.jet_width;
  const float m = kAdmittanceFactor * entry.pipe_area;
  const float M =
      (f.constriction_end_correction + f.mouth_end_correction) * kAirMass / s * rate * m;
  MouthReflection mouth;
  mouth.gm = held_inertance(kMouthInertance * rate * rate * m, M);
  mouth.t = M - mouth.gm - 1.0f;
  mouth.u = M - 2.0f * mouth.gm;
  mouth.o = 1.0f / (M - mouth.gm + 1.0f);
  return mouth;
}

// At angle 0 the numerator comes to -o and the denominator to o, so a steady wave returns exactly
// inverted, whatever the coefficients from note_mouth.
std::complex<double> mouth_response(const MouthReflection& r, double angle) {
  const std::complex<double> z1 = std::polar(1.0, -angle), z2 = z1 * z1;
  return double(r.o) * (double(r.t) - double(r.u) * z1 - double(r.gm) * z2) /
         (1.0 - double(r.o) * double(r.u) * z1 - double(r.o) * double(r.gm) * z2);
}

// At angle 0 this is 2 gain / (1 + pole); at half the sampling rate the numerator vanishes.
std::complex<double> radiation_response(const t_radiation_filter& e, double angle) {
  const std::complex<double> z1 = std::polar(1.0, -angle);
  return double(e.gain) * (1.0 + z1) / (1.0 + double(e.pole) * z1);
}

// Reads g and M, so derive_values must have run; only the values that depend on the pipe's area
// are replaced.
void flute_set_mouth(t_flute* f, float pipe_area) {
  f->pipe_area = pipe_area;
  f->m = kAdmittanceFactor * pipe_area;
  f->gm = held_inertance(f->g * f->m, f->M * f->m);
  f->t = f->M * f->m - f->gm - 1.0f;
  f->u = f->M * f->m - 2.0f * f->gm;
  f->o = 1.0f / (f->M * f->m - f->gm + 1.0f);
}

int jet_table_index(float distance) {
  // One table per tenth of a millimetre from 0.001: a distance of 0.00405 gives 30.5, hence table
  // 30. Distances outside the tables take the first or the last.
  const int index = int_toward_zero(std::floor((distance - kDistanceMin) / kDistanceStep));
  return std::clamp(index, 0, kJetTableCount - 1);
}

namespace flue {

// The same resonance as in the jet tables, but with omega used directly instead of through a
// tangent. For omega = 0.2, n is 1 / 4.44, giving a1 = -1.784 and a2 = 0.820.
NoiseFilter noise_filter(const t_flute& f) {
  const float omega = f.V * f.strouhal_factor;
  const float n = 1.0f / (omega * omega + 2.0f * omega + 4.0f);
  return {2.0f * f.noise_gain * omega * n, (2.0f * omega * omega - 8.0f) * n,
          (omega * omega + 4.0f - 2.0f * omega) * n};
}

}  // namespace flue
