// The MIDI file players: `midi_file_player_2` plays one Standard MIDI File, started and stopped
// by its "play" parameter or the gate on input 2; `multi_midi_file_player` holds seven songs and
// follows MIDI Start, Stop and Song Select on input 2, switching on beats, on its clock or a
// linked transport's tempo. Both count 240 pulses a quarter note and loop while they run.
#pragma once

#include <memory>

#include "modular/class_bridge/class_creators.h"
#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "modules/midi_io/midi_file.h"
#include "parameters/enum_parameter.h"
#include "parameters/special_parameters.h"
#include "platform/threads.h"

// What both players share: the clock, the position and its displays, the output of a song's
// events and the controller reset, and the lock that loading takes.
class MidiFilePlayerBase : public StandardModule {
public:
  static constexpr int numOutputs = 1;
  enum Id {
    kPlay = 2, kClockSource = 3, kTempoText = 10, kBarText, kBeatText, kTempoDisplay,
    kNumeratorDisplay, kDenominatorDisplay, kBarDisplay, kBeatDisplay, kSpeed, kIntensity,
    kCurrentSequence
  };
  static constexpr int kPulsesPerQuarter = 240;

  EnumParameter clockSource;
  DirectParameter tempoDisplay, numeratorDisplay, denominatorDisplay, barDisplay, beatDisplay;

  int division = 96;
  uint32_t length = 0;
  int numerator = 4;
  float ticksPerBeat = 96;
  uint64_t position = 0;
  int fraction = 0;
  int lastBar = 0, lastBeat = 0;
  float previousLevel = 0, level = 0, phase = 0, halfPeriod = 0;
  bool notesOffPending = false;
  bool controllersResetPending = false;
  bool displayRefresh = true;
  int outputDelay = 0;
  float intensity = 1;
  t_mutex* lock = nullptr;

protected:
  MidiFilePlayerBase();
  ~MidiFilePlayerBase();

  // The displays and the clock source, registered after the player's own first parameters.
  void initializeShared();
  // One frame of the clock; true at a pulse (the level rising past one half).
  bool clockPulse(float external);
  // The song's tempo and signature at tick 0 set the clock, the beat and the displays.
  void takeTempo(const MidiSong& song);
  // The events of slot 0 up to the tick, at the frame (and the output delay).
  void playUntil(MidiSongPlayback& playback, uint64_t tick, int frame);
  int64_t beatsAtPosition() const;
  // True when the beat changed; the bar display follows in showBar.
  bool showBeat();
  void showBar();
  void resetDisplays();
  void reportDisplays();
  void resetControllers(int frame, bool damper);
  virtual void shown(int id, int value) { (void)id, (void)value; }
};

class MidiFilePlayer2Module : public MidiFilePlayerBase {
public:
  static constexpr char typeKey[] = "midi_file_player_2";
  static constexpr int numInputs = 2;

  void initialize(std::istream& creationText) override;
  void release() override { playback.reset(); }
  void process(int frames) override;
  // "play" comes between blocks on the audio thread: its stop or start waits, without blocking,
  // for a block that finds the lock free.
  void parameterChanged(int parameterId, int reason) override;
  bool request(int code, va_list* args) override;
  // Reads the file under the lock; false (and an empty song) for a file it cannot read.
  bool loadFile(const uint8_t* bytes, size_t length);
  void stop();

  EnumParameter play;
  StringParameter tempoText, barText, beatText;
  MidiSong song;
  std::unique_ptr<MidiSongPlayback> playback;
  bool previousGate = false;

private:
  enum class PlayChange { None, Stop, Start };

  void step(int frame);
  void shown(int id, int value) override;
  // Under the lock.
  void applyPlayChange();

  PlayChange pendingPlay = PlayChange::None;
};

class MultiMidiFilePlayerModule : public MidiFilePlayerBase {
public:
  static constexpr char typeKey[] = "multi_midi_file_player";
  static constexpr int numInputs = 2;
  static constexpr int kSequences = 7;

  void initialize(std::istream& creationText) override;
  void release() override;
  void process(int frames) override;
  bool request(int code, va_list* args) override;
  bool loadSequence(const uint8_t* bytes, size_t length, int slot);
  void selectSequence(int slot, bool restart);
  void stop();

  DirectParameter speed, intensityParameter, currentSequence;
  MidiSong songs[kSequences];
  std::unique_ptr<MidiSongPlayback> playbacks[kSequences];
  MidiSongPlayback* current = nullptr;
  int currentSlot = 0;
  int pendingSlot = 0;
  bool switchPending = false;
  bool running = false;
  int clockTicksPerQuarter = 96;
  ModuleRecord* transport = nullptr;
  double transportTickRate = 0;
  double accumulator = 0;

private:
  void clearSlot(int slot);
  void control(const MidiEvent& event);
  void advance(int frame);
  int stepFraction() const;
};

ClassCreatorRows midi_file_player_class_creator_rows();
