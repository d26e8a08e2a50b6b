// Direct, string, array and whole-number parameters.
#include "parameters/special_parameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {
TEST(DirectParameter, SetsWithinItsRange) {
  DirectParameter p;
  p.minimum = 0.0f;
  p.maximum = 1.0f;
  p.setValue(1.5f);
  // The value is held to the range: 1.5 is stored as the maximum, 1.0.
  EXPECT_EQ(p.value, 1.0f);
  EXPECT_TRUE(p.changed);
  p.changed = false;
  // The value is already 1.0, and setting an equal value does not raise the flag.
  p.setMidi(1.0f);
  EXPECT_FALSE(p.changed);
  p.setMidiInt(-3);
  EXPECT_EQ(p.getMidi(), 0.0f);
  p.setStateText("nan");
  EXPECT_EQ(p.getValue(), 0.0f);
  p.setStateText("0.25");
  EXPECT_EQ(p.getValue(), 0.25f);
  EXPECT_EQ(p.getStateText(), "0.25");
  EXPECT_EQ(p.getUnit(), 1);
  p.maximum = 1.7e38f;  // an open bound: the MIDI integer stays defined
  p.setValue(1e20f);
  EXPECT_EQ(p.getMidiInt(), INT_MAX);
}

TEST(StringParameter, CarriesItsText) {
  StringParameter p;
  // The null name becomes an empty string, so the name can be read without a check.
  p.init(6, 64, "1 kHz", nullptr);
  EXPECT_EQ(p.name, "");
  EXPECT_TRUE(p.isText());
  ASSERT_NE(p.getText(), nullptr);
  EXPECT_EQ(*p.getText(), "1 kHz");
  EXPECT_EQ(p.getDisplayText(), "1 kHz");
  EXPECT_EQ(p.getStateText(), "");
  p.setStateText("2 kHz");
  p.setText("3 kHz");
  EXPECT_EQ(p.text, "3 kHz");
  p.setText(static_cast<const char*>(nullptr));
  EXPECT_EQ(p.text, "");
  std::unique_ptr<Parameter> copy(p.cloneAs(7, "label"));
  // The text is empty by now, and copying a std::string need not carry its capacity over, so the
  // clone has to reserve the 64 characters again.
  EXPECT_GE(static_cast<StringParameter*>(copy.get())->text.capacity(), 64u);
  EXPECT_STREQ(copy->getName(), "label");
}

TEST(ArrayParameter, HasNoValueAndClonesItsElements) {
  ArrayParameter<float> p;
  p.id = 9;
  p.name = "tube_D";
  p.elements = {1.0f, 2.0f};
  // Neither setter has an effect: the value reads 0 and the state text stays empty.
  p.setValue(3.0f);
  p.setStateText("4");
  EXPECT_EQ(p.getValue(), 0.0f);
  EXPECT_EQ(p.getMidiInt(), 0);
  EXPECT_EQ(p.getStateText(), "");
  EXPECT_EQ(p.getDisplayText(), "");
  std::unique_ptr<Parameter> copy(p.clone());
  // Changing the source after cloning shows that the copy owns its elements.
  p.elements[0] = 5.0f;
  EXPECT_EQ(static_cast<ArrayParameter<float>*>(copy.get())->elements[0], 1.0f);
}

class WholeNumber : public ::testing::Test {
protected:
  void SetUp() override { p.init(3, -18.0f, 18.0f, 0.0f, "gain", parameter_unit::Decibel); }
  LinearIntParameter p;
};

TEST_F(WholeNumber, SetValueTruncates) {
  // The cut is toward zero on both sides: 7.9 gives 7 and -7.9 gives -7, where rounding down would
  // give -8. The inner parameter takes the whole number too.
  p.setValue(7.9f);
  EXPECT_EQ(p.value, 7);
  EXPECT_EQ(p.inner.getValue(), 7.0f);
  EXPECT_EQ(p.getDisplayText(), "7.0 dB");
  EXPECT_EQ(p.getStateText(), "7");
  p.setValue(-7.9f);
  EXPECT_EQ(p.value, -7);
  EXPECT_EQ(p.getUnit(), parameter_unit::Decibel);
}

TEST_F(WholeNumber, MidiBeforeAndAfterTheSnap) {
  // 70.5 / 127 of the 36 dB span, less 18, is about 1.98, which is cut to 1. getMidiInt still
  // answers 70 from what was sent, while getMidi answers from the inner parameter.
  p.setMidi(70.5f);
  EXPECT_EQ(p.getMidiInt(), 70);
  EXPECT_EQ(p.value, 1);
  EXPECT_EQ(p.getMidi(), p.inner.getMidi());
  EXPECT_NE(p.getMidi(), 70.5f);
}

TEST_F(WholeNumber, StateTextWithinTheRange) {
  p.setStateText("40");
  EXPECT_EQ(p.value, 18);
  p.setStateText("inf");
  EXPECT_EQ(p.value, 18);
  p.setStateText("-5");
  EXPECT_EQ(p.value, -5);
}
}  // namespace
