// The tone wheel's shared tables (contact envelopes and harmonic waves, built once for the
// process from a random sequence of their own) and its voice: idle, switching, sustaining.
#include "modules/analog/oscillators/tone_wheel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"
#include "platform/random15.h"

namespace tone_wheel {
namespace {

// Sounds one gated note by stepping through a shared one-cycle wave table. While the gate is high,
// a voice goes from idle through a random delay and an attack envelope to the bare wave; while it
// is low, it goes through another delay and the release back to idle. Parameters and loaded states
// change the pitch, kept in octaves, or the pointers into the tables, and process_tone_wheel reads
// both. The tables must exist before a voice runs, which creation sees to, and voices share them,
// so nothing may write to them later.
constexpr int kTable = 4096;
constexpr int kQualities = 4;
constexpr int kIncrementReload = 200;
// A blank and the name, padded with blanks to 17 characters.
constexpr size_t kNameWidth = 17;
constexpr float kFineStateLimit = 1.0f;
constexpr float kStateLimit = 1000.0f;
// Held below the table length, so one subtraction wraps the phase.
constexpr float kLargestIncrement = 4095.0f;
constexpr float kFootageRatio[9] = {0.5f, 1.5f, 1, 2, 3, 4, 5, 6, 8};

struct ToneWheelTables {
  float attack[kQualities][kToneWheelEnvelope];
  float release[kQualities][kToneWheelEnvelope];
  float wave[kQualities][kTable];
};

// One row shapes one envelope: count is how many frames the contact bounces, open and closed are
// the longest random stretches drawn for each position, and cutoff sets how fast the smoothing
// follows.
struct Contact {
  float cutoff;
  int count;
  float open;
  float closed;
};

constexpr Contact kAttacks[kQualities] = {
    {60, 60, 83, 153}, {500, 314, 113, 113}, {1000, 511, 133, 93}, {1700, 511, 153, 73}};
constexpr Contact kReleases[kQualities] = {
    {60, 48, 83, 153}, {200, 164, 113, 113}, {300, 300, 133, 93}, {400, 350, 153, 73}};

// Scales a 15-bit draw to 1..limit: with a limit of 83, a draw of 0 gives 1 and 32767 gives 83.
int stretch(Random15& source, float limit) {
  return static_cast<int>(source.next() * limit / 32768.0f + 1);
}

// A key contact that bounces between closed and open stretches, then a one-pole smoothing
// (its factor is 2 pi / 44100 whatever the rate).
void build_envelope(float* e, const Contact& c, bool attack, Random15& source) {
  const auto draw = [&source] { return static_cast<float>(source.next()); };
  int n = stretch(source, c.closed);
  bool closed = true;
  for (int i = 0; i < c.count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(c.count);
    // Closed stretches sit between about 0.995 and 1. Open ones are random between t and 1 on an
    // attack, and between 1 - t and 1 on a release, so a quarter of the way in the lowest value is
    // 0.25 or 0.75.
    if (closed) e[i] = 1.0f - draw() * 1.5258789e-7f;
    else if (attack) e[i] = (1.0f - t) * draw() / 32768.0f + t;
    else e[i] = 1.0f + t * (draw() / 32768.0f - 1.0f);
    if (n > 0) {
      --n;
    } else {
      n = stretch(source, closed ? c.open : c.closed);
      closed = !closed;
    }
  }
  std::fill(e + c.count, e + kToneWheelEnvelope, attack ? 1.0f : 0.0f);
  float s = attack ? 0.0f : 1.0f;
  // Smooths in place: the raw e[i] is read before its smoothed value replaces it. Starting from 0
  // or 1 lets the envelope leave silence or full level without a jump.
  for (int i = 0; i < kToneWheelEnvelope; ++i) e[i] = s = s + 0.00014247574f * c.cutoff * (e[i] - s);
}

// Adds harmonics of amplitude amount / j and divides by four times the root of the summed squares,
// which gives the waves equal RMS level whatever their harmonics. An amount of 0.3 with 2
// harmonics gives a power of 1.0225 and a divisor of about 4.045.
void build_wave(float* w, float amount, int harmonics) {
  double power = 1;
  for (int j = 2; j <= harmonics; ++j) power += (amount / j) * (amount / j);
  const double a = 4 * std::sqrt(power);
  for (int i = 0; i < kTable; ++i) {
    double v = std::sin(i * 0.0015339808);
    for (int j = 2; j <= harmonics; ++j) v += amount / j * std::sin(j * i * 0.0015339808);
    w[i] = static_cast<float>(v / a);
  }
}

// Built by the first creation, on whichever thread, and never rewritten: from a sequence of
// their own, so what ran on that thread before leaves them alike in every process.
const ToneWheelTables& tables() {
  static const ToneWheelTables* const built = [] {
    ToneWheelTables* t = new ToneWheelTables;
    Random15 source;
    // The envelopes draw from one sequence, so changing this order, a count or a stretch limit
    // changes those built afterwards.
    for (int q = 0; q < kQualities; ++q) {
      build_envelope(t->attack[q], kAttacks[q], true, source);
      build_envelope(t->release[q], kReleases[q], false, source);
    }
    const float amounts[kQualities] = {0.02f, 0.3f, 0.8f, 1.0f};
    const int harmonics[kQualities] = {2, 2, 4, 5};
    for (int q = 0; q < kQualities; ++q) build_wave(t->wave[q], amounts[q], harmonics[q]);
    return t;
  }();
  return *built;
}

enum VoiceState { kSustaining = 0, kIdle = 1, kSwitching = 2 };

// index is shared by attack and release, so a gate that flips midway continues in the other
// envelope at the same place. wave, attack and release point into the shared tables and are not
// owned by the voice.
struct t_tone_wheel : ModuleRecord {
  float sampling_rate;
  int state;
  float fine;
  float base_pitch;
  float footage_octave;
  int footage_id;
  float noise;
  float pitch_mod;
  float phase;
  const float* wave;
  int sine_quality;
  int switch_quality;
  int index;
  const float* attack;
  const float* release;
  int contact_delay;
  int release_delay;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise contact_noise;
};

t_tone_wheel& wheel_of(ModuleRecord* record) { return *static_cast<t_tone_wheel*>(record); }

void update_pitch(t_tone_wheel& w) {
  w.base_pitch = w.fine + w.footage_octave + kMiddleCTwoPlacesOctavesRoundedF;
}

// Footage ids 1..9 (by number) and 10..18 (by button) name the nine footages.
void apply_footage(t_tone_wheel& w) {
  // Both id ranges meet in slots 0..8: ids 3 and 12 give slot 2, ratio 1 and an octave offset of
  // 0; id 2 gives ratio 1.5, about 0.585 octave. Other ids keep the previous offset.
  const int slot = w.footage_id >= kToneWheelFirstButtonId ? w.footage_id - kToneWheelFirstButtonId
                                                           : w.footage_id - 1;
  if (slot >= 0 && slot < 9 && w.footage_id <= kToneWheelLastButtonId)
    w.footage_octave = std::log2(kFootageRatio[slot]);
  update_pitch(w);
}

// A quality outside 0..3 leaves the old pointers in place, so the voice still has a table to read.
void apply_qualities(t_tone_wheel& w) {
  const ToneWheelTables& t = tables();
  if (w.switch_quality >= 0 && w.switch_quality < kQualities) {
    w.attack = t.attack[w.switch_quality];
    w.release = t.release[w.switch_quality];
  }
  if (w.sine_quality >= 0 && w.sine_quality < kQualities) w.wave = t.wave[w.sine_quality];
}

struct Advance {
  int countdown;
  float increment;
};

// A wild pitch input is held to a frequency the table can still step through.
void advance(t_tone_wheel& w, Advance& a, float pitch) {
  if (control_due(a.countdown, kIncrementReload)) {
    float exponent = pitch * w.pitch_mod + w.base_pitch;
    // The NaN test comes before the clamp, because std::clamp would let a NaN through.
    if (std::isnan(exponent)) exponent = w.base_pitch;
    exponent = std::clamp(exponent, -kModulationExponentLimit, kModulationExponentLimit);
    // Table entries per frame: 440 Hz at 48000 gives 440 * 4096 / 48000, about 37.5.
    a.increment = std::min(fast_exp2(exponent) * kTable / w.sampling_rate, kLargestIncrement);
  }
  w.phase += a.increment;
  if (w.phase >= kTable) w.phase -= kTable;
}

float wave_at(const t_tone_wheel& w) { return w.wave[static_cast<int>(w.phase)]; }

// A contact delay of 0..1023 frames.
int contact_frames(t_tone_wheel& w) { return static_cast<int>(w.contact_noise.next() * 0.03125f); }

// A press passes through a drawn delay of silence, then the attack, then the bare wave. The phase
// advances throughout, even while nothing is heard.
float gate_high_frame(t_tone_wheel& w, Advance& a, float pitch) {
  advance(w, a, pitch);
  if (w.state == kIdle) {
    w.contact_delay = contact_frames(w);
    w.index = 0;
    w.state = kSwitching;
    return 0.0f;
  }
  if (w.state == kSwitching) {
    if (w.contact_delay > 0) {
      --w.contact_delay;
      return 0.0f;
    }
    if (w.index < kToneWheelEnvelope) return wave_at(w) * w.attack[w.index++];
    w.state = kSustaining;
  }
  return wave_at(w);
}

// Idle leaves the phase still. From sustaining, the wave goes on at full level through the drawn
// delay, and only then does the release envelope begin.
float gate_low_frame(t_tone_wheel& w, Advance& a, float pitch) {
  if (w.state == kIdle) return 0.0f;
  if (w.state == kSustaining) {
    w.release_delay = contact_frames(w);
    advance(w, a, pitch);
    w.index = 0;
    w.state = kSwitching;
    return wave_at(w);
  }
  if (w.release_delay > 0) {
    advance(w, a, pitch);
    --w.release_delay;
    return wave_at(w);
  }
  // A contact_delay still running means the gate fell before the attack began, so the voice goes
  // idle without a sound; the second test ends a finished release.
  if (w.contact_delay > 0 || w.index >= kToneWheelEnvelope) {
    w.state = kIdle;
    return 0.0f;
  }
  advance(w, a, pitch);
  w.contact_delay = 0;
  return wave_at(w) * w.release[w.index++];
}

void process_tone_wheel(ModuleRecord* record, int frames) {
  t_tone_wheel& w = wheel_of(record);
  const float* gate = module_input_buffer(record, 1);
  const float* pitch = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  Advance a{0, 0.0f};
  w.contact_noise.begin(record);
  for (int i = 0; i < frames; ++i)
    out[i] = gate_reaches_threshold(gate[i]) ? gate_high_frame(w, a, pitch[i])
                                             : gate_low_frame(w, a, pitch[i]);
}

void press_button(t_tone_wheel& w, int id) {
  // Has to run before footage_id is overwritten: with 12 in force, pressing 14 reports 12 as 0,
  // while pressing 12 again reports it as 1 so that it stays on.
  module_report_int(&w, id == w.footage_id ? id : w.footage_id, id == w.footage_id ? 1 : 0);
  w.footage_id = id;
  apply_footage(w);
}

int set_tone_wheel(ModuleRecord* record, t_parameter_message* message) {
  t_tone_wheel& w = wheel_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  // A value that matches the current answer is skipped, so echoing it back does not move the finer
  // stored tuning.
  if (id == kToneWheelFineId && !message_repeats_step(v, midi_of_power_fine(w.fine))) {
    w.fine = power_fine_of_midi(std::clamp(v, 0.0f, 127.0f));
    update_pitch(w);
  } else if (id == kToneWheelFootageId && int_toward_zero(v) >= 1 && int_toward_zero(v) <= 9) {
    w.footage_id = int_toward_zero(v);
    apply_footage(w);
  } else if (id == kToneWheelSwitchId) {
    w.switch_quality = int_toward_zero(v);
    apply_qualities(w);
  } else if (id == kToneWheelWaveId) {
    w.sine_quality = int_toward_zero(v);
    apply_qualities(w);
  } else if (id == kToneWheelPitchModId) {
    w.pitch_mod = std::clamp(v, -kStateLimit, kStateLimit);  // as a load holds it
  } else if (id == kToneWheelNoiseId) {
    w.noise = std::clamp(v, -kStateLimit, kStateLimit);
  } else if (id >= kToneWheelFirstButtonId && id <= kToneWheelLastButtonId && v > 0) {
    press_button(w, id);
  }
  return 0;
}

// Button ids answer 1 only for the one in force, so a footage chosen as 1..9 shows the buttons as
// 0. Unknown ids return 1 and leave the message untouched.
int get_tone_wheel(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_tone_wheel& w = wheel_of(record);
  int value = 0;
  if (id == kToneWheelFineId) value = midi_of_power_fine(w.fine);
  else if (id == kToneWheelFootageId) value = w.footage_id;
  else if (id == kToneWheelSwitchId) value = w.switch_quality;
  else if (id == kToneWheelWaveId) value = w.sine_quality;
  else if (id == kToneWheelPitchModId || id == kToneWheelNoiseId) {
    // The value itself, so an editor echoing it changes nothing.
    message_fill_midi_float(record, id, id == kToneWheelPitchModId ? w.pitch_mod : w.noise, message);
    return 0;
  } else if (id >= kToneWheelFirstButtonId && id <= kToneWheelLastButtonId) value = id == w.footage_id;
  else return 1;
  message_fill_midi_int(record, id, value, message);
  return 0;
}

int save_tone_wheel(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_tone_wheel& w = wheel_of(record);
  const std::pair<const char*, std::string> lines[] = {
      {"fine_tune", number_text(w.fine)},
      {"range_id", std::to_string(w.footage_id)},
      {"switch", std::to_string(w.switch_quality)},
      {"sin_quality", std::to_string(w.sine_quality)},
      {"noise", number_text(w.noise)},
      {"pitch_mod", number_text(w.pitch_mod)}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, value, kNameWidth);
  return 0;
}

void load_whole(const std::string& text, int& value) {
  double number = 0;
  if (number_parse_finite(text.c_str(), number)) value = int_toward_zero(number);
}

int load_tone_wheel(ModuleRecord* record, std::istream& stream) {
  t_tone_wheel& w = wheel_of(record);
  const int read = state_read_pairs(stream, [&w](const std::string& name, const std::string& text) {
    if (name == "fine_tune") state_number_within(text, kFineStateLimit, w.fine);
    else if (name == "noise") state_number_within(text, kStateLimit, w.noise);
    else if (name == "pitch_mod") state_number_within(text, kStateLimit, w.pitch_mod);
    else if (name == "range_id") load_whole(text, w.footage_id);
    else if (name == "switch") load_whole(text, w.switch_quality);
    else if (name == "sin_quality") load_whole(text, w.sine_quality);
  });
  if (read != 0) return -1;
  // Applied after the whole text is read, so the order of its lines does not matter.
  apply_footage(w);
  apply_qualities(w);
  const int reported[] = {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5};
  for (int id : reported) module_report_read_back(record, id);
  return 0;
}

// The envelopes are stepped by frame, not by time: 512 frames last about 10.7 ms at 48000 and half
// as long at 96000.
void set_tone_wheel_rate(ModuleRecord* record, int rate) {
  wheel_of(record).sampling_rate = static_cast<float>(rate);
}

ModuleRecord* create_tone_wheel(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  tables();
  t_tone_wheel* w = create_module_record<t_tone_wheel>(2, 1);
  if (!w) return nullptr;
  w->sampling_rate = head.rate;
  // Set explicitly, because the number 0 means sustaining.
  w->state = kIdle;
  w->footage_id = 12;
  w->pitch_mod = 1;
  update_pitch(*w);
  apply_qualities(*w);
  w->tick = tick_nothing;
  w->process = process_tone_wheel;
  w->set_parameter = set_tone_wheel;
  w->get_parameter = get_tone_wheel;
  w->save_state = save_tone_wheel;
  w->load_state = load_tone_wheel;
  w->set_sampling_rate = set_tone_wheel_rate;
  // Restarts the contact delay sequence only; a sounding voice keeps its state and phase.
  w->reset = [](ModuleRecord* record) { wheel_of(record).contact_noise.restart(); };
  module_set_names(w, "tone_wheel", head.name);
  return w;
}

}  // namespace
}  // namespace tone_wheel

ModuleRecord* create_tone_wheel(const char* creation_text) {
  return tone_wheel::create_tone_wheel(creation_text);
}
