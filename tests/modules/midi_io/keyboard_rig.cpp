// The engine-like driver of the keyboard tests.
#include "tests/modules/midi_io/keyboard_rig.h"

#include <algorithm>

KeyboardRig::KeyboardRig(ModuleRecord* keyboard, int voiceStride)
    : state(create_midi_state()), rig(keyboard), stride(voiceStride) {}

KeyboardRig::~KeyboardRig() { free_midi_state(state); }

void KeyboardRig::call(const std::vector<MidiInput>& events, int frames, int chunk) {
  fill_midi_block(state, events);
  ModuleRecord* keyboard = rig.record();
  keyboard->special_request(keyboard, kCapabilityMidiIn, state, 0);
  rig.render(frames, chunk, nullptr);
}

void KeyboardRig::play(const std::vector<MidiInput>& events, int frames, int block) {
  // The last call is shortened to what is left: 2500 frames in blocks of 1024 run as 1024, 1024
  // and 452. `block` must be positive, or `start` would not advance.
  for (int start = 0; start < frames; start += block)
    call(events_of_call(events, start, block), std::min(block, frames - start), block);
}

std::vector<float> KeyboardRig::everything() const {
  std::vector<float> all;
  // Tracks are numbered from 1, so the loop includes `output_count` itself.
  for (int n = 1; n <= rig.record()->output_count; ++n)
    all.insert(all.end(), rig.track(n).begin(), rig.track(n).end());
  return all;
}

std::vector<int> edges(const std::vector<float>& gate) {
  std::vector<int> at;
  // Frame 0 has no predecessor, so a gate already high there gives no edge: {0, 1, 1, 0} yields
  // {1, 3}.
  for (size_t t = 1; t < gate.size(); ++t)
    if (gate[t] != gate[t - 1]) at.push_back(static_cast<int>(t));
  return at;
}
