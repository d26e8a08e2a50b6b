// The knob-law LFO: a per-wave routine pair whose frames advance the phase, wrap it and write the
// wave; the block routine first follows the host's tempo while synced; lamps every 2502 frames.
#include "modules/analog/oscillators/lfo.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string>

#include "dsp/sine_poly.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/sync_ports.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace {

constexpr float kKnobBase = 0.15f;  // Hz at knob 0
constexpr float kKnobSlope = 0.03819241f;
constexpr int kLampPeriod = 2500;
constexpr std::size_t kLabelWidth = 13;
// The knob's range in Hz; a state text's frequency is held to it, so the increment stays a
// normal number well below one cycle a frame.
const float kSlowest = kKnobBase;
const float kFastest = kKnobBase * std::exp(kKnobSlope * 127);
// A synced cycle is one of the division table's lengths, 1/12 to 24 beats.
constexpr float kShortestCycle = 1.0f / 12;
constexpr float kLongestCycle = 24;
// At most half a cycle a frame, whatever tempo a host reports.
constexpr float kFastestIncrement = 0.5f;
// Below this no tempo a host plays gives a cycle: the LFO stands (and no increment is denormal).
constexpr float kSlowestIncrement = 1e-12f;

struct t_lfo : ModuleRecord {
  float sampling_rate;
  float frequency;
  float increment;
  float phase;
  int lamp_countdown;
  int wave;
  float running;
  int lamp;
  CSyncInputPort* sync_source;
  bool sync_on;
  float cycle;
  bool refresh;
  bool last_running;
  float last_tempo;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise steps;
};

t_lfo& lfo_of(ModuleRecord* record) { return *static_cast<t_lfo*>(record); }

// ---- waves: one frame each, the phase after this frame's advance ----

// The triangle and the square: one value in each half, 1 when the phase reaches 1 and wraps.
float halves_frame(t_lfo& l, float first_half, float second_half) {
  float v = 1;
  if (l.phase < 0.5f) v = first_half;
  else if (l.phase < 1) v = second_half;
  else l.phase -= 1;
  l.running = v;
  return v;
}

float triangle_frame(t_lfo& l) {
  return halves_frame(l, l.running - 4 * l.increment, l.running + 4 * l.increment);
}

float square_frame(t_lfo& l) { return halves_frame(l, 1, -1); }

float sine_frame(t_lfo& l) {
  if (l.phase > 1) l.phase -= 1;
  return sine_cubic(l.phase);
}

float random_frame(t_lfo& l) {
  if (l.phase > 1) {
    l.phase -= 1;
    l.running = 1 - static_cast<float>(l.steps.draw(&l)) * 0.00006103702f;
  }
  return l.running;
}

// The running value the wave has at a phase the transport start puts it at.
void align_triangle(t_lfo& l) { l.running = l.phase < 0.5f ? 1 - 4 * l.phase : 4 * l.phase - 3; }
void align_square(t_lfo& l) { l.running = l.phase < 0.5f ? 1.0f : -1.0f; }
void align_nothing(t_lfo&) {}

void lamps(t_lfo& l) {
  if (l.lamp_countdown-- >= 0) return;
  l.lamp_countdown = kLampPeriod;
  const bool first_half = l.phase < 0.5f;
  if (first_half == (l.lamp == 0) || !l.observer) return;
  l.lamp = first_half ? 0 : 1;
  l.observer->writeInt(&l, kLfoFirstLampId, first_half ? 1 : 0);
  l.observer->writeInt(&l, kLfoSecondLampId, first_half ? 0 : 1);
}

// Once a block while synced: a started transport puts the phase at the song position, and a
// start, a tempo change or a request recomputes the increment from the tempo.
void follow_tempo(t_lfo& l, void (*align)(t_lfo&)) {
  const SyncInfo& s = l.sync_source->current;
  const bool started = !l.last_running && s.running;
  if (l.refresh || started || s.tempo != l.last_tempo) {
    if (started) {
      const double position = std::isfinite(s.position) ? s.position : 0.0;
      l.phase = static_cast<float>(std::fmod(position, static_cast<double>(l.cycle)) / l.cycle);
      if (l.phase < 0) l.phase += 1;  // a position before the song's start
      align(l);
    }
    const float increment = 1 / (s.samplesPerBeat(l.sampling_rate) * l.cycle);
    l.increment = increment >= kSlowestIncrement ? std::min(increment, kFastestIncrement) : 0.0f;
    l.refresh = false;
    l.last_running = s.running;
    l.last_tempo = s.tempo;
  }
  if (l.last_running && !s.running) l.last_running = false;
}

template <float (*wave)(t_lfo&)>
void frame(t_lfo& l, float* out) {
  l.phase += l.increment;
  *out = wave(l);
  lamps(l);
}

template <float (*wave)(t_lfo&), void (*align)(t_lfo&)>
void process_lfo(ModuleRecord* record, int frames) {
  t_lfo& l = lfo_of(record);
  if (l.sync_on && l.sync_source) follow_tempo(l, align);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) frame<wave>(l, out + i);
}

// A record run frame by frame keeps the increment of the last block-wise refresh.
template <float (*wave)(t_lfo&)>
void tick_lfo(ModuleRecord* record) {
  frame<wave>(lfo_of(record), module_output_buffer(record, 1));
}

// 1, 2 and 3 select their wave; every other number the triangle.
void install_wave(t_lfo& l, int wave) {
  l.wave = wave >= kLfoSquare && wave <= kLfoRandom ? wave : kLfoTriangle;
  switch (l.wave) {
    case kLfoSquare:
      l.tick = tick_lfo<square_frame>, l.process = process_lfo<square_frame, align_square>;
      break;
    case kLfoSine:
      l.tick = tick_lfo<sine_frame>, l.process = process_lfo<sine_frame, align_nothing>;
      break;
    case kLfoRandom:
      l.tick = tick_lfo<random_frame>, l.process = process_lfo<random_frame, align_nothing>;
      break;
    default:
      l.tick = tick_lfo<triangle_frame>, l.process = process_lfo<triangle_frame, align_triangle>;
  }
}

void free_running(t_lfo& l) { l.increment = l.frequency / l.sampling_rate; }

bool tempo_available(const t_lfo& l) { return l.sync_source && l.sync_source->hasHostSource(); }

// ---- messages ----

int knob_of(const t_lfo& l) {
  if (l.sync_on)
    return 127 - static_cast<int>(sync_division_to_midi(sync_division_nearest(l.cycle)));
  return static_cast<int>(
      static_cast<float>(std::log(6.6666665 * l.frequency) * 1.442695036924675) * 18.148819f);
}

// A knob message that repeats the answer leaves the setting as it is (get-then-set is no move).
void set_knob(t_lfo& l, float v) {
  if (message_repeats_step(v, knob_of(l))) return;
  v = std::clamp(v, 0.0f, 127.0f);
  if (!l.sync_on) {
    l.frequency = kKnobBase * std::exp(kKnobSlope * v);
    free_running(l);
    module_report_read_back(&l, kLfoDisplayId);
    return;
  }
  l.cycle = sync_value_beats[sync_division_from_midi(127 - v)];
  module_report_read_back(&l, kLfoDivisionId);
  l.refresh = true;
  module_report_read_back(&l, kLfoDisplayId);
}

void set_sync(t_lfo& l, float v) {
  if (int_toward_zero(v) <= 0) {
    l.sync_on = false;
    free_running(l);
  } else if (tempo_available(l)) {
    l.sync_on = l.refresh = true;
  } else {
    l.sync_on = false;
    if (l.observer) l.observer->writeFromModule(&l, kLfoSyncId);
  }
  for (int id : {kLfoFrequencyId, kLfoDisplayId, kLfoDivisionId}) module_report_read_back(&l, id);
}

int set_parameter_lfo(ModuleRecord* record, t_parameter_message* message) {
  t_lfo& l = lfo_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  switch (message->parameter_id) {
    case kLfoFrequencyId: set_knob(l, v); break;
    case kLfoWaveId: install_wave(l, int_toward_zero(v)); break;
    case kLfoSyncId: set_sync(l, v); break;
    default: break;
  }
  return 0;
}


int get_parameter_lfo(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_lfo& l = lfo_of(record);
  int value = 0;
  int result = 0;
  switch (id) {
    case kLfoFrequencyId: value = knob_of(l); break;
    case kLfoWaveId: value = l.wave; break;
    case kLfoDisplayId: value = static_cast<int>(15 * l.frequency); break;
    case kLfoSyncId: value = l.sync_on ? 1 : 0; break;
    case kLfoDivisionId: value = sync_division_nearest(l.cycle); break;
    default: result = 1;
  }
  message_fill_midi_int(record, id, value, message);
  return result;
}

// ---- state ----

int save_state_lfo(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_lfo& l = lfo_of(record);
  state_write_field(stream, indentation, " frequency", number_text(l.frequency), kLabelWidth);
  state_write_field(stream, indentation, " wave_type", std::to_string(l.wave), kLabelWidth);
  state_write_field(stream, indentation, " sync_on_off", l.sync_on ? "1" : "0", kLabelWidth);
  state_write_field(stream, indentation, " sync_value", number_text(l.cycle), kLabelWidth);
  return 0;
}

void load_line(t_lfo& l, const std::string& name, const std::string& text) {
  double v = 0;
  if (!number_parse_finite(text.c_str(), v)) return;
  if (name == "srate") {
    if (creation_rate_supported(v)) l.sampling_rate = static_cast<float>(v);
  } else if (name == "frequency") {
    l.frequency = static_cast<float>(std::clamp(v, static_cast<double>(kSlowest),
                                                static_cast<double>(kFastest)));
    free_running(l);
  } else if (name == "wave_type") {
    install_wave(l, int_toward_zero(v));
  } else if (name == "sync_on_off") {
    l.sync_on = tempo_available(l) && int_toward_zero(v) > 0;
    if (l.sync_on) l.refresh = true;
  } else if (name == "sync_value") {
    l.cycle = static_cast<float>(std::clamp(v, static_cast<double>(kShortestCycle),
                                            static_cast<double>(kLongestCycle)));
  }
}

int load_state_lfo(ModuleRecord* record, std::istream& stream) {
  t_lfo& l = lfo_of(record);
  const int read = state_read_pairs(stream, [&l](const std::string& name, const std::string& text) {
    load_line(l, name, text);
  });
  if (read != 0) return -1;
  for (int id : {kLfoFrequencyId, kLfoWaveId, kLfoDisplayId, kLfoSyncId, kLfoDivisionId})
    module_report_read_back(record, id);
  return 0;
}

// ---- requests and rate ----

int special_request_lfo(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityHostSync) return 0;
  va_list arguments;
  va_start(arguments, code);
  lfo_of(record).sync_source = va_arg(arguments, CSyncInputPort*);
  va_end(arguments);
  return 1;
}

void set_sampling_rate_lfo(ModuleRecord* record, int rate) {
  if (!creation_rate_supported(rate)) return;
  t_lfo& l = lfo_of(record);
  l.sampling_rate = static_cast<float>(rate);
  l.refresh = true;
  free_running(l);
}

}  // namespace

ModuleRecord* create_lfo(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_lfo* l = create_module_record<t_lfo>(0, 1);
  if (!l) return nullptr;
  l->sampling_rate = head.rate;
  l->frequency = 1;
  free_running(*l);
  l->lamp_countdown = kLampPeriod;
  l->running = 1;
  l->cycle = 1;
  l->refresh = true;
  l->last_tempo = 120;
  // The wave field starts at the sine, and so do the routines.
  install_wave(*l, kLfoSine);
  l->set_parameter = set_parameter_lfo;
  l->get_parameter = get_parameter_lfo;
  l->save_state = save_state_lfo;
  l->load_state = load_state_lfo;
  l->supports_request = [](ModuleRecord*, int code) { return code == kCapabilityHostSync ? 1 : 0; };
  l->special_request = special_request_lfo;
  l->set_sampling_rate = set_sampling_rate_lfo;
  l->reset = [](ModuleRecord* record) { lfo_of(record).steps.restart(); };
  module_set_names(l, "lfo", head.name);
  return l;
}
