// The brass stays finite and below full scale by far where its settings and inputs reach their
// extremes: its top notes at the low rates, and notes following each other every few samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/wave_guide/brass.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

// Far above what any played note gives, far below where the recursion overflows.
constexpr double kBrassBound = 1000;

struct BrassDrive {
  const char* what;
  int gate_frames;   // the gate toggles every this many frames; 0 holds it
  float pitch;       // octaves from middle C
  float pitch_noise;  // plus up to this many octaves of noise, a new value each frame
  bool others_follow;  // vibrato, wheel, breath and bend toggle with the gate
};

// Both outputs of one second of the drive at the rate.
std::vector<std::vector<float>> played(const BrassDrive& d, int rate) {
  RecordRig rig(create_brass((std::to_string(rate) + " 1024 horn").c_str()));
  uint32_t seed = 7;
  rig.render(rate, 256, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) {
      const int frame = offset + i;
      rig.input(1)[i] = d.pitch + d.pitch_noise * lcg_uniform(seed);
      rig.input(2)[i] = 0.8f;
      const float gate = d.gate_frames == 0 || (frame / d.gate_frames) % 2 == 0 ? 1.0f : 0.0f;
      rig.input(3)[i] = gate;
      for (int k = 4; k <= 7; ++k) rig.input(k)[i] = d.others_follow ? gate : 0.0f;
    }
  });
  return {rig.track(1), rig.track(2)};
}

TEST(BrassStability, ExtremeNotesAndNoteRatesStayFinite) {
  const BrassDrive drives[] = {
      {"the top note held", 0, 67 / 12.0f, 0, false},
      {"notes on pitch noise, a new one every 6 frames", 3, 0, 5, false},
      {"notes on pitch noise, a new one every 80 frames", 40, 0, 5, false},
      {"notes on pitch noise every 80 frames, every input toggling", 40, 0, 5, true},
      {"high notes on pitch noise, a new one every 6 frames", 3, 4, 1.5f, false},
  };
  for (int rate : {8000, 16000, 22050, 44100, 192000}) {
    for (const BrassDrive& d : drives) {
      const std::string at = std::string(d.what) + " at " + std::to_string(rate) + " Hz";
      const std::vector<std::vector<float>> out = played(d, rate);
      for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(all_finite(out[k])) << at << ", output " << k + 1;
        EXPECT_LT(peak_level(out[k]), kBrassBound) << at << ", output " << k + 1;
      }
    }
  }
}

}  // namespace
