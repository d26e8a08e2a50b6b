// The MIDI-to-CV modules of a monophonic voice: gate, pitch (with bend, vibrato, detune and
// per-note tuning), velocity and modulation from one MIDI wire, in a direct-parameter form and
// one with front-panel parameters; a once-a-block pitch-wheel source, a splitter of up and down
// bends, a one-frame gate each block and a 16-channel audio input.
#pragma once

#include <array>

#include "dsp/ramp.h"
#include "dsp/segment_envelope.h"
#include "modular/audio_in_source.h"
#include "modular/class_bridge/class_creators.h"
#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "modular/record_noise.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_table.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class DirectMidiToCvBasicModule : public StandardModule {
public:
  static constexpr char typeKey[] = "direct_midi_to_cv_basic";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 5;
  // Parameter ids 1..11, in registration order.
  enum Id {
    kBendRange = 1, kVibratoOnOff, kVibratoError, kVibratoDelay, kVibratoFade, kVibratoRate,
    kControllerDepth, kVibratoAmount, kVibratoController, kDetune, kFineTune
  };
  static constexpr int kGap = 16;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  void reset() override;
  void preProcess(int frames) override;

  float direct(int id) const;

  std::array<DirectParameter, 11> parameters;  // the entry of id 8 stands unused
  DirectSmoothParameter amount;
  int note = 60;
  float notePitch = 0, previousPitch = 0;
  float velocity = 0, previousVelocity = 0;
  bool gate = false;
  int gateCount = 0, pitchCount = 0, velocityCount = 0;
  float bend = 0;        // -1..1
  float controller = 0;  // 0..1
  float tuning[128] = {};
  SmoothRamp bendSmoother{}, controllerSmoother{};
  SegmentEnvelope envelope;
  float phase = 0, increment = 0;
  bool sleeping = false;
  bool resetPending = false;

private:
  void writeGate(int to);
  void writeVelocity(int to);
  void writePitch(int to);
  void handle(const MidiEvent& event);
  void newIncrement();

  int gateWritten_ = 0, pitchWritten_ = 0, velocityWritten_ = 0;
  int noteOffTime_ = -1;
  // The vibrato rate's error, its own: a source shared on the thread would let one instance
  // change another. A wake from sleep resets the module, so the sequence runs on through it.
  RecordNoise rateError_;
};

// The same engine behind front-panel parameters (ids 1..11) that take the direct ones' places.
class MidiToCvBasicModule : public DirectMidiToCvBasicModule {
public:
  static constexpr char typeKey[] = "midi_to_cv_basic";

  void initialize(std::istream& creationText) override;
  void parameterChanged(int parameterId, int reason) override;

  EnumParameter bendRange;
  EnumParameter vibratoOn;
  ParameterTable front;
};

class OneSamplePitchWheelSource : public StandardModule {
public:
  static constexpr char typeKey[] = "one_sample_pitch_wheel_source";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kRangeId = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void reset() override { bend = 0; }
  void preProcess(int frames) override { process(frames); }

  DirectParameter range;
  float bend = 0;
};

// Downward bends go into the pitch, upward ones out on their own, with a crossfade between.
class CorvelloPitchWheelHandler : public StandardModule {
public:
  static constexpr char typeKey[] = "corvello_pitch_wheel_handler";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 4;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void reset() override { crossfade.jump(); }

  SmoothRamp crossfade{};
};

class RepeatingGateSignal : public StandardModule {
public:
  static constexpr char typeKey[] = "repeating_gate_signal";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void preProcess(int frames) override { process(frames); }

  int written = 0;
};

class MultichannelAudioIn : public StandardModule {
public:
  static constexpr char typeKey[] = "multichannel_audio_in";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 16;

  void process(int frames) override;
  bool handlesRequest(int code) override { return code == kCapabilityAudioIn; }
  bool request(int code, va_list* args) override;

  AudioInSource* source = nullptr;
  const float* position = nullptr;
};

ClassCreatorRows midi_to_cv_class_creator_rows();
