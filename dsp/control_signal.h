// The small arithmetic the control modules share: the gliding value t_ramp, the polynomial sine
// and its phase wrap, the white-noise sample, the gate threshold and the gate-edge detector. Their 2^x is the shared
// fast_exp2, whose formula is the modal family's to the last rounding.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/fast_exp2.h"
#include "dsp/ramp.h"
#include "dsp/sine_poly.h"

// A value that moves in equal steps to its target, landing on it at the length-th advance: the
// SmoothRamp, in the record style of the control modules.
using t_ramp = SmoothRamp;

inline t_ramp ramp_at(float value, int length) { return {value, value, 0.0f, 0, length}; }

inline void ramp_jump(t_ramp& ramp, float value) { ramp = ramp_at(value, ramp.length); }

inline float phase_wrap(float d) {
  return static_cast<float>(static_cast<double>(d) - std::floor(static_cast<double>(d)));
}

// Uniform on -0.9..+0.9 in 32768 steps from a 15-bit draw: 0 gives +0.9, 32767 gives -0.9.
inline float noise_sample(int draw) { return 0.9f - static_cast<float>(draw) * 5.4933316e-5f; }

// Exponents beyond this would take a modulated time or level out of the float range.
constexpr float kModulationExponentLimit = 64.0f;

// 2^octaves for a modulation sum: not a number is no modulation, a wild one is held to 2^(+-64).
inline float octave_factor(float octaves) {
  if (std::isnan(octaves)) octaves = 0;
  if (octaves > kModulationExponentLimit) octaves = kModulationExponentLimit;
  if (octaves < -kModulationExponentLimit) octaves = -kModulationExponentLimit;
  return fast_exp2(octaves);
}

// 2^((x - 0.5) depth): 1 at the centre 0.5 or at depth 0; a sample that is not a number is the
// centre, and a wild one is held to 2^(+-64).
inline float modulation_factor(float x, float depth) { return octave_factor((x - 0.5f) * depth); }

// Gate and trigger inputs switch at 0.1: a gate above it is high, below it low.
constexpr float kGateThreshold = 0.1f;

// The gate test of the formulas that compare in double against 0.1: 0.1f is the float just
// above 0.1, so a float passes from kGateThreshold on.
inline bool gate_reaches_threshold(float x) { return x >= kGateThreshold; }

enum GateEdge { kGateStillHigh = 0, kGateStillLow = 1, kGateRising = 2, kGateFalling = 3 };

// The state byte (0 low, 1 high) belongs to the caller.
inline int gate_edge(uint8_t& state, float input) {
  if (input > kGateThreshold) {
    if (state) return kGateStillHigh;
    state = 1;
    return kGateRising;
  }
  if (!state) return kGateStillLow;
  state = 0;
  return kGateFalling;
}
