// The multi-segment envelope that several class-based modules embed: linear or exponential
// segments, an optional sustain segment, an optional loop, an optional start ramp and a release
// that jumps past the sustain (or the loop) when the gate falls.
#pragma once

#include <vector>

// One stage of the envelope: where it heads, how long it takes and in which shape. It has no start
// level, since each stage sets out from the value the previous one left.
struct EnvelopeSegment {
  int curve;  // 1 exponential, anything else linear
  bool sustainMarker;
  float level;
  float time;  // seconds
  float levelSensitivity;  // base-2 exponent per unit of level modulation
  float timeSensitivity;   // base-2 exponent per unit of time modulation
};

// Set the rate and add segments first, then the loop, then call tick once per sample. Each tick
// puts out value_ and moves it towards target_ while remaining_ counts down; at 0 the next segment
// is chosen, or the envelope holds. The class has no locking, so setters and tick must not overlap
// between threads.
class SegmentEnvelope {
public:
  bool addSegment(float level, float time, int curve, bool sustain);
  bool removeSegment(unsigned int index);
  void setLoop(int loopStart, int loopEnd);
  void setSustainSegment(int index);
  void setSegmentCurve(unsigned int index, int curve);
  void setSegmentLevelSensitivity(unsigned int index, float amount);
  void setSegmentTimeSensitivity(unsigned int index, float amount);
  void setSegmentLevel(unsigned int index, float level);
  void setSegmentTime(unsigned int index, float time);
  void startSegment(unsigned int index, float levelModulation, float timeModulation);
  float reset();
  // One sample; answers its output.
  float tick(bool gate, float levelModulation, float timeModulation);

  // A running segment is already counted in samples and is not rescaled.
  void setSamplingRate(float rate) {
    samplingRate_ = rate;
    lengthTestRate_ = rate;
  }
  void setStartLevel(float level) { startLevel_ = level; }
  void setStartRamp(bool on) { startRamp_ = on; }
  void setStartRampTime(float seconds) { startRampTime_ = seconds; }
  void setFreeRun(bool on) { freeRun_ = on; }
  // Matters only when a release finds no segments or the sustain segment is the last: the value
  // then stays where it is.
  void setHoldOnRelease(bool on) { holdOnRelease_ = on; }

  float value() const { return value_; }
  float target() const { return target_; }
  float duration() const { return duration_; }
  int remaining() const { return remaining_; }
  // -1 when idle, when finished and during the start ramp.
  int currentSegment() const { return current_; }
  int sustainSegment() const { return sustain_; }
  int loopStart() const { return loopStart_; }
  int loopEnd() const { return loopEnd_; }
  // After a tick this reflects the gate or free run, not movement: it is false while a release is
  // still sounding.
  bool isActive() const { return active_; }
  unsigned int segmentCount() const { return static_cast<unsigned int>(segments_.size()); }
  // The index is not checked, and adding or removing segments can invalidate the reference.
  const EnvelopeSegment& segment(unsigned int index) const { return segments_[index]; }

private:
  // Signed, because it is compared with indices that may be -1; against an unsigned count, -1
  // would turn into a huge number.
  int count() const { return static_cast<int>(segments_.size()); }
  bool isShort(int index) const;
  bool hasCompleteLoop() const { return loopStart_ >= 0 && loopEnd_ >= 0; }
  bool isRunning(unsigned int index) const {
    return current_ >= 0 && static_cast<unsigned int>(current_) == index;
  }
  void aimAt(float samples);
  void retimeRunning(float samplesLeft);
  void startNote(float levelModulation, float timeModulation);
  void segmentOver(bool gate, float levelModulation, float timeModulation);
  int skipShortSegments(int ended, int next, bool gate, bool& toLoop);
  void finish();
  void release(float levelModulation, float timeModulation);
  int releaseCandidate() const;

  float value_ = 0.0f;
  float duration_ = 0.0f;
  float target_ = 0.0f;
  // Read only on linear segments; aim_ and the two coefficients only on exponential ones.
  float step_ = 1.0f;
  float aim_ = 0.0f;
  float coefficientMinusOne_ = 0.0f;
  float coefficient_ = 0.0f;
  // Samples left in the segment or start ramp; 0 makes the next tick call segmentOver.
  int remaining_ = 0;
  float samplingRate_ = 44100.0f;
  bool linear_ = true;
  std::vector<EnvelopeSegment> segments_;
  int sustain_ = -1;
  float startLevel_ = 0.0f;
  bool startRamp_ = false;
  float startRampTime_ = 0.0f;
  int loopStart_ = -1;
  int loopEnd_ = -1;
  bool freeRun_ = false;
  bool holdOnRelease_ = false;
  int current_ = -1;
  bool gateHeld_ = false;
  bool active_ = false;
  float levelModulation_ = 0.0f;
  float timeModulation_ = 0.0f;
  bool startRampRunning_ = false;
  float lengthTestRate_ = 44100.0f;
};
