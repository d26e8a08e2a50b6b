// The defaults of the runtime parameter interface.
#include "modular/parameter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Smallest concrete Parameter: it overrides the members below and leaves the text, display,
// smoothing and unit calls to the base class, so the tests exercise those defaults. One float
// holds the value, unclamped, and the MIDI setters write the same field.
class PlainParameter : public Parameter {
public:
  PlainParameter(int id, std::string name) : id_(id), name_(std::move(name)) {}
  int getId() const override { return id_; }
  const char* getName() const override { return name_.c_str(); }
  void setMidiInt(int v) override { value_ = static_cast<float>(v); }
  // The conversion truncates toward zero, so a value of 2.9 reads as 2.
  int getMidiInt() const override { return static_cast<int>(value_); }
  void setValue(float v) override { value_ = v; }
  float getValue() const override { return value_; }
  void setMidi(float v) override { value_ = v; }
  float getMidi() const override { return value_; }
  Parameter* clone() const override { return new PlainParameter(*this); }
  Parameter* cloneAs(int id, const char* name) const override {
    // The copy constructor carries the current value along; id and name are then replaced, the
    // name being copied into the string. The caller owns the result.
    auto* copy = new PlainParameter(*this);
    copy->id_ = id;
    copy->name_ = name;
    return copy;
  }

private:
  int id_;
  std::string name_;
  float value_ = 0;
};
}  // namespace

TEST(ParameterDefaults, TextsAndOptionalOperations) {
  PlainParameter p(3, "gain");
  p.setValue(1234.567f);
  // Six significant digits are kept, so 1234.567 becomes 1234.57.
  EXPECT_EQ(p.getStateText(), "1234.57");
  EXPECT_EQ(p.getDisplayText(), "1234.57");
  EXPECT_EQ(p.getDisplayValue(), p.getValue());
  EXPECT_EQ(p.getSmoothedValueCount(), 0);
  EXPECT_EQ(p.getSmoothedValue(0), nullptr);
  EXPECT_FALSE(p.isText());
  EXPECT_EQ(p.getText(), nullptr);
  p.setText("ignored");
  EXPECT_EQ(p.getUnit(), 1);
}

TEST(ParameterDefaults, StateTextReading) {
  PlainParameter p(1, "x");
  const std::pair<const char*, float> cases[] = {{"0.25", 0.25f}, {"", 0}, {"word", 0}, {"1e3", 1000}};
  for (const auto& [text, expected] : cases) {
    // Starting from 7 shows that an empty or unreadable text really writes 0 instead of leaving
    // the old value.
    p.setValue(7);
    p.setStateText(text);
    EXPECT_EQ(p.getValue(), expected) << text;
  }
  // Not finite, or beyond the float range (it would narrow to an infinity): the value stays.
  for (const char* text : {"nan", "inf", "1e39", "-1e39"}) {
    p.setValue(7);
    p.setStateText(text);
    EXPECT_EQ(p.getValue(), 7) << text;
  }
}

TEST(ParameterDefaults, CloneAsRenamesAndStaysIndependent) {
  PlainParameter p(1, "x");
  p.setValue(0.5f);
  Parameter* copy = p.cloneAs(9, "y");
  EXPECT_EQ(copy->getId(), 9);
  EXPECT_STREQ(copy->getName(), "y");
  EXPECT_EQ(copy->getValue(), 0.5f);
  copy->setValue(2);
  EXPECT_EQ(p.getValue(), 0.5f);
  delete copy;
}
