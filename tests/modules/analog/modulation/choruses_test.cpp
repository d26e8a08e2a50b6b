// The chorus and flanger family measured from rendered signals: the voices' staggered delays,
// their sweep by the modulation input, the flanger's comb, the spread and mix of the stereo
// members, the ramps at control rate and the delay reports, the limits and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modules/analog/modulation/choruses.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace choruses_test {
namespace {

// Checks chorus and flanger modules by rendering an impulse and reading the delays back from where
// the energy lands. The delay tests load a state text, let impulse_after_settling bring the module
// to rest and fire the impulse, then take the centre of gravity of a window of the output. Each
// window must hold one echo only, so its bounds lie between the expected delays. The remaining
// tests look at levels, reported delay values, finiteness and saved state.
constexpr float kRate = 44100;

// The mean frame weighted by sample value, over from up to but not including to. An echo split
// 0.75 at frame 441 and 0.25 at 442 gives 441.25, so fractions of a sample can be tested. A silent
// window divides 0 by 0, and the NaN fails the comparison.
double zub_choruses_centroid(const std::vector<float>& y, int from, int to) {
  double sum = 0, moment = 0;
  for (int n = from; n < to; ++n) sum += y[n], moment += static_cast<double>(n) * y[n];
  return moment / sum;
}

// Settles the voices for 3000 frames, then an impulse on every audio input at frame 0 of a fresh
// track; the modulation input (the last) holds m throughout.
void impulse_after_settling(RecordRig& rig, int frames, float m = 0) {
  const int mod = rig.record()->input_count;
  // The returned lambda outlives this call, so it copies at; the other captures belong to the
  // enclosing function and may stay references.
  const auto fill = [&](int at) {
    return [&, at](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        for (int k = 1; k < mod; ++k) rig.input(k)[i] = offset + i == at ? 1.0f : 0.0f;
        rig.input(mod)[i] = m;
      }
    };
  };
  // No frame equals -1, so this pass is silent apart from the modulation.
  rig.render(3000, 500, fill(-1));
  // Dropping the settling frames makes an index into the track equal the delay since the impulse.
  rig.clearTracks();
  rig.render(frames, 500, fill(0));
}

TEST(ZubChorus, TheVoicesSitAtStaggeredDelays) {
  RecordRig rig(create_zub_chorus("44100 1024 c"));
  ASSERT_EQ(rig.loadState(" delay 10\n two_four 1\n depth 0\n mix 1\n}"), 0);
  impulse_after_settling(rig, 1200);
  // 440.5 samples; the half sample comes back in the expectation, so the voices land at 441,
  // 573.15, 749.35 and 969.6, one in each window.
  const double d = 0.001 * kRate * 10 - 0.5;
  const double ends[] = {0, 500, 650, 850, 1100};
  const double factors[] = {1.0, 1.3, 1.7, 2.2};
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(zub_choruses_centroid(rig.track(1), ends[k], ends[k + 1]), factors[k] * d + 0.5,
                1 / 32.0)
        << k;
  double sum = 0;
  for (float x : rig.track(1)) sum += x;
  EXPECT_NEAR(sum, 4 * 0.5, 1e-3);  // each voice at half the wet gain
}

TEST(ZubChorus, TheModulationInputSweepsEachVoiceItsWay) {
  RecordRig rig(create_zub_chorus("44100 1024 c"));
  ASSERT_EQ(rig.loadState(" delay 10\n two_four 0\n depth 0.5\n mix 1\n}"), 0);
  impulse_after_settling(rig, 1200, -0.4f);  // voice 1 shortens, voice 2 lengthens
  const double d = 0.001 * kRate * 10 - 0.5;
  // Input -0.4 times depth 0.5 is a sweep of -0.2: voice 1 moves from 441 to about 379.3, voice 2
  // from 573.15 to about 646.1.
  EXPECT_NEAR(zub_choruses_centroid(rig.track(1), 0, 500), d - 0.007 * kRate * 0.2 + 0.5,
              1 / 32.0);
  EXPECT_NEAR(zub_choruses_centroid(rig.track(1), 500, 1200),
              1.3 * d + 0.008272727 * kRate * 0.2 + 0.5, 1 / 32.0);
}

TEST(ZubFlanger, AFixedDelayAndItsComb) {
  RecordRig rig(create_zub_flanger("44100 1024 f"));
  ASSERT_EQ(rig.loadState(" delay 1\n feedback 0.5\n depth 0\n mix 1\n}"), 0);
  impulse_after_settling(rig, 400);
  const double d = 0.001 * kRate - 0.5 + 0.5;  // 44.1 samples
  EXPECT_NEAR(zub_choruses_centroid(rig.track(1), 0, 66), d, 1 / 32.0);
  // The second echo falls near 88.2; the window stops at 110, before the third at 132.3.
  EXPECT_NEAR(zub_choruses_centroid(rig.track(1), 66, 110), 2 * d, 2 / 32.0);
  double first = 0, second = 0;
  for (int n = 0; n < 66; ++n) first += rig.track(1)[n];
  for (int n = 66; n < 110; ++n) second += rig.track(1)[n];
  // Each pass round the loop is scaled by the feedback, so the ratio of the sums is the 0.5 loaded
  // above.
  EXPECT_NEAR(second / first, 0.5, 1e-3);
}

TEST(ZubStereoChorus, SpreadAndMix) {
  for (const auto make : {create_zub_stereo_chorus, create_zub_cvo_chorus}) {
    RecordRig equal(make("44100 1024 s"));
    ASSERT_EQ(equal.loadState(" delay 10\n two_four 1\n depth 0\n spread 0\n mix 0.5\n}"), 0);
    impulse_after_settling(equal, 1200);
    EXPECT_EQ(equal.track(1), equal.track(2));
    RecordRig wide(make("44100 1024 s"));
    ASSERT_EQ(wide.loadState(" delay 10\n two_four 0\n depth 0\n spread 1\n mix 1\n}"), 0);
    impulse_after_settling(wide, 1200);
    // Voice 1 (441 samples) goes left only, voice 2 (573) right only.
    EXPECT_LT(std::fabs(zub_choruses_centroid(wide.track(1), 0, 1200) - 441), 0.1);
    // Starts at 500, past voice 1, where voice 2 would show if it leaked to the left.
    EXPECT_NEAR(peak_level(std::vector<float>(wide.track(1).begin() + 500, wide.track(1).end())), 0, 1e-6);
    RecordRig dry(make("44100 1024 s"));
    dry.render(100, 100, [&](int, int count) { std::fill(dry.input(1), dry.input(1) + count, 1.0f); });
    EXPECT_NEAR(dry.track(1)[50], 0.7f, 1e-6);  // mix 0: 0.7 of the input
  }
}

TEST(ZubChorus, AMessageRampsOver4000SamplesAndTheDelayIsReported) {
  RecordRig rig(create_zub_chorus("44100 1024 c"));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.render(500, 500, [&](int, int) {});
  EXPECT_EQ(writer.lastInt(kZubMonoReportIndex), 10);
  rig.setInt(kZubDelayId, 127);  // 30 ms
  rig.render(2000, 500, [&](int, int) {});
  // Halfway through the 4000 samples the delay is midway from 10 to 30 ms; the next 2100 frames
  // pass the end of the ramp.
  EXPECT_NEAR(writer.lastInt(kZubMonoReportIndex), 20, 1);
  rig.render(2100, 500, [&](int, int) {});
  EXPECT_EQ(writer.lastInt(kZubMonoReportIndex), 30);
  RecordRig flanger(create_zub_flanger("44100 1024 f"));
  flanger.observe(&writer);
  flanger.render(100, 100, [&](int, int) {});
  EXPECT_EQ(writer.lastInt(kZubMonoReportIndex), 10);  // tenths of a millisecond
}

TEST(ZubChorus, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  for (const auto make : {create_zub_chorus, create_zub_stereo_chorus, create_zub_cvo_chorus,
                          create_zub_flanger}) {
    RecordRig rig(make("44100 1024 z"));
    for (int id = kZubDelayId; id <= kZubStereoMixId; ++id) rig.setPhysical(id, 1e30f);
    impulse_after_settling(rig, 5000, 1e30f);
    EXPECT_TRUE(all_finite(rig.track(1)));
    // The same rig goes on to the opposite extreme, so whatever the first pass left in its state
    // is carried into this one.
    for (int id = kZubDelayId; id <= kZubStereoMixId; ++id) rig.setPhysical(id, -1e30f);
    impulse_after_settling(rig, 5000, -1e30f);
    EXPECT_TRUE(all_finite(rig.track(1)));
    RecordRig other(make("44100 1024 z"));
    // A different value for each id, so that two parameters exchanged in the text would show.
    for (int id = kZubDelayId; id <= kZubStereoMixId; ++id) other.setInt(id, 20 * id);
    expect_parameters_round_trip(other, make("44100 1024 z"));
  }
}

}  // namespace

}  // namespace choruses_test
