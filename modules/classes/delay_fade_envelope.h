// DirectDelayFadeEnvelope ("direct_delay_fade_envelope"): after each rising gate edge, silent
// for the delay, then a linear rise to 1 over the fade; output 1 is the envelope, outputs 2 to
// 11 the connected inputs 2 to 11 multiplied by it.
#pragma once

#include "dsp/segment_envelope.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/special_parameters.h"

class DirectDelayFadeEnvelope : public StandardModule {
public:
  static constexpr int numInputs = 11;
  static constexpr int numOutputs = 11;
  static constexpr const char* typeKey = "direct_delay_fade_envelope";
  enum Id { Delay = 1, Fade = 2 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  // Idle at 0 until the next rising edge.
  virtual void stop() { envelope_.reset(); }

private:
  DirectParameter delay_;
  DirectParameter fade_;
  SegmentEnvelope envelope_;
  float rate_ = 44100;
};
