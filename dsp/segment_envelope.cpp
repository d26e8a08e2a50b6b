// The multi-segment envelope: segment setters, the per-sample step, segment changes and release.
#include "dsp/segment_envelope.h"

#include <algorithm>

#include "dsp/fast_exp2.h"

namespace {

// An exponential approach covers 1 - e^-3.4906588 of the way in its planned samples; aiming
// 1.0313935 times as far makes it arrive at the target on time.
constexpr float kApproachSpeed = 3.4906588f;
// Tied to kApproachSpeed: e^-3.4906588 is about 0.0305 and 1 / (1 - 0.0305) about 1.0314, so
// changing one constant means recomputing the other.
constexpr float kOvershoot = 1.0313935f;

}  // namespace

bool SegmentEnvelope::addSegment(float level, float time, int curve, bool sustain) {
  // Written as a negated test so that a time that is not a number is refused along with a negative
  // one.
  if (!(time >= 0.0f)) return false;
  // The first sustain request wins; a later segment asking for it is still added, but as an
  // ordinary one.
  const bool becomesSustain = sustain && sustain_ < 0;
  segments_.push_back(EnvelopeSegment{curve, becomesSustain, level, time, 0.0f, 0.0f});
  if (becomesSustain) sustain_ = count() - 1;
  return true;
}

bool SegmentEnvelope::removeSegment(unsigned int index) {
  if (index >= segmentCount()) return false;
  segments_.erase(segments_.begin() + index);
  const int removed = static_cast<int>(index);
  // The sustain index follows its segment: with sustain at 3, removing 1 moves it to 2, removing 3
  // clears it and removing 5 leaves it alone.
  if (sustain_ > removed) {
    --sustain_;
  } else if (sustain_ == removed) {
    sustain_ = -1;
  }
  return true;
}

// loopEnd is exclusive: 1 and 3 repeat segments 1 and 2, and an end equal to the segment count
// loops after the last one. The end is checked against the segments present now, so add them
// first.
void SegmentEnvelope::setLoop(int loopStart, int loopEnd) {
  loopStart_ = loopStart;
  loopEnd_ = loopEnd;
  if ((loopStart == -1 && loopEnd == -1) || loopStart < 0 || loopEnd > count()) {
    loopStart_ = -1;
    loopEnd_ = -1;
  }
}

void SegmentEnvelope::setSustainSegment(int index) {
  // An index past the end changes nothing, marker included, so marker and index stay in step.
  if (index >= count()) return;
  if (sustain_ >= 0) segments_[sustain_].sustainMarker = false;
  sustain_ = index < 0 ? -1 : index;
  if (sustain_ >= 0) segments_[sustain_].sustainMarker = true;
}

void SegmentEnvelope::setSegmentCurve(unsigned int index, int curve) {
  if (index < segmentCount()) segments_[index].curve = curve;
}

void SegmentEnvelope::setSegmentLevelSensitivity(unsigned int index, float amount) {
  if (index < segmentCount()) segments_[index].levelSensitivity = amount;
}

void SegmentEnvelope::setSegmentTimeSensitivity(unsigned int index, float amount) {
  if (index < segmentCount()) segments_[index].timeSensitivity = amount;
}

// Plans the way from value_ to target_; linear_, target_ and remaining_ must be set before the
// call. The line divides by the whole sample count, the curve by the unrounded `samples`. From 0
// to 1 over 100 samples the curve gets coefficient 0.0349 and aim 1.0314 and ends near 1.002,
// which segmentOver then sets to exactly 1.
void SegmentEnvelope::aimAt(float samples) {
  if (linear_) {
    step_ = (target_ - value_) / static_cast<float>(remaining_);
  } else {
    coefficient_ = kApproachSpeed / samples;
    coefficientMinusOne_ = coefficient_ - 1.0f;
    aim_ = value_ + (target_ - value_) * kOvershoot;
  }
}

void SegmentEnvelope::setSegmentLevel(unsigned int index, float level) {
  if (index >= segmentCount()) return;
  EnvelopeSegment& segment = segments_[index];
  segment.level = level;
  if (!isRunning(index)) return;
  // Uses the modulation stored when the segment started, as a setter has no current one.
  target_ = fast_exp2_single(segment.levelSensitivity * levelModulation_) * level;
  const float samples = (static_cast<float>(remaining_) / samplingRate_) * samplingRate_;
  remaining_ = static_cast<int>(samples);
  if (remaining_ > 0) {
    aimAt(samples);
  } else {
    // With no samples left, as while sustaining, the new level takes effect at once.
    value_ = target_;
  }
}

void SegmentEnvelope::setSegmentTime(unsigned int index, float time) {
  if (index >= segmentCount()) return;
  EnvelopeSegment& segment = segments_[index];
  segment.time = time;
  if (!isRunning(index)) return;
  const float newDuration = std::max(
      fast_exp2_single(-timeModulation_ * segment.timeSensitivity) * time, 0.0f);
  // The part already played counts against the new length.
  const float secondsLeft =
      static_cast<float>(remaining_) / samplingRate_ - duration_ + newDuration;
  if (secondsLeft <= 0.0f) {
    remaining_ = 0;
    value_ = target_;
  } else {
    const float samples = samplingRate_ * secondsLeft;
    remaining_ = static_cast<int>(samples);
    if (remaining_ > 0) {
      aimAt(samples);
    } else {
      value_ = target_;
    }
  }
  // Kept even when the segment has just ended, so that the next change measures the played part
  // against the right length.
  duration_ = newDuration;
}

// Starts from wherever value_ stands, so segments join without a step. It leaves current_ to the
// caller. Positive time modulation shortens: sensitivity 1 and modulation 1 give about half the
// time and twice the level.
void SegmentEnvelope::startSegment(unsigned int index, float levelModulation,
                                   float timeModulation) {
  if (index >= segmentCount()) return;
  const EnvelopeSegment& segment = segments_[index];
  target_ = fast_exp2_single(levelModulation * segment.levelSensitivity) * segment.level;
  const float duration =
      fast_exp2_single(-timeModulation * segment.timeSensitivity) * segment.time;
  const float samples = samplingRate_ * duration;
  // The fraction is dropped, so a modulated length under one sample becomes 0 and the value jumps
  // to the target.
  remaining_ = static_cast<int>(samples);
  linear_ = segment.curve != 1;
  if (remaining_ > 0) {
    duration_ = duration;
    aimAt(samples);
  } else {
    duration_ = 0.0f;
    remaining_ = 0;
    value_ = target_;
  }
  // Remembered for setSegmentLevel and setSegmentTime, which may rework this segment while it
  // runs.
  levelModulation_ = levelModulation;
  timeModulation_ = timeModulation;
}

// Clears the playing state only; segments, sustain, loop and options stay. As gateHeld_ is
// cleared, a gate still high starts a new note at the next tick.
float SegmentEnvelope::reset() {
  current_ = -1;
  linear_ = true;
  remaining_ = 0;
  target_ = 0.0f;
  duration_ = 0.0f;
  value_ = 0.0f;
  gateHeld_ = false;
  active_ = false;
  return 0.0f;
}

// Judged on the stored time, without modulation: 0.00002 s at 44100 Hz is 0.88 samples, hence
// short.
bool SegmentEnvelope::isShort(int index) const {
  return segments_[index].time * lengthTestRate_ < 1.0f;
}

void SegmentEnvelope::startNote(float levelModulation, float timeModulation) {
  // A value still audible glides to the start level first. current_ stays -1 meanwhile, and
  // startRampRunning_ tells segmentOver that segment 0 is still to come.
  if (startRamp_ && startRampTime_ > 0.0f && value_ > 0.0001f) {
    current_ = -1;
    target_ = startLevel_;
    linear_ = true;
    remaining_ = static_cast<int>(samplingRate_ * startRampTime_);
    if (remaining_ > 0) {
      duration_ = startRampTime_;
      step_ = (startLevel_ - value_) / static_cast<float>(remaining_);
    } else {
      value_ = startLevel_;
      remaining_ = 0;
    }
    startRampRunning_ = true;
    return;
  }
  // Without the start ramp, a retrigger in mid-envelope skips this and goes on from the present
  // value.
  if (startRamp_ || current_ == -1) {
    value_ = startLevel_;
    target_ = startLevel_;
    linear_ = true;
    remaining_ = 0;
    duration_ = 0.0f;
  }
  startRampRunning_ = false;
  int first = 0;
  while (first < count() && isShort(first)) ++first;
  // If every segment is short, the first one is used, so that there is one to start.
  if (first == count()) first = 0;
  current_ = first;
  startSegment(static_cast<unsigned int>(first), levelModulation, timeModulation);
}

// Only a rising gate starts a note, and a fall releases once, because active_ is cleared at the
// end of that tick. Free run ignores the fall.
float SegmentEnvelope::tick(bool gate, float levelModulation, float timeModulation) {
  if (gate && !gateHeld_ && count() > 0) {
    startNote(levelModulation, timeModulation);
  } else if (!gate && active_ && !freeRun_) {
    release(levelModulation, timeModulation);
  }
  // Taken before the step, so a linear rise from 0 to 1 in 4 samples puts out 0, 0.25, 0.5, 0.75,
  // and then 1 in the tick that changes segment.
  const float output = value_;
  if (remaining_ > 0) {
    --remaining_;
    if (linear_) {
      value_ += step_;
    } else {
      // The same as value_ + coefficient_ * (aim_ - value_), a fixed share of the remaining
      // distance each sample.
      value_ = coefficient_ * aim_ - coefficientMinusOne_ * value_;
    }
  } else {
    segmentOver(gate, levelModulation, timeModulation);
  }
  gateHeld_ = gate;
  active_ = gate || freeRun_;
  return output;
}

// Moves past the short segments after `ended`; sets toLoop when a loop end met on the way
// decides the next segment.
int SegmentEnvelope::skipShortSegments(int ended, int next, bool gate, bool& toLoop) {
  const bool loop = hasCompleteLoop();
  while (next < count() && isShort(next)) {
    bool stop = false;
    if (next == loopEnd_ && gate) {
      if (loop) {
        toLoop = ended < loopEnd_;
        return next;
      }
      stop = next == sustain_ && !freeRun_;
    } else if (gate && next == sustain_) {
      // A short sustain segment is not skipped while the gate holds, unless a loop or free run
      // overrides sustaining.
      stop = !(loop || freeRun_);
    }
    if (stop) return next;
    ++next;
  }
  // Also catches a loop end passed while skipping: ended 1, loop end 3, next 4 still loops.
  toLoop = ended < loopEnd_ && loopEnd_ <= next && loop && (gate || freeRun_);
  return next;
}

void SegmentEnvelope::segmentOver(bool gate, float levelModulation, float timeModulation) {
  // Removes the rounding of the linear steps and the small miss of the curve before the next
  // segment builds on the value.
  value_ = target_;
  if (current_ == -1 && !startRampRunning_) return;
  const int ended = current_;
  // current_ stays on the sustain segment, so level changes still reach it. A complete loop takes
  // precedence over sustaining.
  if (!hasCompleteLoop() && gate && !freeRun_ && ended >= 0 && ended == sustain_) {
    gateHeld_ = true;
    active_ = true;
    return;
  }
  bool toLoop = false;
  // After a start ramp `ended` is -1, which makes segment 0 the next.
  current_ = skipShortSegments(ended, ended + 1, gate, toLoop);
  if (toLoop) current_ = loopStart_;
  if (current_ >= count()) {
    finish();
    return;
  }
  startSegment(static_cast<unsigned int>(current_), levelModulation, timeModulation);
  startRampRunning_ = false;
}

// The envelope rests at the last target, not at 0; later ticks return early from segmentOver.
void SegmentEnvelope::finish() {
  duration_ = 0.0f;
  value_ = target_;
  linear_ = true;
  current_ = -1;
  remaining_ = 0;
  startRampRunning_ = false;
}

// The segment a release starts, or -1 when the sustain segment is the last one.
int SegmentEnvelope::releaseCandidate() const {
  const int last = count() - 1;
  // A loop end equal to the count has no segment after it, so the last one is taken.
  if (hasCompleteLoop()) return std::min(loopEnd_, last);
  if (sustain_ < 0) return last;
  return sustain_ == last ? -1 : sustain_ + 1;
}

void SegmentEnvelope::release(float levelModulation, float timeModulation) {
  if (count() == 0) {
    if (holdOnRelease_) {
      target_ = value_;
      remaining_ = 0;
      linear_ = true;
      duration_ = 0.0f;
    }
    current_ = -1;
    return;
  }
  int candidate = releaseCandidate();
  if (candidate < 0) {
    // Started only to compute its modulated target.
    if (!holdOnRelease_) startSegment(static_cast<unsigned int>(count() - 1), levelModulation,
                                      timeModulation);
    // Either way the envelope stops: at the last segment's level, or where it is.
    target_ = holdOnRelease_ ? value_ : target_;
    value_ = target_;
    remaining_ = 0;
    linear_ = true;
    current_ = -1;
    return;
  }
  if (isShort(candidate)) {
    int replacement = candidate + 1;
    while (replacement < count() && isShort(replacement)) ++replacement;
    if (replacement == count()) {
      // Nothing long enough follows, so look back, but never as far as the sustain segment. Of
      // four segments without sustain, with 2 and 3 short, candidate 3 becomes 1.
      replacement = candidate - 1;
      while (replacement > sustain_ && replacement >= 0 && isShort(replacement)) --replacement;
      if (replacement <= sustain_ || replacement < 0) replacement = candidate;
    }
    candidate = replacement;
  }
  // A release segment already playing runs on; restarting it would stretch it by its full time
  // again.
  if (isRunning(static_cast<unsigned int>(candidate))) return;
  current_ = candidate;
  startSegment(static_cast<unsigned int>(candidate), levelModulation, timeModulation);
}
