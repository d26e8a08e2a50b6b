// The guitar soundboard records: a four-line feedback delay network (the plate) with per-line
// loss filters and an output high-pass, two body resonators fed with the dry input, and seven
// compensation inputs taken off the result. The size scales every delay and modal frequency.
#include "modules/guitar/soundboard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/pole_radius.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/guitar/offset_values.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"
#include "platform/numbers.h"

namespace soundboard {
namespace {

constexpr int kLines = 4;
constexpr int kInputs = 8;
// Holds the longest plate line (Extra Small at the highest creation rate, about 2375 samples),
// so no length ever wraps.
constexpr int kLineSize = 4096;
constexpr int kLineMask = kLineSize - 1;

constexpr int kLargestMidiId = kGuitarBoardCommitId;

constexpr float kSizeScale[] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
// body_tone is never registered nor set: the body model always reads this.
constexpr float kBodyTone = 0.04f;
// The body amplitudes scale the resonators' gains; beyond this the output would overflow.
constexpr float kAmpBound = 1000.0f;
constexpr float kDefaultAmp2 = 0.7498942f;  // -2.5 dB

// Field of a state-text line, the leading blank included.
constexpr std::size_t kStateField = 28;
constexpr std::size_t kRealStateField = 29;

// Direct form II up to third order: w = u + 1e-22 - a1 w1 - a2 w2 - a3 w3, y = sum b_i w_i.
struct LossSection {
  float b[4];
  float a[4];  // a[0] is 1 and unused
  float w[3];

  float run(float u) {
    const float w0 = u + kDenormalOffset - a[1] * w[0] - a[2] * w[1] - a[3] * w[2];
    const float y = b[0] * w0 + b[1] * w[0] + b[2] * w[1] + b[3] * w[2];
    w[2] = w[1];
    w[1] = w[0];
    w[0] = w0;
    return y;
  }
  void clear() { w[0] = w[1] = w[2] = 0; }
};

struct t_guitar_soundboard;

// What sets the two plates apart.
struct PlateDesign {
  float times[kLines];  // seconds, at size 1
  float matrix[kLines][kLines];
  float in_gain[kLines];
  float out_gain[kLines];
  float dry_share;  // how much of the input joins each line's input on the way to the high-pass
  void (*update_lines)(t_guitar_soundboard*);
};

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

struct t_guitar_soundboard : ModuleRecord {
  const PlateDesign* design = nullptr;
  float rate = 0;
  int length[kLines] = {};
  int read_index = 0;
  int write_index[kLines] = {};
  float line[kLines][kLineSize] = {};
  LossSection loss[kLines] = {};
  Biquad<float> highpass, body_a, body_b;
  int size_index = 0;
  LinearFloat decay_offset;
  EnumParameter soundboard_size;
  ExponentialFloat body_decay;
  float body_decay_effective = 0;
  ExponentialFloat body_tone;
  ExponentialFloat plate_decay;
  float plate_decay_effective = 0;
  ExponentialFloat plate_tone;
  DirectParameter body_amp_1, body_amp_2;
};

t_guitar_soundboard* board_of(ModuleRecord* r) { return static_cast<t_guitar_soundboard*>(r); }

// Transcendentals in double on single-precision arguments, rounded back.
float sin_d(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float cos_d(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float exp_d(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float sqrt_d(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
float tan_d(float x) { return static_cast<float>(std::tan(static_cast<double>(x))); }

float size_scale(int index) { return index >= 0 && index <= 4 ? kSizeScale[index] : 1.0f; }
float scale_of(const t_guitar_soundboard* g) { return size_scale(g->size_index); }

float loop_gain(const t_guitar_soundboard* g, int k) {
  return exp_d(static_cast<float>(g->length[k]) * -g->plate_decay_effective * (1.0f / g->rate));
}

// Each line followed by a one-pole low-pass with gain G_k at 0 Hz, its corner near 300 / tone Hz.
void update_lines_plain(t_guitar_soundboard* g) {
  const float product = g->plate_tone.getValue() * g->rate;
  const float p = static_cast<float>(1884.954 / static_cast<double>(product));
  const float l = 1.0f / (p + 1.0f);
  for (int k = 0; k < kLines; ++k)
    g->loss[k] = {{loop_gain(g, k) * p * l, 0, 0, 0}, {1, -l, 0, 0}, {}};
}

// Three first-order shelves at 200, 2000 and 10000 Hz in cascade follow the loss
// exp(-L tone f / rate) at those frequencies. A shelf at or above half the rate has no band
// left to shape, so its frequency is held below it. Each shelf's pole lies at
// (1 - h t) / (1 + h t), h its height and t the tangent of its corner: with h t at least
// `lowest` (h at most 1, a flat shelf), a dark tone at a high rate keeps its poles that far
// from 1, and the cascade still passes no more than its input.
LossSection tx3_loss(const t_guitar_soundboard* g, int k, float lowest) {
  constexpr float kShelves[3] = {200, 2000, 10000};
  const float tone = g->plate_tone.getValue(), inverse = 1.0f / g->rate;
  const float length = static_cast<float>(g->length[k]);
  float p0[3], p1[3], q[3], heights = 1;
  for (int j = 0; j < 3; ++j) {
    const float f = std::min(kShelves[j], 0.45f * g->rate);
    const float e = exp_d(inverse * f * -length * tone);
    const float t = tan_d(kPiF * f / g->rate);
    const float h = std::max(e / heights, std::min(lowest / t, 1.0f));
    heights *= h * h;
    const float d = 1 + h * t;
    p0[j] = h * (t + h) / d;
    p1[j] = h * (t - h) / d;
    q[j] = (h * t - 1) / d;
  }
  const float gain = loop_gain(g, k);
  const float cross = p0[1] * p1[0] + p0[0] * p1[1];
  return {{gain * p0[0] * p0[1] * p0[2], gain * (p0[0] * p0[1] * p1[2] + p0[2] * cross),
           gain * (cross * p1[2] + p0[2] * p1[0] * p1[1]), gain * p1[0] * p1[1] * p1[2]},
          {1, q[0] + q[1] + q[2], (q[0] + q[1]) * q[2] + q[0] * q[1], q[0] * q[1] * q[2]},
          {}};
}

// Whether a loss section, its coefficients as they run, has its poles inside the unit circle and
// passes no more than all of its input at 0 Hz, where the poles near 1 make the single-precision
// sums least exact.
bool loses(const LossSection& s) {
  const double b = static_cast<double>(s.b[0]) + s.b[1] + s.b[2] + s.b[3];
  const double a = 1.0 + s.a[1] + s.a[2] + s.a[3];
  return cubic_poles_inside(s.a[1], s.a[2], s.a[3]) && std::fabs(b) <= a;
}

// The shelves as designed where their product keeps its poles inside the unit circle; where
// poles clustered near 1 (a dark tone, a high rate) leave it once multiplied out in single
// precision, the shelves' h t is held up step by step until they are back inside.
void update_lines_tx3(t_guitar_soundboard* g) {
  constexpr float kLowestProducts[] = {0, 1e-5f, 1e-4f, 1e-3f, 1e-2f};
  for (int k = 0; k < kLines; ++k) {
    for (float lowest : kLowestProducts) {
      g->loss[k] = tx3_loss(g, k, lowest);
      if (loses(g->loss[k])) break;
    }
  }
}

void update_lines(t_guitar_soundboard* g) {
  g->plate_decay_effective = offset_parameter_value(g->plate_decay, g->decay_offset);
  g->design->update_lines(g);
}

// A band-pass on the damped mode of rate R and natural frequency omega (rad/s), gain amp K.
BiquadCoefficients<float> body_mode(float rate, float decay, float omega, float gain) {
  const float w = omega / rate, s = sin_d(w);
  const float alpha = decay * s / omega;
  const float b0 = gain * s / (2 * omega * (1 + alpha));
  return {b0, 0, -b0, -2 * cos_d(w) / (1 + alpha), (1 - alpha) / (1 + alpha)};
}

void update_body(t_guitar_soundboard* g) {
  g->body_decay_effective = offset_parameter_value(g->body_decay, g->decay_offset);
  const float s = scale_of(g), sigma = g->body_decay_effective;
  const float r1 = 187 * s * kBodyTone + sigma, r2 = 97 * s * kBodyTone + sigma;
  const float m1 = 1174.9557f * s, m2 = 609.469f * s;
  const float omega1 = sqrt_d(r1 * r1 + m1 * m1), omega2 = sqrt_d(r2 * r2 + m2 * m2);
  const float k = 0.8f * (g->rate / (2 * static_cast<float>(g->length[0])));
  g->body_a.set(body_mode(g->rate, r1, omega1, g->body_amp_1.value * k));
  g->body_b.set(body_mode(g->rate, r2, omega2, g->body_amp_2.value * k));
}

// The output high-pass at 200 s Hz with alpha = 1.4 sin w.
BiquadCoefficients<float> output_highpass(float s, float rate) {
  const float w = (1256.6371f * s) / rate, c = cos_d(w);
  const float alpha = sin_d(w) * (1759.2919f * s) / (1256.6371f * s);
  const float b0 = (1 + c) / (2 * (1 + alpha));
  return {b0, -2 * b0, b0, -2 * c / (1 + alpha), (1 - alpha) / (1 + alpha)};
}

void setup(t_guitar_soundboard* g) {
  g->size_index = g->soundboard_size.getMidiInt();
  const float s = scale_of(g);
  const PlateDesign& design = *g->design;
  g->read_index = 0;
  for (int k = 0; k < kLines; ++k) {
    g->length[k] = std::clamp(static_cast<int>(std::floor((design.times[k] * g->rate) * (1 / s))),
                              1, kLineSize - 1);
    g->write_index[k] = g->length[k];
  }
  std::memset(g->line, 0, sizeof g->line);
  update_lines(g);
  for (LossSection& l : g->loss) l.clear();
  g->highpass.set(output_highpass(s, g->rate));
  g->highpass.clear();
  update_body(g);
  g->body_a.clear();
  g->body_b.clear();
}

void soundboard_process(ModuleRecord* record, int frames) {
  t_guitar_soundboard* g = board_of(record);
  const float* in[kInputs];
  for (int i = 0; i < kInputs; ++i)
    if (!(in[i] = module_input_buffer(record, i + 1))) return;
  float* out = module_output_buffer(record, 1);
  if (!out) return;
  const PlateDesign& design = *g->design;
  int read = g->read_index;
  int write[kLines];
  std::copy(g->write_index, g->write_index + kLines, write);
  for (int n = 0; n < frames; ++n) {
    const float x = in[0][n];
    read = (read + 1) & kLineMask;
    float y[kLines];
    for (int k = 0; k < kLines; ++k) y[k] = g->loss[k].run(g->line[k][read]);
    float sum = 0;
    for (int k = 0; k < kLines; ++k) {
      write[k] = (write[k] + 1) & kLineMask;
      float v = design.in_gain[k] * x;
      for (int j = 0; j < kLines; ++j) v += design.matrix[k][j] * y[j];
      g->line[k][write[k]] = v;
      sum += design.out_gain[k] * (v + design.dry_share * design.in_gain[k] * x);
    }
    const float h = g->highpass.run(sum + kDenormalOffset);
    const float body = g->body_a.run(x + kDenormalOffset) + g->body_b.run(x + kDenormalOffset);
    float compensation = 0;
    for (int i = 1; i < kInputs; ++i) compensation += in[i][n];
    out[n] = 0.125f * (h + 4 * body - compensation);
  }
  g->read_index = read;
  std::copy(write, write + kLines, g->write_index);
}

void tell(t_guitar_soundboard* g, int id) {
  if (g->observer) g->observer->writeFromModule(g, id);
}

void commit_offset(t_guitar_soundboard* g) {
  g->body_decay.setValue(g->body_decay_effective);
  g->plate_decay.setValue(g->plate_decay_effective);
  g->decay_offset.setValue(0);
  for (int id : {kGuitarBoardBodyDecayId, kGuitarBoardPlateDecayId, kGuitarBoardDecayOffsetId}) tell(g, id);
}

// A turned-over decay: nothing when the turned value is where the parameter stands.
bool set_turned(Parameter& p, int v) {
  if (127 - v == p.getMidiInt()) return false;
  p.setMidiInt(127 - v);
  return true;
}

void set_midi(t_guitar_soundboard* g, int id, int v) {
  switch (id) {
    case kGuitarBoardSizeId:
      g->soundboard_size.setMidiInt(v);
      if (g->soundboard_size.getMidiInt() != g->size_index) setup(g);
      break;
    case kGuitarBoardBodyDecayId:
      if (set_turned(g->body_decay, v)) update_body(g);
      break;
    case kGuitarBoardPlateToneId:
      g->plate_tone.setMidiInt(127 - v);
      update_lines(g);
      break;
    case kGuitarBoardPlateDecayId:
      if (set_turned(g->plate_decay, v)) update_lines(g);
      break;
    case kGuitarBoardDecayOffsetId:
      g->decay_offset.setMidiInt(127 - v);
      update_body(g);
      update_lines(g);
      break;
    case kGuitarBoardCommitId: commit_offset(g); break;
    default: break;
  }
}

// A physical value (a damping rate for the decays, the size's index) as it stands, then what its
// message does; NaN is refused, the rest held to the parameter's range.
void set_physical(t_guitar_soundboard* g, int id, float value) {
  if (!std::isfinite(value)) return;
  switch (id) {
    case kGuitarBoardAmp1Id: g->body_amp_1.setHeldValue(value); update_body(g); break;
    case kGuitarBoardAmp2Id: g->body_amp_2.setHeldValue(value); update_body(g); break;
    case kGuitarBoardSizeId:
      g->soundboard_size.setHeldValue(value);
      if (g->soundboard_size.getMidiInt() != g->size_index) setup(g);
      break;
    case kGuitarBoardBodyDecayId: g->body_decay.setHeldValue(value); update_body(g); break;
    case kGuitarBoardPlateToneId: g->plate_tone.setHeldValue(value); update_lines(g); break;
    case kGuitarBoardPlateDecayId: g->plate_decay.setHeldValue(value); update_lines(g); break;
    case kGuitarBoardDecayOffsetId:
      g->decay_offset.setHeldValue(value);
      update_body(g);
      update_lines(g);
      break;
    default: break;
  }
}

int soundboard_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_guitar_soundboard* g = board_of(record);
  const int id = message->parameter_id;
  if (message->kind == kMessagePhysical) {
    set_physical(g, id, message->value.as_float);
    return 0;
  }
  float number = 0;
  if (!message_number(message, number) || id > kLargestMidiId) return 0;
  set_midi(g, id, int_toward_zero(number));
  return 0;
}

int soundboard_get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_guitar_soundboard* g = board_of(record);
  int value = 0;
  switch (id) {
    case kGuitarBoardSizeId: value = g->soundboard_size.getMidiInt(); break;
    case kGuitarBoardBodyDecayId: value = 127 - g->body_decay.getMidiInt(); break;
    case kGuitarBoardPlateToneId: value = 127 - g->plate_tone.getMidiInt(); break;
    case kGuitarBoardPlateDecayId: value = 127 - g->plate_decay.getMidiInt(); break;
    case kGuitarBoardDecayOffsetId: value = 127 - g->decay_offset.getMidiInt(); break;
    // No MIDI scale: the whole part of the amplitude, as far as the scale reaches.
    case kGuitarBoardAmp1Id: value = int_toward_zero(g->body_amp_1.value); break;
    case kGuitarBoardAmp2Id: value = int_toward_zero(g->body_amp_2.value); break;
    default: return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

// A "_real" line: the effective decay as the reloaded base and offset work it out again.
float saved_effective(const Parameter& base, const t_guitar_soundboard* g) {
  return offset_parameter_saved_value(base, g->decay_offset);
}

int soundboard_save_state(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_guitar_soundboard* g = board_of(record);
  state_write_lines(stream, indent,
                    {{"decay_offset", g->decay_offset.getValue(), kStateField},
                     {"decay_body0", g->body_decay.getValue(), kStateField},
                     {"decay_body0_real", saved_effective(g->body_decay, g), kRealStateField},
                     {"decay_plate0", g->plate_decay.getValue(), kStateField},
                     {"decay_plate0_real", saved_effective(g->plate_decay, g), kRealStateField},
                     {"decay_plate", g->plate_tone.getValue(), kStateField},
                     {"size", g->soundboard_size.getValue(), kStateField}});
  return 0;
}

// A finite value held to the parameter's range; anything else leaves it as it was. The same reader
// works out what the "_real" lines save.
void load_pair(t_guitar_soundboard* g, const std::string& name, const std::string& text) {
  if (name == "decay_offset") g->decay_offset.setStateText(text);
  else if (name == "decay_body0") g->body_decay.setStateText(text);
  else if (name == "decay_plate0") g->plate_decay.setStateText(text);
  else if (name == "decay_plate") g->plate_tone.setStateText(text);
  else if (name == "size") g->soundboard_size.setStateText(text);
}

int soundboard_load_state(ModuleRecord* record, std::istream& stream) {
  t_guitar_soundboard* g = board_of(record);
  const int result = state_read_pairs(
      stream, [g](const std::string& name, const std::string& text) { load_pair(g, name, text); });
  setup(g);
  if (result == 0)
    for (int id : {kGuitarBoardDecayOffsetId, kGuitarBoardBodyDecayId, kGuitarBoardPlateDecayId, kGuitarBoardPlateToneId, kGuitarBoardSizeId})
      module_report_read_back(g, id);
  return result;
}

void soundboard_set_sampling_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) board_of(record)->rate = static_cast<float>(rate);
}

void init_parameters(t_guitar_soundboard* g) {
  using namespace parameter_unit;
  g->decay_offset.init(kGuitarBoardDecayOffsetId, -32, 32, 0, "decay_offset", Number);
  g->soundboard_size.init(kGuitarBoardSizeId, 2, "soundboard_size",
                          {"Extra Small", "Small", "Medium", "Large", "Extra Large"});
  g->body_decay.init(kGuitarBoardBodyDecayId, 2, 800, 50, "body_decay", Number);
  g->body_tone.init(kGuitarBoardBodyToneId, 0.02f, 1.05f, kBodyTone, "body_tone", Number);
  g->plate_decay.init(kGuitarBoardPlateDecayId, 2, 800, 30, "plate_decay", Number);
  g->plate_tone.init(kGuitarBoardPlateToneId, 0.02f, 0.8f, 0.06f, "plate_tone", Number);
  g->body_amp_1 = make_direct_parameter(kGuitarBoardAmp1Id, "__body_amp_1", 1, -kAmpBound, kAmpBound);
  g->body_amp_2 =
      make_direct_parameter(kGuitarBoardAmp2Id, "__body_amp_2", kDefaultAmp2, -kAmpBound, kAmpBound);
  for (Parameter* p : {static_cast<Parameter*>(&g->decay_offset),
                       static_cast<Parameter*>(&g->soundboard_size),
                       static_cast<Parameter*>(&g->body_decay),
                       static_cast<Parameter*>(&g->plate_decay),
                       static_cast<Parameter*>(&g->plate_tone),
                       static_cast<Parameter*>(&g->body_amp_1),
                       static_cast<Parameter*>(&g->body_amp_2)})
    module_add_parameter(g, p, 0);
}

// Creation text: rate, block size (unused), instance name.
ModuleRecord* create_soundboard(const char* text, const PlateDesign& design) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  t_guitar_soundboard* g = create_module_record<t_guitar_soundboard>(kInputs, 1);
  if (!g) return nullptr;
  g->design = &design;
  g->rate = head.rate;
  g->tick = tick_nothing;
  g->process = soundboard_process;
  g->set_parameter = soundboard_set_parameter;
  g->get_parameter = soundboard_get_parameter;
  g->save_state = soundboard_save_state;
  g->load_state = soundboard_load_state;
  g->set_sampling_rate = soundboard_set_sampling_rate;
  g->reset = [](ModuleRecord* r) { setup(board_of(r)); };
  module_set_names(g, "guitar_soundboard", head.name);
  init_parameters(g);
  setup(g);
  return g;
}

const PlateDesign kPlainPlate = {
    {0.0027460316f, 0.0031995466f, 0.004287982f, 0.0049455785f},
    {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
    {1, 1, 1, 1},
    {0.25f, 0.25f, 0.25f, 0.25f},
    0.5f,
    update_lines_plain,
};

const PlateDesign kTx3Plate = {
    {0.0020204082f, 0.002201814f, 0.0025646258f, 0.0028820862f},
    {{-0.2709481f, 0.8509021f, -0.4233482f, -0.1527386f},
     {-0.274498f, 0.2480485f, 0.8269819f, -0.4233482f},
     {-0.4429248f, 0.1351117f, 0.2480485f, 0.8509021f},
     {-0.809355f, -0.4429248f, -0.274498f, -0.2709481f}},
    {0.8989268f, 1.6471603f, 0.2173119f, 0.6569393f},
    {0.21984226f, 0.41360107f, 0.055112775f, 0.16603048f},
    0,
    update_lines_tx3,
};

}  // namespace
}  // namespace soundboard

ModuleRecord* create_guitar_soundboard(const char* text) {
  return soundboard::create_soundboard(text, soundboard::kPlainPlate);
}

ModuleRecord* create_guitar_soundboard_tx3(const char* text) {
  return soundboard::create_soundboard(text, soundboard::kTx3Plate);
}
