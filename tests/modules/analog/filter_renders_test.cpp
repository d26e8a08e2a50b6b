// Listening renders of the filters and the distortion on a sawtooth filter_renders_phrase (written under
// build/test_output): a swept multimode low-pass, a vowel walk, each distortion type and a
// ringing comb. Each render must be sound: finite, audible, within full scale after its level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/dynamics/distortion.h"
#include "modules/analog/filters/comb.h"
#include "modules/analog/filters/multimode_filter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace filter_renders_test {
namespace {

constexpr int kRate = 44100;

// A sawtooth stepping through a few notes, a quarter of a second each.
float filter_renders_phrase(int n) {
  const double notes[] = {110, 146.83, 164.81, 220};
  const double hz = notes[(n / (kRate / 4)) % 4];
  const double phase = std::fmod(n * hz / kRate, 1.0);
  return static_cast<float>(0.5 * (2 * phase - 1));
}

void expect_sound(const std::vector<float>& y, const char* file) {
  EXPECT_TRUE(all_finite(y)) << file;
  EXPECT_GT(rms(y, 0, static_cast<int>(y.size())), 0.01) << file;
  EXPECT_LT(peak_level(y), 4.0) << file;
  EXPECT_TRUE(write_wav(test_output_path(file), y, kRate, 1)) << file;
}

TEST(FilterRenders, SweptMultimodeAndVowelWalk) {
  RecordRig setup(create_vn_multimode_filter("44100 1024 f"));
  setup.setInt(kMultimodeResonanceId, 100);
  setup.setInt(kMultimodeEnvCutoffId, 90);
  setup.setInt(kMultimodeCutoffId, 30);
  RecordRig* rig = &setup;
  rig->render(kRate * 2, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int n = offset + i;
      rig->input(1)[i] = 0.2f * filter_renders_phrase(n);  // a resonant peak of about 20
      rig->input(4)[i] =
          static_cast<float>(0.5 + 0.5 * std::sin(2 * 3.14159265 * 0.5 * n / kRate));
    }
  });
  expect_sound(rig->track(1), "multimode_sweep.wav");

  RecordRig vowel(create_vn_multimode_filter("44100 1024 v"));
  vowel.setInt(kMultimodeTypeId, kMultimodeVowel);
  vowel.setInt(kMultimodeLfoQId, 127);
  vowel.render(kRate * 2, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int n = offset + i;
      vowel.input(1)[i] = 0.2f * filter_renders_phrase(n);  // formants of gain 8 sqrt(Q)
      vowel.input(6)[i] =
          static_cast<float>(0.25 * std::sin(2 * 3.14159265 * 0.5 * n / kRate));
    }
  });
  expect_sound(vowel.track(1), "multimode_vowels.wav");
}

TEST(FilterRenders, EachDistortionTypeAndARingingComb) {
  std::vector<float> all;
  for (int type = 0; type <= 6; ++type) {
    RecordRig rig(create_distortion("44100 1024 d"));
    rig.setInt(kDistortionTypeId, type);  // the type's presets
    rig.render(kRate, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) rig.input(1)[i] = filter_renders_phrase(offset + i);
    });
    all.insert(all.end(), rig.track(1).begin(), rig.track(1).end());
  }
  expect_sound(all, "distortion_types.wav");

  RecordRig comb(create_comb("44100 1024 c"));
  comb.setInt(kCombCoarseId, 64);
  comb.setInt(kCombFeedbackId, 110);
  comb.render(kRate * 2, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) comb.input(1)[i] = 0.3f * filter_renders_phrase(offset + i);
  });
  expect_sound(comb.track(1), "comb_ringing.wav");
}

}  // namespace

}  // namespace filter_renders_test
