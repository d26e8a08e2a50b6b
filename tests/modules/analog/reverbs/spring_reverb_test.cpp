// The spring measured from rendered signals: the travel time along it, the inverted, lowpassed
// returns, the junction's scattering, the silence after a change of length, the limits on
// outside settings and the default state text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/reverbs/spring_reverb.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

ModuleRecord* spring() { return create_spring_reverb("44100 1024 spring"); }

void impulse(RecordRig& rig, int frames, int at = 0) {
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = offset + i == at ? 1.0f : 0.0f;
  });
}

int strongest(const std::vector<float>& x, int from, int to) {
  int best = from;
  for (int n = from; n < to; ++n)
    if (std::fabs(x[n]) > std::fabs(x[best])) best = n;
  return best;
}

TEST(SpringReverb, AWaveTravelsTheSpringAndReturnsInvertedAndLowpassed) {
  RecordRig rig(spring());
  impulse(rig, 12000);
  const std::vector<float>& y = rig.track(1);
  for (int n = 0; n < 1322; ++n) ASSERT_EQ(y[n], 0.0f) << n;
  EXPECT_FLOAT_EQ(y[1322], 1.0f);  // D1 - 1 samples: 0.03 s at 44100 Hz is 1323
  // Each return: another two journeys, inverted, smeared by the far end's lowpass.
  const int second = strongest(y, 1400, 5000);
  EXPECT_NEAR(second, 1322 + 2 * 1322, 25);
  EXPECT_LT(y[second], 0.0f);
  EXPECT_LT(std::fabs(y[second]), 0.2f);
  EXPECT_TRUE(all_finite(y));
}

TEST(SpringReverb, TheJunctionScattersByTheSurfaceRatio) {
  struct Case { int midi; float first; };
  // Surface ratio 1.5: k = 0.2; 0.5: k = -1/3. A forward wave passes the junction times 1 + k.
  for (const Case c : {Case{127, 1.2f}, Case{0, 2.0f / 3.0f}, Case{64, 1.0f}}) {
    RecordRig rig(spring());
    rig.setInt(kSpringSurfaceId, c.midi);
    impulse(rig, 2000);
    EXPECT_NEAR(rig.track(1)[1322], c.first, 1e-5) << c.midi;
  }
}

TEST(SpringReverb, AChangeOfLengthSilencesTheSpring) {
  for (const int id : {kSpringDelayId, kSpringLengthRatioId}) {
    RecordRig rig(spring());
    impulse(rig, 1000);
    rig.setInt(id, 40);
    rig.clearTracks();
    impulse(rig, 10000, -1);
    EXPECT_EQ(peak_level(rig.track(1)), 0.0) << id;
  }
  RecordRig longer(spring());
  longer.setInt(kSpringDelayId, 127);  // 0.2 s: 8820 samples
  impulse(longer, 9000);
  EXPECT_EQ(strongest(longer.track(1), 0, 9000), 8819);
}

TEST(SpringReverb, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  RecordRig rig(spring());
  for (int id = kSpringDelayId; id <= kSpringDiffDelayId; ++id) rig.setPhysical(id, 1e30f);
  impulse(rig, 20000);
  EXPECT_TRUE(all_finite(rig.track(1)));
  for (int id = kSpringDelayId; id <= kSpringDiffDelayId; ++id) rig.setPhysical(id, -1e30f);
  rig.clearTracks();
  impulse(rig, 20000);
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_EQ(count_denormals(rig.track(1)), 0);
  RecordRig other(spring());
  EXPECT_NE(other.saveState().find(" delay 0.03\n"), std::string::npos);
  other.setInt(kSpringCutoffId, 30);
  other.setInt(kSpringDiffGainId, 50);
  other.setInt(kSpringDiffDelayId, 12);
  expect_parameters_round_trip(other, spring());
  other.output(1)[0] = 3.0f;
  other.record()->tick(other.record());
  EXPECT_EQ(other.output(1)[0], 3.0f);
}

}  // namespace
