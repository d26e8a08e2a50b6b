// The playing-mode keyswitch: the keyboard stream to the guitar (first output) or on as it is
// (second output); in Loops mode a loop transport on the third output, started by the chord keys
// and stopped when keys and pedal are up. And the sort keyswitch, which puts the switch-range
// notes of each instant behind everything else of it.
#pragma once

#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "parameters/enum_parameter.h"

class DrevikModeKeyswitchModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_mode_keyswitch";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 3;
  static constexpr int kPlayingModeId = 100;
  enum Mode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

  EnumParameter playingMode;
  int lastPlayingMode = 0;
  uint8_t keyDown[128] = {};
  bool pedalDown = false;
  bool chordLatched = false;
  bool loopRunning = false;
  bool gateHigh = false;

private:
  void followGate(int frames);
  void handle(MidiEvent e);
  // Answers whether the note goes on.
  bool playLoopsNote(const MidiEvent& e);
  void handleController(const MidiEvent& e);
  void forward(const MidiEvent& e);
  void selectLoop(uint32_t time, int loop);
  void startLoop(uint32_t time);
  void stopLoop(uint32_t time);
  int heldChordKeys(int highest) const;

  int mode = kKeyboard;
  MidiEventBuffer* transport = nullptr;
};

class DrevikSortKeyswitchModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_sort_keyswitch";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  MidiEventBuffer switchNotes;
};
