// Standard MIDI Files: the song a file reads into (events per track slot, tempo and time
// signatures, division, lengths), a playback copy that hands out the events of all slots in time
// order, and the lenient reader that fills the song from the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SongEvent {
  uint32_t delta;  // ticks since the previous stored event of the same track
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

struct SongMetaEvent {
  enum Kind : uint8_t { kTempo = 0, kTimeSignature = 1 };
  int32_t delta;  // ticks since the previous meta record of the same track
  Kind kind;
  uint32_t microsPerQuarter;
  uint8_t numerator;
  uint8_t denominatorPower;
  uint8_t clocksPerClick;
  uint8_t thirtySecondsPerQuarter;
};

class MidiSong {
public:
  static constexpr uint16_t kResetDivision = 384;

  void reset();
  // Slots: the tracks, less the conductor track of a format 1 file with more than one.
  void setHeader(uint16_t format, uint16_t tracks, uint16_t division);
  void addEvent(int slot, const SongEvent& event);
  void addMetaEvent(const SongMetaEvent& event);
  // The tempo (BPM) and signature in force at tick 0: 120, 4/4 without any.
  void tempoAndSignature(float& bpm, int& numerator, int& denominator) const;

  std::vector<SongMetaEvent> meta;
  std::vector<std::vector<SongEvent>> slots;
  std::vector<uint32_t> trackLengths;
  uint16_t formatFlag = 0;
  uint16_t slotCount = 0;
  uint16_t division = kResetDivision;
  uint32_t length = 0;
};

class MidiSongPlayback {
public:
  explicit MidiSongPlayback(const MidiSong& source);

  void rewind();
  // The next event of all slots whose tick is below `limit` (the lowest slot on a tie).
  bool nextEventBefore(uint64_t limit, SongEvent& event, int& slot);
  uint64_t currentTick() const { return tick_; }
  const MidiSong& song() const { return song_; }

private:
  MidiSong song_;
  std::vector<size_t> next_;
  std::vector<int64_t> pending_;  // ticks to the slot's next event; -1 when it has none left
  uint64_t tick_ = 0;
};

class MidiFileReader {
public:
  // Fills the song from the bytes; false without a header or with a missing track chunk.
  // Damaged tracks keep what was read; `problem()` names the first fault met.
  bool read(const uint8_t* bytes, size_t size, MidiSong& song);
  const std::string& problem() const { return problem_; }

private:
  struct Cursor {
    const uint8_t* bytes;
    size_t size;
    size_t position;
  };

  // The next chunk of the tag, its length cut to the bytes there are; false at the end.
  bool findChunk(const char* tag, uint32_t& length);
  bool readTrack(size_t end, int slot);
  bool readEvent(size_t end, int slot);
  bool readChannelEvent(size_t end, int slot);
  bool readMetaEvent(size_t end, int slot);
  bool readSysex(size_t end, int slot);
  void storeEvent(int slot, uint8_t status, uint8_t data1, uint8_t data2);
  void padToBar();
  void note(const std::string& problem);

  Cursor in_{};
  MidiSong* song_ = nullptr;
  std::string problem_;
  uint8_t runningStatus_ = 0;
  bool endOfTrack_ = false;
  uint32_t eventTicks_ = 0;
  uint32_t metaTicks_ = 0;
  uint32_t trackTicks_ = 0;
  SongMetaEvent lastSignature_{};
  uint32_t lastSignatureTick_ = 0;
};

// A variable-length number of the bytes before `end`; 0 when it would run past it. Values
// beyond the file format's 28 bits are held at its largest.
uint32_t read_midi_varlen(const uint8_t* bytes, size_t& position, size_t end);
bool four_cc_equal(const char* a, const char* b);
