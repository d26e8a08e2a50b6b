// KaspinMidiModulationSource ("kaspin_midi_modulation_source"): pitch bend, modulation wheel and
// channel pressure of a MIDI input as three sample-accurate stepwise control signals. Outputs
// whose control does not move are left unwritten: they still hold their level.
#pragma once

#include "modular/class_bridge/standard_module.h"

class KaspinMidiModulationSource : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 3;
  static constexpr const char* typeKey = "kaspin_midi_modulation_source";

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  // One output: the last raw value, its level, how many leading frames of the buffer already
  // hold that level, and where this block's writing stands.
  struct Track {
    int last = 0;
    float value = 0;
    int span = 0;
    int fill = 0;
    bool changed = false;
  };
  enum { Bend, Wheel, Pressure, kTracks };

  void step(int track, int time, int raw, float level);

  Track tracks_[kTracks];
};
