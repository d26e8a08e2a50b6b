// The mono delays measured from rendered signals: echo distances free and synced to the host
// tempo, the glide of the plain line, the delay measured from a clock, the limits on outside
// settings, and the state texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/sync_ports.h"
#include "modules/analog/delays/delay_lines.h"
#include "tests/modules/analog/effect_round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace delay_lines_test {
namespace {

constexpr float kRate = 44100.0f;

// Frames after which each impulse of the track comes (above threshold), in order.
std::vector<int> arrivals(const std::vector<float>& x, float threshold = 1e-3f) {
  std::vector<int> at;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > threshold && (at.empty() || i > static_cast<size_t>(at.back()) + 2))
      at.push_back(static_cast<int>(i));
  return at;
}

// Renders frames with an impulse at frame `at` on input `n` and the clock (if any) on input 1.
void render_impulse(RecordRig& rig, int frames, int at, int n, bool clock = false) {
  int done = 0;
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int f = offset + i;
      rig.input(n)[i] = f == at ? 1.0f : 0.0f;
      // 240 rising edges per beat at 120 BPM.
      if (clock) rig.input(1)[i] = std::fmod(static_cast<double>(f), 91.875) < 45.9375 ? 1.0f : 0.0f;
    }
    done += count;
  });
}

class Echo : public ::testing::Test {
protected:
  Echo() : rig(create_delay("44100 1024 0.5 0.5 echo")) {}
  void attach(float tempo) {
    port.current.tempo = tempo;
    port.next.tempo = tempo;
    ASSERT_EQ(rig.record()->supports_request(rig.record(), 8), 1);
    ASSERT_EQ(rig.record()->special_request(rig.record(), 8, &port), 1);
  }
  RecordRig rig;
  ZubSyncInputPort port;
};

TEST_F(Echo, PassesStraightThroughUntilSwitchedOnThenRepeatsEveryDelay) {
  render_impulse(rig, 30000, 100, 1);
  EXPECT_EQ(arrivals(rig.track(1)), std::vector<int>{100});
  rig.clearTracks();
  rig.setInt(kDelayOnId, 1);
  render_impulse(rig, 3 * 22051 + 200, 100, 1);
  const std::vector<float>& y = rig.track(1);
  EXPECT_EQ(arrivals(y), (std::vector<int>{100, 100 + 22051, 100 + 2 * 22051, 100 + 3 * 22051}));
  EXPECT_FLOAT_EQ(y[100 + 22051], 0.5f);
  EXPECT_FLOAT_EQ(y[100 + 2 * 22051], 0.25f);
}

TEST_F(Echo, SyncedToTheHostTempoAndHalvedUntilItFitsTheRing) {
  attach(120);
  rig.setInt(kDelayOnId, 1);
  rig.setInt(kDelaySyncId, 1);
  ASSERT_EQ(rig.get(kDelaySyncId).value.as_int, 1);
  rig.setInt(kDelayTimeId, 127);  // 24 beats: 529,200 samples do not fit
  EXPECT_EQ(rig.get(kDelayTimeId).value.as_int, 124);
  render_impulse(rig, 66150 + 1000, 100, 1);
  EXPECT_EQ(arrivals(rig.track(1)), (std::vector<int>{100, 100 + 66150}));  // 3 beats
  EXPECT_EQ(rig.get(kDelaySyncValueId).value.as_int, 14);
}

TEST_F(Echo, SyncStaysOffWithoutAHostSource) {
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kDelaySyncId, 1);
  EXPECT_EQ(rig.get(kDelaySyncId).value.as_int, 0);
  ASSERT_FALSE(writer.reports.empty());
  EXPECT_EQ(writer.reports.front().parameterId, kDelaySyncId);
}

TEST_F(Echo, ATempoOfZeroOrHugeSettingsStayOnTheRing) {
  attach(0);
  rig.setInt(kDelayOnId, 1);
  rig.setInt(kDelaySyncId, 1);
  render_impulse(rig, 131071 + 500, 100, 1);
  EXPECT_EQ(arrivals(rig.track(1)), (std::vector<int>{100, 100 + 131071}));
  rig.setInt(kDelaySyncId, 0);
  for (const float v : {1e30f, -1e30f, 1e9f}) {
    rig.clearTracks();
    rig.setFloat(kDelayTimeId, v);
    rig.setFloat(kDelayFeedbackId, v);
    render_impulse(rig, 140000, 100, 1);
    EXPECT_TRUE(all_finite(rig.track(1))) << v;
    EXPECT_LE(peak_level(rig.track(1)), 2.0) << v;
  }
  rig.loadState("delay 1e30 feedback nan sync_value -4 }");
  EXPECT_TRUE(all_finite(rig.track(1)));
  rig.clearTracks();
  render_impulse(rig, 140000, 100, 1);
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_EQ(count_denormals(rig.track(1)), 0);
}

TEST_F(Echo, StateRoundTripsAndAnswersSentBackChangeNothing) {
  rig.setInt(kDelayOnId, 1);
  rig.setInt(kDelayFeedbackId, 77);
  rig.setInt(kDelayTimeId, 90);
  const std::string text = expect_ids_round_trip(rig, {1, 2, 3, 4, 5}, create_delay("44100 1024 0.5 0.5 e"));
  EXPECT_EQ(text,
            "  delay        0.494385\n  feedback     0.601562\n  on           1\n"
            "  sync_on_off  0\n  sync_value   1\n");
}

TEST(StaticDelay, TimeSquaredGlidesInOverASecond) {
  RecordRig rig(create_static_delay("44100 1024 line"));
  render_impulse(rig, 1000, 10, 1);
  EXPECT_EQ(arrivals(rig.track(1)), std::vector<int>{10});  // time 0: no delay
  rig.setInt(kDelayLineControlId, 127);  // 220,500 samples, 5.0 s
  rig.clearTracks();
  render_impulse(rig, 44100 + 221000, 44200, 1);
  // The first impulse, still in the line, comes 5 s after it went in, then the second.
  const std::vector<int> at = arrivals(rig.track(1));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[0] + 990, 220500, 220500 * 0.002);  // the glide ends within 0.19 %
  EXPECT_NEAR(at[1] - 44200, 220500, 220500 * 0.002);  // the glide ends within 0.19 %
  EXPECT_EQ(create_static_delay("200000 1024 line"), nullptr);
}

TEST(StaticDelay, HugeTimesAndBareNumbersLoad) {
  RecordRig rig(create_static_delay("44100 1024 line"));
  rig.setFloat(kDelayLineControlId, 1e20f);
  EXPECT_EQ(rig.get(kDelayLineControlId).value.as_int, 127);
  EXPECT_EQ(rig.loadState(" 40 }"), 0);
  EXPECT_EQ(rig.saveState(), "  time_param   40\n");
  RecordRig fresh(create_static_delay("44100 1024 line"));
  EXPECT_EQ(fresh.loadState(rig.saveState() + "}"), 0);
  EXPECT_EQ(fresh.saveState(), rig.saveState());
}

TEST(SyncDelay, LengthIsTheDivisionOfTheMeasuredClock) {
  RecordRig rig(create_sync_delay("44100 1024 line"));
  RecordingWriter writer;
  rig.observe(&writer);
  // 62 intervals of 91.875 samples, times 24 quarter beats: 136,704 or 136,728 samples.
  render_impulse(rig, 6000 + 44100 + 140000, 6000 + 44100, 2, true);
  const std::vector<int> at = arrivals(rig.track(1));
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0] - 6000 - 44100, 136716, 136716 * 0.003);
  EXPECT_EQ(writer.lastInt(kSyncDelayFitIndex), 1);
}

TEST(SyncDelay, WithoutAClockTheLineDelaysNothing) {
  RecordRig rig(create_sync_delay("44100 1024 line"));
  render_impulse(rig, 2000, 500, 2);
  EXPECT_EQ(arrivals(rig.track(1)), std::vector<int>{500});
  rig.setInt(kDelayLineControlId, 99);
  EXPECT_EQ(rig.get(kDelayLineControlId).value.as_int, 24);
  EXPECT_EQ(rig.loadState("steps_param 3 }"), 0);
  EXPECT_EQ(rig.saveState(), "  steps_param 3\n");
}

}  // namespace

}  // namespace delay_lines_test
