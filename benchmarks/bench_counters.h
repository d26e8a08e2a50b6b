// The benchmarks' shared report: the time one unit of work takes (a sample, a mode-sample, a
// record, an operation), given how many units one iteration does, and whether what was timed
// was sounding.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

inline benchmark::Counter time_per_unit(double unitsPerIteration) {
  return benchmark::Counter(unitsPerIteration,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The loudest sample of a block, and whether every sample is a number.
struct BlockLevel {
  float peak = 0;
  bool finite = true;
};

inline BlockLevel level_of(const float* samples, int frames) {
  BlockLevel level;
  for (int i = 0; i < frames; ++i) {
    if (std::isfinite(samples[i])) level.peak = std::max(level.peak, std::fabs(samples[i]));
    else level.finite = false;
  }
  return level;
}

// Over `count` blocks, block(0) to block(count - 1): pick takes one of two peaks.
template <class Block, class Pick>
BlockLevel fold_levels(int count, int frames, Block block, Pick pick) {
  BlockLevel level = level_of(block(0), frames);
  for (int i = 1; i < count; ++i) {
    const BlockLevel next = level_of(block(i), frames);
    level = {pick(level.peak, next.peak), level.finite && next.finite};
  }
  return level;
}

// Of blocks that must all sound (the voices timed together), the quietest; of blocks one of
// which must (the signals of one keyboard), the loudest.
template <class Block>
BlockLevel quietest_of(int count, int frames, Block block) {
  return fold_levels(count, frames, block, [](float a, float b) { return std::min(a, b); });
}
template <class Block>
BlockLevel loudest_of(int count, int frames, Block block) {
  return fold_levels(count, frames, block, [](float a, float b) { return std::max(a, b); });
}

// -100 dBFS still sounds; a voice that has rung out on its denormal guards lies far below.
inline constexpr float kSoundingPeak = 1e-5f;

// Called after the timing with the level of the last block timed: a voice that went silent, or
// an output that is not a number, is timed for nothing a listener hears, so the run fails.
inline void report_sounding(benchmark::State& state, BlockLevel level) {
  if (!level.finite)
    state.SkipWithError("the timed output is not finite");
  else if (level.peak < kSoundingPeak)
    state.SkipWithError("the timed output is silent");
  else
    state.counters["sounding_peak"] = level.peak;
}

inline void report_sounding(benchmark::State& state, const float* samples, int frames) {
  report_sounding(state, level_of(samples, frames));
}
