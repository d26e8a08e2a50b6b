// The volume record: the `amplitude` parameter is saved, loaded and reported by the record's
// default callbacks; the gain in use glides to it, or to unity, over 4000 samples.
#include "modules/analog/control/volume.h"

#include <algorithm>

#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "parameters/parameter_t.h"

namespace volume {
namespace {

constexpr int kGlideSamples = 4000;

struct t_volume : ModuleRecord {
  float sampling_rate;
  Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
  t_ramp gain;
};

t_volume* volume_of(ModuleRecord* record) { return static_cast<t_volume*>(record); }

void process_volume(ModuleRecord* record, int frames) {
  t_volume* v = volume_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    v->gain.advance();
    out[i] = v->gain.current * in[i] + kDenormalOffset;
  }
}

void tick_volume(ModuleRecord* record) { process_volume(record, 1); }

// A glide already heading for the value goes on as it is.
void glide_to(t_ramp& gain, float value) {
  if (gain.target != value || gain.remaining == 0) gain.retargetNanHolds(value);
}

void parameter_changed_volume(ModuleRecord* record, int id, int reason) {
  t_volume* v = volume_of(record);
  if (id != kVolumeAmplitudeId) return;
  // A loaded gain takes effect at once.
  if (reason == kParameterLoaded) ramp_jump(v->gain, v->amplitude.getValue());
  else glide_to(v->gain, v->amplitude.getValue());
}

int set_parameter_volume(ModuleRecord* record, t_parameter_message* message) {
  t_volume* v = volume_of(record);
  // The amplitude takes its factor as it stands (g.setInternalValue), held to the range its state
  // text keeps, or a MIDI step.
  const bool physical = message->kind == kMessagePhysical;
  float midi = physical ? message->value.as_float : 0.0f;
  if (!physical && !message_number(message, midi)) return 0;
  if (message->parameter_id == kVolumeAmplitudeId) {
    if (physical) v->amplitude.setHeldValue(midi);
    else v->amplitude.setMidi(midi);
    parameter_changed_volume(record, kVolumeAmplitudeId, kParameterSet);
  } else if (message->parameter_id == kVolumeUnityId) {
    // The parameter keeps its value: the panel reads it back unchanged.
    v->gain.retargetNanHolds(1.0f);
    module_report_read_back(record, kVolumeAmplitudeId);
  }
  return 0;
}

// A glide in progress ends at once.
void reset_volume(ModuleRecord* record) {
  t_ramp& gain = volume_of(record)->gain;
  ramp_jump(gain, gain.target);
}

ModuleRecord* create_volume_keyed(const char* creation_text, const char* key) {
  CreationHead head;
  float fields[2] = {0.0f, 0.0f};
  if (!parse_creation_fields(creation_text, head, fields, 2)) return nullptr;
  t_volume* v = create_module_record<t_volume>(1, 1);
  if (!v) return nullptr;
  v->sampling_rate = head.rate;
  v->gain = ramp_at(0.0f, kGlideSamples);
  v->tick = tick_volume;
  v->process = process_volume;
  v->set_parameter = set_parameter_volume;
  v->parameter_changed = parameter_changed_volume;
  v->reset = reset_volume;
  v->amplitude.init(kVolumeAmplitudeId, 0.0f, 2.0f, std::clamp(fields[0], 0.0f, 2.0f), "amplitude",
                    parameter_unit::GainDecibel);
  module_add_parameter(v, &v->amplitude, 0);
  // A new record starts at its initial gain, without a glide.
  v->gain = ramp_at(v->amplitude.getValue(), kGlideSamples);
  module_set_names(v, key, head.name);
  return v;
}

}  // namespace
}  // namespace volume

ModuleRecord* create_volume(const char* creation_text) {
  return volume::create_volume_keyed(creation_text, "volume");
}

ModuleRecord* create_knob(const char* creation_text) {
  return volume::create_volume_keyed(creation_text, "knob");
}
