// The spring reverb measured on rendered signals: its line lengths, the exact pass-through at
// mix 0 and when off, the tail's arrival and decay, the mix glide, the silenced tail after a
// switch, and the state round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/classes/spring_reverb.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/modules/classes/signal_run.h"
#include "tests/support/signal.h"

namespace {

using Reverb = GuitarSpringReverbModule;

std::vector<float> noise(int n) { return lcg_noise(n, 5); }


std::vector<float> impulse(int n) {
  std::vector<float> v(n, 0.0f);
  v[0] = 1;
  return v;
}

TEST(GuitarSpringReverb, LineLengthsFollowTheRate) {
  auto rig = class_rig("guitar_spring_reverb", 44100);
  const Reverb* reverb = StandardModuleBridge<Reverb>::object(rig->record());
  const int lengths[] = {1543, 1675, 1808}, junctions[] = {698, 758, 819};
  for (int i = 0; i < Reverb::kUnits; ++i) {
    EXPECT_EQ(reverb->unit(i).length(), lengths[i]) << i;
    EXPECT_EQ(reverb->unit(i).junction(), junctions[i]) << i;
  }
}

TEST(GuitarSpringReverb, PassesTheInputExactlyAtMixZeroAndWhenOff) {
  const std::vector<float> in = noise(4096);
  auto dry = class_rig("guitar_spring_reverb");
  EXPECT_EQ(run_through(*dry, in), in);
  auto off = class_rig("guitar_spring_reverb");
  off->loadState(" mix 0.5\n on_off 0\n}\n");
  EXPECT_EQ(run_through(*off, in), in);
}

TEST(GuitarSpringReverb, TheTailArrivesAfterTheShortestLineAndDecays) {
  auto rig = class_rig("guitar_spring_reverb");
  rig->loadState(" mix 0.5\n}\n");
  const std::vector<float> out = run_through(*rig, impulse(4 * 44100));
  ASSERT_TRUE(all_finite(out));
  // Before the shortest spring has carried the impulse there and back, only the dry path sounds.
  EXPECT_LT(peak_level({out.begin() + 1, out.begin() + 1400}), 1e-6);
  const double early = rms(out, 1400, 1400 + 4410);
  EXPECT_GT(early, 1e-4);
  EXPECT_LT(rms(out, 3 * 44100, 4 * 44100), early * 1e-3) << "down 60 dB within three seconds";
}

TEST(GuitarSpringReverb, AMixChangeGlidesOverAMillisecondWithTheSpringsRunning) {
  auto rig = class_rig("guitar_spring_reverb");
  const std::vector<float> ones(44, 1.0f);
  rig->setPhysical(Reverb::Mix, 0.5f);
  const std::vector<float> out = run_through(*rig, ones);
  // The dry gain falls from its rest value step by step; the last step lands on its target.
  for (int i = 1; i < 44; ++i) EXPECT_LT(out[i], out[i - 1]) << i;
  const std::vector<float> after = run_through(*rig, ones);
  EXPECT_NEAR(after[0], out[43], 0.02);
  EXPECT_LT(after[0], 0.9);
}

// The switch clears the lines; only the far end's damping memory, which a reset keeps, echoes.
TEST(GuitarSpringReverb, SwitchingOffAndOnSilencesTheTail) {
  auto switched = class_rig("guitar_spring_reverb"), kept = class_rig("guitar_spring_reverb");
  const std::vector<float> in = noise(2000), silence(8000, 0.0f);
  for (RecordRig* rig : {switched.get(), kept.get()}) {
    rig->loadState(" mix 0.5\n}\n");
    run_through(*rig, in);
  }
  switched->setPhysical(Reverb::OnOff, 0);
  EXPECT_EQ(switched->saveState().find(" on_off 1"), std::string::npos);
  switched->setPhysical(Reverb::OnOff, 1);
  const double tail = rms(run_through(*kept, silence), 0, 8000);
  EXPECT_GT(tail, 1e-3);
  EXPECT_LT(rms(run_through(*switched, silence), 0, 8000), tail * 0.05);
}

TEST(GuitarSpringReverb, StateRoundTrips) {
  expect_state_round_trip({"guitar_spring_reverb", Reverb::Mix, 0.25f, " mix 0.25\n"});
  expect_state_round_trip({"guitar_spring_reverb", Reverb::OnOff, 0, " on_off 0\n"});
}

}  // namespace
