// LfoWaveGenerator: one sample of an LFO waveform from an oscillator phase in 0..1 (pulse,
// triangles, a polynomial sine, ramps, random steps and slopes). A value type; the owner runs
// the phase and stores it as the previous phase after each evaluation.
#pragma once

#include "dsp/rand15.h"

// Within 0.016 of sin(2 pi o) over 0..1, exactly 0 at 0.
inline float polynomial_sine(float o) {
  const float o2 = o * o;
  const float o3 = o2 * o;
  const float o4 = o2 * o2;
  return 121.88526f * o4 - 85.31969f * o3 + (-48.754105f * o4 + 6.094263f * (o + 1)) * o;
}

class LfoWaveGenerator {
public:
  enum Shape {
    Pulse = 0, Triangle, Sine, RampUp, RampDown, HeldRandom, RandomSlope, SampleAndHold,
    SmoothRandom, LimitedTriangle, InvertedPulse
  };

  // Sine, pulse width 0.5, and two draws: the first as both random values, then a new one.
  LfoWaveGenerator();

  void setPulseWidth(float p);
  float evaluate(float o);
  // A value of the 15-bit generator mapped to -1 .. 1 - 2^-14.
  float draw();

  int shape = Sine;
  float pulseWidth = 0.5f;
  float restWidth = 0.5f;
  float newRandom = 0;
  float oldRandom = 0;
  float slope1 = -4, slope2 = 4, offset1 = 1, offset2 = -3;
  float previousPhase = 0;

private:
  void refreshOnWrap(float o);

  Rand15 random_;
};
