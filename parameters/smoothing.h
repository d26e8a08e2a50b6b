// Smoothed values: the ramped value kind over a SmoothRamp that the owning module advances once per
// sample, SmoothParameter_T over any driver and DirectSmoothParameter (a clamped float ramp).
// Nothing here knows module records; class modules collect the ramps through getSmoothedValue.
#pragma once

#include <string>

#include "dsp/ramp.h"
#include "parameters/parameter_t.h"

struct ParameterSmoothValue : SmoothRamp {
  float min;
  float max;
  float range;

  void init(float lowEnd, float highEnd, float value, int rampLength) {
    min = lowEnd;
    max = highEnd;
    range = highEnd - lowEnd;
    current = target = value;
    remaining = 0;
    length = rampLength;
  }
  float normalizedOf(float x) const { return (x - min) / range; }
  void setNormalized(float n) { retarget(flush_denormal(n * range + min)); }
  float setValue(float x) {
    retarget(x);
    return normalizedOf(x);
  }
  float get() const { return current; }
};

// The setters start a ramp (getValue answers the value in use, the texts the value heading for);
// a state text takes effect at once.
template <class Driver>
class SmoothParameter_T : public Parameter_T<Driver, ParameterSmoothValue> {
public:
  void init(int newId, float min, float max, float defaultValue, int rampLength,
            const char* newName, ParameterUnit newUnit) {
    this->initIdentity(newId, min, max, newName, newUnit);
    this->value.init(min, max, defaultValue, rampLength);
    this->driver.setNormalized(this->value.normalizedOf(defaultValue));
  }

  std::string getStateText() const override { return number_text(this->value.target); }
  void setStateText(const std::string& text) override {
    float x = 0.0f;
    if (!read_state_value(text, this->lo, this->hi, x)) return;
    this->value.jumpTo(x);
    this->driver.setNormalized(this->value.normalizedOf(x));
  }
  float getDisplayValue() const override { return this->value.target; }

  Parameter* clone() const override { return new SmoothParameter_T(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
  int getSmoothedValueCount() const override { return 1; }
  SmoothRamp* getSmoothedValue(int) override { return &this->value; }
};

// A float that is its own MIDI and physical value, ramping to each new value within its range.
// The owning module sets the fields (ramp at its start value, ramp length from its rate).
class DirectSmoothParameter : public Parameter {
public:
  SmoothRamp ramp{};
  int id = 0;
  float minimum = 0.0f;
  float maximum = 0.0f;
  std::string name;
  bool changed = false;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setMidiInt(int value) override { rampTo(static_cast<float>(value)); }
  int getMidiInt() const override { return int_toward_zero(ramp.current); }
  void setValue(float value) override { rampTo(value); }
  float getValue() const override { return ramp.current; }
  void setMidi(float value) override { rampTo(value); }
  float getMidi() const override { return ramp.current; }
  std::string getStateText() const override;
  void setStateText(const std::string& text) override;
  float getDisplayValue() const override { return ramp.target; }
  Parameter* clone() const override { return new DirectSmoothParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
  int getSmoothedValueCount() const override { return 1; }
  SmoothRamp* getSmoothedValue(int) override { return &ramp; }

  void rampTo(float x);
};
