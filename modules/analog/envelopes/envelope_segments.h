// What the envelopes share: the straight segment and a segment's length in frames.
#pragma once

// An envelope's straight segment: value steps towards target, remaining steps to go.
struct LinearSegment {
  float value;
  float target;
  float step;
  int remaining;
};

// T seconds at the rate: the unrounded frame count of an envelope segment, 0 for none (or not a
// number), held where single precision still steps an approach.
float segment_frames(float seconds, float rate);
