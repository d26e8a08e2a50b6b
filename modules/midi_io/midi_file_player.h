// The MIDI file player `midi_file_player_2`: one Standard MIDI File played into a MIDI wire on a
// clock of 240 pulses a quarter note (its own, at the file's tempo, or input 1), started and
// stopped by its "play" parameter or the gate on input 2, looping the song while it plays.
#pragma once

#include <memory>

#include "modular/class_bridge/class_creators.h"
#include "modular/class_bridge/standard_module.h"
#include "modules/midi_io/midi_file.h"
#include "parameters/enum_parameter.h"
#include "parameters/special_parameters.h"
#include "platform/threads.h"

class MidiFilePlayer2Module : public StandardModule {
public:
  static constexpr char typeKey[] = "midi_file_player_2";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;
  enum Id {
    kPlay = 2, kClockSource = 3, kTempoText = 10, kBarText, kBeatText, kTempoDisplay,
    kNumeratorDisplay, kDenominatorDisplay, kBarDisplay, kBeatDisplay
  };
  static constexpr int kPulsesPerQuarter = 240;

  MidiFilePlayer2Module();
  ~MidiFilePlayer2Module();

  void initialize(std::istream& creationText) override;
  void release() override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  bool request(int code, va_list* args) override;
  // Reads the file under the lock; false (and an empty song) for a file it cannot read.
  bool loadFile(const uint8_t* bytes, size_t length);
  void stop();

  EnumParameter play, clockSource;
  StringParameter tempoText, barText, beatText;
  DirectParameter tempoDisplay, numeratorDisplay, denominatorDisplay, barDisplay, beatDisplay;

  MidiSong song;
  std::unique_ptr<MidiSongPlayback> playback;
  int division = 96;
  uint32_t length = 0;
  int numerator = 4;
  float ticksPerBeat = 96;
  uint64_t position = 0;
  int fraction = 0;
  int lastBar = 0, lastBeat = 0;
  float previousLevel = 0, level = 0, phase = 0, halfPeriod = 0;
  bool previousGate = false;
  bool notesOffPending = false;
  bool controllersResetPending = false;
  bool displayRefresh = true;
  t_mutex* lock = nullptr;

private:
  bool clockPulse(float external);
  void step(int frame);
  void playUntil(uint64_t tick, int frame);
  void showBarAndBeat();
  void resetControllers(int frame, bool damper);
  void setShown(DirectParameter& display, StringParameter* text, int value);
};

ClassCreatorRows midi_file_player_class_creator_rows();
