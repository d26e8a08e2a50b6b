// The LFO waveforms by shape code; the random shapes draw from a 15-bit generator of their own.
#include "modules/classes/dsp/lfo_wave_generator.h"

#include <atomic>

namespace {

// Every generator starts its own sequence, so two channels never share one by accident.
uint32_t next_seed() {
  static std::atomic<uint32_t> counter{0x2545f491u};
  return counter.fetch_add(0x9e3779b9u) ^ 0x5bd1e995u;
}

}  // namespace

LfoWaveGenerator::LfoWaveGenerator() {
  random_.state = next_seed();
  oldRandom = newRandom = draw();
  newRandom = draw();
}

float LfoWaveGenerator::draw() {
  return static_cast<float>(random_.next()) * (1.0f / 32768.0f) * 2 - 1;
}

void LfoWaveGenerator::setPulseWidth(float p) {
  pulseWidth = p;
  restWidth = 1 - p;
  const float b = 0.9f * p + 0.05f;
  slope1 = -2 / b;
  slope2 = 2 / (1 - b);
  offset1 = 1;
  offset2 = -1 - b * slope2;
}

void LfoWaveGenerator::refreshOnWrap(float o) {
  if (o >= previousPhase) return;
  oldRandom = newRandom;
  newRandom = draw();
}

float LfoWaveGenerator::evaluate(float o) {
  switch (shape) {
    case Pulse: return o >= pulseWidth ? 1.0f : -1.0f;
    case Triangle:
      if (o < pulseWidth) return 2 * o / pulseWidth - 1;
      // With no falling part (pulse width 1) the end of the cycle is the peak, not 0/0.
      return restWidth > 0 ? (pulseWidth - o) * 2 / restWidth + 1 : 1.0f;
    case RampUp: return 2 * o - 1;
    case RampDown: return (1 - o) * 2 - 1;
    case HeldRandom: return newRandom;
    case RandomSlope: return (1 - o) * oldRandom + o * newRandom;
    case SampleAndHold: refreshOnWrap(o); return newRandom;
    case SmoothRandom: refreshOnWrap(o); return newRandom * o + (1 - o) * oldRandom;
    case LimitedTriangle:
      if (o < pulseWidth) return slope1 * o + offset1;
      return o < 1 ? slope2 * o + offset2 : offset1 + slope1;
    case InvertedPulse: return o >= pulseWidth ? -1.0f : 1.0f;
    default: return sine_poly_powers_float(o);
  }
}
