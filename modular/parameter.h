// The runtime parameter interface that module records, the state text and the class modules
// reach every parameter through. Concrete parameter classes live in parameters/.
#pragma once

#include <string>

struct SmoothRamp;

// The top of the MIDI scale 0..127 that messages, drivers and reports share.
constexpr int kMidiMaximum = 127;

// A MIDI value held to 0..127; NaN stays NaN, for the setters that ignore it.
inline int midi_limited(int value) {
  return value < 0 ? 0 : (value > kMidiMaximum ? kMidiMaximum : value);
}
inline float midi_limited(float value) {
  if (value < 0.0f) return 0.0f;
  return value > static_cast<float>(kMidiMaximum) ? static_cast<float>(kMidiMaximum) : value;
}

class Parameter {
public:
  virtual int getId() const = 0;
  virtual const char* getName() const = 0;
  virtual void setMidiInt(int value) = 0;
  virtual int getMidiInt() const = 0;
  virtual void setValue(float value) = 0;
  virtual float getValue() const = 0;
  virtual void setMidi(float value) = 0;
  virtual float getMidi() const = 0;
  virtual std::string getStateText() const;
  virtual void setStateText(const std::string& text);
  virtual std::string getDisplayText() const;
  virtual float getDisplayValue() const { return getValue(); }
  // A physical value as the parameter's own state text would keep it: a message holds its
  // value to this, so that saving and loading never changes what a message set.
  virtual float heldToRange(float value) const { return value; }
  // A physical value set as a message sets it, held to that.
  void setHeldValue(float value) { setValue(heldToRange(value)); }
  virtual Parameter* clone() const = 0;
  virtual Parameter* cloneAs(int id, const char* name) const = 0;
  virtual int getSmoothedValueCount() const { return 0; }
  virtual SmoothRamp* getSmoothedValue(int) { return nullptr; }
  virtual bool isText() const { return false; }
  virtual const std::string* getText() const { return nullptr; }
  virtual void setText(const std::string&) {}
  virtual void setText(const char*) {}
  virtual int getUnit() const { return 1; }
  // Clones are owned by whoever asked for them and know only this interface.
  virtual ~Parameter() = default;
};

// The value `base` would have at its MIDI position moved by the offset's value (in MIDI steps,
// the position held to 0..127); base is left where it stood, value and MIDI position alike.
float offset_parameter_value(Parameter& base, const Parameter& offset);
