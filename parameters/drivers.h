// Drivers (the taper between the MIDI scale 0..127 and the normalized scale 0..1) and value kinds
// (normalized scale to physical value, and its storage) that Parameter_T combines.
// Plain value types: module code reads their fields through the trivial accessors per sample.
#pragma once

#include <cfloat>
#include <cmath>

#include "platform/numbers.h"

namespace taper {
inline constexpr float kInv127 = 0.007874016f;
inline constexpr float kInv127Squared = 6.2000123e-5f;
inline constexpr float kInv127Cubed = 4.8818993e-7f;
inline constexpr float kInv127Fourth = 3.8440153e-9f;

// Whole MIDI steps from a taper position: a fraction of 0.6 or more rounds up. A position that
// is not a number (a root of a value below the range) reads as the low end.
inline float midi_steps(float scaled) {
  return std::isnan(scaled) ? 0.0f : std::trunc(scaled + 0.4f);
}
inline float midi_steps(double scaled) {
  return std::isnan(scaled) ? 0.0f : static_cast<float>(std::trunc(scaled + 0.4));
}
}  // namespace taper

// Shared state and accessors of every driver.
struct DriverScales {
  float midi;
  float normalized;

  float getMidi() const { return midi; }
  int getMidiInt() const { return int_toward_zero(midi); }
};

struct LinearDriver : DriverScales {
  void setMidi(float m) {
    midi = m;
    normalized = (m >= 63.9999f && m < 64.0001f) ? 0.5f : m * taper::kInv127;
  }
  void setNormalized(float n) {
    normalized = n;
    midi = (n > 0.49999f && n < 0.50001f) ? 64.0f : taper::midi_steps(n * 127.0f);
  }
};

struct SquareDriver : DriverScales {
  void setMidi(float m) {
    midi = m;
    normalized = std::trunc(m) == 64.0f ? 0.25f : m * m * taper::kInv127Squared;
  }
  void setNormalized(float n) {
    normalized = n;
    midi = (n > 0.24999f && n < 0.25001f)
               ? 64.0f
               : taper::midi_steps(std::sqrt(static_cast<double>(n)) * 127.0);
  }
};

struct CubeDriver : DriverScales {
  void setMidi(float m) {
    midi = m;
    normalized = std::trunc(m) == 64.0f ? 0.125f : m * m * m * taper::kInv127Cubed;
  }
  void setNormalized(float n) {
    normalized = n;
    const float root = static_cast<float>(std::pow(static_cast<double>(n), 1.0 / 3.0));
    midi = (n > 0.12499f && n < 0.12501f) ? 64.0f : taper::midi_steps(root * 127.0f);
  }
};

struct QuadDriver : DriverScales {
  void setMidi(float m) {
    midi = m;
    normalized = std::trunc(m) == 64.0f ? 0.0625f : m * m * m * m * taper::kInv127Fourth;
  }
  void setNormalized(float n) {
    normalized = n;
    const float root = static_cast<float>(std::pow(static_cast<double>(n), 0.25));
    midi = (n > 0.062499f && n < 0.062501f) ? 64.0f : taper::midi_steps(root * 127.0f);
  }
};

// Geometric taper: with a linear value kind, value = min * (max / min)^(midi / 127).
struct ExponentialDriver : DriverScales {
  float ratio;
  float logRatio;

  void init(float min, float max) {
    ratio = max / min;
    logRatio = static_cast<float>(std::log(static_cast<double>(ratio)));
  }
  void setMidi(float m) {
    midi = m;
    const float exponent = m * logRatio * taper::kInv127;
    const float grown = static_cast<float>(std::exp(static_cast<double>(exponent)) - 1.0);
    normalized = grown / (ratio - 1.0f);
  }
  void setNormalized(float n) {
    normalized = n;
    float grown = ratio * n - n + 1.0f;
    // A value at or past zero has no logarithm: it reads as the smallest ratio there is.
    if (grown <= 0.0f) grown = FLT_MIN;
    midi = taper::midi_steps(std::log(static_cast<double>(grown)) * 127.0 /
                             static_cast<double>(logRatio));
  }
};

struct ParameterFloatValue {
  float value;
  float min;
  float max;
  float range;

  void init(float lowEnd, float highEnd) {
    min = lowEnd;
    max = highEnd;
    range = highEnd - lowEnd;
  }
  // A tiny MIDI value above a range from 0 would give a denormal.
  void setNormalized(float n) { value = flush_denormal(n * range + min); }
  float setValue(float x) {
    value = x;
    return (x - min) / range;
  }
  float get() const { return value; }
};

// A float value with an exact 0 at normalized 0, below its range (times that can be switched off).
struct ParameterFloatZeroValue : ParameterFloatValue {
  void setNormalized(float n) { value = n == 0.0f ? 0.0f : flush_denormal(n * range + min); }
  float setValue(float x) {
    value = x;
    return x == 0.0f ? 0.0f : (x - min) / range;
  }
};

// One value step per 1/127 of the normalized scale, counted from min whatever max is.
struct ParameterIntValue {
  int value;
  int min;
  int max;

  void init(float lowEnd, float highEnd) {
    min = static_cast<int>(lowEnd);
    max = static_cast<int>(highEnd);
  }
  void setNormalized(float n) {
    const float scaled = n * 127.0f;
    value = static_cast<int>(std::trunc(static_cast<double>(scaled) + 0.4)) + min;
  }
  float setValue(float x) {
    value = static_cast<int>(x);
    return static_cast<float>(value - min) * taper::kInv127;
  }
  float getFloat() const { return static_cast<float>(value); }
};
