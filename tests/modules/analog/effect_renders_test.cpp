// Listening renders of the time-based effects on a short phrase of decaying saw notes, written to
// the build tree's test output; each must be finite and audible, the reverb and the delay still
// ringing after the phrase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/delays/ping_pong_delay.h"
#include "modules/analog/modulation/phaser.h"
#include "modules/analog/modulation/sync_chorus.h"
#include "modules/analog/modulation/tremolo.h"
#include "modules/analog/modulation/wahs.h"
#include "modules/analog/reverbs/reverberator.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace effect_renders_test {
namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 3 * kRate;

// Four notes of a decaying saw, a quarter second apart, then silence for the tails.
float phrase(int n) {
  const double hz[] = {220, 277.18, 329.63, 440};
  const int note = n / (kRate / 4);
  if (note >= 4) return 0.0f;
  const double t = static_cast<double>(n % (kRate / 4)) / kRate;
  const double phase = hz[note] * t - std::floor(hz[note] * t);
  return static_cast<float>(0.4 * (2 * phase - 1) * std::exp(-t * 8));
}

struct Render {
  const char* file;
  ModuleRecord* (*make)(const char*);
  const char* state;
  int left, right;  // the audio inputs (right 0: the left feeds both)
  bool tail;        // sounding in the second after the phrase
};

TEST(EffectRenders, ThePhraseThroughEachEffect) {
  const Render renders[] = {
      {"reverberator_large_hall.wav", create_reverberator,
       "decay 2.7948 cutoff 0.135532 diffusion -0.493307 size 0.88189 size_ratio 2 "
       "low_freq_cutoff 74.7162 mix 0.7 bypass 0",
       1, 2, true},
      {"sync_chorus_flanger_stereo.wav", create_vn_sync_chorus,
       "tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 delay 0.009477 mix 0.5 "
       "spread 0.893701 depth 0.0140096 feedback 0.646592 mode 0",
       2, 3, false},
      {"ping_pong_delay.wav", create_sync_ping_pong_delay,
       "steps_param 0 delay 7000 feedback 0.390625 cutoff 3309.29 angle 0.85 dry 1 wet 0.5 "
       "sync 0 bypass 0",
       2, 3, true},
      {"phaser.wav", create_phaser_mode2,
       "frequency 120 feedback 0.5 modulation 2 inverter 1 depth 0.503937 sync_index 0 speed 43 "
       "external_lfo 0",
       3, 0, false},
      {"tremolo_stereo.wav", create_tremolo_with_wave_mix,
       "speed 240 depth 0.5 wave_mix 0.5 mono_stereo 1", 3, 0, false},
      {"wah.wav", create_wah, "cutoff 600 resonance 4.21163 depth 0.6 speed 120 filter_selector 0", 3,
       0, false}};
  for (const Render& r : renders) {
    RecordRig rig(r.make("44100 1024 fx"));
    ASSERT_EQ(rig.loadState(std::string(r.state) + " }"), 0) << r.file;
    rig.render(kFrames, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        for (int k = 1; k <= rig.record()->input_count; ++k) rig.input(k)[i] = 0;
        rig.input(r.left)[i] = phrase(offset + i);
        if (r.right) rig.input(r.right)[i] = phrase(offset + i);
      }
    });
    const bool stereo = rig.record()->output_count == 2;
    std::vector<float> wav;
    for (int n = 0; n < kFrames; ++n) {
      wav.push_back(rig.track(1)[n]);
      wav.push_back(stereo ? rig.track(2)[n] : rig.track(1)[n]);
    }
    EXPECT_TRUE(all_finite(wav)) << r.file;
    EXPECT_GT(rms(rig.track(1), 0, kRate), 0.01) << r.file;
    EXPECT_LT(peak_level(wav), 4.0) << r.file;
    if (r.tail) {
      EXPECT_GT(rms(rig.track(1), kRate, 2 * kRate), 1e-3) << r.file;
    }
    EXPECT_TRUE(write_wav(test_output_path(r.file), wav, kRate, 2)) << r.file;
  }
}

}  // namespace

}  // namespace effect_renders_test
