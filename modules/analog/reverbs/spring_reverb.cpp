// The spring: a wave entering the forward line reaches the far end D1 - 1 samples later, passes
// the dispersion allpass, is reflected through the damped lowpass into the backward line and
// comes back inverted to the input end; the junction D2 samples along scatters it by
// k = (surface ratio - 1) / (surface ratio + 1). Controls are parameter objects handled by the
// record's default callbacks.
#include "modules/analog/reverbs/spring_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/effect_support.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"

namespace spring_reverb {
namespace {

using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// A power of two, so index & kMask wraps at both ends, a negative index included: (3 - 5) & 16383
// is 16382.
constexpr int kLine = 16384;
constexpr int kMask = kLine - 1;

// The heads keep fixed distances, wrapped by kMask: forward_read = forward_write - d1 + 1 and
// backward_write = backward_read + d1 - 1. process_spring steps them all together, so only a new
// delay changes the spacing.
struct t_spring_reverb : ModuleRecord {
  int d1;
  int d2;
  int forward_read;
  int backward_read;
  int forward_write;
  int backward_write;
  // Both diffuser heads start at the same index and step together, so the same dd reaches the
  // matching input and output.
  int diffuser_in;
  int diffuser_out;
  float w_plus_2;
  float a1;
  float b0;
  float b1;
  float sampling_rate;
  float inverse_rate;  // of the creation rate
  float forward[kLine];
  float backward[kLine];
  float diffuser_inputs[kLine];
  float diffuser_outputs[kLine];
  float two_pi_cutoff;
  float k;
  // The lowpass output of the previous sample, damping included, fed back through a1.
  float y1;
  FloatParameter length_ratio;
  FloatParameter surface_ratio;
  FloatParameter delay;
  FloatParameter f_cut_off;
  FloatParameter damping_coef;
  FloatParameter diff_g;
  IntParameter diff_delay;
};

t_spring_reverb& spring_of(ModuleRecord* record) { return *static_cast<t_spring_reverb*>(record); }

// y1 goes with the lines, or the lowpass would ring on into the emptied spring. The diffuser
// histories stay.
void clear_spring(t_spring_reverb& s) {
  std::memset(s.forward, 0, sizeof s.forward);
  std::memset(s.backward, 0, sizeof s.backward);
  s.y1 = 0;
}

void junction_distance(t_spring_reverb& s) {
  // Truncates: half of 1323 samples is 661. The ratio ends at 0.9, which keeps the junction short
  // of the far end.
  s.d2 = static_cast<int>(held_value(s.length_ratio) * static_cast<float>(s.d1));
}

void spring_length(t_spring_reverb& s) {
  // 0.03 s at 44100 Hz gives 1323 samples; 0.2 s at 96000 Hz would be 19200 and stops at 16383. A
  // length of 0 would put backward_write just behind backward_read, a delay of nearly the whole
  // line, hence the lower limit of 1.
  s.d1 =
      std::clamp(static_cast<int>(held_value(s.delay) * s.sampling_rate), 1, kLine - 1);
  // The heads at the input end stay put and those at the far end move.
  s.backward_write = (s.backward_read + s.d1 - 1) & kMask;
  s.forward_read = (s.forward_write - s.d1 + 1) & kMask;
  junction_distance(s);
}

void lowpass(t_spring_reverb& s) {
  s.two_pi_cutoff = kTwoPiF * held_value(s.f_cut_off);
  // Bilinear transform of a one-pole lowpass, without prewarping. At 1000 Hz and 44100 Hz, w is
  // 0.1425, b0 and b1 are 0.0665 and a1 is -0.867. The gain at 0 Hz, 2 * b0 / (1 + a1), is 1, and
  // any positive w keeps a1 between -1 and 1, so the filter is stable.
  const float w = s.two_pi_cutoff * s.inverse_rate;
  s.w_plus_2 = w + 2;
  s.b0 = s.b1 = w / s.w_plus_2;
  s.a1 = (w - 2) / s.w_plus_2;
}

void junction(t_spring_reverb& s) {
  const float ratio = held_value(s.surface_ratio);
  // A ratio of 1 gives k = 0 and no reflection; 0.5 gives -1/3 and 1.5 gives 0.2.
  s.k = (ratio - 1) / (ratio + 1);
}

void spring_changed(ModuleRecord* record, int id, int reason) {
  if (reason != kParameterLoaded && reason != kParameterSet) return;
  t_spring_reverb& s = spring_of(record);
  switch (id) {
    // Once the heads or the junction move, the stored waves no longer match their places on the
    // spring, so the lines are emptied.
    case kSpringDelayId: spring_length(s), clear_spring(s); break;
    case kSpringCutoffId: lowpass(s); break;
    case kSpringSurfaceId: junction(s); break;
    case kSpringLengthRatioId: junction_distance(s), clear_spring(s); break;
    // Damping and the two diffuser settings need nothing here: process_spring reads them at the
    // start of each block.
    default: break;
  }
}

void process_spring(ModuleRecord* record, int frames) {
  t_spring_reverb& s = spring_of(record);
  const DenormalGuard guard;
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  const float d = held_value(s.damping_coef);
  const float g = held_value(s.diff_g);
  const int dd = static_cast<int>(s.diff_delay.getValue());
  float* fwd = s.forward;
  float* bwd = s.backward;
  for (int n = 0; n < frames; ++n) {
    // Written before forward_read is used: at d1 = 1 both heads share a cell and the input must
    // pass straight through.
    fwd[s.forward_write] = in[n] - bwd[s.backward_read];
    const float m = fwd[s.forward_read];
    s.diffuser_inputs[s.diffuser_in] = m;
    // A Schroeder allpass. Its input is stored first, so dd = 0 finds m itself; with g = 0 the
    // result is just the input dd samples ago.
    const float dispersed = -g * m + s.diffuser_inputs[(s.diffuser_in - dd) & kMask] +
                            g * s.diffuser_outputs[(s.diffuser_out - dd) & kMask];
    // Put back in the line so that on the next sample the lowpass finds the dispersed value, not
    // the raw one, at forward_read - 1.
    fwd[s.forward_read] = dispersed;
    s.diffuser_outputs[s.diffuser_out] = dispersed;
    // The damping scales only the feedforward part, which makes the gain at 0 Hz exactly d.
    // Together with the inversion at the input end, a round trip there multiplies by -d.
    bwd[s.backward_write] =
        d * (s.b0 * dispersed + s.b1 * fwd[(s.forward_read - 1) & kMask]) - s.a1 * s.y1;
    const int there = (s.forward_write - s.d2) & kMask;
    // This cell reaches backward_read d2 - 1 samples from now, so it lies as far from the input
    // end as the junction does.
    const int back_there = (s.backward_read + s.d2 - 1) & kMask;
    const float t = fwd[there];
    const float u = bwd[back_there];
    // Both lines gain the same amount, so t - u is the same before and after. With k = 0.2, t = 1
    // and u = 0 become 1.2 and 0.2.
    const float scatter = s.k * (t - u);
    fwd[there] = t + scatter;
    bwd[back_there] = u + scatter;
    out[n] = fwd[s.forward_read];
    s.y1 = bwd[s.backward_write];
    s.forward_read = (s.forward_read + 1) & kMask;
    s.backward_read = (s.backward_read + 1) & kMask;
    s.forward_write = (s.forward_write + 1) & kMask;
    s.backward_write = (s.backward_write + 1) & kMask;
    s.diffuser_in = (s.diffuser_in + 1) & kMask;
    s.diffuser_out = (s.diffuser_out + 1) & kMask;
  }
}

void reset_spring(ModuleRecord* record) { clear_spring(spring_of(record)); }

void set_spring_rate(ModuleRecord* record, int rate) {
  // An unsupported rate is ignored. A supported one reaches d1 when the delay is next set.
  if (creation_rate_supported(rate)) spring_of(record).sampling_rate = static_cast<float>(rate);
}

ModuleRecord* create_spring_reverb(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_spring_reverb* s = create_module_record<t_spring_reverb>(1, 1);
  if (!s) return nullptr;
  s->tick = tick_nothing;
  s->process = process_spring;
  s->reset = reset_spring;
  s->set_sampling_rate = set_spring_rate;
  s->parameter_changed = spring_changed;
  module_set_names(s, "spring_reverb", head.name);
  using parameter_unit::Number;
  s->delay.init(kSpringDelayId, 0.002f, 0.2f, 0.03f, "delay", Number);
  s->f_cut_off.init(kSpringCutoffId, 100.0f, 20000.0f, 1000.0f, "f_cut_off", Number);
  s->damping_coef.init(kSpringDampingId, 0.0f, 1.0f, 0.99f, "damping_coef", Number);
  s->surface_ratio.init(kSpringSurfaceId, 0.5f, 1.5f, 1.0f, "surface_ratio", Number);
  s->length_ratio.init(kSpringLengthRatioId, 0.1f, 0.9f, 0.5f, "length_ratio", Number);
  s->diff_g.init(kSpringDiffGainId, 0.0f, 0.99f, 0.0f, "diff_g", Number);
  s->diff_delay.init(kSpringDiffDelayId, 0.0f, 127.0f, 0.0f, "diff_delay", Number);
  s->sampling_rate = head.rate;
  s->inverse_rate = 1.0f / head.rate;
  junction(*s);
  // These starting places satisfy the spacing spring_length keeps: with d1 = 1323 the write heads
  // stand at 1323 and the read heads at 1323 - 1323 + 1 = 1.
  s->forward_read = s->backward_read = 1;
  s->d1 = std::clamp(static_cast<int>(s->delay.getValue() * head.rate), 1, kLine - 1);
  s->forward_write = s->backward_write = s->diffuser_in = s->diffuser_out = s->d1;
  junction_distance(*s);
  lowpass(*s);
  // The record is handed pointers to its own members, so the parameters live exactly as long as it
  // does.
  for (Parameter* p : std::initializer_list<Parameter*>{&s->delay, &s->f_cut_off, &s->damping_coef,
                                                        &s->surface_ratio, &s->length_ratio,
                                                        &s->diff_g, &s->diff_delay})
    module_add_parameter(s, p, 0);
  return s;
}

}  // namespace
}  // namespace spring_reverb

ModuleRecord* create_spring_reverb(const char* creation_text) {
  return spring_reverb::create_spring_reverb(creation_text);
}
