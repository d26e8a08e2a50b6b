// White noise from the record's own 15-bit source, plain or low-passed: the low-pass recomputes
// its coefficient (and steps its cutoff glide) once every 101 frames.
#include "modules/analog/oscillators/noise.h"

#include <algorithm>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"
#include "parameters/units.h"

namespace {

// ---- noise

struct t_noise : ModuleRecord {
  float sampling_rate;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise source;
};

void process_noise(ModuleRecord* record, int frames) {
  RecordNoise& source = static_cast<t_noise*>(record)->source;
  source.begin(record);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) out[i] = noise_sample(source.next());
}

void tick_noise(ModuleRecord* record) { process_noise(record, 1); }

void set_noise_rate(ModuleRecord* record, int rate) {
  static_cast<t_noise*>(record)->sampling_rate = static_cast<float>(rate);
}

// ---- vn_noise

constexpr int kCutoffGlideUpdates = 40;

struct t_vn_noise : ModuleRecord {
  float sampling_rate;
  Parameter_T<LinearDriver, ParameterIntValue> on_off;
  SmoothParameter_T<ExponentialDriver> cutoff;
  int countdown;
  float a;
  float c;
  float y;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise source;
};

t_vn_noise& vn_noise_of(ModuleRecord* record) { return *static_cast<t_vn_noise*>(record); }

SmoothRamp& cutoff_ramp(t_vn_noise& n) { return *n.cutoff.getSmoothedValue(0); }

// The first-order 2 pi f / rate, held at 1 (no filtering) from rate / 2 pi up.
void update_coefficients(t_vn_noise& n) {
  n.a = std::min(cutoff_ramp(n).current * kTwoPiF / n.sampling_rate, 1.0f);
  n.c = n.a - 1.0f;
}

void process_vn_noise(ModuleRecord* record, int frames) {
  t_vn_noise& n = vn_noise_of(record);
  float* out = module_output_buffer(record, 1);
  if (n.on_off.getMidiInt() == 0) {
    std::fill(out, out + frames, 0.0f);
    return;
  }
  float y = n.y;
  n.source.begin(record);
  for (int i = 0; i < frames; ++i) {
    if (control_due(n.countdown, kVnNoiseUpdatePeriod - 1)) {
      cutoff_ramp(n).advance();
      update_coefficients(n);
    }
    y = noise_sample(n.source.next()) * n.a - y * n.c;
    out[i] = y;
  }
  n.y = y;
}

void reset_vn_noise(ModuleRecord* record) {
  t_vn_noise& n = vn_noise_of(record);
  cutoff_ramp(n).jump();
  n.countdown = 0;
  n.y = 0;
  n.source.restart();
  update_coefficients(n);
}

// A loaded cutoff moves the coefficient on the very next frame.
void vn_noise_changed(ModuleRecord* record, int parameter_id, int reason) {
  if (parameter_id == kVnNoiseCutoffId && reason == kParameterLoaded)
    vn_noise_of(record).countdown = 0;
}

}  // namespace

ModuleRecord* create_noise(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_noise* noise = create_module_record<t_noise>(0, 1);
  if (!noise) return nullptr;
  noise->sampling_rate = head.rate;
  noise->tick = tick_noise;
  noise->process = process_noise;
  noise->set_parameter = accept_every_message;
  noise->save_state = write_nothing;
  noise->load_state = load_state_skipping;
  noise->set_sampling_rate = set_noise_rate;
  noise->reset = [](ModuleRecord* record) { static_cast<t_noise*>(record)->source.restart(); };
  module_set_names(noise, "noise", head.name);
  return noise;
}

ModuleRecord* create_vn_noise(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_vn_noise* n = create_module_record<t_vn_noise>(0, 1);
  if (!n) return nullptr;
  n->sampling_rate = head.rate;
  n->on_off.init(kOnOffParameterId, 0, 1, 0, "on_off", parameter_unit::Midi);
  n->cutoff.init(kVnNoiseCutoffId, 20, 22000, 22000, kCutoffGlideUpdates, "cutoff",
                 parameter_unit::Midi);
  module_add_parameter(n, &n->on_off, 0);
  module_add_parameter(n, &n->cutoff, 0);
  n->tick = tick_nothing;
  n->process = process_vn_noise;
  n->reset = reset_vn_noise;
  n->parameter_changed = vn_noise_changed;
  update_coefficients(*n);
  module_set_names(n, "vn_noise", head.name);
  return n;
}
