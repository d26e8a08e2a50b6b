// Hard drives for a record's stability: deterministic noise on its inputs or squares, played for
// a while, with the peaks a growing or overloaded model shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RecordRig;

// Deterministic white noise in -1 .. 1, one sequence per input, the same for every record that
// is played with it.
float stress_noise(uint32_t frame, int input);

// The next draw of uniform noise in [-1, 1) from a linear congruential generator on `seed`.
float lcg_uniform(uint32_t& seed);

// A +-1 square of the given period in frames (rate / 6 is a period of six).
float stress_square(uint32_t frame, double periodFrames);

// Peaks of the first output over a play (or of a track): the whole of it, its second and its
// last quarter.
struct StressPeaks {
  double whole = 0, second_quarter = 0, last_quarter = 0;
  bool finite = true;
  // Past 1000, or a steady drive giving in the last quarter more than four times the second
  // quarter and more than 1.
  bool faulty() const;
  // Finite, never past `bound`, and no louder at the end than `growth` times a quarter in.
  bool settled_within(double bound, double growth = 1.5) const;
  std::string text() const;
};

// The peaks of a whole track.
StressPeaks stress_peaks(const std::vector<float>& track);

// Plays frames in blocks of 64; drive(input, frame) is every input's value at each frame.
StressPeaks stress_play(RecordRig& rig, int frames, const std::function<float(int, uint32_t)>& drive);

// The test name "label_rate" of a stress case, for any parameter with a label and a rate.
struct StressCaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.label) + "_" + std::to_string(info.param.rate);
  }
};
