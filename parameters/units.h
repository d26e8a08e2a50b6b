// Display units of the numeric parameters: the unit codes and the display text each one gives
// from a parameter's display value and MIDI-scale value.
#pragma once

#include <string>

#include "platform/numbers.h"

using ParameterUnit = int;

namespace parameter_unit {
enum : ParameterUnit {
  Midi = 0,
  Number = 1,
  MidiPercent = 2,
  Hertz = 3,
  Decibel = 4,
  DecibelOrOff = 5,
  Percent = 6,
  PercentOrOff = 7,
  Bpm = 8,
  OnOff = 9,
  GainDecibel = 10,
  GainDecibelOrOff = 11,
  HertzAsBpm = 12,
  BpmAsHertz = 13,
  Seconds = 14,
  SecondsOrOff = 15,
  Milliseconds = 16,
  MonoStereo = 17,
  TriangularRhodes = 18,
  InternalExternal = 19,
  Period = 20,
  MonoPoly = 21,
  Unitless = 22,
};
}  // namespace parameter_unit

// The text a user reads; empty for a code outside 0..22.
std::string unit_display_text(ParameterUnit unit, float displayValue, float midi);

