// The finished block's output services: the level detectors behind the meters, the soft clipper,
// and the controller id of a MIDI event as the meters, learn links and last-controller record
// see it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

struct MidiEvent;

class LevelDetector {
public:
  struct Reading {
    float level;  // mean square after the last sample
    float peak;   // largest magnitude of the block
  };

  void init(float samplingRate, float timeConstant);
  Reading process(const float* samples, uint64_t count);
  // Detector k reads inputs[k]; the chains run side by side in one pass over the block, with
  // the same arithmetic as process.
  template <int N>
  static void processAll(LevelDetector* const (&detectors)[N], const float* const (&inputs)[N],
                         Reading (&readings)[N], uint64_t count);

private:
  // Keeps the running mean square away from denormal values.
  static constexpr float kDenormalGuard = 1e-23f;

  float samplingRate_ = 44100.0f;
  float timeConstant_ = 0.01f;
  float c_ = 0.0f;
  float cMinusOne_ = -1.0f;
  float s_ = 0.0f;
};

// N floats side by side, stepped by one vector operation each.
template <int N>
struct DetectorLanes {
  typedef float type __attribute__((vector_size(sizeof(float) * N)));

  // Sample i of every input, built in registers (lane stores through memory would stall).
  template <size_t... K>
  static type at(const float* const (&inputs)[N], uint64_t i, std::index_sequence<K...>) {
    return type{inputs[K][i]...};
  }
};

template <int N>
void LevelDetector::processAll(LevelDetector* const (&detectors)[N],
                               const float* const (&inputs)[N], Reading (&readings)[N],
                               uint64_t count) {
  // Lane k is detector k: one vector step advances every chain, lane by lane the same float
  // arithmetic as one chain alone, so the readings keep their bits and the chains their speed.
  using Lanes = typename DetectorLanes<N>::type;
  Lanes s, c, cMinusOne, guard;
  Lanes largest = {};
  for (int k = 0; k < N; ++k) {
    s[k] = detectors[k]->s_;
    c[k] = detectors[k]->c_;
    cMinusOne[k] = detectors[k]->cMinusOne_;
    guard[k] = kDenormalGuard;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const Lanes x = DetectorLanes<N>::at(inputs, i, std::make_index_sequence<N>());
    const Lanes square = x * x;
    s = guard - s * cMinusOne + c * square;
    largest = square > largest ? square : largest;
  }
  for (int k = 0; k < N; ++k) {
    detectors[k]->s_ = s[k];
    readings[k] = {s[k], std::sqrt(largest[k])};
  }
}

// Joins the straight line at +-0.7 with slope 1 and approaches +-1.
void soft_clip(float* samples, uint64_t count);
// A block whose peak reading lies this far below the knee (room for the rounding of the squares
// the reading comes from) passes the clipper unchanged, so the clipper may skip it.
bool below_soft_clip_knee(float peak);

struct MidiControllerId {
  int id;  // 0-127 controller, 128 channel pressure, 129 pitch bend, -1 anything else
  int channel;
  int value;
};
MidiControllerId midi_event_controller_id(const MidiEvent& event);
