// The clock-driven LFO: reset, clock level and edges, the increment re-estimated at each pulse,
// then the wave of the phase (skewed triangle, square, cubic sine or a random step per cycle).
#include "modules/analog/oscillators/sync_lfo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "dsp/control_signal.h"
#include "dsp/sine_poly.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/oscillators/oscillator_support.h"
#include "platform/numbers.h"

namespace {

// Turns clock pulses into a slow repeating signal, one cycle per pulses_per_cycle pulses. Messages
// and loaded states write the settings array, and recompute turns it into the tempo, the cycle
// length, the wave's coefficients and the routine to run. Each frame handles the reset first, then
// the clock level, then its edges: a rising edge goes to pulse, which sets the increment, and
// other frames are only counted. The wave is read last, from the phase those steps left.
constexpr int kSettings = kSyncLfoSettings;
// Frames since a pulse stop counting here, far beyond any clock anyone waits for.
constexpr int kFrameCountLimit = INT_MAX / 2;

// A phase of 1 or more means the cycle has finished and last_signal is held. pulse_count includes
// the pulse that opened the cycle. The latches remember a high level, so one edge or press acts
// once.
struct t_sync_lfo : ModuleRecord {
  float sampling_rate;
  int settings[kSettings];  // clock source, tempo coarse (BPM), tempo fine, steps, wave,
                            // polarity, pulse width: in the message and state order
  float tempo;
  float factor;
  float skew;
  float duty;
  float rise;
  float fall;
  float rise_offset;
  float phase;
  float increment;
  int frames_since_pulse;
  int pulses_per_cycle;
  int pulse_count;
  float random_value;
  int reset_latch;
  int reset_request;
  int button_latch;
  float clock_level;
  int clock_latch;
  float half_period;
  float counter;
  float last_signal;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise steps;
};

enum SyncLfoSetting { kClock, kCoarse, kFine, kSteps, kWave, kPolarity, kPulseWidth };

t_sync_lfo& sync_lfo_of(ModuleRecord* record) { return *static_cast<t_sync_lfo*>(record); }

void update_tempo(t_sync_lfo& s) {
  s.tempo = held_clock_tempo(s.settings[kCoarse], s.settings[kFine]);
  // A full period of sampling_rate / (4 * tempo) frames gives the 240 edges per beat: at 48000 and
  // 120 BPM the half period is 50 frames, and a beat of 24000 frames holds 240 periods.
  s.half_period = s.sampling_rate / (8 * s.tempo);
}

// Steps outside the division table leave the cycle as it was.
void update_steps(t_sync_lfo& s) {
  const int steps = s.settings[kSteps];
  if (steps >= 0 && steps < static_cast<int>(tempo_division_count()))
    s.pulses_per_cycle = static_cast<int>(60 * tempo_division_beats()[steps]);
}

// The skew is held to 0..1, so every wave stays within +-1.
void update_shape(t_sync_lfo& s) {
  const int pw = s.settings[kPulseWidth];
  s.skew = std::clamp(static_cast<float>(pw) * 0.007874016f, 0.0f, 1.0f);
  s.duty = static_cast<float>(pw) * 0.007086614f + 0.05f;
  // At a skew of 1 or 0 one of the two slopes divides by zero, but triangle never uses that one:
  // phases below 1 are all below a skew of 1, and none is below a skew of 0.
  s.rise = 2 / (1 - s.skew);
  s.fall = -2 / s.skew;
  s.rise_offset = -1 - s.skew * s.rise;
}

// A polarity other than 0 or 1 keeps the sign already in force.
void update_polarity(t_sync_lfo& s) {
  if (s.settings[kPolarity] == 0) s.factor = 1;
  if (s.settings[kPolarity] == 1) s.factor = -1;
}

// Starts at 1, falls to -1 at the skew and climbs back to 1, before polarity. With a skew of 0.25,
// -8 * 0.25 + 1 and 2.667 * 0.25 - 1.667 both give -1.
float triangle(const t_sync_lfo& s, float p) {
  return p < s.skew ? (s.fall * p + 1) * s.factor : (s.rise * p + s.rise_offset) * s.factor;
}
float square(const t_sync_lfo& s, float p) { return p <= s.duty ? s.factor : -s.factor; }
float sine(const t_sync_lfo& s, float p) {
  float v = p - 0.25f;
  v -= std::floor(v);
  return sine_cubic_falling_terms(v) * s.factor;
}
float random_step(const t_sync_lfo& s, float) { return s.random_value; }

// A button request or a rising reset input restarts the cycle and puts out 1 for that single
// frame. The increment is kept, so the old speed holds until the next pulse.
float reset_frame(t_sync_lfo& s, float input) {
  bool restart = false;
  if (s.reset_request) {
    restart = true;
    s.reset_request = 0;
  } else if (input >= kGateThreshold) {
    restart = !s.reset_latch;
    s.reset_latch = 1;
  } else {
    s.reset_latch = 0;
  }
  if (restart) {
    s.phase = 0;
    s.pulse_count = 0;
  }
  return restart ? 1.0f : 0.0f;
}

// The internal clock: 240 rising edges per beat.
void clock_frame(t_sync_lfo& s, float input, float& out) {
  if (s.settings[kClock] == 0) {
    internal_clock_frame(s.counter, s.half_period, s.clock_level);
  } else if (s.settings[kClock] == 1) {
    s.clock_level = input;
  }
  out = s.clock_level;
}

// Spreads the rest of the cycle over the pulses still to come, assuming they keep the latest
// interval. With g at 4 and pulses 100 frames apart the increment is 1/400; if the second pulse
// comes after 80 frames, at phase 0.2, it becomes 0.8 / (3 * 80), about 0.00333.
void pulse(t_sync_lfo& s, bool random_wave) {
  const int g = s.pulses_per_cycle;
  // A clock high from the very first frame has no interval yet: one frame stands for it.
  const float frames = static_cast<float>(std::max(s.frames_since_pulse, 1));
  if (s.pulse_count >= g) {
    s.phase = 0;
    // The pulse that closes one cycle opens the next, so it already counts as 1.
    s.pulse_count = 1;
    s.increment = 1 / (static_cast<float>(g) * frames);
    // Maps a draw of 0 to -1 and 32767 to 1.
    if (random_wave) s.random_value = static_cast<float>(s.steps.draw(&s)) * 6.103702e-5f - 1;
  } else {
    s.increment = (1 - s.phase) / (static_cast<float>(g - s.pulse_count) * frames);
    ++s.pulse_count;
    // The phase has overshot 1 ahead of the clock. It is parked there, and the signal holds, until
    // a new cycle or a reset.
    if (s.increment < 0) {
      s.phase = 1;
      s.increment = 0;
    }
  }
  // The pulse's own frame is counted here, as the loop skips count_frame for it; pulses 100 frames
  // apart then measure 100.
  s.frames_since_pulse = 1;
  s.clock_latch = 1;
}

void count_frame(t_sync_lfo& s) {
  if (s.frames_since_pulse < kFrameCountLimit) ++s.frames_since_pulse;
}

template <float (*wave)(const t_sync_lfo&, float)>
void process_sync_lfo(ModuleRecord* record, int frames) {
  t_sync_lfo& s = sync_lfo_of(record);
  const float* sync_in = module_input_buffer(record, 1);
  const float* reset_in = module_input_buffer(record, 2);
  float* sync_out = module_output_buffer(record, 1);
  float* reset_out = module_output_buffer(record, 2);
  float* signal = module_output_buffer(record, 3);
  for (int i = 0; i < frames; ++i) {
    // Reset comes before the clock, so a pulse on the same frame counts as the first of the
    // restarted cycle.
    reset_out[i] = reset_frame(s, reset_in[i]);
    clock_frame(s, sync_in[i], sync_out[i]);
    if (s.clock_level < kGateThreshold && s.clock_latch) {
      s.clock_latch = 0;
      count_frame(s);
    } else if (s.clock_level >= kGateThreshold && !s.clock_latch) {
      pulse(s, wave == random_step);
    } else {
      count_frame(s);
    }
    // The wave is read before the phase moves, so the first frame of a cycle sounds phase 0.
    if (s.phase < 1) {
      s.last_signal = wave(s, s.phase);
      s.phase += s.increment;
    }
    signal[i] = s.last_signal;
  }
}

template <float (*wave)(const t_sync_lfo&, float)>
void tick_sync_lfo(ModuleRecord* record) {
  process_sync_lfo<wave>(record, 1);
}

void install_wave(t_sync_lfo& s) {
  switch (s.settings[kWave]) {
    case kSyncLfoSquare:
      s.tick = tick_sync_lfo<square>, s.process = process_sync_lfo<square>;
      break;
    case kSyncLfoSine:
      s.tick = tick_sync_lfo<sine>, s.process = process_sync_lfo<sine>;
      break;
    case kSyncLfoRandom:
      s.tick = tick_sync_lfo<random_step>, s.process = process_sync_lfo<random_step>;
      break;
    default:
      s.tick = tick_sync_lfo<triangle>, s.process = process_sync_lfo<triangle>;
  }
}

// Leaves the phase, pulse_count and increment alone, so a new division takes effect at the next
// pulse.
void recompute(t_sync_lfo& s) {
  update_tempo(s);
  update_steps(s);
  update_shape(s);
  install_wave(s);
  update_polarity(s);
}

int set_sync_lfo(ModuleRecord* record, t_parameter_message* message) {
  t_sync_lfo& s = sync_lfo_of(record);
  float v = 0;
  if (!message_number(message, v)) return 0;
  const int a = message->kind == kMessageMidiInt ? message->value.as_int : int_toward_zero(v);
  const int id = message->parameter_id;
  if (id == kSyncLfoResetId) {
    // Repeated 1s are ignored until a 0 rearms the button; reset_frame consumes the request on the
    // next frame.
    if (a == 1 && !s.button_latch) s.button_latch = s.reset_request = 1;
    if (a == 0) s.button_latch = 0;
    return 0;
  }
  if (id < kSyncLfoClockId || id > kSyncLfoPulseWidthId) return 0;
  // Coarse is stored one above its message value, 119 becoming 120, and get_sync_lfo takes the one
  // off again. INT_MAX stays, since adding one would overflow.
  s.settings[id - 1] = id == kSyncLfoCoarseId ? (a < INT_MAX ? a + 1 : a) : a;
  recompute(s);
  return 0;
}

int get_sync_lfo(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_sync_lfo& s = sync_lfo_of(record);
  const bool known = id >= kSyncLfoClockId && id <= kSyncLfoPulseWidthId;
  const int value = !known ? 0 : id == kSyncLfoCoarseId ? s.settings[kCoarse] - 1 : s.settings[id - 1];
  message_fill_midi_int(record, id, value, message);
  return known ? 0 : 1;
}

// Writes the settings as stored, so the coarse line holds 120 where get_sync_lfo answers 119.
int save_sync_lfo(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_sync_lfo& s = sync_lfo_of(record);
  for (int k = 0; k < kSettings; ++k)
    state_write_field(stream, indentation, kSyncLfoSettingNames[k], std::to_string(s.settings[k]),
                      kSyncLfoNameWidth);
  return 0;
}

// The older form: the seven settings as numbers, in order, repeated until the "}".
int load_numbers(t_sync_lfo& s, std::istream& stream) {
  for (int k = 0; !state_block_end(stream); k = (k + 1) % kSettings) {
    const std::string word = state_read_word(stream);
    if (word.empty()) return -1;
    state_read_whole(word, s.settings[k]);
  }
  return 0;
}

int load_sync_lfo(ModuleRecord* record, std::istream& stream) {
  t_sync_lfo& s = sync_lfo_of(record);
  stream >> std::ws;
  const int first = stream.peek();
  const int read = first >= '0' && first <= '9'
                       ? load_numbers(s, stream)
                       : state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
                           for (int k = 0; k < kSettings; ++k)
                             if (name == kSyncLfoSettingNames[k]) state_read_whole(text, s.settings[k]);
                         });
  if (read != 0) return -1;
  recompute(s);
  for (int id = kSyncLfoClockId; id <= kSyncLfoPulseWidthId; ++id) module_report_read_back(record, id);
  return 0;
}

void set_sync_lfo_rate(ModuleRecord* record, int rate) {
  t_sync_lfo& s = sync_lfo_of(record);
  s.sampling_rate = static_cast<float>(rate);
  update_tempo(s);
}

}  // namespace

const char* const kSyncLfoSettingNames[kSyncLfoSettings] = {
    "clock_source_param", "tempo_coarse_param", "tempo_fine_param",  "steps_param",
    "wave_type_param",    "wave_polarity_param", "pulse_width_param"};

ModuleRecord* create_sync_lfo(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_sync_lfo* s = create_module_record<t_sync_lfo>(2, 3);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  const int defaults[kSettings] = {0, 120, 0, 7, 0, 0, 64};
  std::copy(defaults, defaults + kSettings, s->settings);
  // Set before recompute, which leaves it standing if the step index is outside the table.
  s->pulses_per_cycle = 1440;
  recompute(*s);
  s->set_parameter = set_sync_lfo;
  s->get_parameter = get_sync_lfo;
  s->save_state = save_sync_lfo;
  s->load_state = load_sync_lfo;
  s->set_sampling_rate = set_sync_lfo_rate;
  s->reset = [](ModuleRecord* record) { sync_lfo_of(record).steps.restart(); };
  module_set_names(s, "sync_lfo", head.name);
  return s;
}
