// Parameters of particular modules: ConstantPowerMixParameter (a crossfade knob offering two
// smoothed gains), ModulationMatrixParameter<N> (a bipolar amount -N..N centred at MIDI 63.5) and
// OctalInverterParameter (another parameter seen with its MIDI scale upside down).
#pragma once

#include <cmath>
#include <string>

#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"

// Three ways to keep a physical value and a 0..127 MIDI position in step, so that a write on
// either scale moves the other. The crossfade stores both and turns each new mix into targets for
// two ramps, which a module reaches through getSmoothedValue. The matrix amount is a plain linear
// conversion between its two stored numbers. The inverter stores no setting of its own: it
// forwards every call to the wrapped parameter and mirrors only the MIDI calls, as 127 - m on the
// way in and out.
class ConstantPowerMixParameter : public Parameter {
public:
  int id = 0;
  std::string name;
  // Share of the second signal, held to 0..1. At 0 firstGain heads for pan_curve(0.25) and
  // secondGain for pan_curve(0).
  float mix = 0.0f;
  // The two curve arguments add up to 0.25 for any mix: a mix of 0.4 gives 0.15 here and 0.1 for
  // secondGain.
  SmoothRamp firstGain{};
  SmoothRamp secondGain{};
  float midi = 0.0f;
  // The mix reached at MIDI 127. setValue divides by it, so it must not be 0; with 0.5, a value of
  // 0.25 lands on 63.5 and is stored as MIDI 64.
  float maximum = 1.0f;

  void init(int newId, float newMix, float newMaximum, int rampLength, const char* newName);

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setMidiInt(int m) override { setMidi(static_cast<float>(m)); }
  int getMidiInt() const override;
  void setValue(float v) override;
  float getValue() const override { return mix; }
  void setMidi(float m) override;
  float getMidi() const override { return midi; }
  void setStateText(const std::string& text) override;
  std::string getDisplayText() const override;
  Parameter* clone() const override { return new ConstantPowerMixParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
  int getSmoothedValueCount() const override { return 2; }
  SmoothRamp* getSmoothedValue(int index) override { return index == 0 ? &firstGain : &secondGain; }

private:
  // Call after `mix` is written. It only sets new targets, so a caller that needs the gains at
  // once must also jump both ramps.
  void headForMix();
};

// The owning module writes id and name (value 0 at MIDI 63.5 is the centre) and reads `value`.
template <int N>
class ModulationMatrixParameter : public Parameter {
public:
  int id = 0;
  std::string name;
  float value = 0.0f;
  float midi = 63.5f;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setMidiInt(int m) override { setMidi(static_cast<float>(m)); }
  // Truncates, so the centre 63.5 reads as 63.
  int getMidiInt() const override { return static_cast<int>(midi); }
  void setValue(float v) override {
    // NaN fails both comparisons in limit_to and would be stored on both scales.
    if (std::isnan(v)) return;
    value = limit_to(v, -static_cast<float>(N), static_cast<float>(N));
    // With N = 1, a value of 1 gives 63.5 + 63.5 = 127 and -1 gives 0.
    midi = value * kMidiPerUnit + 63.5f;
  }
  float getValue() const override { return value; }
  void setMidi(float m) override {
    if (std::isnan(m)) return;
    midi = midi_limited(m);
    value = (midi - 63.5f) * kUnitsPerMidi;
  }
  float getMidi() const override { return midi; }
  Parameter* clone() const override { return new ModulationMatrixParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
  int getUnit() const override { return parameter_unit::Unitless; }

private:
  static constexpr float kUnitsPerMidi = 2.0f * N / 127.0f;
  static constexpr float kMidiPerUnit = 127.0f / (2.0f * N);
};

// Id, name, values and texts are the wrapped parameter's; only the MIDI scale is turned over.
// A wrapper owns its wrapped parameter when told so; clones always own theirs.
class OctalInverterParameter : public Parameter {
public:
  // Without ownership the caller must keep `wrapped` alive for as long as this object is used.
  OctalInverterParameter(Parameter* wrapped, bool ownsWrapped)
      : wrapped_(wrapped), ownsWrapped_(ownsWrapped) {}
  // A memberwise copy would share the pointer, and two owners would delete it twice.
  OctalInverterParameter(const OctalInverterParameter&) = delete;
  OctalInverterParameter& operator=(const OctalInverterParameter&) = delete;
  ~OctalInverterParameter() override {
    if (ownsWrapped_) delete wrapped_;
  }

  Parameter* wrapped() const { return wrapped_; }

  int getId() const override { return wrapped_->getId(); }
  const char* getName() const override { return wrapped_->getName(); }
  void setMidiInt(int m) override { wrapped_->setMidiInt(127 - m); }
  int getMidiInt() const override { return 127 - wrapped_->getMidiInt(); }
  void setValue(float v) override { wrapped_->setValue(v); }
  float heldToRange(float v) const override { return wrapped_->heldToRange(v); }
  float getValue() const override { return wrapped_->getValue(); }
  void setMidi(float m) override { wrapped_->setMidi(127.0f - m); }
  float getMidi() const override { return 127.0f - wrapped_->getMidi(); }
  std::string getStateText() const override { return wrapped_->getStateText(); }
  void setStateText(const std::string& text) override { wrapped_->setStateText(text); }
  std::string getDisplayText() const override { return wrapped_->getDisplayText(); }
  float getDisplayValue() const override { return wrapped_->getDisplayValue(); }
  // The wrapped parameter is cloned too, so the copy's setting is independent of the original's.
  Parameter* clone() const override { return new OctalInverterParameter(wrapped_->clone(), true); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return new OctalInverterParameter(wrapped_->cloneAs(newId, newName), true);
  }

private:
  Parameter* wrapped_;
  bool ownsWrapped_;
};
