// The simpler parameter kinds: DirectParameter (a clamped float that is its own MIDI value) with
// the table rows class modules fill theirs from, StringParameter (a text), ArrayParameter<T> (a
// named table the module reads directly) and LinearIntParameter (a whole-number view of a linear
// float parameter).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "parameters/parameter_t.h"

// The owning module writes the fields directly; kOpenBound serves as an open bound.
class DirectParameter : public Parameter {
public:
  float value = 0.0f;
  int id = 0;
  float minimum = 0.0f;
  float maximum = 0.0f;
  std::string name;
  bool changed = false;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setMidiInt(int x) override { set(static_cast<float>(x)); }
  int getMidiInt() const override { return int_toward_zero(value); }
  void setValue(float x) override { set(x); }
  float getValue() const override { return value; }
  void setMidi(float x) override { set(x); }
  float getMidi() const override { return value; }
  float heldToRange(float x) const override { return limit_to(x, minimum, maximum); }
  Parameter* clone() const override { return new DirectParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }

  void set(float x);
};

// A record's direct parameter set up field by field, its changed flag raised.
inline DirectParameter make_direct_parameter(int id, const char* name, float value, float lo,
                                             float hi) {
  DirectParameter p;
  p.id = id;
  p.name = name;
  p.value = value;
  p.minimum = lo;
  p.maximum = hi;
  p.changed = true;
  return p;
}

// A class module's direct parameters as table rows: ids from 1 in table order.
struct DirectSpec {
  const char* name;
  float defaultValue, minimum, maximum;
};

template <std::size_t N>
void init_direct_parameters(std::array<DirectParameter, N>& parameters,
                            const DirectSpec (&specs)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    parameters[i].id = static_cast<int>(i) + 1;
    parameters[i].name = specs[i].name;
    parameters[i].value = specs[i].defaultValue;
    parameters[i].minimum = specs[i].minimum;
    parameters[i].maximum = specs[i].maximum;
  }
}

// Id and name only: every numeric read answers 0, every set does nothing, the texts are empty.
class ValuelessParameter : public Parameter {
public:
  int id = 0;
  std::string name;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setMidiInt(int) override {}
  int getMidiInt() const override { return 0; }
  void setValue(float) override {}
  float getValue() const override { return 0.0f; }
  void setMidi(float) override {}
  float getMidi() const override { return 0.0f; }
  std::string getStateText() const override { return {}; }
  void setStateText(const std::string&) override {}
  std::string getDisplayText() const override { return {}; }
  float getDisplayValue() const override { return 0.0f; }
};

// A text that a module shows or receives through the text operations.
class StringParameter : public ValuelessParameter {
public:
  std::string text;

  void init(int newId, int capacity, const char* initialText, const char* newName);

  std::string getDisplayText() const override { return text; }
  Parameter* clone() const override;
  Parameter* cloneAs(int newId, const char* newName) const override;
  bool isText() const override { return true; }
  const std::string* getText() const override { return &text; }
  void setText(const std::string& newText) override { text = newText; }
  void setText(const char* newText) override { text = newText ? newText : ""; }
};

// Publishes a table of its module under an id and a name.
template <class T>
class ArrayParameter : public ValuelessParameter {
public:
  std::vector<T> elements;

  Parameter* clone() const override { return new ArrayParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
};

// Every set goes through the inner linear parameter and then snaps its value to a whole number.
class LinearIntParameter : public Parameter {
public:
  Parameter_T<LinearDriver, ParameterFloatValue> inner;
  std::string name;
  int id = 0;
  float midi = 0.0f;  // the inner MIDI value of the last set, before the snap
  int value = 0;

  void init(int newId, float min, float max, float defaultValue, const char* newName,
            ParameterUnit unit);

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setMidiInt(int m) override;
  int getMidiInt() const override { return int_toward_zero(midi); }
  void setValue(float x) override;
  float getValue() const override { return static_cast<float>(value); }
  float heldToRange(float x) const override { return inner.heldToRange(x); }
  void setMidi(float m) override;
  float getMidi() const override { return inner.getMidi(); }
  void setStateText(const std::string& text) override;
  std::string getDisplayText() const override { return inner.getDisplayText(); }
  Parameter* clone() const override { return new LinearIntParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
  int getUnit() const override { return inner.getUnit(); }

  void snap();
};
