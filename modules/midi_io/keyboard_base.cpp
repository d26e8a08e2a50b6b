// The polyphonic keyboards' shared parts: creation text, channel binding and its callbacks, the
// block's note window, held outputs with steady marks and the pitch-wheel pass.
#include "modules/midi_io/keyboard_base.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "dsp/multiversion.h"
#include "modular/record_ports.h"

namespace {

constexpr int kWheelCentre = 8192;
constexpr float kMaxBendRange = 2.0f;
// Below this the wheel offset counts as gone and the pass stops running.
constexpr float kBendRestEpsilon = 1e-10f;

t_keyboard_base* keyboard_of(ModuleRecord* record) { return static_cast<t_keyboard_base*>(record); }

// Handling other than 1 reads channel 1 as "follow the synth"; 0 follows it, 1..16 is fixed.
void bind_channel(KeyboardChannel& channel, int handling, int midiChannel) {
  if (handling != 1 && midiChannel == 1) midiChannel = 0;
  channel.followsDefault = midiChannel == 0;
  channel.index = midiChannel == 0 ? 0 : midiChannel - 1;
}

int supports_request_keyboard(ModuleRecord* record, int code) {
  return code == kCapabilityMidiIn ? keyboard_of(record)->channel.index + 1 : 0;
}

// Request 0 delivers the block's MIDI state and frame time; 6 the per-voice time-saver groups.
int special_request_keyboard(ModuleRecord* record, int code, ...) {
  t_keyboard_base* k = keyboard_of(record);
  va_list arguments;
  va_start(arguments, code);
  int answer = 1;
  if (code == kCapabilityMidiIn) {
    KeyboardChannel& channel = k->channel;
    channel.state = va_arg(arguments, t_midi_state*);
    if (channel.followsDefault && channel.state)
      channel.index = midi_state_is_omni(channel.state) ? kMidiOmniRecord
                                                         : midi_state_selected_channel(channel.state);
    channel.nextEvent = 0;
    channel.frameTime = va_arg(arguments, int);
  } else if (code == kCapabilityPolyCpuTimeSaver) {
    k->wake.voiceGroups = va_arg(arguments, TimeSaverCounter*);
  } else {
    answer = 0;
  }
  va_end(arguments);
  return answer;
}

int get_midi_channel_keyboard(ModuleRecord* record) { return keyboard_of(record)->channel.index + 1; }

// Moves the record's use of a channel in the MIDI state; channels outside 1..17 are ignored.
int set_midi_channel_keyboard(ModuleRecord* record, int channel) {
  KeyboardChannel& own = keyboard_of(record)->channel;
  if (channel < 1 || channel > kMidiChannelRecords || channel == own.index + 1) return 0;
  if (own.state) midi_state_release_channel(own.state, own.index);
  own.index = channel - 1;
  if (own.state) midi_state_use_channel(own.state, own.index);
  return 0;
}

}  // namespace

bool parse_keyboard_creation(const char* text, KeyboardCreation& c) {
  std::istringstream stream = creation_text_stream(text);
  if (!(stream >> c.rate >> c.handling >> c.bendRange >> c.channel >> c.voices)) return false;
  if (!creation_rate_supported(c.rate) || !std::isfinite(c.bendRange)) return false;
  if (c.channel < 0 || c.channel > 16 || c.voices < 1 || c.voices > kKeyboardVoices) return false;
  c.bendRange = std::clamp(c.bendRange, -kMaxBendRange, kMaxBendRange);
  std::string word;
  stream >> word;
  return creation_name_of(word, c.name);
}

bool PitchBendRamp::begin(int wheel) {
  if (wheel == kWheelCentre && std::fabs(offset) <= kBendRestEpsilon && target == 0) return false;
  const float goal = static_cast<float>(wheel - kWheelCentre) / 8192.0f * range;
  if (goal != offset) {
    target = goal;
    framesLeft = kRampFrames;
    increment = (goal - offset) / kRampFrames;
  } else {
    framesLeft = 0;
  }
  return true;
}

float PitchBendRamp::next() {
  const float now = offset;
  if (framesLeft > 0) offset = --framesLeft == 0 ? target : offset + increment;
  return now;
}

void keyboard_init(t_keyboard_base* k, const KeyboardCreation& creation, int stride,
                   const char* typeKey) {
  k->rate = creation.rate;
  k->voice_count = creation.voices;
  k->stride = stride;
  bind_channel(k->channel, creation.handling, creation.channel);
  k->bend.range = creation.bendRange;
  k->tick = [](ModuleRecord*) {};
  k->supports_request = supports_request_keyboard;
  k->special_request = special_request_keyboard;
  k->get_midi_channel = get_midi_channel_keyboard;
  k->set_midi_channel = set_midi_channel_keyboard;
  module_set_names(k, typeKey, creation.name);
}

float* keyboard_gate(const t_keyboard_base* k, int voice) {
  return module_output_buffer(k, k->stride * voice + 1);
}

float* keyboard_pitch(const t_keyboard_base* k, int voice) {
  return module_output_buffer(k, k->stride * voice + 2);
}

float* keyboard_velocity(const t_keyboard_base* k, int voice) {
  return k->stride > 2 ? module_output_buffer(k, k->stride * voice + 3) : nullptr;
}

KeyboardVoiceBuffers keyboard_buffers(const t_keyboard_base* k, int voice) {
  return {keyboard_gate(k, voice), keyboard_pitch(k, voice), keyboard_velocity(k, voice)};
}

t_midi_channel* keyboard_midi(const t_keyboard_base* k) {
  return k->channel.state ? midi_state_get_channel(k->channel.state, k->channel.index) : nullptr;
}

bool keyboard_next_note(t_keyboard_base* k, const t_midi_channel* midi, int frames,
                        KeyboardNote& note) {
  KeyboardChannel& channel = k->channel;
  if (!midi || channel.nextEvent < 0 || channel.nextEvent >= midi->note_count) return false;
  const t_midi_note& event = midi->notes[channel.nextEvent];
  if (static_cast<int64_t>(event.time) >= channel.frameTime + frames) return false;
  ++channel.nextEvent;
  note = {static_cast<int64_t>(event.time), event.note & 0x7F, event.velocity & 0x7F, -1};
  return true;
}

// Also built for AVX2: a touched voice fills most of its three buffers with constant runs
// (defined before its first use, as a multiversioned function must be).
KESTREL_ALSO_AVX2
void keyboard_fill(float* out, float value, int from, int frames) {
  if (out && from < frames) std::fill(out + from, out + frames, value);
}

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

void keyboard_note_voice(t_keyboard_base* k, KeyboardNote& note, int voice) {
  note.voice = voice >= 0 && voice < k->voice_count ? voice : -1;
  if (note.velocity > 0) k->wake.wakeVoice(note.voice);
}

float keyboard_velocity_value(int velocity, float curve) {
  return std::pow(static_cast<float>(velocity) / 128.0f, curve);
}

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

void keyboard_write_held(t_keyboard_base* k, int v, int frames, float gate, float pitch) {
  KeyboardVoice& voice = k->voices[v];
  // A steady voice (it has no gap left) whose buffers already hold the block is left alone.
  if (voice.steady && voice.steadyLength >= frames) return;
  const bool gapless = voice.gap == 0;
  const int from = voice.steady ? voice.steadyLength : 0;
  keyboard_write_run(voice, keyboard_buffers(k, v), from, frames, gate, pitch);
  voice.steadyLength = frames;
  voice.steady = gapless;
}

void keyboard_clear_steady(t_keyboard_base* k) {
  for (KeyboardVoice& voice : k->voices) voice.steady = false;
}

void keyboard_apply_bend(t_keyboard_base* k, const t_midi_channel* midi, int frames) {
  if (!k->bend.begin(midi ? midi->pitch : kWheelCentre)) return;
  float offsets[kMaxBlockFrames];
  const int n = std::min(frames, kMaxBlockFrames);
  for (int t = 0; t < n; ++t) offsets[t] = k->bend.next();
  for (int v = 0; v < k->voice_count; ++v) {
    float* pitch = keyboard_pitch(k, v);
    for (int t = 0; t < n; ++t) pitch[t] += offsets[t];
  }
  keyboard_clear_steady(k);
}
