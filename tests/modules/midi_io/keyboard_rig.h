// Drives a keyboard record the way the engine does: each call adds its MIDI events to a fresh
// block of the MIDI state, hands the state over (request 0) and runs the call in chunks; the
// per-voice outputs are kept as tracks.
#pragma once

#include <memory>
#include <vector>

#include "modular/midi_state.h"
#include "tests/support/midi_input.h"
#include "tests/support/record_rig.h"

// The record reports to the writer, as a saved record of a graph does.
inline void report_to(RecordRig& rig, RecordingWriter& writer) {
  rig.observe(&writer);
  rig.record()->saved = 1;
}

// Falling and rising gate edges: the frames where the gate changes.
std::vector<int> edges(const std::vector<float>& gate);

class KeyboardRig {
public:
  // `stride`: outputs a voice writes (2 for polykey, 3 for the velocity keyboards).
  KeyboardRig(ModuleRecord* keyboard, int stride);
  ~KeyboardRig();

  // One engine call of `frames` frames, run in chunks of at most `chunk`.
  void call(const std::vector<MidiInput>& events, int frames, int chunk = 1024);
  // Calls of one block each until `frames` frames have run, with the events at their frames.
  void play(const std::vector<MidiInput>& events, int frames, int block);

  const std::vector<float>& gate(int voice) const { return rig.track(stride * voice + 1); }
  const std::vector<float>& pitch(int voice) const { return rig.track(stride * voice + 2); }
  const std::vector<float>& velocity(int voice) const { return rig.track(stride * voice + 3); }
  // Every output track, for the finite and denormal checks.
  std::vector<float> everything() const;
  // The last value a voice's pitch output held.
  float lastPitch(int voice) const { return pitch(voice).back(); }

  ModuleRecord* record() const { return rig.record(); }
  t_midi_state* state = nullptr;
  RecordRig rig;
  int stride;
};
