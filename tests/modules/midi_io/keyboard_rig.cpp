// The engine-like driver of the keyboard tests.
#include "tests/modules/midi_io/keyboard_rig.h"

KeyboardRig::KeyboardRig(ModuleRecord* keyboard, int voiceStride)
    : state(create_midi_state()), rig(keyboard), stride(voiceStride) {}

KeyboardRig::~KeyboardRig() { free_midi_state(state); }

void KeyboardRig::call(const std::vector<MidiInput>& events, int frames, int chunk) {
  midi_state_clear_block(state);
  for (const MidiInput& e : events) midi_state_add_event(state, e.time, e.status, e.data1, e.data2);
  ModuleRecord* keyboard = rig.record();
  keyboard->special_request(keyboard, kCapabilityMidiIn, state, 0);
  rig.render(frames, chunk, nullptr);
}

void KeyboardRig::play(const std::vector<MidiInput>& events, int frames, int block) {
  for (int start = 0; start < frames; start += block) {
    std::vector<MidiInput> inBlock;
    for (const MidiInput& e : events)
      if (e.time >= static_cast<unsigned>(start) && e.time < static_cast<unsigned>(start + block))
        inBlock.push_back({e.time - start, e.status, e.data1, e.data2});
    call(inBlock, std::min(block, frames - start), block);
  }
}

std::vector<float> KeyboardRig::everything() const {
  std::vector<float> all;
  for (int n = 1; n <= rig.record()->output_count; ++n)
    all.insert(all.end(), rig.track(n).begin(), rig.track(n).end());
  return all;
}
