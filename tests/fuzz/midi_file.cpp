// Standard MIDI File bytes into the reader and the whole song through its playback. Input: the
// file's bytes. The song's tables agree with its header, every read stays inside the bytes (the
// sanitizers watch), the length covers the longest track, the tempo at tick 0 is finite, and the
// playback hands out every stored event once, in tick order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/midi_io/midi_file.h"
#include "tests/fuzz/support/fuzz_check.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MidiSong song;
  MidiFileReader reader;
  const bool complete = reader.read(data, size, song);
  fuzz_check(complete || !reader.problem().empty(), "a refused file says why");
  check_song(song);
  check_playback(song);
  return 0;
}
