// The keyboards' shared parts: creation texts, channel binding and its callbacks, the keyboard
// settings with their state lines, the block's note window, held outputs with steady marks and
// the pitch-wheel pass.
#include "modules/midi_io/keyboard_base.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "dsp/multiversion.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/midi_state.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace {

// In octaves, the unit of the pitch outputs: keyboard_note_pitch divides by 12 semitones, so a
// range of 2 bends by up to 24 semitones either way.
constexpr float kMaxBendRange = 2.0f;
// Below this the wheel offset counts as gone and the pass stops running.
constexpr float kBendRestEpsilon = 1e-10f;

t_keyboard_base* keyboard_of(ModuleRecord* record) { return static_cast<t_keyboard_base*>(record); }

// Request 0 delivers the block's MIDI state and frame time; 6 the per-voice time-saver groups.
int special_request_keyboard(ModuleRecord* record, int code, ...) {
  t_keyboard_base* k = keyboard_of(record);
  va_list arguments;
  va_start(arguments, code);
  int answer = 1;
  if (code == kCapabilityMidiIn) {
    // The state is fetched in a statement of its own because it comes first in the argument list,
    // and C++ leaves the order in which a call evaluates its arguments open.
    t_midi_state* state = va_arg(arguments, t_midi_state*);
    channel_attach(k->channel, state, va_arg(arguments, int));
  } else if (code == kCapabilityPolyCpuTimeSaver) {
    // Kept for keyboard_note_voice, which wakes a voice through it on each note-on.
    k->wake.voiceGroups = va_arg(arguments, TimeSaverCounter*);
  } else {
    answer = 0;
  }
  va_end(arguments);
  return answer;
}

// A blank and the name, padded with blanks to 19 characters.
constexpr int kSettingFieldWidth = 19;

struct SettingRow {
  int id;
  const char* stateName;
  LinearKeyboardScale scale;
  float defaultValue;
};

// A row's position is also its index in KeyboardSettings::values, which keyboard_note_pitch reads
// through kStretch and kError, so rows and indices must stay in step.
constexpr SettingRow kSettingRows[kKeyboardSettings] = {
    {kKeyboardStretchId, "stretch", {3200.0f, 64.0f, 1.0f}, 1.0f},
    {kKeyboardErrorId, "error", {6350.0f, 0.0f, 0.0f}, 0.0f},
    {kKeyboardVelocityCurveId, "velocity_curve", {64.0f, 0.0f, 0.0f}, 1.0f},
};

// Searches just the first settings.count rows. The id of a setting this keyboard does not offer
// gives -1, which a set ignores and a get answers with 1.
int setting_of_id(const KeyboardSettings& settings, int id) {
  for (int i = 0; i < settings.count; ++i)
    if (kSettingRows[i].id == id) return i;
  return -1;
}

// Reads rate, handling, the bend range where the text has one, then the channel. Without a bend
// range in the text the caller's value stays and is checked all the same. On failure c may be
// partly filled.
bool parse_keyboard_head(std::istringstream& stream, KeyboardCreation& c, bool bendRange) {
  if (!(stream >> c.rate >> c.handling)) return false;
  if (bendRange && !(stream >> c.bendRange)) return false;
  if (!(stream >> c.channel)) return false;
  // The finite test has to come before the clamp, because std::clamp hands a NaN through
  // unchanged.
  if (!creation_rate_supported(c.rate) || !std::isfinite(c.bendRange)) return false;
  c.bendRange = std::clamp(c.bendRange, -kMaxBendRange, kMaxBendRange);
  return c.channel >= 0 && c.channel <= 16;
}

bool parse_keyboard_name(std::istringstream& stream, KeyboardCreation& c) {
  std::string word;
  stream >> word;
  return creation_name_of(word, c.name);
}

}  // namespace

bool parse_keyboard_creation(const char* text, KeyboardCreation& c) {
  std::istringstream stream = creation_text_stream(text);
  if (!parse_keyboard_head(stream, c, true) || !(stream >> c.voices)) return false;
  return c.voices >= 1 && c.voices <= kKeyboardVoices && parse_keyboard_name(stream, c);
}

// No voice count is read here, so c.voices keeps the value the caller gave it.
bool parse_mono_keyboard_creation(const char* text, KeyboardCreation& c) {
  std::istringstream stream = creation_text_stream(text);
  return parse_keyboard_head(stream, c, true) && parse_keyboard_name(stream, c);
}

bool parse_controller_creation(const char* text, KeyboardCreation& c) {
  std::istringstream stream = creation_text_stream(text);
  return parse_keyboard_head(stream, c, false) && parse_keyboard_name(stream, c);
}

// Channel 0 means following the MIDI state's own selection, and so does channel 1 unless handling
// is 1. Others are stored zero-based: channel 10 becomes index 9. A following channel holds index
// 0 until channel_attach resolves it.
void channel_bind(KeyboardChannel& channel, int handling, int midiChannel) {
  if (handling != 1 && midiChannel == 1) midiChannel = 0;
  channel.followsDefault = midiChannel == 0;
  channel.index = midiChannel == 0 ? 0 : midiChannel - 1;
}

// Runs before a block's notes are read. A following channel is resolved afresh on each attach, so
// a changed selection takes effect here, and the event cursor returns to the first note of the
// list.
void channel_attach(KeyboardChannel& channel, t_midi_state* state, int64_t frameTime) {
  channel.state = state;
  if (channel.followsDefault && state)
    channel.index = midi_state_is_omni(state) ? kMidiOmniRecord : midi_state_selected_channel(state);
  channel.nextEvent = 0;
  channel.frameTime = frameTime;
}

void channel_move(KeyboardChannel& channel, int oneBased, bool releaseOld) {
  if (oneBased < 1 || oneBased > kMidiChannelRecords || oneBased == channel.index + 1) return;
  // The release must use the old index, so it comes before the assignment below. A move to the
  // current channel has already returned above and causes neither release nor use.
  if (channel.state && releaseOld) midi_state_release_channel(channel.state, channel.index);
  channel.index = oneBased - 1;
  if (channel.state) midi_state_use_channel(channel.state, channel.index);
}

t_midi_channel* channel_midi(const KeyboardChannel& channel) {
  return channel.state ? midi_state_get_channel(channel.state, channel.index) : nullptr;
}

void keyboard_settings_init(KeyboardSettings& settings, int count) {
  settings.count = count;
  // Fills every row, even those beyond count, so that keyboard_note_pitch finds a neutral default
  // for a setting the keyboard does not offer.
  for (int i = 0; i < kKeyboardSettings; ++i) settings.values[i] = kSettingRows[i].defaultValue;
}

void keyboard_settings_set(KeyboardSettings& settings, t_parameter_message* message) {
  float x = 0;
  if (!message_number(message, x) || std::isnan(x)) return;
  const int row = setting_of_id(settings, message->parameter_id);
  if (row >= 0) settings.values[row] = kSettingRows[row].scale.value(x);
}

int keyboard_settings_get(const ModuleRecord* record, const KeyboardSettings& settings, int id,
                          t_parameter_message* message) {
  const int row = setting_of_id(settings, id);
  if (row < 0) return 1;
  message_fill_midi_int(record, id, kSettingRows[row].scale.midi(settings.values[row]), message);
  return 0;
}

void keyboard_settings_save(const KeyboardSettings& settings, std::ostream& stream,
                            const char* indent) {
  for (int i = 0; i < settings.count; ++i)
    state_write_line(stream, indent, kSettingRows[i].stateName, number_text(settings.values[i]),
                     kSettingFieldWidth);
}

int keyboard_settings_load(ModuleRecord* record, KeyboardSettings& settings, std::istream& stream) {
  const int read = state_read_pairs(stream, [&settings](const std::string& name,
                                                        const std::string& value) {
    for (int i = 0; i < settings.count; ++i) {
      const SettingRow& row = kSettingRows[i];
      if (name == row.stateName)
        read_state_value(value, row.scale.lowest(), row.scale.highest(), settings.values[i]);
    }
  });
  if (read != 0) return -1;
  // Reports each offered setting, including those the text did not name.
  for (int i = 0; i < settings.count; ++i) module_report_read_back(record, kSettingRows[i].id);
  return 0;
}

// Octaves from note 60. With stretch 1 and error 0, note 72 gives 1.0; an error of 0.02 with a
// draw of 16384 adds 0.01.
float keyboard_note_pitch(const KeyboardSettings& settings, int note, int draw) {
  const float r = static_cast<float>(draw);
  return settings.values[kError] * r / 32768.0f +
         settings.values[kStretch] * static_cast<float>(note - 60) / 12.0f;
}

// Called once per block; false means the wheel is centred and the offset has died away, so nothing
// need be added. A wheel held off centre still returns true, since its constant offset must be
// added to each block. With range 2, a wheel 4096 steps above centre aims at 1.0 octave.
bool PitchBendRamp::begin(int wheel) {
  if (wheel == kPitchWheelCentre && std::fabs(offset.current) <= kBendRestEpsilon &&
      offset.target == 0)
    return false;
  const float goal = static_cast<float>(wheel - kPitchWheelCentre) / 8192.0f * range;
  if (goal != offset.current) offset.retarget(goal);
  else offset.remaining = 0;
  return true;
}

// Returns the value from before the step, so a block's first frame gets the offset where the last
// block's ramp stopped.
float PitchBendRamp::next() {
  const float now = offset.current;
  offset.advance();
  return now;
}

// The per-frame alternative to begin and next: the wheel is looked at only once the running ramp
// has ended, so movements in between wait for that.
void PitchBendRamp::follow(int wheel) {
  if (offset.remaining > 0) {
    offset.advance();
    return;
  }
  offset.retarget(static_cast<float>(wheel - kPitchWheelCentre) / 8192.0f * range);
}

void keyboard_init(t_keyboard_base* k, const KeyboardCreation& creation, int stride,
                   const char* typeKey) {
  k->rate = creation.rate;
  k->voice_count = creation.voices;
  k->stride = stride;
  channel_bind(k->channel, creation.handling, creation.channel);
  k->bend.range = creation.bendRange;
  k->lowest_key = 0;
  k->highest_key = kMidiKeys - 1;
  k->tick = tick_nothing;
  install_channel_callbacks<t_keyboard_base, true>(k);
  k->special_request = special_request_keyboard;
  module_set_names(k, typeKey, creation.name);
}

// Each voice owns stride consecutive ports, counted from 1. With stride 3, voice 2 has its gate on
// 7, pitch on 8 and velocity on 9.
float* keyboard_gate(const t_keyboard_base* k, int voice) {
  return module_output_buffer(k, k->stride * voice + 1);
}

float* keyboard_pitch(const t_keyboard_base* k, int voice) {
  return module_output_buffer(k, k->stride * voice + 2);
}

// A stride of 2 leaves no velocity port; the null returned then is skipped by keyboard_fill.
float* keyboard_velocity(const t_keyboard_base* k, int voice) {
  return k->stride > 2 ? module_output_buffer(k, k->stride * voice + 3) : nullptr;
}

KeyboardVoiceBuffers keyboard_buffers(const t_keyboard_base* k, int voice) {
  return {keyboard_gate(k, voice), keyboard_pitch(k, voice), keyboard_velocity(k, voice)};
}

t_midi_channel* keyboard_midi(const t_keyboard_base* k) { return channel_midi(k->channel); }

bool keyboard_next_note(t_keyboard_base* k, const t_midi_channel* midi, int frames,
                        KeyboardNote& note) {
  KeyboardChannel& channel = k->channel;
  if (!midi || channel.nextEvent < 0 || channel.nextEvent >= midi->note_count) return false;
  for (; channel.nextEvent < midi->note_count; ++channel.nextEvent) {
    const t_midi_note& event = midi->notes[channel.nextEvent];
    // An event at or past the block's end stays unconsumed, as the cursor does not move. Earlier
    // times pass, even those before the block's start.
    if (static_cast<int64_t>(event.time) >= channel.frameTime + frames) return false;
    note = {static_cast<int64_t>(event.time), event.note & 0x7F, event.velocity & 0x7F, -1};
    // Its note-off always passes: it ends nothing that never started.
    if (note.velocity > 0 && (note.note < k->lowest_key || note.note > k->highest_key)) continue;
    // The return skips the loop's own increment, so the cursor must move here or the same note
    // would be delivered again.
    ++channel.nextEvent;
    return true;
  }
  return false;
}

namespace {

// Also built for AVX2: a touched voice fills most of its three buffers with constant runs
// (defined before its first use, as a multiversioned function must be, and file-local: clang
// binds other files' calls to no clone).
KESTREL_ALSO_AVX2
void fill_run(float* out, float value, int from, int frames) {
  if (out && from < frames) std::fill(out + from, out + frames, value);
}

}  // namespace

void keyboard_fill(float* out, float value, int from, int frames) {
  fill_run(out, value, from, frames);
}

// True means the block is finished and the caller must return without rendering; the frame time
// has then already been advanced. With ports but no MIDI state, the outputs are zeroed and the
// steady marks dropped, since the buffers no longer hold the voices' values.
bool keyboard_block_without_input(t_keyboard_base* k, int frames) {
  if (k->channel.state && k->ports) return false;
  if (k->ports) {
    for (int v = 0; v < k->voice_count; ++v) {
      keyboard_fill(keyboard_gate(k, v), 0.0f, 0, frames);
      keyboard_fill(keyboard_pitch(k, v), 0.0f, 0, frames);
      keyboard_fill(keyboard_velocity(k, v), 0.0f, 0, frames);
    }
    keyboard_clear_steady(k);
  }
  k->channel.frameTime += frames;
  return true;
}

// A voice outside the keyboard's count becomes -1, which matches no voice when records are
// applied. Note-offs wake nothing.
void keyboard_note_voice(t_keyboard_base* k, KeyboardNote& note, int voice) {
  note.voice = voice >= 0 && voice < k->voice_count ? voice : -1;
  if (note.velocity > 0) k->wake.wakeVoice(note.voice);
}

// With curve 1, velocity 64 gives 0.5; with curve 2, 0.25. Velocity 127 stays just below 1 for a
// positive curve.
float keyboard_velocity_value(int velocity, float curve) {
  return std::pow(static_cast<float>(velocity) / 128.0f, curve);
}

// The gap holds the gate at 0 for its first frames, while pitch and velocity take their values at
// once. A gap of 10 in a run of 0 to 64 zeroes frames 0 to 9 and opens the gate from 10; a gap
// longer than the run carries over.
void keyboard_write_run(KeyboardVoice& voice, const KeyboardVoiceBuffers& out, int from, int to,
                        float gate, float pitch) {
  if (from >= to) return;
  const int quiet = std::min(voice.gap, to - from);
  keyboard_fill(out.gate, 0.0f, from, from + quiet);
  voice.gap -= quiet;
  keyboard_fill(out.gate, gate, from + quiet, to);
  keyboard_fill(out.pitch, pitch, from, to);
  keyboard_fill(out.velocity, voice.velocity, from, to);
}

// Gate, pitch and velocity must be unchanged while a voice is marked steady; whoever changes them
// or writes the buffers has to clear the mark first.
void keyboard_write_held(t_keyboard_base* k, int v, int frames, float gate, float pitch) {
  KeyboardVoice& voice = k->voices[v];
  // A steady voice (it has no gap left) whose buffers already hold the block is left alone.
  if (voice.steady && voice.steadyLength >= frames) return;
  // Taken before the write uses up the gap: a block that began with gap zeros is not uniform, so
  // the next one must be written in full.
  const bool gapless = voice.gap == 0;
  // Only the part not yet held is written: after a steady 64 frames, a block of 100 fills 64 to
  // 99.
  const int from = voice.steady ? voice.steadyLength : 0;
  keyboard_write_run(voice, keyboard_buffers(k, v), from, frames, gate, pitch);
  voice.steadyLength = frames;
  voice.steady = gapless;
}

void keyboard_clear_steady(t_keyboard_base* k) {
  for (KeyboardVoice& voice : k->voices) voice.steady = false;
}

// Runs after the voices have written their pitch, because it adds to the buffers in place. Without
// a MIDI channel the wheel counts as centred, so a remaining offset ramps back to 0.
void keyboard_apply_bend(t_keyboard_base* k, const t_midi_channel* midi, int frames) {
  if (!k->bend.begin(midi ? midi->pitch : kPitchWheelCentre)) return;
  float offsets[kMaxBlockFrames];
  const int n = std::min(frames, kMaxBlockFrames);
  // Computed once for all voices, so they share one curve and the ramp advances once per frame
  // rather than once per voice.
  for (int t = 0; t < n; ++t) offsets[t] = k->bend.next();
  for (int v = 0; v < k->voice_count; ++v) {
    float* pitch = keyboard_pitch(k, v);
    for (int t = 0; t < n; ++t) pitch[t] += offsets[t];
  }
  // The buffers now contain the bend. Were they still marked steady, the next block would add its
  // offsets on top of these.
  keyboard_clear_steady(k);
}
