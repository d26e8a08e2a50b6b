// Display texts of every unit code, including the switches between formats and the edge cases.
#include "parameters/units.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {
using namespace parameter_unit;

// Value and MIDI are given separately because the codes differ in what they read: OnOff and
// MidiPercent go by the MIDI value alone, Hertz by the value, and the OrOff codes use the MIDI
// value to decide whether to show the value at all.
struct TextCase {
  int unit;
  float value;
  float midi;
  const char* text;
};

class UnitTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(UnitTexts, GivesTheText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(unit_display_text(c.unit, c.value, c.midi), c.text)
      << "unit " << c.unit << " value " << c.value << " midi " << c.midi;
}

// The number of decimals is picked before rounding, so 9.999 Hz prints as "10.00 Hz". Hertz
// compares with the sign, giving "-20.00 Hz", while decibels go by size, giving "-24 dB".
// MidiPercent divides by 127 except at 64, shown as exactly 50%. Percent cuts: 0.999 is "99%". A
// gain of 2 is 20 * log10(2), about 6.0 dB, and a gain of 0 or less has no logarithm, so it reads
// "-inf dB". The OrOff codes are off below MIDI 1, so 0.9 counts as off. Period shows 1 / value: 4
// gives 250 ms. An unknown code gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, UnitTexts,
    ::testing::Values(
        TextCase{Midi, 0.3f, 99.7f, "99"},
        TextCase{Number, 0.5f, 0, "0.50"}, TextCase{Number, 5.0f, 0, "5.0"},
        TextCase{Number, 440.0f, 0, "440"}, TextCase{Number, -0.25f, 0, "-0.25"},
        TextCase{Number, 0.0f, 0, "0.00"}, TextCase{Unitless, -12.0f, 0, "-12"},
        TextCase{MidiPercent, 0, 0.0f, "0%"}, TextCase{MidiPercent, 0, 1.0f, "0.787%"},
        TextCase{MidiPercent, 0, 63.0f, "49.6%"}, TextCase{MidiPercent, 0, 64.5f, "50%"},
        TextCase{MidiPercent, 0, 65.0f, "51.2%"}, TextCase{MidiPercent, 0, 100.0f, "78.7%"},
        TextCase{MidiPercent, 0, 127.0f, "100%"},
        TextCase{Hertz, 5.0f, 0, "5.00 Hz"}, TextCase{Hertz, 9.999f, 0, "10.00 Hz"},
        TextCase{Hertz, 440.0f, 0, "440.0 Hz"}, TextCase{Hertz, 12000.0f, 0, "12000 Hz"},
        TextCase{Hertz, -20.0f, 0, "-20.00 Hz"},
        TextCase{Decibel, -6.0f, 0, "-6.0 dB"}, TextCase{Decibel, -24.0f, 0, "-24 dB"},
        TextCase{DecibelOrOff, -6.0f, 1.0f, "-6.0 dB"},
        TextCase{DecibelOrOff, -6.0f, 0.9f, "-inf dB"},
        TextCase{Percent, 0.5f, 0, "50%"}, TextCase{Percent, 0.999f, 0, "99%"},
        TextCase{Percent, -0.25f, 0, "-25%"},
        TextCase{PercentOrOff, 0.5f, 0.0f, "0%"}, TextCase{PercentOrOff, 0.5f, 3.0f, "50%"},
        TextCase{Bpm, 99.94f, 0, "99.9 BPM"}, TextCase{Bpm, 120.0f, 0, "120 BPM"},
        TextCase{OnOff, 0, 0.0f, "Off"}, TextCase{OnOff, 0, 1.0f, "On"},
        TextCase{GainDecibel, 1.0f, 0, "0.0 dB"}, TextCase{GainDecibel, 2.0f, 0, "6.0 dB"},
        TextCase{GainDecibel, 0.5f, 0, "-6.0 dB"}, TextCase{GainDecibel, 0.1f, 0, "-20 dB"},
        TextCase{GainDecibel, 31.6228f, 0, "30 dB"}, TextCase{GainDecibel, 0.0f, 0, "-inf dB"},
        TextCase{GainDecibel, -1.0f, 0, "-inf dB"},
        TextCase{GainDecibelOrOff, 1.0f, 0.5f, "-inf dB"},
        TextCase{GainDecibelOrOff, 1.0f, 1.0f, "0.0 dB"},
        TextCase{HertzAsBpm, 2.0f, 0, "120 BPM"}, TextCase{HertzAsBpm, 0.5f, 0, "30.0 BPM"},
        TextCase{BpmAsHertz, 120.0f, 0, "2.0 Hz"}, TextCase{BpmAsHertz, 9.0f, 0, "0.2 Hz"},
        TextCase{Seconds, 0.0005f, 0, "0 ms"}, TextCase{Seconds, 0.25f, 0, "250 ms"},
        TextCase{Seconds, 1.0f, 0, "1.0 s"}, TextCase{Seconds, 99.94f, 0, "99.9 s"},
        TextCase{Seconds, 150.0f, 0, "150 s"}, TextCase{Seconds, -0.5f, 0, "-500 ms"},
        TextCase{SecondsOrOff, 0.25f, 0.0f, "0 s"}, TextCase{SecondsOrOff, 0.25f, 5.0f, "250 ms"},
        TextCase{SecondsOrOff, -0.5f, 5.0f, "-0.5 s"},
        TextCase{Milliseconds, 0.0025f, 0, "2.50 ms"},
        TextCase{MonoStereo, 0, 0.0f, "Mono"}, TextCase{MonoStereo, 0, 1.0f, "Stereo"},
        TextCase{TriangularRhodes, 0, 0.0f, "Triangular"},
        TextCase{TriangularRhodes, 0, 2.0f, "Rhodes"},
        TextCase{InternalExternal, 0, 0.0f, "Internal"},
        TextCase{InternalExternal, 0, 1.0f, "External"},
        TextCase{Period, 4.0f, 0, "250 ms"}, TextCase{Period, 0.5f, 0, "2.0 s"},
        TextCase{MonoPoly, 0, 0.0f, "Mono"}, TextCase{MonoPoly, 0, 1.0f, "Poly"},
        TextCase{23, 1.0f, 1.0f, ""}, TextCase{-1, 1.0f, 1.0f, ""}));

TEST(IntTowardZero, StaysDefinedOutsideTheIntRange) {
  EXPECT_EQ(int_toward_zero(-2.7), -2);
  // Converting a double beyond the int range is undefined in C++, so such values have to be caught
  // before the cast and end at the nearest limit.
  EXPECT_EQ(int_toward_zero(1e30), INT_MAX);
  EXPECT_EQ(int_toward_zero(-1e30), INT_MIN);
  // NaN compares false with both limits, so it needs an answer of its own: 0.
  EXPECT_EQ(int_toward_zero(std::nan("")), 0);
}
}  // namespace
