// The split of a performance into engine calls and the MIDI state's block of each call.
#include "tests/support/midi_input.h"

std::vector<MidiInput> events_of_call(const std::vector<MidiInput>& events, unsigned start,
                                      int frames) {
  std::vector<MidiInput> inCall;
  for (const MidiInput& e : events)
    if (e.time >= start && e.time < start + static_cast<unsigned>(frames))
      inCall.push_back({e.time - start, e.status, e.data1, e.data2});
  return inCall;
}

void fill_midi_block(t_midi_state* state, const std::vector<MidiInput>& events) {
  midi_state_clear_block(state);
  for (const MidiInput& e : events) midi_state_add_event(state, e.time, e.status, e.data1, e.data2);
}
