// The host calls of the engine tests.
#include "tests/script/synth/rig/engine_player.h"

#include <algorithm>

#include "modular/midi_events.h"

// Plays in calls of at most `call` frames, the last one shorter: 600 frames at 256 give 256, 256
// and 88. `call` must be above zero, or the loop would not advance.
PlayedTracks play_engine(ZubDSPInterface& engine, const std::vector<MidiInput>& events,
                         int frames, int call, const HostTimeInfo* time) {
  PlayedTracks tracks{std::vector<float>(frames), std::vector<float>(frames)};
  MidiEventBuffer buffer;
  for (int done = 0; done < frames; done += call) {
    const int n = std::min(call, frames - done);
    buffer.clear();
    for (const MidiInput& e : events_of_call(events, done, n))
      buffer.insert(e.time, e.status, e.data1, e.data2);
    // Each call writes straight into its place in the tracks.
    float* outputs[2] = {tracks.left.data() + done, tracks.right.data() + done};
    engine.process(&buffer, nullptr, nullptr, outputs, n, 0, 2, time);
  }
  return tracks;
}
