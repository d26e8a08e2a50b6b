// `itpolyvkey`: the velocity keyboard whose held chords glide to the in-tune allocator's offsets,
// with a detuned start, a per-voice vibrato after a delay and a lowest note that can be muted.
#include <cmath>
#include <istream>
#include <memory>
#include <ostream>

#include "dsp/sine_poly.h"
#include "modular/message_queue.h"
#include "modular/state_text.h"
#include "modules/midi_io/keyboard_base.h"
#include "modules/midi_io/polykey.h"
#include "parameters/parameter_t.h"
#include "parameters/voice_allocator_in_tune.h"
#include "platform/numbers.h"

namespace {

constexpr int kMaxRecords = 2048;
// A blank and the name, padded with blanks to 19 characters.
constexpr int kStateFieldWidth = 19;
constexpr int kInitialGlideFrames = 1000;

enum ItSetting {
  kLowestTempered, kLowestMuted, kTuningDepth, kTuningTime, kTuningError, kTuningOn,
  kVibratoOn, kVibratoDepth, kVibratoSpeed, kVibratoError, kVibratoDelay, kVelocityCurve,
  kItSettings
};

// 10^((offset + span·x/120)/20) for MIDI x in 0..127; the reported number is its exact inverse
// (a float, so a get sent back as a set changes nothing). Settings whose default is 0 read 0 at
// x = 0 instead of 10^(offset/20), so that their default survives the same round trip.
struct LogKeyboardScale {
  double offset, span;
  bool zeroAtZero;

  float value(float x) const {
    x = std::clamp(x, 0.0f, 127.0f);
    return zeroAtZero && x == 0.0f ? 0.0f : curve(x);
  }
  float midi(float value) const {
    if (!(value > 0.0f)) return 0.0f;
    const double x = (20.0 * std::log10(static_cast<double>(value)) - offset) * 120.0 / span;
    return static_cast<float>(std::clamp(x, 0.0, 127.0));
  }
  // A loaded value within what the knob reaches (or the exact 0 where that is a setting).
  float held(float value) const {
    if (zeroAtZero && value <= 0.0f) return 0.0f;
    return std::clamp(value, curve(0.0f), curve(127.0f));
  }

private:
  float curve(float x) const {
    return static_cast<float>(std::pow(10.0, (offset + span * x / 120.0) / 20.0));
  }
};

enum class ItScale { Flag, Switch, Linear, Logarithmic };

struct ItRow {
  int id;
  const char* stateName;
  ItScale scale;
  LinearKeyboardScale linear;
  LogKeyboardScale log;
  float defaultValue;
  bool retunes;
};

// In state-text order.
constexpr ItRow kItRows[kItSettings] = {
    {kItLowestTemperedId, "lowest_tempered", ItScale::Flag, {}, {}, 0.0f, false},
    {kItLowestMutedId, "lowest_muted", ItScale::Flag, {}, {}, 0.0f, false},
    {kItTuningDepthId, "tuning_depth", ItScale::Linear, {127.0f, 0.0f, 0.0f}, {}, 1.0f, true},
    {kItTuningTimeId, "tuning_time", ItScale::Logarithmic, {}, {0.0, 73.9794, false}, 1000.0f, false},
    {kItTuningErrorId, "tuning_error", ItScale::Logarithmic, {}, {-20.0, 66.0206, true}, 0.0f, false},
    {kItTuningOnOffId, "tuning_on_off", ItScale::Switch, {}, {}, 0.0f, true},
    {kItVibratoOnOffId, "vibrato_on_off", ItScale::Flag, {}, {}, 0.0f, false},
    {kItVibratoDepthId, "vibrato_depth", ItScale::Logarithmic, {}, {-73.6248, 73.6248, false}, 1.0f / 120.0f, false},
    {kItVibratoSpeedId, "vibrato_speed", ItScale::Logarithmic, {}, {0.0, 26.0206, false}, 2.0f, false},
    {kItVibratoErrorId, "vibrato_error", ItScale::Logarithmic, {}, {-60.0, 60.0, false}, 1.0f, false},
    {kItVibratoDelayId, "vibrato_delay", ItScale::Logarithmic, {}, {0.0, 73.9794, true}, 0.0f, false},
    {kItVelocityCurveId, "velocity_curve", ItScale::Linear, {64.0f, 0.0f, 0.0f}, {}, 1.0f, false},
};

// The order in which a load reports the parameters.
constexpr ItSetting kReportOrder[kItSettings] = {
    kTuningDepth, kTuningTime, kTuningError, kTuningOn, kLowestTempered, kLowestMuted,
    kVibratoOn, kVibratoDepth, kVibratoSpeed, kVibratoError, kVibratoDelay, kVelocityCurve};

enum ItRecordKind { kNoteRecord = 0, kRetuneRecord = 1 };

// A note, or a retune giving every voice its tuning offset in octaves.
struct ItRecord {
  int32_t kind;
  int64_t time;
  int voice;
  int note;
  int velocity;
  float offsets[kKeyboardVoices];
};

// What the in-tune voices add to a keyboard voice.
struct ItVoice {
  float current = 0;
  float target = 0;
  float increment = 0;
  int glideLeft = 0;
  int glideLength = kInitialGlideFrames;
  float depthFactor = 1;
  float speedFactor = 1;
  float phase = 0;
  int delay = 0;
  int noteOnFrame = -1;  // within the block; forgotten at its end
};

struct t_itpolyvkey : t_keyboard_base {
  float settings[kItSettings];
  bool retune_pending;
  int muted_voice;  // of the last block, to know when held gates must be rewritten
  std::unique_ptr<ITVoiceAllocator> allocator;
  ItVoice tuning[kKeyboardVoices];
  // The block's records; kept here rather than on the audio thread's stack.
  ItRecord records[kMaxRecords];
};

t_itpolyvkey* it_of(ModuleRecord* record) { return static_cast<t_itpolyvkey*>(record); }

int row_of_id(int id) {
  for (int i = 0; i < kItSettings; ++i)
    if (kItRows[i].id == id) return i;
  return -1;
}

bool is_on(const t_itpolyvkey* k, ItSetting setting) { return k->settings[setting] != 0.0f; }

// A uniform factor in 1 - e .. 1 + e.
float spread(t_itpolyvkey* k, float e) {
  return 1.0f - e + e * 2.0f * static_cast<float>(k->pitch_error.draw(k)) / 32767.0f;
}

int glide_frames(const t_itpolyvkey* k) {
  // A glide needs one frame at least: its step divides by its length.
  return std::max(1, int_toward_zero(k->rate * 0.001 * k->settings[kTuningTime]));
}

// The voice of the lowest held note, -1 when none is held.
int lowest_voice(const t_itpolyvkey* k) {
  const TuningEntry* entries = k->allocator->tuningEntries();
  int lowest = -1;
  for (int v = 0; entries && v < k->voice_count; ++v)
    if (entries[v].sounding && (lowest < 0 || entries[v].note < entries[lowest].note)) lowest = v;
  return lowest;
}

bool push_retune(t_itpolyvkey* k, int& count, int64_t time, bool* touched) {
  if (count >= kMaxRecords) return false;
  ItRecord& r = k->records[count++];
  r.kind = kRetuneRecord;
  r.time = time;
  r.voice = -1;
  std::fill(std::begin(r.offsets), std::end(r.offsets), 0.0f);
  if (is_on(k, kTuningOn)) k->allocator->rebuildTuningChain(&r);
  const TuningEntry* entries = k->allocator->tuningEntries();
  for (int v = 0; entries && v < k->voice_count; ++v)
    if (entries[v].sounding) touched[v] = true;
  return true;
}

int collect_records(t_itpolyvkey* k, const t_midi_channel* midi, int frames, bool* touched) {
  int count = 0;
  if (k->retune_pending) {
    push_retune(k, count, k->channel.frameTime, touched);
    k->retune_pending = false;
  }
  KeyboardNote note;
  while (keyboard_next_note(k, midi, frames, note)) {
    if (count + (is_on(k, kTuningOn) ? 2 : 1) > kMaxRecords) continue;
    const int voice = note.velocity > 0 ? k->allocator->noteOn(note.note)
                                        : k->allocator->noteOff(note.note);
    keyboard_note_voice(k, note, voice);
    if (note.voice >= 0) touched[note.voice] = true;
    ItRecord& r = k->records[count++];
    r.kind = kNoteRecord;
    r.time = note.time;
    r.voice = note.voice;
    r.note = note.note;
    r.velocity = note.velocity;
    if (is_on(k, kTuningOn)) push_retune(k, count, note.time, touched);
  }
  return count;
}

void start_note(t_itpolyvkey* k, int v, const ItRecord& r, int t) {
  KeyboardVoice& voice = k->voices[v];
  ItVoice& it = k->tuning[v];
  voice.note = r.note;
  it.glideLength = glide_frames(k);
  it.glideLeft = 0;
  it.current = it.target = static_cast<float>(r.note - 60) / 12.0f;
  voice.velocity = keyboard_velocity_value(r.velocity, k->settings[kVelocityCurve]);
  const float e = k->settings[kVibratoError];
  it.speedFactor = spread(k, e);
  it.depthFactor = spread(k, e);
  it.delay = int_toward_zero(k->rate * 0.001 *
                             int_toward_zero(spread(k, e) * k->settings[kVibratoDelay]));
  voice.gap = kKeyboardGateGap;
  it.phase = 0;
  voice.gate = 1;
  it.noteOnFrame = t;
}

// A retune on the note's first frame starts it detuned by up to the tuning error; from there,
// or from wherever it stands, the pitch glides to its tuned goal.
void retune_voice(t_itpolyvkey* k, int v, float offset, int t) {
  ItVoice& it = k->tuning[v];
  const float goal = static_cast<float>(k->voices[v].note - 60) / 12.0f + offset * k->settings[kTuningDepth];
  if (it.noteOnFrame == t) {
    const float r = static_cast<float>(k->pitch_error.draw(k));
    it.current = it.target = goal + k->settings[kTuningError] / 1200.0f * (2.0f * r / 32767.0f - 1.0f);
    it.glideLeft = 0;
    it.glideLength = glide_frames(k);
    it.noteOnFrame = -1;
  }
  it.target = goal;
  if (goal != it.current) {
    it.glideLeft = it.glideLength;
    it.increment = (goal - it.current) / static_cast<float>(it.glideLength);
  } else {
    it.glideLeft = 0;
  }
}

void apply_record(t_itpolyvkey* k, int v, const ItRecord& r, int t) {
  if (r.kind == kNoteRecord) {
    if (r.voice != v) return;
    if (r.velocity > 0) start_note(k, v, r, t);
    else k->voices[v].gate = 0;
  } else if (k->voices[v].gate == 1.0f) {
    retune_voice(k, v, r.offsets[v], t);
  }
}

void render_frame(t_itpolyvkey* k, int v, int t, const KeyboardVoiceBuffers& out) {
  KeyboardVoice& voice = k->voices[v];
  ItVoice& it = k->tuning[v];
  float gate = 0.0f;
  if (voice.gap > 0) --voice.gap;
  else if (v != k->muted_voice) gate = voice.gate;
  if (it.glideLeft > 0) it.current = --it.glideLeft == 0 ? it.target : it.current + it.increment;
  float pitch = it.current;
  if (it.delay > 0) {
    --it.delay;
  } else if (is_on(k, kVibratoOn) && gate != 0.0f) {
    // Wrapped both ways: a vibrato error above 1 can make the speed factor negative.
    it.phase += k->settings[kVibratoSpeed] / k->rate * it.speedFactor;
    it.phase -= std::floor(it.phase);
    pitch += k->settings[kVibratoDepth] * it.depthFactor * sine_cubic_rising_terms(it.phase);
  }
  out.gate[t] = gate;
  out.pitch[t] = pitch;
  out.velocity[t] = voice.velocity;
}

void render_voice(t_itpolyvkey* k, int v, int frames, int count) {
  const KeyboardVoiceBuffers out = keyboard_buffers(k, v);
  const int64_t start = k->channel.frameTime;
  int e = 0;
  for (int t = 0; t < frames; ++t) {
    for (; e < count && k->records[e].time <= start + t; ++e) apply_record(k, v, k->records[e], t);
    render_frame(k, v, t, out);
  }
  k->voices[v].steady = false;
}

// A voice without records keeps its buffers when nothing in it moves: no gap, no glide and no
// vibrato sounding.
void render_quiet_voice(t_itpolyvkey* k, int v, int frames) {
  KeyboardVoice& voice = k->voices[v];
  ItVoice& it = k->tuning[v];
  const bool muted = v == k->muted_voice;
  const bool vibrato = is_on(k, kVibratoOn) && voice.gate != 0.0f && !muted;
  if (voice.gap > 0 || it.glideLeft > 0 || vibrato) {
    render_voice(k, v, frames, 0);
    return;
  }
  keyboard_write_held(k, v, frames, muted ? 0.0f : voice.gate, it.current);
  if (it.delay > 0) it.delay = std::max(it.delay - frames, 0);
}

void release_all(t_itpolyvkey* k, bool* touched) {
  for (int v = 0; v < k->voice_count; ++v) {
    k->voices[v].gate = 0;
    touched[v] = true;
  }
  k->allocator->reset();
}

void process_itpolyvkey(ModuleRecord* record, int frames) {
  t_itpolyvkey* k = it_of(record);
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  if (keyboard_block_without_input(k, frames)) return;
  const t_midi_channel* midi = keyboard_midi(k);
  bool touched[kKeyboardVoices] = {};
  if (midi && midi->all_notes_off == 1) release_all(k, touched);
  const int count = collect_records(k, midi, frames, touched);
  const int muted = is_on(k, kLowestMuted) ? lowest_voice(k) : -1;
  if (muted != k->muted_voice) {
    keyboard_clear_steady(k);
    k->muted_voice = muted;
  }
  for (int v = 0; v < k->voice_count; ++v) {
    if (touched[v]) render_voice(k, v, frames, count);
    else render_quiet_voice(k, v, frames);
  }
  keyboard_apply_bend(k, midi, frames);
  for (ItVoice& it : k->tuning) it.noteOnFrame = -1;
  k->channel.frameTime += frames;
}

void take_setting(t_itpolyvkey* k, int row, float value) {
  k->settings[row] = value;
  if (row == kLowestTempered) k->allocator->lowestTempered = value != 0.0f;
  if (kItRows[row].retunes) k->retune_pending = true;
}

float setting_of_midi(const ItRow& row, float x) {
  switch (row.scale) {
    case ItScale::Flag: return x != 0.0f ? 1.0f : 0.0f;
    case ItScale::Switch: return x > 0.0f ? 1.0f : 0.0f;
    case ItScale::Linear: return row.linear.value(x);
    case ItScale::Logarithmic: return row.log.value(x);
  }
  return 0.0f;
}

int set_parameter_itpolyvkey(ModuleRecord* record, t_parameter_message* message) {
  float x = 0;
  if (!message_number(message, x) || std::isnan(x)) return 0;
  const int row = row_of_id(message->parameter_id);
  if (row >= 0) take_setting(it_of(record), row, setting_of_midi(kItRows[row], x));
  return 0;
}

int get_parameter_itpolyvkey(ModuleRecord* record, int id, t_parameter_message* message) {
  const int row = row_of_id(id);
  if (row < 0) return 1;
  const ItRow& entry = kItRows[row];
  const float value = it_of(record)->settings[row];
  if (entry.scale == ItScale::Logarithmic)
    message_fill_midi_float(record, id, entry.log.midi(value), message);
  else if (entry.scale == ItScale::Linear)
    message_fill_midi_int(record, id, entry.linear.midi(value), message);
  else
    message_fill_midi_int(record, id, value != 0.0f ? 1 : 0, message);
  return 0;
}

int save_state_itpolyvkey(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_itpolyvkey* k = it_of(record);
  for (int i = 0; i < kItSettings; ++i)
    state_write_line(stream, indent, kItRows[i].stateName, number_text(k->settings[i]),
                     kStateFieldWidth);
  return 0;
}

// Physical values (ms, cents, Hz, factors), held to what the knobs reach.
void load_setting(t_itpolyvkey* k, int row, const std::string& text) {
  const ItRow& entry = kItRows[row];
  float value = 0;
  bool flag = false;
  if (entry.scale == ItScale::Flag || entry.scale == ItScale::Switch) {
    if (state_read_flag(text, flag)) take_setting(k, row, flag ? 1.0f : 0.0f);
  } else if (entry.scale == ItScale::Linear) {
    if (read_state_value(text, entry.linear.lowest(), entry.linear.highest(), value))
      take_setting(k, row, value);
  } else if (read_state_value(text, -1e30f, 1e30f, value)) {
    take_setting(k, row, entry.log.held(value));
  }
}

int load_state_itpolyvkey(ModuleRecord* record, std::istream& stream) {
  t_itpolyvkey* k = it_of(record);
  const int read = state_read_pairs(stream, [k](const std::string& name, const std::string& value) {
    for (int i = 0; i < kItSettings; ++i)
      if (name == kItRows[i].stateName) load_setting(k, i, value);
  });
  if (read != 0) return -1;
  for (ItSetting setting : kReportOrder) module_report_read_back(record, kItRows[setting].id);
  return 0;
}

}  // namespace

ModuleRecord* create_itpolyvkey(const char* creation_text) {
  t_itpolyvkey* k =
      create_keyboard_record<t_itpolyvkey, ITVoiceAllocator>(creation_text, 3, "itpolyvkey");
  if (!k) return nullptr;
  for (int i = 0; i < kItSettings; ++i) k->settings[i] = kItRows[i].defaultValue;
  k->muted_voice = -1;
  k->process = process_itpolyvkey;
  k->set_parameter = set_parameter_itpolyvkey;
  k->get_parameter = get_parameter_itpolyvkey;
  k->save_state = save_state_itpolyvkey;
  k->load_state = load_state_itpolyvkey;
  return k;
}
