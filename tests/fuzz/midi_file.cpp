// Standard MIDI File bytes into the reader and the whole song through its playback, then into
// both file players, which play it fast on their internal clocks. Input: the file's bytes. The
// song's tables agree with its header, every read stays inside the bytes (the sanitizers watch),
// the length covers the longest track, the tempo at tick 0 is finite, the playback hands out
// every stored event once, in tick order, and the players put out only channel messages in
// their block with bar and beat displays that count from 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/midi_io/midi_file.h"
#include "modules/midi_io/midi_file_player.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/lone_record.h"

namespace {

void check_song(const MidiSong& song) {
  fuzz_check(song.slots.size() == song.slotCount, "one event list per slot");
  fuzz_check(song.slotCount <= song.trackLengths.size() || song.trackLengths.empty(),
             "no more slots than announced tracks");
  fuzz_check(song.division != 0, "a song keeps a division it can divide by");
  for (uint32_t length : song.trackLengths)
    fuzz_check(song.length >= length, "the song is as long as its longest track");
  float bpm = 0;
  int numerator = 0, denominator = 0;
  song.tempoAndSignature(bpm, numerator, denominator);
  fuzz_check(std::isfinite(bpm) && bpm > 0, "the tempo at tick 0 is a finite speed");
  fuzz_check(numerator > 0 && denominator > 0, "the signature at tick 0 has a bar");
}

void check_playback(const MidiSong& song) {
  size_t stored = 0;
  for (const auto& slot : song.slots) stored += slot.size();
  MidiSongPlayback playback(song);
  SongEvent event{};
  int slot = -1;
  size_t played = 0;
  uint64_t tick = 0;
  while (playback.nextEventBefore(UINT64_MAX, event, slot)) {
    fuzz_check(playback.currentTick() >= tick, "the playback never goes back in time");
    fuzz_check(slot >= 0 && slot < song.slotCount, "an event comes from a slot of the song");
    tick = playback.currentTick();
    ++played;
  }
  fuzz_check(played == stored, "the playback hands out every stored event once",
             std::to_string(played) + " of " + std::to_string(stored));
}

constexpr int kBlockFrames = 1024;
constexpr int kPlayedBlocks = 24;

void check_block(const LoneRecord& player, const MidiFilePlayerBase& object) {
  const MidiEventBuffer& out = player.outputEvents(1);
  const uint32_t end = kBlockFrames + static_cast<uint32_t>(object.outputDelay);
  for (uint64_t i = 0; i < out.size(); ++i) {
    const MidiEvent& e = out.at(i);
    fuzz_check(e.status >= 0x80 && e.status < 0xF0, "a player puts out channel messages only");
    fuzz_check(e.time < end, "a player's events lie in its block");
  }
  fuzz_check(object.barDisplay.value >= 1 && object.beatDisplay.value >= 1 &&
                 object.beatDisplay.value <= object.numeratorDisplay.value,
             "bars and beats count from 1 and a beat stays inside its bar");
}

// `control`: the MIDI input whose events the first block takes, or null.
void run_blocks(LoneRecord& player, const MidiFilePlayerBase& object, MidiEventBuffer* control) {
  for (int b = 0; b < kPlayedBlocks; ++b) {
    player.clearOutputs();
    player.process(kBlockFrames);
    check_block(player, object);
    if (control) control->clear();
  }
}

// The single player on its clock; the multi player at a speed that runs through long songs.
void play_through(const uint8_t* data, size_t size) {
  LoneRecord single(StandardModuleBridge<MidiFilePlayer2Module>::create("44100 1024 single"));
  MidiFilePlayer2Module& one = *StandardModuleBridge<MidiFilePlayer2Module>::object(single.record());
  one.clockSource.setMidiInt(0);
  one.loadFile(data, size);
  one.play.setMidiInt(1);
  one.parameterChanged(MidiFilePlayer2Module::kPlay, kParameterSet);
  run_blocks(single, one, nullptr);

  LoneRecord multi(StandardModuleBridge<MultiMidiFilePlayerModule>::create("44100 1024 multi"));
  MultiMidiFilePlayerModule& many =
      *StandardModuleBridge<MultiMidiFilePlayerModule>::object(multi.record());
  many.clockSource.setMidiInt(0);
  many.speed.set(65536.0f);
  many.loadSequence(data, size, 0);
  MidiEventBuffer& control = multi.inputEvents(2);
  control.insert(0, 0xFA, 0, 0);
  run_blocks(multi, many, &control);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MidiSong song;
  MidiFileReader reader;
  const bool complete = reader.read(data, size, song);
  fuzz_check(complete || !reader.problem().empty(), "a refused file says why");
  check_song(song);
  check_playback(song);
  play_through(data, size);
  return 0;
}
