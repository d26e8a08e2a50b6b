// Raw MIDI bytes and a Standard MIDI File into a graph of the types that take MIDI, played
// block by block. The bytes go into the synth's MIDI state as a host hands them over, and as
// they came onto a wire into every input of events (an upstream record may put out any byte);
// the file goes into both file players, which play it on their own clocks. Every record plays
// finite samples, and the sanitizers watch every table a data byte indexes.
// Input: a byte of omni (bit 0) and selected channel (bits 4-7), a byte that picks the stripe of
// the MIDI types the graph holds (a graph of all of them plays a block in a tenth of a second
// under the sanitizers), the file's length in two bytes (high first) and its bytes, then events
// of a time byte and three bytes (status, data 1, data 2); time 0xFF ends a block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/midi_state.h"
#include "modules/midi_io/midi_file_player.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_graph.h"
#include "tests/fuzz/support/fuzz_input.h"

namespace {

constexpr int kBlockFrames = 256;
constexpr uint8_t kEndOfBlock = 0xFF;
constexpr int kMostBlocks = 32;
// Blocks played after the input's last, so that the song plays on.
constexpr int kSongBlocks = 8;
constexpr uint8_t kStart = 0xFA;

template <class Player>
Player* player_of(ModuleRecord* record) {
  const std::string key = record->type_key ? record->type_key : "";
  return key == Player::typeKey ? StandardModuleBridge<Player>::object(record) : nullptr;
}

// The single player started by its parameter, the multi player fast on its clock.
void load_song(FuzzGraph& graph, const std::string& song) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(song.data());
  for (ModuleRecord* record : graph.records()) {
    if (auto* one = player_of<MidiFilePlayer2Module>(record)) {
      one->clockSource.setMidiInt(0);
      one->loadFile(bytes, song.size());
      one->play.setMidiInt(1);
      one->parameterChanged(MidiFilePlayer2Module::kPlay, kParameterSet);
    } else if (auto* many = player_of<MultiMidiFilePlayerModule>(record)) {
      many->clockSource.setMidiInt(0);
      many->speed.set(65536.0f);
      many->loadSequence(bytes, song.size(), 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const int mode = input.byte();
  FuzzTypes types = fuzz_midi_types();
  const FuzzTypes stripe = fuzz_types_stripe(input.byte());
  for (size_t i = 0; i < types.size(); ++i) types[i] = types[i] && stripe[i];
  const size_t songLength = size_t{input.byte()} << 8 | input.byte();
  const std::string song = input.text(songLength);

  FuzzGraph graph(types, true);
  fuzz_check(graph.ready(), "the graph of MIDI records is built");
  t_midi_state* midi = graph.midi();
  MidiEventBuffer* feed = graph.feed();
  fuzz_check(feed != nullptr, "the feed reaches the records");
  midi_state_set_omni(midi, mode & 1);
  midi_state_select_channel(midi, mode >> 4);
  load_song(graph, song);
  feed->insert(0, kStart, 0, 0);

  for (int block = 0; block < kMostBlocks && input.more(); ++block) {
    for (uint8_t time = input.byte(); time != kEndOfBlock && input.more(); time = input.byte()) {
      const MidiEvent event{time, input.byte(), input.byte(), input.byte(), 0, 0.0f};
      midi_state_add_event(midi, event.time, event.status, event.data1, event.data2);
      feed->append(event);
    }
    graph.run(kBlockFrames);
  }
  for (int block = 0; block < kSongBlocks; ++block) graph.run(kBlockFrames);
  return 0;
}
