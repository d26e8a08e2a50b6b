// Test doubles for the engine core: a clamped number parameter, a text parameter, and a small
// module type with one of each and a record of the changes and ticks it saw.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "modular/module_record.h"
#include "modular/parameter.h"

// A number on the range [low, high]; values outside are clamped, as the concrete classes do.
class RangeParameter : public Parameter {
public:
  RangeParameter(int id, std::string name, float low, float high, float value);
  int getId() const override { return id_; }
  const char* getName() const override { return name_.c_str(); }
  void setMidiInt(int value) override { setMidi(static_cast<float>(value)); }
  int getMidiInt() const override { return static_cast<int>(getMidi()); }
  void setValue(float value) override;
  float getValue() const override { return value_; }
  void setMidi(float value) override { setValue(low_ + value / 127 * (high_ - low_)); }
  float getMidi() const override { return (value_ - low_) / (high_ - low_) * 127; }
  float getDisplayValue() const override { return value_ * 10; }
  Parameter* clone() const override { return new RangeParameter(*this); }
  Parameter* cloneAs(int id, const char* name) const override;

private:
  int id_;
  std::string name_;
  float low_, high_, value_;
};

class TextParameter : public Parameter {
public:
  TextParameter(int id, std::string name, std::string text);
  int getId() const override { return id_; }
  const char* getName() const override { return name_.c_str(); }
  void setMidiInt(int) override {}
  int getMidiInt() const override { return 0; }
  void setValue(float) override {}
  float getValue() const override { return 0; }
  void setMidi(float) override {}
  float getMidi() const override { return 0; }
  std::string getStateText() const override { return text_; }
  void setStateText(const std::string& text) override { setText(text); }
  std::string getDisplayText() const override { return "<" + text_ + ">"; }
  Parameter* clone() const override { return new TextParameter(*this); }
  Parameter* cloneAs(int id, const char* name) const override;
  bool isText() const override { return true; }
  const std::string* getText() const override { return &text_; }
  void setText(const std::string& text) override;
  void setText(const char* text) override { setText(std::string(text)); }
  int setTextCalls = 0;

private:
  int id_;
  std::string name_;
  std::string text_;
};

// Module data of the test type: "gain" (id 1, 0..10), "tone" (id 2, -1..1) and "label" (id 3).
struct TestModule {
  TestModule();
  ModuleRecord head;
  RangeParameter gain;
  RangeParameter tone;
  TextParameter label;
  std::string ownName;
  std::vector<std::pair<int, int>> changes;  // (parameter id, reason)
  int ticks;
};

// "%f %d %d %d %s": rate, block size, inputs, outputs, name.
ModuleRecord* create_test_module(const char* creation_text);
TestModule* test_module(ModuleRecord* record);
// Names of test modules in the order their free callbacks ran.
std::vector<std::string>& freed_test_modules();
