// A segment's length in frames.
#include "modules/analog/envelopes/envelope_segments.h"

#include <algorithm>

namespace {

// Beyond this k - 1 is too coarse in single precision for an approach to end near its aim.
constexpr float kMaxSegmentFrames = 16777216.0f;

}  // namespace

float segment_frames(float seconds, float rate) {
  const float p = seconds * rate;
  if (!(p > 0)) return 0;
  return std::min(p, kMaxSegmentFrames);
}
