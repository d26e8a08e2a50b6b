// One record for the five controller modules: the source picks the channel record's field and
// its scale; the smoothed ones restart their ramp from the current output at every change.
#include "modules/midi_io/controllers.h"

#include <algorithm>

#include "dsp/ramp.h"
#include "modular/record_ports.h"
#include "modules/midi_io/keyboard_base.h"

namespace {

enum class Source { Modulation, Breath, Pressure, Wheel, Damper };

constexpr int kSmoothFrames = 1000;
constexpr int kWheelCentre = 8192;
// The pitch wheel's ramp lasts this long whatever the rate.
constexpr float kWheelRampSeconds = 0.02f;

struct t_controller : ModuleRecord {
  float rate;
  KeyboardChannel channel;
  Source source;
  SmoothRamp glide;  // the output, restarted from where it stands at every change
  int last_raw;  // -1 until the first value is seen
};

t_controller* controller_of(ModuleRecord* record) { return static_cast<t_controller*>(record); }

int raw_value(const t_controller* c, const t_midi_channel& midi) {
  switch (c->source) {
    case Source::Modulation: return std::clamp(midi.modulation, 0, 127);
    case Source::Breath: return std::clamp(midi.breath_control, 0, 127);
    case Source::Pressure: return std::clamp(midi.after_touch, 0, 127);
    case Source::Wheel: return std::clamp(midi.pitch, 0, 16383);
    case Source::Damper: return midi.damper_on ? 1 : 0;
  }
  return 0;
}

// -1..1 with 0 at the centre for the wheel, 0..1 for the others.
float scaled(const t_controller* c, int raw) {
  if (c->source != Source::Wheel) return static_cast<float>(raw) / 127.0f;
  return static_cast<float>(raw - kWheelCentre) / (raw <= kWheelCentre ? 8192.0f : 8191.0f);
}

// A new raw value restarts the ramp from where the output stands.
void take_raw(t_controller* c, int raw) {
  c->glide.retarget(scaled(c, raw));
  c->last_raw = raw;
}

float step(t_controller* c) {
  c->glide.advance();
  return c->glide.current;
}

void process_controller(ModuleRecord* record, int frames) {
  t_controller* c = controller_of(record);
  if (!c->ports) return;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  float* out = module_output_buffer(c, 1);
  const t_midi_channel* midi = channel_midi(c->channel);
  if (!midi) {
    std::fill(out, out + frames, c->glide.current);
    return;
  }
  const int raw = raw_value(c, *midi);
  int t = 0;
  if (raw != c->last_raw) {
    take_raw(c, raw);
    // The wheel steps on its first frame too; the others show where they stood.
    if (c->source != Source::Wheel && frames > 0) out[t++] = c->glide.current;
  }
  for (; t < frames; ++t) out[t] = step(c);
}

void tick_controller(ModuleRecord* record) {
  t_controller* c = controller_of(record);
  if (!c->ports) return;
  const t_midi_channel* midi = channel_midi(c->channel);
  float& out = module_output_buffer(c, 1)[0];
  if (!midi) {
    out = c->glide.current;
  } else if (const int raw = raw_value(c, *midi); raw != c->last_raw) {
    take_raw(c, raw);
    out = c->glide.current;
  } else {
    out = step(c);
  }
}

float damper_value(const t_controller* c) {
  const t_midi_channel* midi = channel_midi(c->channel);
  return midi && midi->damper_on ? 1.0f : 0.0f;
}

void process_damper(ModuleRecord* record, int frames) {
  t_controller* c = controller_of(record);
  if (!c->ports) return;
  float* out = module_output_buffer(c, 1);
  std::fill(out, out + std::clamp(frames, 0, kMaxBlockFrames), damper_value(c));
}

ModuleRecord* create_controller(const char* text, Source source) {
  KeyboardCreation creation;
  if (!parse_controller_creation(text, creation)) return nullptr;
  t_controller* c = create_module_record<t_controller>(0, 1);
  if (!c) return nullptr;
  c->rate = creation.rate;
  c->source = source;
  c->glide.length = source == Source::Wheel
                       ? std::max(1, static_cast<int>(kWheelRampSeconds * creation.rate))
                       : kSmoothFrames;
  // No value seen yet, so a wheel already pulled fully down at the start is taken too.
  c->last_raw = -1;
  channel_bind(c->channel, creation.handling, creation.channel);
  install_channel_callbacks<t_controller, false>(c);
  if (source == Source::Damper) {
    c->process = process_damper;
    c->tick = [](ModuleRecord* r) {
      if (r->ports) module_output_buffer(r, 1)[0] = damper_value(controller_of(r));
    };
  } else {
    c->process = process_controller;
    c->tick = tick_controller;
  }
  module_set_names(c, source == Source::Damper ? "damper" : "mod_wheel", creation.name);
  return c;
}

}  // namespace

ModuleRecord* create_mod_wheel(const char* creation_text) {
  return create_controller(creation_text, Source::Modulation);
}

ModuleRecord* create_breath_ctrl(const char* creation_text) {
  return create_controller(creation_text, Source::Breath);
}

ModuleRecord* create_after_touch(const char* creation_text) {
  return create_controller(creation_text, Source::Pressure);
}

ModuleRecord* create_pitch_wheel(const char* creation_text) {
  return create_controller(creation_text, Source::Wheel);
}

ModuleRecord* create_damper(const char* creation_text) {
  return create_controller(creation_text, Source::Damper);
}
