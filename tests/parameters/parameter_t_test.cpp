// Parameter_T: the three scales kept in step, the changed flag, the integer pairing's rounding
// and bounds, clones, and the state text.
#include "parameters/parameter_t.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <memory>

#include "modular/module_record.h"

namespace {
using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

LinearFloat unit_knob() {
  LinearFloat p;
  p.init(3, 0.0f, 1.0f, 0.5f, "level", parameter_unit::Number);
  return p;
}

IntParam int_param(float min, float max, float defaultValue) {
  IntParam p;
  p.init(1, min, max, defaultValue, "count", parameter_unit::Unitless);
  return p;
}

TEST(ParameterT, LinearKnobKeepsScalesInStep) {
  LinearFloat p = unit_knob();
  // The centre of the range reads as a whole 64, not as 63.5, while the normalized position stays
  // exactly 0.5.
  EXPECT_EQ(p.getMidi(), 64.0f);
  EXPECT_EQ(p.driver.normalized, 0.5f);
  EXPECT_FALSE(p.changed);

  p.setMidiInt(127);
  EXPECT_FLOAT_EQ(p.getValue(), 1.0f);
  EXPECT_TRUE(p.changed);

  // The flag is cleared by hand because setValue does not touch it; a MIDI set that moves the knob
  // raises it.
  p.changed = false;
  p.setValue(0.25f);
  // Below the centre the MIDI scale has 128 steps to the unit, so 0.25 reads 32. At the top it has
  // 127, so 1.0 reads 127 and 2.0 reads 254.
  EXPECT_EQ(p.getMidi(), 32.0f);
  EXPECT_FALSE(p.changed);

  // setValue does not hold a float to its range, and the other two scales follow the value beyond
  // it.
  p.setValue(2.0f);
  EXPECT_EQ(p.driver.normalized, 2.0f);
  EXPECT_EQ(p.getMidi(), 254.0f);
}

// The taper spans MIDI 0..127: a set from beyond stops at its end, inside the range the state
// text holds values to.
TEST(ParameterT, MidiSettersStopAtTheEndsOfTheTaper) {
  struct Case {
    bool asInt;
    float midi;
    float expectedMidi;
  };
  const Case cases[] = {{true, 1000, 127}, {true, -1000, 0}, {false, 1e9f, 127}, {false, -50, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.midi);
    LinearFloat level = unit_knob();
    ExpFloat decay;
    decay.init(4, 0.005f, 100.0f, 1.0f, "decay", parameter_unit::Number);
    // Base pointers let one loop drive both a linear and an exponential taper through the same
    // virtual setters.
    for (Parameter* p : {static_cast<Parameter*>(&level), static_cast<Parameter*>(&decay)}) {
      if (c.asInt) p->setMidiInt(static_cast<int>(c.midi));
      else p->setMidi(c.midi);
      EXPECT_EQ(p->getMidi(), c.expectedMidi) << p->getName();
    }
    EXPECT_EQ(level.getValue(), c.expectedMidi == 0 ? 0.0f : 1.0f);
    const float end = c.expectedMidi == 0 ? 0.005f : 100.0f;
    // The tolerance scales with the end being tested: 1e-4 at 100, but 5e-9 at 0.005, where a
    // fixed 1e-4 would hide an error of two percent.
    EXPECT_NEAR(decay.getValue(), end, end * 1e-6f);
  }
}

TEST(ParameterT, SettersIgnoreTheCurrentSetting) {
  LinearFloat p = unit_knob();
  p.setMidi(64.7f);
  EXPECT_EQ(p.getMidiInt(), 64);
  p.changed = false;
  // setMidiInt compares with the whole reading of 64.7, which is already 64, so it does nothing.
  // If it set the value anyway, the fraction would be lost and the changed flag raised.
  p.setMidiInt(64);
  p.setMidi(64.7f);
  p.setMidi(std::nanf(""));
  EXPECT_FALSE(p.changed);
  EXPECT_EQ(p.getMidi(), 64.7f);
}

// Both integer tests share this row: set is a physical value in the first and a MIDI step in the
// second, and midi is the expected whole reading.
struct IntCase {
  float min, max, set;
  int value, midi;
};

TEST(ParameterT, IntegerSetValueRoundsHalvesTowardZeroAndClamps) {
  // The MIDI reading counts steps from the minimum, so 3 in -12..12 reads 3 + 12 = 15. An exact
  // half goes toward zero (3.5 to 3, -2.5 to -2), and anything past it goes to the nearer integer
  // (2.501 to 3).
  const IntCase cases[] = {
      {-12, 12, 3.5f, 3, 15},   {-12, 12, 3.6f, 4, 16},  {-12, 12, 20.0f, 12, 24},
      {-12, 12, -20.0f, -12, 0}, {-12, 12, -2.5f, -2, 10}, {-12, 12, 2.501f, 3, 15},
  };
  for (const auto& c : cases) {
    IntParam p = int_param(c.min, c.max, 0.0f);
    p.setValue(c.set);
    EXPECT_EQ(p.value.value, c.value) << c.set;
    EXPECT_EQ(p.getMidiInt(), c.midi) << c.set;
    EXPECT_FALSE(p.changed);
  }
}

TEST(ParameterT, IntegerMidiCountsStepsWithTheCentreOnTheStepBelow) {
  // A step adds to the minimum, so step 3 in 5..20 gives 8. Step 64 is the exception: it gives 63,
  // the same value as step 63, yet the MIDI reading stays 64, so reading and value differ by one
  // there.
  const IntCase cases[] = {
      {0, 127, 63, 63, 63}, {0, 127, 64, 63, 64}, {0, 127, 65, 65, 65}, {0, 127, 200, 127, 127},
      {5, 20, 3, 8, 3},
  };
  for (const auto& c : cases) {
    IntParam p = int_param(c.min, c.max, c.min);
    p.setMidiInt(static_cast<int>(c.set));
    EXPECT_EQ(p.value.value, c.value) << c.set;
    EXPECT_EQ(p.getMidiInt(), c.midi) << c.set;
    EXPECT_TRUE(p.changed);
  }
  IntParam centre = int_param(0, 127, 0);
  // The float setter has to agree with setMidiInt about the centre, and the normalized position
  // must be exactly 0.5.
  centre.setMidi(64.0f);
  EXPECT_EQ(centre.value.value, 63);
  EXPECT_EQ(centre.driver.normalized, 0.5f);
}

TEST(ParameterT, SwitchRoundsItsMidiValue) {
  IntParam sw;
  sw.init(kOnOffParameterId, 0, 1, 0, "on", parameter_unit::OnOff);
  // 0.4 rounds to 0, the state the switch is already in, so the changed flag stays down.
  sw.setMidi(0.4f);
  EXPECT_FALSE(sw.changed);
  sw.setMidi(0.6f);
  EXPECT_EQ(sw.getMidi(), 1.0f);
  EXPECT_EQ(sw.value.value, 1);
  sw.setMidi(0.4f);
  EXPECT_EQ(sw.value.value, 0);
  // A full-scale 127 is held to the switch's single step and reads back as 1.
  sw.setMidiInt(127);
  EXPECT_EQ(sw.getMidi(), 1.0f);
  EXPECT_EQ(sw.value.value, 1);
}

// A negative count would reach modules that divide by it.
TEST(ParameterT, IntegerMidiSettersStopAtZeroSteps) {
  IntParam voices = int_param(1, 16, 8);
  // Without the bound, -5 steps from a minimum of 1 would give a count of -4.
  voices.setMidiInt(-5);
  EXPECT_EQ(voices.value.value, 1);
  EXPECT_EQ(voices.getMidiInt(), 0);
  // The count is moved off the bottom first; otherwise the next call could do nothing and still
  // pass.
  voices.setMidiInt(4);
  voices.setMidi(-20.0f);
  EXPECT_EQ(voices.value.value, 1);
  EXPECT_EQ(voices.getMidi(), 0.0f);
}

TEST(ParameterT, ZeroKindSwitchesOffAtMidiZero) {
  ExpZero fade;
  // The default 0 lies below the minimum of 0.05 and means off, so it must be kept and not raised
  // into the range.
  fade.init(2, 0.05f, 5.0f, 0.0f, "fade", parameter_unit::SecondsOrOff);
  EXPECT_EQ(fade.getMidi(), 0.0f);
  EXPECT_EQ(fade.getValue(), 0.0f);
  // One step up is already inside the taper: 0.05 * 100^(1/127) is about 0.0518 s, and the display
  // cuts this to 51 ms instead of rounding it.
  fade.setMidiInt(1);
  EXPECT_GT(fade.getValue(), 0.05f);
  EXPECT_LT(fade.getValue(), 0.06f);
  EXPECT_EQ(fade.getDisplayText(), "51 ms");
}

template <class P>
std::function<std::unique_ptr<Parameter>()> knob(float min, float max, float defaultValue) {
  // The arguments are captured by value, so the factory outlives this call and can be stored in a
  // table. Each run builds a new knob, untouched by earlier sets.
  return [=] {
    auto p = std::make_unique<P>();
    p->init(5, min, max, defaultValue, "knob", parameter_unit::Number);
    return std::unique_ptr<Parameter>(std::move(p));
  };
}

struct OutOfRangeCase {
  const char* what;
  std::function<std::unique_ptr<Parameter>()> make;
  float set;
  int midiInt;  // what the MIDI scale reads as a whole number
};

// The physical setter takes a value beyond the range as it comes; the MIDI scale then stays a
// number beyond 0..127 (no logarithm of a value at or past zero, no root of a negative), and
// its whole value is held to the int range.
TEST(ParameterT, ValuesBeyondTheRangeKeepTheMidiScaleANumber) {
  // For the linear rows, 1e9 in -1..1 is a position near 5e8 and a MIDI value near 6.35e10. That
  // is finite as a float but far outside int, so the whole reading stops at INT_MAX.
  const OutOfRangeCase cases[] = {
      {"decay below zero", knob<ExpFloat>(0.005f, 100.0f, 1.0f), -1.0f, -1119},
      {"fade below zero", knob<ExpZero>(0.05f, 5.0f, 1.0f), -1.0f, -2408},
      {"square below its range", knob<Parameter_T<SquareDriver, ParameterFloatValue>>(0, 1, 0.5f),
       -0.5f, 0},
      {"cube below its range", knob<Parameter_T<CubeDriver, ParameterFloatValue>>(0, 1, 0.5f),
       -0.5f, 0},
      {"quad below its range", knob<Parameter_T<QuadDriver, ParameterFloatValue>>(0, 1, 0.5f),
       -0.5f, 0},
      {"linear far above", knob<LinearFloat>(-1, 1, 0), 1e9f, INT_MAX},
      {"linear far below", knob<LinearFloat>(-1, 1, 0), -1e9f, INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Parameter> p = c.make();
    p->setValue(c.set);
    EXPECT_EQ(p->getValue(), c.set);
    // The float scale is checked as well because the whole reading is clamped and would hide an
    // infinity behind INT_MAX or INT_MIN.
    EXPECT_TRUE(std::isfinite(p->getMidi())) << p->getMidi();
    EXPECT_EQ(p->getMidiInt(), c.midiInt);
  }
}

// A value that is not a number or infinite is no setting: the parameter keeps the one it has.
TEST(ParameterT, NonFiniteValuesSetNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& make : {knob<LinearFloat>(0, 1, 0.5f), knob<ExpFloat>(20, 20000, 440),
                           knob<ExpZero>(0.05f, 5.0f, 1.0f)}) {
    for (float x : {std::nanf(""), inf, -inf}) {
      // Every value gets a new knob, so a setting that slipped through cannot spoil the next
      // round.
      std::unique_ptr<Parameter> p = make();
      const float value = p->getValue(), midi = p->getMidi();
      p->setValue(x);
      p->setMidi(x);
      EXPECT_EQ(p->getValue(), value) << x;
      EXPECT_EQ(p->getMidi(), midi) << x;
    }
  }
}

// The range reaches both sides of zero, so tiny values of either sign lie inside it. The default
// of 0.5 is far from zero, so a load that did nothing would show.
LinearFloat knob_around_zero() {
  LinearFloat p;
  p.init(6, -1.0f, 1.0f, 0.5f, "knob", parameter_unit::Number);
  return p;
}

// A denormal is 0 on every scale, whether a value, a MIDI value or a state text brings it, and
// a tiny MIDI value above a range from 0 gives 0, not a denormal; a tiny value saves a text that
// reloads the same (the smallest normal saves as a denormal's six digits).
TEST(ParameterT, DenormalsSetZeroAndTinyValuesReloadAsSaved) {
  // 2e-38 is itself a normal float, but divided by 127 for a range of 0..1 it becomes about
  // 1.6e-40, a denormal. It is listed to catch a value that turns denormal inside the conversion.
  const std::function<void(Parameter&)> sets[] = {
      [](Parameter& p) { p.setValue(1e-40f); },
      [](Parameter& p) { p.setValue(-1e-40f); },
      [](Parameter& p) { p.setMidi(1e-40f); },
      [](Parameter& p) { p.setMidi(2e-38f); },
      [](Parameter& p) { p.setStateText("1e-40"); },
  };
  for (const auto& make : {knob<LinearFloat>(0, 1, 0.5f), knob<LinearFloat>(-1, 1, 0.5f),
                           knob<ExpZero>(0.05f, 5.0f, 1.0f)}) {
    for (size_t i = 0; i < std::size(sets); ++i) {
      std::unique_ptr<Parameter> p = make();
      sets[i](*p);
      for (float x : {p->getValue(), p->getMidi(), p->getDisplayValue()})
        EXPECT_NE(std::fpclassify(x), FP_SUBNORMAL) << "set " << i << ": " << x;
    }
  }
  for (float x : {std::numeric_limits<float>::min(), 1e-37f, 1.00001e-37f, -1.00001e-37f}) {
    LinearFloat p = knob_around_zero(), loaded = knob_around_zero();
    p.setValue(x);
    loaded.setStateText(p.getStateText());
    // Texts are compared, not values, because the first save may round. What must hold is that a
    // reload followed by another save gives the same text.
    EXPECT_EQ(loaded.getStateText(), p.getStateText()) << x;
  }
}

TEST(ParameterT, ClonesCopyEveryFieldAndTakeNewIdentity) {
  LinearFloat p = unit_knob();
  p.setMidiInt(100);
  std::unique_ptr<Parameter> copy(p.clone());
  EXPECT_EQ(copy->getId(), 3);
  // clone also carries over the flag that setMidiInt(100) raised, and it keeps the id 3.
  EXPECT_EQ(static_cast<LinearFloat*>(copy.get())->changed, true);
  std::unique_ptr<Parameter> renamed(p.cloneAs(7, "other"));
  EXPECT_EQ(renamed->getId(), 7);
  EXPECT_STREQ(renamed->getName(), "other");
  EXPECT_EQ(renamed->getValue(), p.getValue());
  // Moving the copy must leave the source at 100, which shows that they share no state.
  renamed->setMidiInt(3);
  EXPECT_EQ(p.getMidiInt(), 100);
}

TEST(ParameterT, StateTextKeepsSixDigits) {
  LinearFloat p = unit_knob();
  p.setStateText("0.333333");
  EXPECT_EQ(p.getValue(), 0.333333f);
  p.setValue(1.0f / 3.0f);
  EXPECT_EQ(p.getStateText(), "0.333333");

  ExpFloat freq;
  freq.init(4, 32.0f, 4096.0f, 440.0f, "freq", parameter_unit::Hertz);
  freq.setMidi(77.3f);
  const float saved = freq.getValue();
  ExpFloat loaded;
  loaded.init(4, 32.0f, 4096.0f, 440.0f, "freq", parameter_unit::Hertz);
  loaded.setStateText(freq.getStateText());
  // Six digits of a value near 613 are off by at most 0.0005, which fits within saved * 1e-6.
  EXPECT_NEAR(loaded.getValue(), saved, saved * 1e-6f);
  EXPECT_EQ(loaded.getStateText(), freq.getStateText());
  EXPECT_FALSE(loaded.changed);
}

// Decimal comma and thousands grouping, as a user's locale may have.
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the count 3 as a character code, not the digit '3'. The last count repeats,
  // so 12000 would come out as 12.000 under this locale.
  std::string do_grouping() const override { return "\3"; }
};

TEST(ParameterT, TextsUseClassicNumbersWhateverTheGlobalLocale) {
  // The locale object takes over the new facet, so nothing here deletes it. std::locale::global
  // returns the locale it replaces, which is needed to restore it below.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  ExpFloat freq;
  freq.init(4, 32.0f, 20000.0f, 1234.567f, "freq", parameter_unit::Hertz);
  const std::string state = freq.getStateText();
  const std::string shown = freq.getDisplayText();
  freq.setValue(12000.0f);
  const std::string wide = freq.getDisplayText();
  // A parser that followed the global locale would not take the point as a decimal sign and would
  // miss 2500.
  freq.setStateText("0.25e4");
  const float loaded = freq.getValue();
  // The results are gathered first and checked after the restore, so a failing check cannot leave
  // the comma locale behind for later tests.
  std::locale::global(previous);
  EXPECT_EQ(state, "1234.57");
  EXPECT_EQ(shown, "1234.6 Hz");
  EXPECT_EQ(wide, "12000 Hz");
  EXPECT_EQ(loaded, 2500.0f);
}

struct LoadCase {
  const char* text;
  float value;
};

TEST(ParameterT, LoadedValuesAreFiniteAndWithinRange) {
  // Text that reads as NaN or infinity keeps the 0.7 set beforehand. 1e300 is too big for a float
  // but still finite as a number, so it is held to the maximum, and a word without digits loads as
  // 0.
  const LoadCase cases[] = {{"nan", 0.7f}, {"inf", 0.7f}, {"-inf", 0.7f}, {"1e300", 1.0f},
                            {"2", 1.0f},   {"-3", 0.0f},  {"word", 0.0f}, {"0.25", 0.25f}};
  for (const auto& c : cases) {
    LinearFloat p = unit_knob();
    p.setValue(0.7f);
    p.setStateText(c.text);
    EXPECT_FLOAT_EQ(p.getValue(), c.value) << c.text;
  }
  ExpZero fade;
  fade.init(2, 0.05f, 5.0f, 1.0f, "fade", parameter_unit::SecondsOrOff);
  // A saved 0 stays off although it lies below the minimum, while 0.01, between off and the
  // minimum, is raised to 0.05.
  fade.setStateText("0");
  EXPECT_EQ(fade.getValue(), 0.0f);
  fade.setStateText("0.01");
  EXPECT_EQ(fade.getValue(), 0.05f);

  IntParam count = int_param(-12, 12, 0);
  count.setStateText("3");
  EXPECT_EQ(count.value.value, 3);
  count.setStateText("nan");
  EXPECT_EQ(count.value.value, 3);
}
}  // namespace
