// The distortion. Per input sample: the voicing sections, a four-fold then a two-fold
// interpolation, the type's curve on each of the eight samples, a two-fold then a four-fold
// decimation back to the input rate, the tone section and the level. Coefficients glide over
// 30 samples; the on/off switch crossfades over 50 ms.
#include "modules/analog/dynamics/distortion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"
#include "dsp/ramped_filter.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/equaliser_support.h"
#include "parameters/parameter_t.h"

namespace {

using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;

constexpr float kFadeSeconds = 0.05f;
constexpr float kOversampledGain = 8.0f;
constexpr float kBassCutHz = 200.0f;
constexpr float kTrebleCutHz = 3000.0f;
// Drives beyond this only push the curves into their limits; they would overflow the filters.
constexpr float kLargestDrive = 1e4f;
constexpr float kLargestLevel = 1e3f;

// ---- the oversampling filters

constexpr int kLongTaps = 27;
constexpr int kShortTaps = 8;
constexpr std::array<float, kLongTaps + 1> kLong = {
    -0.0010077f, -0.0031704f, -0.0062863f, -0.009368f,  -0.0106834f, -0.0080657f, 0.0005021f,
    0.0161764f,  0.0386403f,  0.0658195f,  0.0658195f,  0.1189099f,  0.1359387f,  0.142f,
    0.1359387f,  0.1189099f,  0.0658195f,  0.0658195f,  0.0386403f,  0.0161764f,  0.0005021f,
    -0.0080657f, -0.0106834f, -0.009368f,  -0.0062863f, -0.0031704f, -0.0010077f, 0.0f};
constexpr std::array<float, kShortTaps> kShort = {0.001492062f, 0.044078287f, 0.17841773f,
                                                  0.32773194f,  0.32773194f,  0.17841773f,
                                                  0.044078287f, 0.001492062f};

// ---- the curves

// Beyond the knees: below, x = (a - L) * slope - 1 and c + k / x^power; above,
// f = (a - U) * slope + 1 and c - k / f^3.
struct Curve {
  float lower, below_slope, below_limit, below_k;
  int below_power;
  float upper, above_slope, above_limit, above_k;
};

constexpr Curve kCurves[] = {
    {-0.5f, 0.6666667f, -1, -0.5f, 3, 0.35f, 0.53763443f, 0.97f, 0.62f},              // A
    {-0.4f, 0.7407407f, -0.85f, -0.45000002f, 3, 0.8f, 1.6666667f, 1, 0.19999999f},  // B
    {-0.8f, 4.347827f, -1.03f, -0.22999996f, 1, 0.8f, 1.2500002f, 0.96f, 0.15999997f},  // C
    {-0.15f, 0.58823526f, -1, 0.85f, 2, 0.15f, 0.58823526f, 1, 0.85f},              // D
    {-0.9f, 9.999998f, -1, -0.100000024f, 1, 0.55f, 0.44444445f, 1, 0.45f},          // E
    {-0.01f, 1.754386f, -0.2f, -0.19f, 3, 0.4f, 0.5555555f, 1, 0.6f}};               // F

// Four lanes of the eight-fold rate at once; each lane keeps the formulas' order of operations.
typedef float lanes __attribute__((vector_size(16)));
typedef int lane_masks __attribute__((vector_size(16)));

lanes splat(float v) { return lanes{v, v, v, v}; }

lanes load(const float* p) {
  lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Without branches: a sine crossing the knees would make them unpredictable. Both bends share
// one division; the identity's lanes ignore it.
template <int C>
lanes shaped(lanes a) {
  constexpr Curve k = kCurves[C];
  const lane_masks below = a < splat(k.lower);
  const lane_masks above = a > splat(k.upper);
  const lanes x = (a - k.lower) * k.below_slope - 1;
  const lanes f = (a - k.upper) * k.above_slope + 1;
  const lanes y = below ? x : f;
  const lanes y3 = y * y * y;
  lanes den = y3;
  if constexpr (kCurves[C].below_power == 1) den = below ? y : y3;
  else if constexpr (kCurves[C].below_power == 2) den = below ? y * y : y3;
  const lanes bent = below ? k.below_limit + k.below_k / den : k.above_limit + (-k.above_k) / den;
  return (below | above) ? bent : a;
}

// The curve of each type: 0 and 6 share A.
constexpr int kTypeCurves[7] = {0, 1, 2, 3, 4, 5, 0};

// ---- the voicing table

struct Voicing {
  float f1, g1, f2, q, g2, f3, g3;
  float drive, tone, level;
};

constexpr Voicing kVoicings[7] = {
    {200, 0.168577f, 2208.93f, 0.721387f, 0.339981f, 2000, 5.32897f, 11.0897f, 1.12507f, 0.725716f},
    {200, 0.523522f, 561.148f, 0.721387f, 0.220787f, 2000, 31.6228f, 29.8664f, 1.10486f, 0.284689f},
    {200, 0.1982f, 561.148f, 0.483075f, 5.62442f, 2394.7f, 1.62582f, 2.23001f, 1.61682f, 1.15868f},
    {200, 0.1982f, 489.291f, 0.483075f, 8.66081f, 2000, 5.04903f, 381.567f, 1.12507f, 0.284689f},
    {200, 1.24136f, 1679.42f, 1.24105f, 31.6228f, 4110.66f, 1.24136f, 141.68f, 1.02757f, 0.285f},
    {216.933f, 0.220787f, 1113.34f, 0.774286f, 14.0758f, 2000, 5.62442f, 69.8199f, 1.12507f, 0.4914f},
    {400, 1, 800, 0.721387f, 1, 2000, 1, 1, 1, 1}};

enum Section { kLowShelf, kPeak, kHighShelf, kBassCut, kTrebleCut, kSections };

struct t_distortion : ModuleRecord {
  float sampling_rate;
  SmoothRamp mix;
  bool switched_on;
  bool fading;
  Switch on_off;
  Exponential drive;
  Exponential tone;
  Square level;
  Switch type;
  Switch bank;
  float u_history[6];  // u[n-1] .. u[n-6]
  lanes v_row;         // the previous sample's four phases
  lanes even_row;      // its shaped w_2k and w_2k+1
  lanes odd_row;
  lanes z_rows[6];     // the last 24 decimated-once samples, oldest row first
  RampedFilterCoefficients sections[kSections];
  float x1, s1[2], s2[2], s3, d1, t1;
  bool preset_lock;
};

t_distortion& dist_of(ModuleRecord* record) { return *static_cast<t_distortion*>(record); }

// The recursions' memory, held in locals while a block runs: previous input, the low shelf's
// and the peak's last two outputs, the high shelf's last, the tone's previous input and output.
struct ChainMemory {
  float x1, s1[2], s2[2], s3, d1, t1;
};

// Steps 1 to 5: the voicing sections with their offsets.
[[gnu::always_inline]] inline float voice(t_distortion& d, ChainMemory& m, float x) {
  x += kDenormalOffset;
  const float a = d.sections[kLowShelf].section(x, m.x1, 0, m.s1[0], 0) + kDenormalOffset;
  const float b = d.sections[kPeak].section(a, m.s1[0], m.s1[1], m.s2[0], m.s2[1]) + kDenormalOffset;
  const float c = d.sections[kHighShelf].section(b, m.s2[0], 0, m.s3, 0);
  m.x1 = x;
  m.s1[1] = m.s1[0];
  m.s1[0] = a;
  m.s2[1] = m.s2[0];
  m.s2[0] = b;
  m.s3 = c;
  for (int s = kLowShelf; s <= kHighShelf; ++s) d.sections[s].advance();
  return c;
}

// Step 12: both tone sections glide, whichever one is heard.
[[gnu::always_inline]] inline float tone_step(t_distortion& d,
                                             const RampedFilterCoefficients& tone, ChainMemory& m,
                                             float dec) {
  const float t = tone.section(dec, m.d1, 0, m.t1, 0);
  d.sections[kBassCut].advance();
  d.sections[kTrebleCut].advance();
  m.d1 = dec;
  m.t1 = t;
  return t;
}

// The long filter's four phases, tap by tap: phase p of tap m is h_(4m+p).
constexpr std::array<std::array<float, 4>, 7> kPhases = [] {
  std::array<std::array<float, 4>, 7> phases{};
  for (int m = 0; m < 7; ++m)
    for (int p = 0; p < 4; ++p) phases[m][p] = kLong[4 * m + p];
  return phases;
}();

// The long filter again for the decimation, over the last 28 decimated-once samples oldest
// first: the oldest takes no tap, then h_0 .. h_26 (h is symmetric).
constexpr std::array<std::array<float, 4>, 7> kDecimationTaps = [] {
  std::array<std::array<float, 4>, 7> taps{};
  for (int i = 1; i < 28; ++i) taps[i / 4][i % 4] = kLong[i - 1];
  return taps;
}();

// The four lanes of a row shifted one, two or three places later, the previous row's last
// lanes coming in first.
lanes later1(lanes previous, lanes v) { return lanes{previous[3], v[0], v[1], v[2]}; }
lanes later2(lanes previous, lanes v) { return lanes{previous[2], previous[3], v[0], v[1]}; }
lanes later3(lanes previous, lanes v) { return lanes{previous[1], previous[2], previous[3], v[0]}; }

// Steps 7 to 11 for one input-rate sample u: the four phases, the even and odd samples of the
// eight-fold rate and the four decimated-once samples each run as one row of lanes, held in
// registers and in whole rows of history.
template <int C>
float oversampled(t_distortion& d, float u) {
  float uu[7] = {u};  // newest first
  for (int m = 0; m < 6; ++m) uu[m + 1] = d.u_history[m];
  for (int m = 0; m < 6; ++m) d.u_history[m] = uu[m];
  lanes v = load(kPhases[0].data()) * u;
  for (int m = 1; m <= 6; ++m) v += load(kPhases[m].data()) * uu[m];
  const lanes v1 = later1(d.v_row, v), v2 = later2(d.v_row, v), v3 = later3(d.v_row, v);
  d.v_row = v;
  // Even samples w_2k and odd ones w_2k+1.
  const lanes even = shaped<C>(kShort[0] * v + kShort[2] * v1 + kShort[4] * v2 + kShort[6] * v3);
  const lanes odd = shaped<C>(kShort[1] * v + kShort[3] * v1 + kShort[5] * v2 + kShort[7] * v3);
  // z_k = sum over j of g_j w_(2k+1-j).
  const lanes z = kShort[0] * odd + kShort[1] * even + kShort[2] * later1(d.odd_row, odd) +
                  kShort[3] * later1(d.even_row, even) + kShort[4] * later2(d.odd_row, odd) +
                  kShort[5] * later2(d.even_row, even) + kShort[6] * later3(d.odd_row, odd) +
                  kShort[7] * later3(d.even_row, even);
  d.even_row = even;
  d.odd_row = odd;
  // d = sum over j of h_j z_(newest - j), the rows of z oldest first.
  lanes acc = load(kDecimationTaps[0].data()) * d.z_rows[0];
  for (int r = 1; r < 6; ++r) acc += load(kDecimationTaps[r].data()) * d.z_rows[r];
  acc += load(kDecimationTaps[6].data()) * z;
  for (int r = 0; r < 5; ++r) d.z_rows[r] = d.z_rows[r + 1];
  d.z_rows[5] = z;
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// The chain in stretches of frames, the same arithmetic as frame by frame: the voicing of one
// stretch runs beside the tone of the stretch before, then the stretch's oversampled shaping.
// Only the voicing and the tone carry a recursion from frame to frame; this way they no longer
// wait on the shaping's latency, nor on each other.
constexpr int kStretch = 64;

template <int C>
void run_chain(t_distortion& d, const float* x, float* out, int frames) {
  const float drive = std::clamp(d.drive.value.get(), 0.0f, kLargestDrive) * kOversampledGain;
  const float level = std::clamp(d.level.value.get(), -kLargestLevel, kLargestLevel);
  const RampedFilterCoefficients& tone = d.sections[d.tone.value.get() > 1 ? kBassCut : kTrebleCut];
  ChainMemory m{d.x1, {d.s1[0], d.s1[1]}, {d.s2[0], d.s2[1]}, d.s3, d.d1, d.t1};
  float voiced[kStretch], shaped_stretch[kStretch];
  int previous = 0, previous_start = 0;
  for (int start = 0;; start += kStretch) {
    const int n = start < frames ? std::min(kStretch, frames - start) : 0;
    for (int i = 0; i < std::max(n, previous); ++i) {
      if (i < n) voiced[i] = voice(d, m, x[start + i]) * drive;
      if (i < previous) out[previous_start + i] = level * tone_step(d, tone, m, shaped_stretch[i]);
    }
    if (n == 0) break;
    for (int i = 0; i < n; ++i) shaped_stretch[i] = oversampled<C>(d, voiced[i]);
    previous = n;
    previous_start = start;
  }
  d.x1 = m.x1;
  d.s1[0] = m.s1[0];
  d.s1[1] = m.s1[1];
  d.s2[0] = m.s2[0];
  d.s2[1] = m.s2[1];
  d.s3 = m.s3;
  d.d1 = m.d1;
  d.t1 = m.t1;
}

using Chain = void (*)(t_distortion&, const float*, float*, int);
constexpr Chain kChains[6] = {run_chain<0>, run_chain<1>, run_chain<2>,
                              run_chain<3>, run_chain<4>, run_chain<5>};

void process_distortion(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_distortion& d = dist_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  if ((!d.switched_on && !d.fading) || d.level.getMidiInt() == 0) {
    std::copy(x, x + frames, out);
    return;
  }
  kChains[kTypeCurves[std::clamp(d.type.getMidiInt(), 0, 6)]](d, x, out, frames);
  if (d.switched_on && !d.fading) return;
  for (int i = 0; i < frames; ++i) {
    const float a = d.mix.current;
    out[i] = (1 - a) * x[i] + a * out[i];
    d.mix.advance();
  }
  if (d.mix.current == d.mix.target) d.fading = false;
}

// ---- controls

void set_tone_sections(t_distortion& d) {
  const float tone = d.tone.getValue();
  const float rate = d.sampling_rate;
  d.sections[kBassCut].setTargets(held_first_order_low_shelf(design_angle_in_double(kBassCutHz, rate), 1 / tone));
  d.sections[kTrebleCut].setTargets(held_first_order_high_shelf(design_angle_in_double(kTrebleCutHz, rate), tone));
}

void set_voicing(t_distortion& d) {
  const Voicing& v = kVoicings[std::clamp(d.type.getMidiInt(), 0, 6)];
  const float rate = d.sampling_rate;
  d.sections[kLowShelf].setTargets(held_first_order_low_shelf(design_angle_in_double(v.f1, rate), v.g1));
  d.sections[kPeak].setTargets(gain_peak(design_angle_in_double(v.f2, rate), v.g2, v.q));
  d.sections[kHighShelf].setTargets(held_first_order_high_shelf(design_angle_in_double(v.f3, rate), v.g3));
}

void snap_switch(t_distortion& d) {
  d.switched_on = d.on_off.getMidiInt() != 0;
  const float a = d.switched_on ? 1.0f : 0.0f;
  d.mix.current = d.mix.target = a;
  d.mix.remaining = 0;
  d.fading = false;
}

void request_switch(t_distortion& d) {
  const bool on = d.on_off.getMidiInt() != 0;
  if (on == d.switched_on) return;
  d.mix.retarget(on ? 1.0f : 0.0f);
  d.switched_on = on;
  d.fading = true;
}

// A new type (or bank) by message loads the type's presets, unless they are locked.
void choose_type(t_distortion& d, int reason) {
  set_voicing(d);
  if (reason != kParameterSet) return;
  const bool presets = !d.preset_lock;
  if (presets) {
    const Voicing& v = kVoicings[std::clamp(d.type.getMidiInt(), 0, 6)];
    d.drive.setValue(v.drive);
    d.tone.setValue(v.tone);
    d.level.setValue(v.level);
  }
  set_tone_sections(d);
  if (!presets) return;
  for (int id : {kDistortionDriveId, kDistortionToneId, kDistortionLevelId})
    module_report_read_back(&d, id);
}

void distortion_changed(ModuleRecord* record, int id, int reason) {
  t_distortion& d = dist_of(record);
  switch (id) {
    case kOnOffParameterId:
      if (reason == kParameterLoaded) snap_switch(d);
      else request_switch(d);
      break;
    case kDistortionToneId: set_tone_sections(d); break;
    case kDistortionTypeId:
    case kDistortionBankId: choose_type(d, reason); break;
  }
}

void reset_distortion(ModuleRecord* record) { snap_switch(dist_of(record)); }

void init_parameters(t_distortion& d) {
  using namespace parameter_unit;
  d.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  d.drive.init(kDistortionDriveId, 0.1f, 400, 1, "drive", GainDecibel);
  d.tone.init(kDistortionToneId, 0.316228f, 3.16228f, 1, "tone", MidiPercent);
  d.level.init(kDistortionLevelId, 0, 2, 1, "level", GainDecibelOrOff);
  d.type.init(kDistortionTypeId, 0, 6, 0, "distortion_type", Midi);
  d.bank.init(kDistortionBankId, 0, 4, 0, "bank", Midi);
  for (Parameter* p : {static_cast<Parameter*>(&d.on_off), static_cast<Parameter*>(&d.drive),
                       static_cast<Parameter*>(&d.tone), static_cast<Parameter*>(&d.level),
                       static_cast<Parameter*>(&d.type), static_cast<Parameter*>(&d.bank)})
    module_add_parameter(&d, p, 0);
}

}  // namespace

float distortion_curve(int type, float a) {
  constexpr lanes (*curves[6])(lanes) = {shaped<0>, shaped<1>, shaped<2>, shaped<3>, shaped<4>, shaped<5>};
  return curves[kTypeCurves[std::clamp(type, 0, 6)]](splat(a))[0];
}

ModuleRecord* create_distortion(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_distortion* d = create_module_record<t_distortion>(1, 1);
  if (!d) return nullptr;
  d->sampling_rate = head.rate;
  d->mix = {1, 1, 0, 0, static_cast<int>(kFadeSeconds * head.rate)};
  d->switched_on = true;
  d->tick = tick_nothing;
  d->process = process_distortion;
  d->reset = reset_distortion;
  d->parameter_changed = distortion_changed;
  module_set_names(d, "distortion", head.name);
  init_parameters(*d);
  for (t_parameter_entry* entry = d->parameters->first; entry; entry = entry->next)
    distortion_changed(d, entry->parameter->getId(), kParameterLoaded);
  return d;
}

ModuleRecord* create_corvello_distortion(const char* creation_text) {
  ModuleRecord* record = create_distortion(creation_text);
  if (record) dist_of(record).preset_lock = true;
  return record;
}
