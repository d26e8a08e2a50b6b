// The tempo-synced LFO: its internal clock from the tempo, cycles of g pulses from the division
// table, an external clock, the reset at the exact frame, every wave and polarity, its messages
// and both state-text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/tempo.h"
#include "modules/analog/oscillators/sync_lfo.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

class SyncLfo : public ::testing::Test {
protected:
  SyncLfo() : rig(create_sync_lfo("44100 1024 l")) {}
  void run(int frames, float (*clock)(int) = nullptr, float (*reset)(int) = nullptr) {
    rig.render(frames, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = clock ? clock(done + offset + i) : 0.0f;
        rig.input(2)[i] = reset ? reset(done + offset + i) : 0.0f;
      }
    });
    done += frames;
  }
  // Frames between the signal's restarts (the triangle jumps up to +1 at each cycle).
  std::vector<int> cycle_starts() const {
    std::vector<int> starts;
    const std::vector<float>& x = rig.track(3);
    for (size_t i = 1; i < x.size(); ++i)
      if (x[i] - x[i - 1] > 1.0f) starts.push_back(static_cast<int>(i));
    return starts;
  }
  RecordRig rig;
  int done = 0;
};

TEST_F(SyncLfo, TheInternalClockRuns240EdgesPerBeat) {
  run(44100);
  const std::vector<float>& clock = rig.track(1);
  int edges = 0;
  for (size_t i = 1; i < clock.size(); ++i) edges += clock[i] > clock[i - 1];
  EXPECT_NEAR(edges, 480, 1);  // 120 BPM: two beats a second
  int first = 0;
  while (clock[first] == 0) ++first;
  EXPECT_EQ(first, 45);  // the 46th frame passes the half period of 45.9375 frames
}

TEST_F(SyncLfo, ACycleLastsItsDivisionOfTheTempo) {
  rig.setInt(kSyncLfoStepsId, 20);  // 1 beat: g = 60 pulses, a quarter beat
  rig.setInt(kSyncLfoPulseWidthId, 127);  // a falling sawtooth: each cycle restarts at +1
  run(4 * 44100);
  const std::vector<int> starts = cycle_starts();
  ASSERT_GE(starts.size(), 10u);
  for (size_t k = 2; k < starts.size(); ++k)
    EXPECT_NEAR(starts[k] - starts[k - 1], 5512.5, 2) << k;  // 44100 / 8
  EXPECT_TRUE(all_finite(rig.track(3)));
  EXPECT_LE(peak_level(rig.track(3)), 1.0);
}

TEST_F(SyncLfo, FollowsAnExternalClockAndHoldsWhenItStops) {
  rig.setInt(kSyncLfoClockId, 1);
  rig.setInt(kSyncLfoStepsId, 24);  // g = 10
  rig.setInt(kSyncLfoPulseWidthId, 127);
  run(20000, [](int n) { return n < 10000 && n % 100 < 50 ? 1.0f : 0.0f; });
  const std::vector<int> starts = cycle_starts();
  ASSERT_GE(starts.size(), 3u);  // g pulses of 100 frames per cycle, for 10000 frames
  const int g = static_cast<int>(60 * tempo_division_beats()[24]);
  EXPECT_EQ(starts[2] - starts[1], 100 * g);
  const std::vector<float>& x = rig.track(3);
  EXPECT_EQ(x[19999], x[15000]);  // the clock stopped: the signal holds
  EXPECT_EQ(peak_level(std::vector<float>(rig.track(2).begin() + 10000, rig.track(2).end())), 0.0);
}

TEST_F(SyncLfo, AResetRestartsAtItsFrameWithOnePulse) {
  rig.setInt(kSyncLfoPulseWidthId, 127);
  run(3000, nullptr, [](int n) { return n >= 1234 ? 1.0f : 0.0f; });
  const std::vector<float>& reset = rig.track(2);
  EXPECT_EQ(std::count(reset.begin(), reset.end(), 1.0f), 1);
  EXPECT_EQ(reset[1234], 1.0f);
  rig.setInt(kSyncLfoResetId, 1);
  rig.setInt(kSyncLfoResetId, 1);  // held: one request
  rig.clearTracks();
  run(100);
  EXPECT_EQ(std::count(rig.track(2).begin(), rig.track(2).end(), 1.0f), 1);
}

TEST_F(SyncLfo, EveryWaveStaysWithinOneAndPolarityInvertsAllButRandom) {
  for (int wave : {0, 1, 2, 3}) {
    double levels[2];
    for (int polarity : {0, 1}) {
      // Made alike, both records draw the same random steps.
      RecordRig lfo(create_sync_lfo("44100 1024 l"));
      lfo.setInt(kSyncLfoWaveId, wave);
      lfo.setInt(kSyncLfoPolarityId, polarity);
      lfo.setInt(kSyncLfoStepsId, 24);
      lfo.render(44100, 256, [](int, int) {});
      const std::vector<float>& x = lfo.track(3);
      EXPECT_TRUE(all_finite(x));
      EXPECT_LE(peak_level(x), 1.0001) << wave;
      levels[polarity] = x[20000];
    }
    if (wave == 3) EXPECT_EQ(levels[0], levels[1]) << "random";
    else EXPECT_EQ(levels[0], -levels[1]) << wave;
  }
}

TEST_F(SyncLfo, MessagesAndBothStateFormsRoundTrip) {
  rig.setInt(kSyncLfoCoarseId, 119);
  EXPECT_EQ(rig.get(kSyncLfoCoarseId).value.as_int, 119);
  const std::string text = rig.saveState();
  EXPECT_EQ(text,
            "  clock_source_param   0\n  tempo_coarse_param   120\n  tempo_fine_param     0\n"
            "  steps_param          7\n  wave_type_param      0\n  wave_polarity_param  0\n"
            "  pulse_width_param    64\n");
  rig.setInt(kSyncLfoWaveId, 2);
  rig.setFloat(kSyncLfoPulseWidthId, 30.7f);
  const std::string changed = rig.saveState();
  for (int id = 1; id <= 7; ++id) rig.setInt(id, rig.get(id).value.as_int);
  EXPECT_EQ(rig.saveState(), changed);
  RecordRig copy(create_sync_lfo("44100 1024 l"));
  ASSERT_EQ(copy.loadState(changed + "}"), 0);
  EXPECT_EQ(copy.saveState(), changed);
  RecordRig old(create_sync_lfo("44100 1024 l"));
  ASSERT_EQ(old.loadState(" 0 120 0 7 0 0 64 }"), 0);
  EXPECT_EQ(old.saveState(), text);
  EXPECT_EQ(old.loadState(" 0 120 0"), -1);  // cut short
  int result = 0;
  rig.get(kSyncLfoResetId, &result);
  EXPECT_EQ(result, 1);
}

TEST_F(SyncLfo, WildSettingsKeepTheOutputsFinite) {
  for (int id = 1; id <= 9; ++id)
    for (int value : {-1000000, -1, 0, 127, 2147483647}) {
      rig.setInt(id, value);
      run(2048);
      ASSERT_TRUE(all_finite(rig.track(3))) << id << " " << value;
      ASSERT_EQ(count_denormals(rig.track(3)), 0);
    }
}

}  // namespace
