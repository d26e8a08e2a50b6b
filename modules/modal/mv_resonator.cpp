// The partner resonator `mv_resonator`: one object of nine types, a modal bank of up to 70 modes
// with a residual resonator heard at two gliding listening points, or a tube of two delay lines
// with a reflection filter; coefficients only at strikes, damper changes and 200-frame ticks.
#include "modules/modal/mv_resonator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "dsp/change_credit.h"
#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/cpu_features.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "dsp/ramp.h"
#include "dsp/two_pole_retune.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/modal/partner_modes.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace mv_resonator {
namespace {

// Angular frequency of a mode of ratio 1 at pitch 0. Pitch is counted in octaves from here, so a
// pitch h multiplies it by fast_exp2(h).
constexpr float kMiddleC = static_cast<float>(kMiddleCRadiansPerSecond);
// In octaves: 0.00083 x 1200 is about one cent. A smaller move away from the last computed pitch
// does not by itself recompute anything.
constexpr float kPitchStep = 0.00083f;
// Indexed by quality 0..3. setup_type checks the range first and takes 30 modes for any other
// quality, so this table is not read out of bounds.
constexpr int kModeCounts[4] = {4, 16, 30, 70};
// Must stay a power of two: the tube's indexes wrap with & (kLine - 1), so that index -1 becomes
// 2047.
constexpr int kLine = 2048;
// Length handed to both listening ramps. They advance once per listening tick, which comes every
// 20 frames, and not once per frame.
constexpr int kRampLength = 200;

// Picks the driver that maps a parameter's position to its value. Integer shares the linear driver
// and differs in the value type that holds it.
enum class Kind { Linear, Exponential, Cube, Integer };

// One row of the parameter table. The row's position is also the index of its Parameter in the
// record, which kIndexOfId relies on.
struct Spec {
  int id;
  const char* name;
  Kind kind;
  float minimum, maximum, value;
  // False keeps the parameter out of the record's list; it is still created, because the weight
  // calculations read its value.
  bool listed;
};

// In the order of the record's parameter list; the unlisted four keep their defaults for life.
constexpr Spec kSpecs[] = {
    {kMvFrequencyId, "frequency", Kind::Linear, -2, 2, 0, true},
    {kMvInharmonicityId, "inharmonicity", Kind::Linear, -1, 1, 0, true},
    {kMvFrequencyModId, "frequency_mod", Kind::Linear, 0, 2, 0, true},
    {kMvAmpId, "amp", Kind::Exponential, 0.25f, 4, 1, true},
    {kMvAmpFreqId, "amp_freq", Kind::Linear, -1, 1, 0.6f, true},
    {kMvAmpModId, "amp_mod", Kind::Linear, -1, 1, 0, true},
    {kMvAmpHighpassId, "amp_hp", Kind::Exponential, 0.01f, 1, 0.01f, true},
    {kMvDecayId, "decay", Kind::Exponential, 0.05f, 35, 1, true},
    {kMvToneId, "tone", Kind::Linear, -1, 1, 0, true},
    {kMvDecayModId, "decay_mod", Kind::Linear, -1, 1, 0, true},
    {kMvDecayMutedId, "decay_muted", Kind::Cube, 0, 1, 0.2f, true},
    {kMvListenLeftXId, "list_l_x", Kind::Linear, 0.01f, 0.99f, 0.5f, true},
    {kMvExciteXId, "exci_x", Kind::Linear, 0.05f, 0.95f, 0.5f, true},
    {kMvRatioId, "ratio", Kind::Exponential, 1, 20, 1.5f, true},
    {kMvExciteXModId, "exci_x_mod", Kind::Linear, -1, 1, 0, true},
    {kMvExciteErrorId, "exci_error", Kind::Linear, 0, 1, 0, true},
    {kMvListenRightXId, "list_r_x", Kind::Linear, 0.01f, 0.99f, 0.5f, true},
    {kMvMonoStereoId, "mono_stero", Kind::Integer, 0, 1, 0, true},
    {kMvTypeId, "type", Kind::Integer, 0, 8, 0, true},
    {kMvTubeRadiusId, "tube_radius", Kind::Exponential, 0.005f, 0.4f, 0.02f, true},
    {kMvTubeOpeningId, "tube_opening", Kind::Linear, 0.005f, 1, 1, true},
    {kMvManualF1Id, "manual_f1", Kind::Exponential, 1, 100, 1, true},
    {kMvManualF2Id, "manual_f2", Kind::Exponential, 1, 100, 1, true},
    {kMvManualF3Id, "manual_f3", Kind::Exponential, 1, 100, 1, true},
    {kMvManualF4Id, "manual_f4", Kind::Exponential, 1, 100, 1, true},
    {kMvInharmOpeningModId, "inharm_opening_mod", Kind::Linear, -0.2f, 0.2f, 0, true},
    {kMvListenLeftYId, "list_l_y", Kind::Linear, 0.01f, 0.99f, 0.44375f, false},
    {kMvListenRightYId, "list_r_y", Kind::Linear, 0.01f, 0.99f, 0.44375f, false},
    {kMvExciteYId, "exci_y", Kind::Linear, 0.05f, 0.95f, 0.44375f, false},
    {kMvExciteYModId, "exci_y_mod", Kind::Linear, -1, 1, 0, false},
};
constexpr int kParameterCount = sizeof kSpecs / sizeof kSpecs[0];

// The saved lines: key, parameter id (0: the quality index, -1: the on flag).
struct Line {
  const char* key;
  int id;
};
// Lines are written in this order. Several keys differ from the parameter names (decay0 for decay,
// gamma for tone, mono_stereo for mono_stero), so a key changed here makes load_line skip that
// line of an already saved text.
constexpr Line kLines[] = {{"frequency", kMvFrequencyId},
                           {"inharmonicity", kMvInharmonicityId},
                           {"frequency_mod", kMvFrequencyModId},
                           {"amp", kMvAmpId},
                           {"amp_freq", kMvAmpFreqId},
                           {"amp_mod", kMvAmpModId},
                           {"amp_hp", kMvAmpHighpassId},
                           {"decay0", kMvDecayId},
                           {"gamma", kMvToneId},
                           {"decay0_mod", kMvDecayModId},
                           {"decay0_damped", kMvDecayMutedId},
                           {"list_l_x", kMvListenLeftXId},
                           {"exci_x", kMvExciteXId},
                           {"ratio", kMvRatioId},
                           {"exci_x_mod", kMvExciteXModId},
                           {"exci_error", kMvExciteErrorId},
                           {"list_r_x", kMvListenRightXId},
                           {"mono_stereo", kMvMonoStereoId},
                           {"quality", 0},
                           {"type", kMvTypeId},
                           {"tube_radius", kMvTubeRadiusId},
                           {"tube_opening", kMvTubeOpeningId},
                           {"manual_f1", kMvManualF1Id},
                           {"manual_f2", kMvManualF2Id},
                           {"manual_f3", kMvManualF3Id},
                           {"manual_f4", kMvManualF4Id},
                           {"inharm_opening_mod", kMvInharmOpeningModId},
                           {"module_on_off", -1}};
// A state text's quality is held here; every quality beyond 0..3 plays 30 modes.
constexpr int kLargestQuality = 1000000;

// The quality a state text keeps: it writes the index as an unsigned number, so a negative one
// comes back as the largest.
int kept_quality(int v) { return v < 0 || v > kLargestQuality ? kLargestQuality : v; }

// Ids reported after a state is loaded, ahead of the nine type buttons. The type itself is missing
// here because the buttons' 1 and 0 carry it.
constexpr int kReportsBeforeButtons[] = {
    kMvFrequencyId,   kMvInharmonicityId, kMvFrequencyModId, kMvAmpId,    kMvAmpFreqId,
    kMvAmpModId,      kMvAmpHighpassId,   kMvDecayId,        kMvToneId,   kMvDecayModId,
    kMvDecayMutedId,  kMvListenLeftXId,   kMvExciteXId,      kMvRatioId,  kMvExciteXModId,
    kMvExciteErrorId, kMvListenRightXId,  kMvMonoStereoId,   kMvQualityId};
constexpr int kReportsAfterButtons[] = {kMvTubeRadiusId,       kMvTubeOpeningId, kMvManualF1Id,
                                        kMvManualF2Id,         kMvManualF3Id,    kMvManualF4Id,
                                        kMvInharmOpeningModId, kOnOffParameterId};

// Builds the parameter a table row describes. The linear case leaves the switch and shares the
// final return, so each kind ends in a parameter set up by the same init call.
std::unique_ptr<Parameter> make_parameter(const Spec& s) {
  const auto init = [&s](auto p) {
    p->init(s.id, s.minimum, s.maximum, s.value, s.name, parameter_unit::Number);
    return std::unique_ptr<Parameter>(std::move(p));
  };
  switch (s.kind) {
    case Kind::Exponential:
      return init(std::make_unique<Parameter_T<ExponentialDriver, ParameterFloatValue>>());
    case Kind::Cube: return init(std::make_unique<Parameter_T<CubeDriver, ParameterFloatValue>>());
    case Kind::Integer: return init(std::make_unique<Parameter_T<LinearDriver, ParameterIntValue>>());
    case Kind::Linear: break;
  }
  return init(std::make_unique<Parameter_T<LinearDriver, ParameterFloatValue>>());
}

// A frame steps its modes eight to a register, whole registers only: the lanes past the active
// modes run too, and their states are cleared before those modes are heard again.
constexpr int kModeLanes = (kPartnerMostModes + 7) / 8 * 8;
// Rounds up to whole registers of eight: 4 modes run 8 lanes, 16 run 16, 30 run 32 and 70 run 72.
// With 0 active modes no lane runs.
int lanes_for(int active) { return (active + 7) / 8 * 8; }

// The modes side by side, one aligned array per quantity.
struct ModeArrays {
  using Row = std::array<float, kModeLanes>;
  // exc, left and right are position weights, gain the level, a1 and a2 the feedback, y1 and y2
  // the last two outputs, omega the angular frequency per second. The alignment is required by the
  // register-wide loads in lanes_at.
  alignas(32) Row exc{}, left{}, right{}, gain{}, a1{}, a2{}, y1{}, y2{}, omega{};
  alignas(32) Row left_gain{}, right_gain{};  // left x gain and gain x right, as the sums take them
};

// Where each parameter id sits in the table: the block loops look them up every frame.
constexpr int kLargestId = kMvInharmOpeningModId + 1;
// Built at compile time, with -1 for ids that have no row. The array ends at
// kMvInharmOpeningModId, so a new row with a larger id would index past it and fail to compile
// until kLargestId grows.
constexpr std::array<int, kLargestId> kIndexOfId = [] {
  std::array<int, kLargestId> index{};
  index.fill(-1);
  for (int i = 0; i < static_cast<int>(sizeof kSpecs / sizeof kSpecs[0]); ++i)
    index[kSpecs[i].id] = i;
  return index;
}();

// State of one resonator. Messages change parameters and mostly raise flags; the process functions
// act on those flags at strikes and ticks. The modal bank and the tube live side by side, and
// install_process decides which of them runs.
struct t_mv_resonator : ModuleRecord {
  float fs = 0;
  PartnerModes modes;
  ModeArrays bank;
  int quality = 2;
  int active = 0;
  // Frames left until the next coefficient, tube and listening tick. After the first one they
  // repeat every 200, 10 and 20 frames.
  int coefficient_countdown = 200, tube_countdown = 10, listening_countdown = 20;
  float last_pitch = 0;
  // recompute means that coefficients are stale, rebuild that the mode set itself is. gate_low is
  // true while the gate is ready for a new strike, and muted while the damper input is at or below
  // its threshold.
  bool muted = true, gate_low = true, recompute = true, rebuild = false, excitation_changed = true,
       listening_changed = false, tube_recompute = true, tube_open = false, tube_open_now = false;
  ChangeCredit edge_credit;  // for the damper's edges and the gate's strikes
  // Ring buffers for the two directions of travel in the tube: line_a runs to the filtered far
  // end, line_b back to the plain near end.
  std::array<float, kLine> line_a{}, line_b{};
  int write_a = 10, read_b = 0, read_a = 0, write_b = 10;
  float tube_gain = 1, tube_loss = 0;
  // Interpolation weights for the fractional part of the tube's delay. The starting set passes the
  // middle tap through unchanged.
  float c[5] = {0, 0, 1, 0, 0};
  float taps_a[5] = {}, taps_b[5] = {};
  float end_a1 = 0, end_b0 = 0, end_b1 = 0;
  float previous_a = 0, end_state = 0, dc_state = 0, dc_b = 0, dc_a = 0;
  bool residual_active = false;
  float r_y1 = 0, r_y2 = 0, r_gain = 0, r_a1 = 0, r_a2 = 0;
  // first_block asks process_mv_off to write its silence once. invert swaps the left and right
  // listening positions in messages.
  bool on = true, first_block = true, invert = false;
  float inharmonicity_cubed = 0;
  SmoothRamp left_ramp{}, right_ramp{};
  // Id of the type button last shown as pressed, so that a change of type can tell the observer to
  // release it.
  int button = kMvFirstTypeButtonId;
  std::array<std::unique_ptr<Parameter>, kParameterCount> parameters;
  // The Kaspin variant's own: four more modulation inputs, a ratio rebuilt only at strikes and a
  // far-end filter computed by the tube process.
  bool kaspin = false;
  bool ratio_rebuild = false, radius_changed = false;
  float slope = 0, effective_radius = 0;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise strike_error;
};

t_mv_resonator* mv_of(ModuleRecord* r) { return static_cast<t_mv_resonator*>(r); }

// Null for an id outside the table or without a row. Callers that take ids from messages must test
// for it.
Parameter* parameter(const t_mv_resonator* m, int id) {
  const int i = id >= 0 && id < kLargestId ? kIndexOfId[id] : -1;
  return i < 0 ? nullptr : m->parameters[i].get();
}

// Dereferences without a test, so it may be given only ids that have a row in kSpecs.
float value(const t_mv_resonator* m, int id) { return parameter(m, id)->getValue(); }

int type_of(const t_mv_resonator* m) { return static_cast<int>(value(m, kMvTypeId)); }

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// 2 to a modulated power: held to +-64 octaves, so a wild input never makes a gain infinite or a
// damping 0.
float pow2(float x) { return fast_exp2(std::clamp(x, -64.0f, 64.0f)); }

void process_mv_modal(ModuleRecord* record, int frames);
void process_mv_tube(ModuleRecord* record, int frames);

// Runs while the module is switched off. The first block clears the modes and zeroes both outputs
// over the largest block size; later blocks return at once and leave those zeros standing.
void process_mv_off(ModuleRecord* record, int) {
  t_mv_resonator* m = mv_of(record);
  if (!m->first_block) return;
  for (int k = 0; k < m->modes.count; ++k) m->bank.y1[k] = m->bank.y2[k] = 0;
  for (int o = 1; o <= 2; ++o) std::fill_n(module_output_buffer(record, o), kMaxBlockFrames, 0.0f);
  m->first_block = false;
}

bool is_tube(const t_mv_resonator* m) {
  const int t = type_of(m);
  return t == 6 || t == 7;
}

// Must follow any change of the type or the on flag, because the process pointer is the one place
// where that choice takes effect.
void install_process(t_mv_resonator* m) {
  m->process = !m->on ? process_mv_off : (is_tube(m) ? process_mv_tube : process_mv_modal);
}

float ramp_x(const t_mv_resonator* m, bool left) { return (left ? m->left_ramp : m->right_ramp).current; }

// These products have to be refreshed whenever a weight or the gain changes, so both
// listening_weights and coefficients end their work on a mode here.
void output_gains(ModeArrays& b, int k) {
  b.left_gain[k] = b.left[k] * b.gain[k];
  b.right_gain[k] = b.gain[k] * b.right[k];
}

// Recomputes how strongly each mode is heard at the ramps' current positions. For a tube type the
// mode data is marked invalid and there is nothing to weigh.
void listening_weights(t_mv_resonator* m) {
  if (!m->modes.valid) return;
  const float ly = value(m, kMvListenLeftYId), ry = value(m, kMvListenRightYId);
  for (int k = 0; k < m->modes.count; ++k) {
    m->bank.left[k] = partner_weight(m->modes, k, ramp_x(m, true), ly);
    m->bank.right[k] = partner_weight(m->modes, k, ramp_x(m, false), ry);
    output_gains(m->bank, k);
  }
}

// Loads the mode data of the current type. With clear the bank starts silent; without it the
// memories and frequencies stay, so that coefficients can retune modes that are still ringing. The
// coefficients themselves wait for the next strike, damper change or tick.
void setup_type(t_mv_resonator* m, bool clear) {
  const int n = m->quality >= 0 && m->quality <= 3 ? kModeCounts[m->quality] : 30;
  PartnerModes& s = m->modes;
  switch (type_of(m)) {
    case 1: partner_beam_modes(s, n); break;
    case 2: partner_bar_modes(s, n); break;
    case 4: partner_membrane_modes(s, n, value(m, kMvRatioId)); break;
    case 5: partner_plate_modes(s, n, value(m, kMvRatioId)); break;
    case 6:
    case 7:
      // Types 6 and 7 share the tube process. The choice is only noted here; tube_recompute copies
      // it to tube_open_now together with the matching delay, so pitch and reflection sign change
      // at the same moment.
      m->tube_open = type_of(m) == 7;
      s.valid = false;
      m->tube_recompute = true;
      install_process(m);
      return;
    case 8:
      partner_manual_modes(s, value(m, kMvManualF1Id), value(m, kMvManualF2Id),
                           value(m, kMvManualF3Id), value(m, kMvManualF4Id));
      break;
    default: partner_string_modes(s, n); break;
  }
  // No force enters the new modes until excitation has computed their weights; the flag below
  // makes the next tick do so if no strike comes first.
  for (int k = 0; k < s.count; ++k) m->bank.exc[k] = 0;
  m->recompute = m->excitation_changed = true;
  if (clear)
    for (int k = 0; k < s.count; ++k) {
      m->bank.y1[k] = m->bank.y2[k] = 0;
      m->bank.omega[k] = kMiddleC;
    }
  // The ramps jump before the weights are taken, since listening_weights reads their current
  // positions.
  m->left_ramp.jumpTo(value(m, kMvListenLeftXId));
  m->right_ramp.jumpTo(value(m, kMvListenRightXId));
  listening_weights(m);
  install_process(m);
}

void update_end_filter(t_mv_resonator* m, float radius, float opening) {
  const float b = m->tube_open_now ? opening : 1.0f;
  float c = 344 / (m->fs * radius);
  // Written as a negated comparison so that a NaN is replaced by the limit as well as a value that
  // is too large.
  if (!(c <= 2.8274333133294083)) c = 2.8274333f;
  const float e = (c + b) * b;
  const float d = 1 / (e + 1);
  m->end_a1 = ((c - b) * b - 1) * d;
  m->end_b0 = (1 - e) * d;
  m->end_b1 = ((b - c) * b - 1) * d;
}

// Returns the record to silence while keeping its parameters. The order matters: setup_type notes
// the tube type, tube_open_now copies it, and update_end_filter then reads the copy.
void reset_mv(ModuleRecord* record) {
  t_mv_resonator* m = mv_of(record);
  setup_type(m, true);
  m->recompute = true;
  m->last_pitch = 0;
  m->excitation_changed = true;
  m->inharmonicity_cubed = 0;
  m->muted = true;
  m->tube_gain = 1;
  m->tube_loss = 0;
  m->gate_low = true;
  m->rebuild = false;
  m->coefficient_countdown = 200;
  m->tube_countdown = 10;
  m->listening_countdown = 20;
  // With no active mode the next coefficients call treats none as ringing and clears their
  // memories. Until a strike, a damper change or the first tick the modal process is silent.
  m->active = 0;
  m->write_a = 10, m->read_b = 0, m->read_a = 0, m->write_b = 10;
  m->first_block = true;
  m->strike_error.restart();
  m->line_a.fill(0);
  m->line_b.fill(0);
  m->previous_a = m->end_state = 0;
  m->tube_open_now = m->tube_open;
  m->slope = 0;
  m->ratio_rebuild = false;
  m->effective_radius = value(m, kMvTubeRadiusId);
  // Makes the first tube block of a kaspin record compute its end filter, which is skipped in the
  // next statement because it depends on inputs.
  m->radius_changed = true;
  if (!m->kaspin) update_end_filter(m, value(m, kMvTubeRadiusId), value(m, kMvTubeOpeningId));
  m->tube_recompute = true;
  const float weights[5] = {0, 0, 1, 0, 0};
  std::copy(weights, weights + 5, m->c);
  std::fill(m->taps_a, m->taps_a + 5, 0.0f);
  std::fill(m->taps_b, m->taps_b + 5, 0.0f);
  m->residual_active = false;
  m->r_y1 = m->r_y2 = 0;
  m->dc_state = 0;
  // First-order high-pass by the bilinear transform; 188.496 radians per second is 30 Hz. It keeps
  // a constant force out of the tube's loop. At 48000 the results are dc_b = 0.998 and dc_a =
  // -0.996.
  const float t = static_cast<float>(std::tan(0.5 * 188.49599 / m->fs));
  m->dc_b = 1 / (1 + t);
  m->dc_a = (t - 1) / (t + 1);
}

// ---- modal process ----

struct Frame {
  float pitch_input, excitation_input, inharmonicity_input;
  float decay_input;  // the pitch input, or the Kaspin variant's own decay input
  float slope_input, radius_input, opening_input;
  float h;
  bool strike, damper_changed;
};

// Decay rate per second of a mode whose ratio is 2^l: a low mode's amplitude falls about as exp(-u
// t), so u = 8 / decay leaves it some 70 dB down after decay seconds. A negative tone damps high
// modes more: tone -1 and l = 2 multiply u by 4. A positive tone adds (5 - l) x tone octaves,
// which damps low modes most. A positive decay modulation times a positive input lengthens the
// ringing.
float damping_u(const t_mv_resonator* m, float l, float decay_input, float muted_factor) {
  const float t = std::clamp(m->kaspin ? m->slope : value(m, kMvToneId), -1.0f, 1.0f);
  const float e = t < 0 ? -t * l : (5 - l) * t;
  float u = pow2(e - value(m, kMvDecayModId) * decay_input) * 8 / value(m, kMvDecayId);
  if (m->muted) u *= muted_factor;
  return u;
}

float log2_of(float r) { return static_cast<float>(std::log(static_cast<double>(r)) * 1.4426950408889634); }

// How strongly a section at angle x per sample is heard: the output takes its step, whose
// amplitude is 2 sin(x / 2) times the ringing's.
double heard_weight(float angle) {
  const double s = 2 * std::sin(0.5 * angle);
  return s * s;
}

// A ringing section's memory under new coefficients: its level scaled by the ratio of the
// angles, its last step kept, so that it is heard as loud. At the same pitch (a damper change)
// that is all; for a new pitch the kept step lags the new phase and can make it louder, so it is
// taken only where it is heard no louder than before (else the heard amplitude is held):
// pitches moving back and forth then cannot pump the section.
void retune_scaled(float& y1, float& y2, float scale, float angle, float to_angle, float a1,
                   float a2, float to_a1, float to_a2) {
  // For example y1 = 0.5, y2 = 0.4 and scale 0.5 give scaled = 0.25 and step = 0.15: the level is
  // halved while the difference of 0.1 stays.
  const float scaled = y1 * scale;
  const float step = scaled - (y1 - y2);
  if (scale == 1) {
    y2 = step;
    y1 = scaled;
  } else {
    take_two_pole_retune(y1, y2, scaled, step, a1, a2, to_a1, to_a2, heard_weight(angle),
                         heard_weight(to_angle));
  }
}

// Recomputes frequency, gain and feedback of each mode from the lowest index up, then the residual
// resonator at the last mode's frequency. Modes that were already active are retuned in place; the
// others start from silence.
void coefficients(t_mv_resonator* m, const Frame& f) {
  // The inharmonicity and slope inputs are sampled only here, at a strike or after a change that
  // set recompute. A call caused by pitch or damper alone keeps the earlier values, so these
  // inputs do not bend a ringing sound.
  if (m->recompute || f.strike) {
    const float v =
        value(m, kMvInharmonicityId) + value(m, kMvInharmOpeningModId) * f.inharmonicity_input;
    m->inharmonicity_cubed = std::clamp(v * v * v, -1.0f, 1.0f);
    m->slope = value(m, kMvToneId) + f.slope_input;
  }
  const float decay = value(m, kMvDecayId);
  // Ratio of the open decay time to the muted one, which is blended between 0.05 and the full
  // decay. Decay 1 and decay_muted 0.2 give 1 / 0.24, so damping is about 4.2 times as strong;
  // decay_muted 1 leaves it unchanged.
  const float muted_factor = decay / ((decay - 0.05f) * value(m, kMvDecayMutedId) + 0.05f);
  const float amp = value(m, kMvAmpId), amp_freq = value(m, kMvAmpFreqId),
              amp_mod = value(m, kMvAmpModId);
  // 5/6 of pi per sample, which is 20000 Hz at a rate of 48000. It also keeps pi - x in the
  // divisions below well above 0.
  const float limit = 2.6179938f * m->fs;
  m->last_pitch = f.h;
  // Read before active is overwritten: it tells which modes hold a memory worth retuning.
  const int previous = m->active;
  const float pitch_factor = fast_exp2(f.h);
  const int n = m->modes.count;
  float scale = 1;
  for (int k = 0; k < n; ++k) {
    ModeArrays& b = m->bank;
    const float l = log2_of(m->modes.ratios[k]);
    const float w = m->modes.ratios[k] * kMiddleC * pitch_factor * fast_exp2(m->inharmonicity_cubed * l);
    // The first mode at or above the limit ends the bank, and it and the modes after it fall
    // silent together with the residual. The negated test also stops at a NaN frequency.
    if (!(w < limit)) {
      m->active = k;
      m->residual_active = false;
      m->recompute = false;
      return;
    }
    const bool ringing = k < previous;
    const float angle = b.omega[k] * (1 / m->fs);
    // Old frequency over new. The value from the last ringing mode outlives the loop, because the
    // residual resonator sits at the last mode's frequency and is rescaled by the same ratio.
    if (ringing) scale = b.omega[k] / w;
    b.omega[k] = w;
    const float u = damping_u(m, l, f.decay_input, muted_factor);
    const float x = w * (1 / m->fs);
    // v is above 0 because x lies between 0 and pi and u is positive. That keeps a2 below 1 in
    // size and a1 within 1 + a2, so the section's ringing dies away.
    const float v = static_cast<float>(std::sin(x) * u * (kPi / (kPi - x))) / w;
    const float d = 1 / (v + 1);
    // Dividing by 2u cancels the damping contained in v, so the strike level hardly depends on
    // decay. The frequency tilt turns about ratio 4, where l - 2 is 0: with amp_freq 0.6 a mode of
    // ratio 1 is scaled by 2^-1.2, about 0.44.
    b.gain[k] = amp * v / (2 * u) * d * pow2(amp_mod * f.pitch_input + (l - 2) * amp_freq);
    const float a1 = static_cast<float>(-2 * d * std::cos(x)), a2 = (1 - v) * d;
    if (ringing) retune_scaled(b.y1[k], b.y2[k], scale, angle, x, b.a1[k], b.a2[k], a1, a2);
    else b.y1[k] = b.y2[k] = 0;
    b.a1[k] = a1;
    b.a2[k] = a2;
    output_gains(b, k);
  }
  const float w = m->bank.omega[n - 1];
  const float l = log2_of(m->modes.ratios[n - 1]);
  const float u = damping_u(m, l, f.decay_input, muted_factor);
  const float x = w * (1 / m->fs);
  // Same form as a mode but with 32 times the damping, which gives a broad resonance in place of a
  // clear pitch.
  const float v = static_cast<float>(kPi / (kPi - x) * 32 * u * std::sin(x)) / w;
  const float d = 1 / (v + 1);
  // The factor (cos x + 1) / 2 x d gives the second difference taken in step_residual unit gain at
  // half the sample rate, before the level factors are applied.
  m->r_gain = pow2(amp_mod * f.pitch_input + (l - 2) * amp_freq) / w * amp * 0.5f *
              static_cast<float>(std::cos(x) + 1) * d;
  const float r_a1 = static_cast<float>(-2 * std::cos(x)) * d, r_a2 = (1 - v) * d;
  if (m->residual_active)
    retune_scaled(m->r_y1, m->r_y2, scale, x * scale, x, m->r_a1, m->r_a2, r_a1, r_a2);
  else m->r_y1 = m->r_y2 = 0;
  m->r_a1 = r_a1;
  m->r_a2 = r_a2;
  m->residual_active = true;
  m->active = n;
  m->recompute = false;
}

// Chooses the strike position and stores each mode's weight there. A normally distributed error is
// added to the position and folded back at the object's ends, so a strike near an end does not
// pile up on it.
void excitation(t_mv_resonator* m, const Frame& f) {
  const float raw = value(m, kMvExciteXId) + value(m, kMvExciteXModId) * f.excitation_input;
  // The Kaspin variant strikes within 0.5 .. 0.72323 of its object.
  const float x = m->kaspin ? std::max(std::min(raw, 0.72323f), 0.5f) : std::clamp(raw, 0.0f, 1.0f);
  const float e = value(m, kMvExciteErrorId);
  // Squaring makes the lower part of the knob finer: an error of 0.5 spreads by 0.05 and an error
  // of 1 by 0.2.
  const float spread = e * e * 0.20000002f;
  // Both numbers are drawn even when the spread is 0, so the error setting does not change how
  // many draws a strike uses.
  const float r1 = static_cast<float>(m->strike_error.draw(m));
  const float r2 = static_cast<float>(m->strike_error.draw(m));
  // The Box-Muller transform, which turns two uniform draws into one normal value. Subtracting
  // from 1 keeps the logarithm off 0 for a draw of 0.
  const float g = static_cast<float>(std::cos(kTwoPi * (1 - r2 * 3.0517578e-05f)) *
                                     std::sqrt(-2 * std::log(1.0 - r1 * 3.0517578e-05f)));
  float p;
  if (g < 0) {
    const float w = x >= spread ? spread : x;
    p = std::fabs(w * g + x);
  } else {
    // The spread shrinks to the distance from the end, then an overshoot is reflected. Position
    // 0.9 with spread 0.2 uses 0.1; g = 1.5 gives 1.05, which becomes 0.95.
    const float w = x + spread > 1 ? 1 - x : spread;
    p = w * g + x;
    if (p > 1) p = 2 - p;
  }
  // Catches what a very large g leaves outside after one reflection, and keeps the strike off the
  // extreme ends.
  p = std::clamp(p, 0.02f, 0.98f);
  const float y = std::clamp(
      value(m, kMvExciteYId) + value(m, kMvExciteYModId) * f.inharmonicity_input, 0.05f, 0.95f);
  for (int k = 0; k < m->modes.count; ++k) m->bank.exc[k] = partner_weight(m->modes, k, p, y);
}

// Moves the listening points one ramp step every 20 frames. New weights need two partner_weight
// calls per mode, too much work for each frame.
void listening_tick(t_mv_resonator* m) {
  if (m->listening_countdown >= 1) {
    --m->listening_countdown;
    return;
  }
  m->listening_countdown = 19;
  if (m->listening_changed) {
    m->left_ramp.retarget(value(m, kMvListenLeftXId));
    m->right_ramp.retarget(value(m, kMvListenRightXId));
    m->listening_changed = false;
  }
  // Taken before the ramps advance, so the step that finishes a ramp still refreshes the weights
  // and the final position is heard.
  const bool moves = m->left_ramp.remaining > 0 || m->right_ramp.remaining > 0;
  m->left_ramp.advance();
  m->right_ramp.advance();
  if (moves) listening_weights(m);
}

// The pitch knobs, which no message changes within a block.
struct PitchKnobs {
  float frequency, depth;
};

PitchKnobs pitch_knobs(const t_mv_resonator* m) {
  return {value(m, kMvFrequencyId), value(m, kMvFrequencyModId)};
}

// Steps 1 to 3 of both processes: pitch, damper and gate of one frame.
Frame read_frame(t_mv_resonator* m, const PitchKnobs& knobs, int j) {
  Frame f{};
  f.pitch_input = finite_or_zero(module_input_buffer(m, 3)[j]);
  f.excitation_input = finite_or_zero(module_input_buffer(m, 4)[j]);
  f.inharmonicity_input = finite_or_zero(module_input_buffer(m, 5)[j]);
  // Limits the pitch to 5 octaves down and about 5.58 up before anything is derived from it.
  f.h = std::clamp(knobs.frequency + knobs.depth * f.pitch_input, -5.0f, 5.583333f);
  f.decay_input = f.pitch_input;
  if (m->kaspin) {
    f.radius_input = finite_or_zero(module_input_buffer(m, 7)[j]);
    f.opening_input = finite_or_zero(module_input_buffer(m, 8)[j]);
    f.decay_input = finite_or_zero(module_input_buffer(m, 9)[j]);
    f.slope_input = finite_or_zero(module_input_buffer(m, 10)[j]);
  }
  // The threshold comparisons are false for a NaN, so a bad damper input counts as released and a
  // bad gate input as low.
  const bool held = module_input_buffer(m, 1)[j] > kGateThreshold;
  const bool high = module_input_buffer(m, 6)[j] > kGateThreshold;
  // A strike is a low-to-high change. If the credit below refuses it, gate_low stays true and the
  // strike comes on a later frame, provided the gate is still high. A refused damper change stays
  // pending in the same way.
  const bool struck = high && m->gate_low;
  if (!high) m->gate_low = true;
  // A damper's edge or a strike recomputes every mode (a strike draws its error too): noise at
  // the damper or the gate did so every other frame, so they wait for credit.
  if (m->edge_credit.take_edge(held == m->muted || struck)) {
    // Must be taken before muted is updated in the next line, since it compares the old state with
    // the new input.
    f.damper_changed = held == m->muted;
    m->muted = !held;
    f.strike = struck;
    if (struck) m->gate_low = false;
  }
  return f;
}

// Frames whose mode contributions wait before they are summed: each frame's sums keep mode
// order, while the chains of additions of several frames overlap.
constexpr int kSumFrames = 8;

// Rows start uninitialised: step_modes fills whole registers up to the active count, and sum_rows
// clears the rest before adding.
struct SumRows {
  alignas(32) float left[kSumFrames][kModeLanes];
  alignas(32) float right[kSumFrames][kModeLanes];
  float residual[kSumFrames];
  int active[kSumFrames];
};

// Eight neighbouring modes; each lane does the scalar formula's operations in its order. They
// pass only between inlined helpers, so the vector ABI note never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Lanes __attribute__((vector_size(32), aligned(32), may_alias));

// row + k must be 32-byte aligned. This holds because the arrays are aligned, k moves in eights
// and kModeLanes is a multiple of 8, so later rows of a two-dimensional array start aligned too.
[[gnu::always_inline]] inline Lanes& lanes_at(float* row, int k) {
  return *reinterpret_cast<Lanes*>(row + k);
}
[[gnu::always_inline]] inline Lanes lanes_at(const float* row, int k) {
  return *reinterpret_cast<const Lanes*>(row + k);
}

// Every active mode one frame on, their contributions into the frame's rows (the right row only
// in stereo: mono never reads it).
template <bool kStereo>
[[gnu::always_inline]] inline void step_modes(ModeArrays& b, int lanes, float x,
                                              float* __restrict left, float* __restrict right) {
  for (int k = 0; k < lanes; k += 8) {
    const Lanes y1 = lanes_at(b.y1.data(), k), y2 = lanes_at(b.y2.data(), k);
    // The tiny constant keeps a decaying mode from sinking into denormal numbers, which can be
    // very slow to compute with.
    const Lanes y = (lanes_at(b.exc.data(), k) * x + 1e-22f) - lanes_at(b.a2.data(), k) * y2 -
                    lanes_at(b.a1.data(), k) * y1;
    // The output is the difference across two samples, which cancels a constant, including the one
    // the tiny offset leaves in the memory.
    const Lanes dy = y - y2;
    lanes_at(left, k) = lanes_at(b.left_gain.data(), k) * dy;
    if constexpr (kStereo) lanes_at(right, k) = lanes_at(b.right_gain.data(), k) * dy;
    lanes_at(b.y2.data(), k) = y1;
    lanes_at(b.y1.data(), k) = y;
  }
}

// Steps the residual resonator and returns the second difference of its output, a high-pass that
// gives the noisy edge of the strike above the modes. While it is inactive it adds nothing and its
// memory stays untouched.
float step_residual(t_mv_resonator* m, float x, float amp_hp) {
  if (!m->residual_active) return 0;
  const float yr = (m->kaspin ? x + 1e-22f : x) - m->r_a1 * m->r_y1 - m->r_a2 * m->r_y2;
  const float c = m->r_gain * amp_hp * (m->r_y2 - 2 * m->r_y1 + yr);
  m->r_y2 = m->r_y1;
  m->r_y1 = yr;
  return c;
}

// The frames' sums of one side, each in mode order, side by side in registers when the frame
// count is a constant.
[[gnu::always_inline]] inline void add_rows(const float (*rows)[kModeLanes], int frames, int width,
                                            float* sums) {
  for (int k = 0; k < width; ++k)
    for (int f = 0; f < frames; ++f) sums[f] += rows[f][k];
}

// The frames' outputs: each frame's rows summed in mode order (zeros past its active modes
// change no sum), then its residual.
template <bool kStereo>
[[gnu::always_inline]] inline void sum_rows(SumRows& rows, int frames, float* left, float* right) {
  // The widest frame sets the length of the common loop.
  int width = 0;
  for (int f = 0; f < frames; ++f) width = std::max(width, rows.active[f]);
  for (int f = 0; f < frames; ++f)
    for (int k = rows.active[f]; k < width; ++k) {
      // Needed because step_modes also wrote the lanes between the active count and the end of the
      // register. With 3 active modes lanes 3 to 7 hold values that would otherwise be added when
      // a neighbouring frame has 8.
      rows.left[f][k] = 0;
      if constexpr (kStereo) rows.right[f][k] = 0;
    }
  float l[kSumFrames] = {}, r[kSumFrames] = {};
  add_rows(rows.left, frames, width, l);
  if constexpr (kStereo) add_rows(rows.right, frames, width, r);
  for (int f = 0; f < frames; ++f) {
    left[f] = 3000 * (l[f] + rows.residual[f]);
    right[f] = kStereo ? 3000 * (r[f] + rows.residual[f]) : left[f];
  }
}

// Everything a frame decides before its modes run: rebuilds, coefficients, excitation, ticks.
void control_frame(t_mv_resonator* m, const Frame& f) {
  // The Kaspin variant silences a ringing object struck at a new pitch.
  if (m->kaspin && f.strike && std::fabs(f.h - m->last_pitch) > kPitchStep)
    for (int k = 0; k < m->modes.count; ++k) m->bank.y1[k] = m->bank.y2[k] = 0;
  // The counter goes from 0 back to 199, so ticks lie 200 frames apart.
  const bool tick = m->coefficient_countdown < 1;
  bool compute = f.damper_changed;
  if (f.strike || tick) {
    // A changed mode set waits for a strike or tick. A changed ratio in a kaspin record waits for
    // a strike, unless another rebuild takes it along. Memories are kept through either one.
    if (m->rebuild || (f.strike && m->ratio_rebuild)) {
      setup_type(m, false);
      if (m->rebuild) m->ratio_rebuild = false;
      m->rebuild = false;
      if (f.strike) m->ratio_rebuild = false;
      compute = true;
    } else {
      // The pitch is compared with the one last computed, not with the previous frame, so a slow
      // glide adds up until it passes the step and is then followed.
      compute = compute || std::fabs(f.h - m->last_pitch) > kPitchStep || m->recompute;
    }
  }
  if (compute) coefficients(m, f);
  // A strike takes a fresh position error even if the exciter has not moved; a tick does this work
  // only after a change.
  if (f.strike || (tick && m->excitation_changed)) {
    excitation(m, f);
    m->excitation_changed = false;
  }
  m->coefficient_countdown = m->coefficient_countdown > 0 ? m->coefficient_countdown - 1 : 199;
  listening_tick(m);
}

// The block loop, built for the baseline and, through the target attribute, for AVX2 without
// FMA: the same arithmetic, eight modes to a register.
template <bool kStereo>
[[gnu::always_inline]] inline void run_mv_modal_sides(t_mv_resonator* m, int frames) {
  // Parameters are read once per block, as messages do not arrive within it; inputs are read per
  // frame. Control, modes and residual run frame by frame, and only the summing waits for a group
  // of frames.
  const float* force = module_input_buffer(m, 2);
  float* left = module_output_buffer(m, 1);
  float* right = module_output_buffer(m, 2);
  const float amp_hp = value(m, kMvAmpHighpassId);
  const PitchKnobs knobs = pitch_knobs(m);
  SumRows rows;
  for (int start = 0; start < frames; start += kSumFrames) {
    const int n = std::min(kSumFrames, frames - start);
    for (int f = 0; f < n; ++f) {
      const int j = start + f;
      control_frame(m, read_frame(m, knobs, j));
      // A NaN or infinity would stay in the modes' feedback memory, so it is replaced by 0 before
      // it can enter.
      const float x = finite_or_zero(force[j]);
      rows.active[f] = m->active;
      step_modes<kStereo>(m->bank, lanes_for(m->active), x, rows.left[f], rows.right[f]);
      rows.residual[f] = step_residual(m, x, amp_hp);
    }
    // Passing the constant lets the compiler build a version with a fixed frame count. The shorter
    // last group of a block takes the general call and yields the same sums.
    if (n == kSumFrames)
      sum_rows<kStereo>(rows, kSumFrames, left + start, right + start);
    else sum_rows<kStereo>(rows, n, left + start, right + start);
  }
}

[[gnu::always_inline]] inline void run_mv_modal(ModuleRecord* record, int frames) {
  t_mv_resonator* m = mv_of(record);
  if (value(m, kMvMonoStereoId) == 1)
    run_mv_modal_sides<true>(m, frames);
  else run_mv_modal_sides<false>(m, frames);
}

void process_mv_modal_portable(ModuleRecord* record, int frames) { run_mv_modal(record, frames); }
// The shared body is always inlined, so it is compiled here with AVX2 registers. It may run only
// after cpu_has_avx2 has said yes.
[[gnu::target("avx2")]] void process_mv_modal_avx2(ModuleRecord* record, int frames) {
  run_mv_modal(record, frames);
}

void process_mv_modal(ModuleRecord* record, int frames) {
  // Chosen at the first call and shared by all instances. The guard below lasts until the block
  // has finished.
  static const auto run = cpu_has_avx2() ? process_mv_modal_avx2 : process_mv_modal_portable;
  const DenormalGuard guard;
  run(record, frames);
}

// ---- tube process ----

float tube_loss(const t_mv_resonator* m, float h, float decay_input) {
  const float decay = value(m, kMvDecayId);
  const float t = m->muted ? (decay - 0.05f) * value(m, kMvDecayMutedId) + 0.05f : decay;
  return static_cast<float>(
      std::exp(-0.015289351 / (fast_exp2(h) * pow2(value(m, kMvDecayModId) * decay_input) * t)));
}

// Retunes the tube: loss, gain, delay length and interpolation weights, then the read positions.
// The contents of the lines stay, so a ringing tube carries on at the new pitch.
void tube_recompute(t_mv_resonator* m, const Frame& f) {
  m->tube_open_now = m->tube_open;
  m->tube_loss = tube_loss(m, f.h, f.decay_input);
  // With amp_mod 0 each octave on the pitch input halves the output; with amp_mod 1 the level does
  // not follow it.
  m->tube_gain = value(m, kMvAmpId) * pow2((value(m, kMvAmpModId) - 1) * f.pitch_input);
  // Samples per pass of one line. Without the open end the loop inverts the wave and needs two
  // round trips per period; with it, one. Hence the factor of two: at 48000 the lines are about
  // 45.9 and 91.7 samples, and both sound at 261.62 Hz.
  const float f0 = fast_exp2(f.h) * (m->tube_open_now ? 523.24f : 1046.48f);
  const float delay = m->fs / f0;
  int whole = static_cast<int>(std::floor(delay - 0.75f));
  // Keeps the reading point inside the ring. Open, five octaves down at 48000, the delay would be
  // about 2936 samples and is held at 2046. The fixed weights are those the formulas below give
  // for x = 1.5.
  if (whole < 2 || whole > 2046) {
    whole = std::clamp(whole, 2, 2046);
    const float fixed[5] = {-0.0390625f, 0.46875f, 0.703125f, -0.15625f, 0.0234375f};
    std::copy(fixed, fixed + 5, m->c);
  } else {
    // Lies in 1.5 up to 2.5, around the middle of the five taps. A delay of 45.868 gives whole =
    // 45 and x = 1.618; x = 2 would select the middle tap alone.
    const float x = delay - static_cast<float>(whole) + 0.75f;
    m->c[0] = (x - 1) * (x - 2) * (x - 3) * (x - 4) / 24;
    m->c[1] = -x * (x - 2) * (x - 3) * (x - 4) / 6;
    m->c[2] = x * (x - 1) * (x - 3) * (x - 4) / 4;
    m->c[3] = -x * (x - 1) * (x - 2) * (x - 4) / 6;
    m->c[4] = x * (x - 1) * (x - 2) * (x - 3) / 24;
  }
  m->read_a = (m->write_a - whole) & (kLine - 1);
  m->read_b = (m->write_b - whole) & (kLine - 1);
  // Only four taps are refilled: the push later in the same frame shifts them along and overwrites
  // the fifth.
  for (int i = 0; i < 4; ++i) {
    m->taps_a[i] = m->line_a[(m->read_a - i) & (kLine - 1)];
    m->taps_b[i] = m->line_b[(m->read_b - i) & (kLine - 1)];
  }
  m->tube_recompute = false;
  m->last_pitch = f.h;
}

float lagrange(const float* c, const float* taps) {
  return c[0] * taps[0] + c[1] * taps[1] + c[2] * taps[2] + c[3] * taps[3] + c[4] * taps[4];
}

// Taps run from newest to oldest, the order the weights in c expect. Copying from the far end
// keeps values from being overwritten before they move.
void push_tap(float* taps, float newest) {
  for (int i = 4; i > 0; --i) taps[i] = taps[i - 1];
  taps[0] = newest;
}

// The Kaspin variant's far end, from the radius input at strikes (and after a radius message)
// and the opening input every 10 frames.
void kaspin_end_filter(t_mv_resonator* m, const Frame& f, bool first) {
  // radius_changed stays set until the block ends, so the test for the first frame makes a radius
  // message act once per block and not on every frame.
  const bool resample = f.strike || (first && m->radius_changed);
  // One unit on the radius input halves the radius, which is then held until the next strike or
  // radius message.
  if (resample) m->effective_radius = value(m, kMvTubeRadiusId) / pow2(f.radius_input);
  if (!resample && m->tube_countdown > 0) return;
  const float opening = std::clamp(value(m, kMvTubeOpeningId) * pow2(f.opening_input), 0.1f, 1.0f);
  update_end_filter(m, m->effective_radius, opening);
}

// One frame of the loop: read line_b, reflect it at the near end into line_a along with the force,
// read line_a, filter it at the far end, and write the result with its loss into line_b. The
// output is the far end's reflection before that loss, the same on both sides.
void process_mv_tube(ModuleRecord* record, int frames) {
  t_mv_resonator* m = mv_of(record);
  const float* force = module_input_buffer(record, 2);
  float* left = module_output_buffer(record, 1);
  float* right = module_output_buffer(record, 2);
  const PitchKnobs knobs = pitch_knobs(m);
  for (int j = 0; j < frames; ++j) {
    const Frame f = read_frame(m, knobs, j);
    if (m->kaspin) kaspin_end_filter(m, f, j == 0);
    // A new pitch waits for a strike or the 10-frame tick, which bounds how often the delay and
    // weights are rebuilt.
    if ((std::fabs(f.h - m->last_pitch) > kPitchStep || m->tube_recompute) &&
        (f.strike || m->tube_countdown <= 0)) {
      tube_recompute(m, f);
    } else if (f.damper_changed) {
      // Uses the pitch the delay is tuned to, not the current input, so the loss matches the
      // actual length of the trip.
      m->tube_loss = tube_loss(m, m->last_pitch, f.decay_input);
    }
    m->tube_countdown = m->tube_countdown > 0 ? m->tube_countdown - 1 : 9;
    // All four indexes move together, which preserves the distance set in tube_recompute.
    m->read_b = (m->read_b + 1) & (kLine - 1);
    m->write_a = (m->write_a + 1) & (kLine - 1);
    m->write_b = (m->write_b + 1) & (kLine - 1);
    m->read_a = (m->read_a + 1) & (kLine - 1);
    push_tap(m->taps_b, m->line_b[m->read_b]);
    // The high-pass prepared in reset_mv, with a single state value shared by both of its halves.
    const float s = finite_or_zero(force[j]) - m->dc_a * m->dc_state;
    const float e = m->dc_b * (s - m->dc_state);
    m->dc_state = s;
    m->line_a[m->write_a] = e - 0.999f * lagrange(m->c, m->taps_b);
    push_tap(m->taps_a, m->line_a[m->read_a]);
    const float xa = lagrange(m->c, m->taps_a);
    const float u = m->end_b1 * m->previous_a - m->end_a1 * m->end_state + m->end_b0 * xa;
    // The filter's gain is -1 at zero frequency, so the sign alone decides whether a slow wave
    // returns inverted (open) or upright.
    const float reflected = m->tube_open_now ? u : -u;
    m->end_state = u;
    m->previous_a = xa;
    m->line_b[m->write_b] = m->tube_loss * reflected;
    left[j] = right[j] = reflected * m->tube_gain;
  }
  // An empty block leaves the flag set, since no frame has acted on it.
  if (frames > 0) m->radius_changed = false;
}

// ---- messages and state ----

int listening_id(const t_mv_resonator* m, int id) {
  if (!m->invert || (id != kMvListenLeftXId && id != kMvListenRightXId)) return id;
  return id == kMvListenLeftXId ? kMvListenRightXId : kMvListenLeftXId;
}

// Makes the nine buttons exclusive. Pressing another one reports the old one as released and sets
// the type; releasing the current one reports it as pressed again, because some type must stay
// selected.
void press_button(t_mv_resonator* m, int id, int v) {
  if (v != 0 && id != m->button) {
    if (m->observer) m->observer->writeInt(m, m->button, 0);
    parameter(m, kMvTypeId)->setMidiInt(id - kMvFirstTypeButtonId);
    m->button = id;
  } else if (v == 0 && id == m->button) {
    if (m->observer) m->observer->writeInt(m, id, 1);
  }
}

void retarget_listening(t_mv_resonator* m, int id) {
  (id == kMvListenLeftXId ? m->left_ramp : m->right_ramp).retarget(value(m, id));
  m->listening_changed = true;
}

int set_parameter_mv(ModuleRecord* record, t_parameter_message* message) {
  t_mv_resonator* m = mv_of(record);
  // A physical value (g.setInternalValue) sets a parameter as it stands, held to the range its
  // state text keeps; a MIDI one by its step.
  const bool physical = message->kind == kMessagePhysical;
  float raw = physical ? message->value.as_float : 0.0f;
  // Anything that is not a finite number is ignored before it can be converted to an integer or
  // stored.
  if (!(physical || message_number(message, raw)) || !std::isfinite(raw)) return 0;
  const int v = int_toward_zero(raw);
  const int id = listening_id(m, message->parameter_id);
  if (id == kOnOffParameterId) {
    m->on = v != 0;
    // Lets process_mv_off write its silence once each time the module is switched off.
    m->first_block = true;
    install_process(m);
    return 0;
  }
  if (id == kMvQualityId) {
    m->quality = kept_quality(v);
    m->rebuild = true;
    return 0;
  }
  if (id >= kMvFirstTypeButtonId && id <= kMvFirstTypeButtonId + 8) {
    press_button(m, id, v);
    setup_type(m, true);
    return 0;
  }
  Parameter* p = parameter(m, id);
  // The unlisted parameters have rows but are not open to messages.
  if (!p || id == kMvListenLeftYId || id == kMvListenRightYId || id == kMvExciteYId ||
      id == kMvExciteYModId)
    return 0;
  if (physical) p->setHeldValue(raw);
  else p->setMidiInt(midi_limited(v));
  switch (id) {
    case kMvInharmonicityId:
    case kMvAmpFreqId:
    case kMvToneId: m->recompute = true; break;
    case kMvAmpId:
    case kMvAmpModId:
    case kMvDecayId:
    case kMvDecayModId: m->recompute = m->tube_recompute = true; break;
    case kMvDecayMutedId:
      // The muted decay affects the coefficients only while the damper is on; a later damper
      // change recomputes them anyway.
      if (m->muted) m->recompute = true;
      break;
    case kMvListenLeftXId:
    case kMvListenRightXId: retarget_listening(m, id); break;
    case kMvExciteXId: m->excitation_changed = true; break;
    case kMvRatioId:
      // The ratio shapes only the two-dimensional mode sets. A kaspin record notes it separately
      // so that a ringing sound is not rebuilt before the next strike.
      if (m->modes.two_d) (m->kaspin ? m->ratio_rebuild : m->rebuild) = true;
      break;
    case kMvTypeId: setup_type(m, true); break;
    case kMvTubeRadiusId:
      if (m->kaspin) m->radius_changed = true;
      else
        update_end_filter(m, value(m, kMvTubeRadiusId), value(m, kMvTubeOpeningId));
      break;
    case kMvTubeOpeningId:
      if (!m->kaspin) update_end_filter(m, value(m, kMvTubeRadiusId), value(m, kMvTubeOpeningId));
      break;
    case kMvManualF1Id:
    case kMvManualF2Id:
    case kMvManualF3Id:
    case kMvManualF4Id: m->rebuild = true; break;
    default: break;
  }
  return 0;
}

// Answers under the id that was asked for, even where the listening sides are swapped. The
// vertical positions echo the value in the message, and the vertical strike modulation answers
// with the exci_error setting. Returns 1 for an unknown id.
int get_parameter_mv(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_mv_resonator* m = mv_of(record);
  const int asked = id;
  id = listening_id(m, id);
  int value_midi = 0;
  if (id == kOnOffParameterId) {
    value_midi = m->on ? 1 : 0;
  } else if (id == kMvQualityId) {
    value_midi = m->quality;
  } else if (id >= kMvFirstTypeButtonId && id <= kMvFirstTypeButtonId + 8) {
    value_midi = type_of(m) == id - kMvFirstTypeButtonId ? 1 : 0;
  } else if (id == kMvListenLeftYId || id == kMvListenRightYId || id == kMvExciteYId) {
    value_midi = message->value.as_int;
  } else if (const Parameter* p = parameter(m, id == kMvExciteYModId ? kMvExciteErrorId : id)) {
    value_midi = p->getMidiInt();
  } else {
    return 1;
  }
  message_fill_midi_int(record, asked, midi_limited(value_midi), message);
  return 0;
}

constexpr std::size_t kKeyWidth = 29;

int save_state_mv(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_mv_resonator* m = mv_of(record);
  for (const Line& line : kLines) {
    const std::string text = line.id == 0  ? std::to_string(static_cast<unsigned>(m->quality))
                             : line.id < 0 ? std::string(m->on ? "1" : "0")
                                           : number_text(value(m, line.id));
    // One key is padded a column wider than the others, and the saved layout depends on it.
    const std::size_t width =
        std::string(line.key) == "decay0_damped" ? kKeyWidth + 1 : kKeyWidth;
    state_write_line(stream, indentation, line.key, text, width);
    stream.flush();
  }
  return 0;
}

// Applies one saved line. An unknown key or an unreadable number leaves the present setting as it
// is.
void load_line(t_mv_resonator* m, const std::string& key, const std::string& text) {
  for (const Line& line : kLines) {
    if (key != line.key) continue;
    double v = 0;
    if (!number_parse_finite(text.c_str(), v)) return;
    if (line.id == 0) {
      // Clamped as a double first, because converting an out-of-range value to int is undefined in
      // C++.
      m->quality = static_cast<int>(std::clamp(v, -1.0, double{kLargestQuality}));
    } else if (line.id < 0) {
      m->on = std::trunc(v) != 0;
    } else {
      // Held to the parameter's range, as a message could set it.
      Parameter* p = parameter(m, line.id);
      p->setHeldValue(static_cast<float>(std::clamp(v, -1e30, 1e30)));
      const int type = int_toward_zero(v);
      // The button follows the loaded type, so the next press releases the right one.
      if (line.id == kMvTypeId && type >= 0 && type <= 8) m->button = kMvFirstTypeButtonId + type;
    }
    return;
  }
}

int load_state_mv(ModuleRecord* record, std::istream& stream) {
  t_mv_resonator* m = mv_of(record);
  const int result = state_read_pairs(stream, [m](const std::string& key, const std::string& v) {
    load_line(m, key, v);
  });
  // Runs even after a failed read, since lines read before the failure have already changed
  // parameters that the derived state must match.
  reset_mv(record);
  if (result != 0) return -1;
  for (int id : kReportsBeforeButtons) module_report_read_back(record, id);
  if (record->saved && record->observer)
    for (int b = 0; b <= 8; ++b)
      record->observer->writeInt(record, kMvFirstTypeButtonId + b, b == type_of(m) ? 1 : 0);
  for (int id : kReportsAfterButtons) module_report_read_back(record, id);
  return 0;
}


// Creation text is rate, block size, invert flag and name. Null is returned if one is missing, the
// rate is not supported or the name is not accepted. The kaspin flag must be set before the reset
// at the end, which branches on it.
ModuleRecord* create_partner(const char* creation_text, bool kaspin) {
  if (!creation_text) return nullptr;
  std::istringstream in = creation_text_stream(creation_text);
  CreationHead head;
  int invert = 0;
  std::string word;
  if (!(in >> head.rate >> head.blockSize >> invert >> word)) return nullptr;
  if (!creation_rate_supported(head.rate) || !creation_name_of(word, head.name)) return nullptr;
  // The kaspin record has four extra inputs, 7 to 10, which read_frame reads only when that flag
  // is set.
  t_mv_resonator* m = create_module_record<t_mv_resonator>(kaspin ? 10 : 6, 2);
  if (!m) return nullptr;
  m->kaspin = kaspin;
  m->fs = head.rate;
  m->invert = invert > 0;
  m->tick = tick_nothing;
  m->set_parameter = set_parameter_mv;
  m->get_parameter = get_parameter_mv;
  m->save_state = save_state_mv;
  m->load_state = load_state_mv;
  // Stores the rate alone. The force's high-pass is derived from it in reset_mv, so it follows at
  // the next reset.
  m->set_sampling_rate = [](ModuleRecord* r, int rate) {
    if (creation_rate_supported(rate)) mv_of(r)->fs = static_cast<float>(rate);
  };
  m->reset = reset_mv;
  module_set_names(m, kaspin ? "mv_reso_ks" : "mv_resonator", head.name);
  for (int i = 0; i < kParameterCount; ++i) m->parameters[i] = make_parameter(kSpecs[i]);
  // The Kaspin variant's decay follows its decay input at full depth.
  if (kaspin) parameter(m, 21)->setValue(1);
  // The list receives plain pointers; the record's own array keeps ownership.
  for (int i = 0; i < kParameterCount; ++i)
    if (kSpecs[i].listed) module_add_parameter(m, m->parameters[i].get(), 0);
  m->left_ramp = {0.5f, 0.5f, 0, 0, kRampLength};
  m->right_ramp = {0.5f, 0.5f, 0, 0, kRampLength};
  // Comes last because it reads the parameters and moves the ramps created above.
  reset_mv(m);
  return m;
}

}  // namespace
}  // namespace mv_resonator

ModuleRecord* create_mv_resonator(const char* creation_text) {
  return mv_resonator::create_partner(creation_text, false);
}

ModuleRecord* create_mv_reso_ks(const char* creation_text) {
  return mv_resonator::create_partner(creation_text, true);
}
