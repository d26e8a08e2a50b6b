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
  // Four detectors in one pass, detector d reading channel d % 2: their recursions are
  // independent, so the processor runs them side by side. Each reading is the one its own pass
  // would give.
  static void processFour(LevelDetector (&detectors)[4], const float* const channels[2],
                          uint64_t count, Reading (&readings)[4]);

private:
  float samplingRate_ = 44100.0f;
  float timeConstant_ = 0.01f;
  float c_ = 0.0f;
  float cMinusOne_ = -1.0f;
  float s_ = 0.0f;
};

// Joins the straight line at +-0.7 with slope 1 and approaches +-1.
void soft_clip(float* samples, uint64_t count);
// A block whose peak reading lies this far below the knee (room for the rounding of the squares
// the reading comes from) passes the clipper unchanged, so the clipper is skipped.
bool below_soft_clip_knee(float peak);

struct MidiControllerId {
  int id;  // 0-127 controller, 128 channel pressure, 129 pitch bend, -1 anything else
  int channel;
  int value;
};
MidiControllerId midi_event_controller_id(const MidiEvent& event);
