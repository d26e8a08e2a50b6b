// The finished block's output services: the level detectors behind the meters, the soft clipper,
// and the controller id of a MIDI event as the meters, learn links and last-controller record
// see it.
#pragma once

#include <cstdint>

struct MidiEvent;

class LevelDetector {
public:
  struct Reading {
    float level;  // mean square after the last sample
    float peak;   // largest magnitude of the block
  };

  void init(float samplingRate, float timeConstant);
  Reading process(const float* samples, uint64_t count);

private:
  float samplingRate_ = 44100.0f;
  float timeConstant_ = 0.01f;
  float c_ = 0.0f;
  float cMinusOne_ = -1.0f;
  float s_ = 0.0f;
};

// Joins the straight line at +-0.7 with slope 1 and approaches +-1.
void soft_clip(float* samples, uint64_t count);

struct MidiControllerId {
  int id;  // 0-127 controller, 128 channel pressure, 129 pitch bend, -1 anything else
  int channel;
  int value;
};
MidiControllerId midi_event_controller_id(const MidiEvent& event);
