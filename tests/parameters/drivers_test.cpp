// Tapers of the drivers and conversions of the value kinds, at the figures modules rely on.
#include "parameters/drivers.h"

#include <gtest/gtest.h>

#include <utility>

namespace {
// Checks the conversions between MIDI steps, normalized 0..1 and parameter values against fixed
// figures. The two templates each run one conversion on a fresh driver, which lets tables of
// function pointers cover four tapers in both directions. The exponential driver needs a range, so
// a fixture pairs it with a float value and passes the normalized number between them. The figures
// pin down the exact centre at 64, the rounding to whole steps and the precision of intermediates,
// so a harmless-looking change of float to double can fail here.
template <class Driver>
float normalized_of_midi(float m) {
  Driver d{};
  d.setMidi(m);
  return d.normalized;
}

template <class Driver>
float midi_of_normalized(float n) {
  Driver d{};
  d.setNormalized(n);
  return d.midi;
}

// One row serves both directions: the first table feeds midi and expects normalized, the second
// feeds normalized and expects midi, with forward holding whichever conversion is tested.
struct TaperCase {
  const char* driver;
  float (*forward)(float);
  float midi;
  float normalized;
};

TEST(Drivers, MidiToNormalized) {
  const TaperCase cases[] = {
      {"linear", normalized_of_midi<LinearDriver>, 64.0f, 0.5f},
      {"linear", normalized_of_midi<LinearDriver>, 63.0f, 0.496063f},
      {"linear", normalized_of_midi<LinearDriver>, 64.5f, 0.507874f},
      {"square", normalized_of_midi<SquareDriver>, 64.0f, 0.25f},
      {"square", normalized_of_midi<SquareDriver>, 64.5f, 0.25f},
      {"square", normalized_of_midi<SquareDriver>, 65.0f, 0.261951f},
      {"cube", normalized_of_midi<CubeDriver>, 64.0f, 0.125f},
      {"cube", normalized_of_midi<CubeDriver>, 100.0f, 0.488190f},
      {"quad", normalized_of_midi<QuadDriver>, 64.0f, 0.0625f},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.forward(c.midi), c.normalized, 5e-7f) << c.driver << " " << c.midi;
}

TEST(Drivers, CentresAreExact) {
  EXPECT_EQ(normalized_of_midi<LinearDriver>(64.0f), 0.5f);
  EXPECT_EQ(normalized_of_midi<SquareDriver>(64.9f), 0.25f);
  EXPECT_EQ(normalized_of_midi<CubeDriver>(64.0f), 0.125f);
  EXPECT_EQ(normalized_of_midi<QuadDriver>(64.0f), 0.0625f);
}

TEST(Drivers, NormalizedToWholeMidi) {
  const TaperCase cases[] = {
      {"linear", midi_of_normalized<LinearDriver>, 64.0f, 0.5f},
      {"linear", midi_of_normalized<LinearDriver>, 32.0f, 0.25f},
      {"linear", midi_of_normalized<LinearDriver>, 127.0f, 1.0f},
      {"square", midi_of_normalized<SquareDriver>, 90.0f, 0.5f},
      {"square", midi_of_normalized<SquareDriver>, 64.0f, 0.25f},
      {"cube", midi_of_normalized<CubeDriver>, 101.0f, 0.5f},
      {"cube", midi_of_normalized<CubeDriver>, 80.0f, 0.25f},
      {"quad", midi_of_normalized<QuadDriver>, 107.0f, 0.5f},
      {"quad", midi_of_normalized<QuadDriver>, 75.0f, 0.125f},
      // Rounding an intermediate to the other precision would move these by one step.
      {"linear", midi_of_normalized<LinearDriver>, 39.0f, 0.303937f},
      {"square", midi_of_normalized<SquareDriver>, 32.0f, 0.06589125f},
      {"cube", midi_of_normalized<CubeDriver>, 39.0f, 0.028077f},
      {"quad", midi_of_normalized<QuadDriver>, 75.0f, 0.119053f},
  };
  for (const auto& c : cases) EXPECT_EQ(c.forward(c.normalized), c.midi) << c.driver << " " << c.normalized;
}

// The product in single precision and the sum in double decide these.
TEST(ValueKinds, IntegerStepsRoundAtThePrecisionOfEachStep) {
  ParameterIntValue steps{};
  steps.init(0.0f, 127.0f);
  // Both values lie at a step of about 38.6 and 100.6, right where adding 0.4 reaches the next
  // integer. The linear driver answers 39 for the same 0.303937, so the two conversions cannot
  // share one rounding routine.
  for (const auto& [n, value] : {std::pair{0.303937f, 38}, std::pair{0.792126f, 100}}) {
    steps.setNormalized(n);
    EXPECT_EQ(steps.value, value) << n;
  }
}

// A geometric control over 32..4096 on a float kind of the same range.
struct ExponentialFixture {
  ExponentialDriver driver{};
  ParameterFloatValue value{};
  // Driver and value must get the same range, because the normalized number handed between them is
  // a linear position in it; the geometric curve lies in the driver alone.
  ExponentialFixture(float min, float max) {
    driver.init(min, max);
    value.init(min, max);
  }
  float valueAtMidi(float m) {
    driver.setMidi(m);
    value.setNormalized(driver.normalized);
    return value.get();
  }
  // The value turns x into its normalized position, which the driver then maps to a whole step:
  // 100 in 32..4096 is 0.0167, and ln(100/32) / ln(128) * 127 = 29.8 gives step 30.
  float midiOfValue(float x) {
    driver.setNormalized(value.setValue(x));
    return driver.midi;
  }
};

TEST(Drivers, ExponentialIsGeometric) {
  ExponentialFixture f(32.0f, 4096.0f);
  EXPECT_FLOAT_EQ(f.valueAtMidi(0.0f), 32.0f);
  // One step multiplies by 128^(1/127) = 1.03894, hence 32 * 1.03894 = 33.2462.
  EXPECT_NEAR(f.valueAtMidi(1.0f), 33.2462f, 5e-4f);
  EXPECT_NEAR(f.valueAtMidi(64.0f), 369.021f, 5e-3f);
  EXPECT_NEAR(f.valueAtMidi(127.0f), 4096.0f, 2e-3f);
  EXPECT_EQ(f.midiOfValue(100.0f), 30.0f);
  EXPECT_EQ(f.midiOfValue(1000.0f), 90.0f);
  f.driver.setNormalized(0.359723f);  // all in single precision this would be 101
  EXPECT_EQ(f.driver.midi, 100.0f);
}

TEST(Drivers, ExponentialHasNoFixedCentre) {
  ExponentialFixture gain(0.177828f, 5.62341f);
  // 1.0 is the geometric middle of this range and lies at step 63.5; it answers 63, where the
  // tapers with a fixed centre would answer 64.
  EXPECT_EQ(gain.midiOfValue(1.0f), 63.0f);
}

TEST(ValueKinds, IntegerStepsFromMinimum) {
  ParameterIntValue v{};
  v.init(0.0f, 10.0f);
  v.setNormalized(0.5f);
  // The normalized position counts 127 steps up from the minimum whatever the maximum is, so 0.5
  // gives 63 and 1 gives 127 although init was given 10.
  EXPECT_EQ(v.value, 63);
  v.setNormalized(1.0f);
  EXPECT_EQ(v.value, 127);
  // Setting a value truncates toward zero, so 2.9 is stored as 2 and the answer is 2 / 127 =
  // 0.015748; -2.9 becomes -2, below the minimum and not clamped.
  EXPECT_NEAR(v.setValue(2.9f), 0.015748f, 1e-6f);
  EXPECT_EQ(v.value, 2);
  v.setValue(-2.9f);
  EXPECT_EQ(v.value, -2);
  EXPECT_EQ(v.getFloat(), -2.0f);
}

TEST(ValueKinds, ZeroKindHasExactZeroBelowItsRange) {
  ParameterFloatZeroValue v{};
  v.init(0.05f, 5.0f);
  v.setNormalized(0.0f);
  EXPECT_EQ(v.get(), 0.0f);
  v.setNormalized(0.0001f);
  // Just above 0 the range starts at its minimum: 0.05 + 0.0001 * 4.95 = 0.050495. Values between
  // 0 and 0.05 are skipped.
  EXPECT_NEAR(v.get(), 0.050495f, 1e-6f);
  EXPECT_EQ(v.setValue(0.0f), 0.0f);
  // The minimum 0.05 and a true 0 both answer a normalized position of about 0, so that number
  // alone does not tell them apart.
  EXPECT_NEAR(v.setValue(0.05f), 0.0f, 1e-7f);
}
}  // namespace
