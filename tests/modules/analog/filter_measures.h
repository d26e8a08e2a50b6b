// What the filter tests measure: impulse responses through a record, the magnitude a transfer
// function has at a frequency, and the get-then-set and state round trips of hand-written
// controls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/support/record_rig.h"

// Input 1 gets a unit impulse at its first frame (the other inputs stay silent).
inline std::vector<float> impulse_response(RecordRig& rig, int frames, int block = 256) {
  rig.clearTracks();
  rig.render(frames, block, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    if (offset == 0) rig.input(1)[0] = 1.0f;
  });
  return rig.track(1);
}

// Input 1 held at a value for the frames.
inline std::vector<float> held_input(RecordRig& rig, int frames, float value) {
  rig.clearTracks();
  rig.render(frames, 256,
             [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, value); });
  return rig.track(1);
}

// |B(z) / A(z)| in dB on the unit circle at w radians per sample; b and a from z^0 on.
inline double transfer_db(const std::vector<double>& b, const std::vector<double>& a, double w) {
  auto polynomial = [w](const std::vector<double>& c) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < c.size(); ++i) sum += c[i] * std::polar(1.0, -w * static_cast<double>(i));
    return sum;
  };
  return 20 * std::log10(std::abs(polynomial(b) / polynomial(a)));
}

// Echoing each id's answer back leaves the saved text as it was; a fresh record (taken over)
// loads the text to the same text.
inline void expect_controls_round_trip(RecordRig& rig, const std::vector<int>& ids,
                                       ModuleRecord* fresh) {
  const std::string text = rig.saveState();
  for (int id : ids) {
    int result = -1;
    t_parameter_message message = rig.get(id, &result);
    ASSERT_EQ(result, 0) << id;
    rig.record()->set_parameter(rig.record(), &message);
  }
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(fresh);
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
}
