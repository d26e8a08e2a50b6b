// LfoWaveGenerator: one sample of an LFO waveform from an oscillator phase in 0..1 (pulse,
// triangles, a polynomial sine, ramps, random steps and slopes). A value type; the owner runs
// the phase and stores it as the previous phase after each evaluation.
#pragma once

#include "dsp/rand15.h"
#include "dsp/sine_poly.h"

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
