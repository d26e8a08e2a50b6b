// The clock-stepped chorus measured from rendered signals: the LFO's cycle from its own tempo
// clock and from a clock at input 1, the sweep's depth and its limit, the spread and the mix of
// each mode, the settings the multi-effect loads, the limits on outside settings and the state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modules/analog/modulation/sync_chorus.h"
#include "tests/modules/analog/effect_round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kSpacing = 256;

ModuleRecord* sync_chorus() { return create_vn_sync_chorus("44100 1024 chorus"); }

float sync_chorus_clock_240(int frame) {  // 240 rising edges per beat at 120 BPM and 44100 Hz
  return std::fmod(static_cast<double>(frame), 91.875) < 45.9375 ? 1.0f : 0.0f;
}

// The delay of the left output every kSpacing frames: an impulse goes in at each multiple of
// kSpacing and the echo's centre of gravity is read in the window [from, to) after it.
std::vector<double> delays(RecordRig& rig, int frames, int from, int to, bool clock = false) {
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int f = offset + i;
      rig.input(1)[i] = clock ? sync_chorus_clock_240(f) : 0.0f;
      rig.input(2)[i] = rig.input(3)[i] = f % kSpacing == 0 ? 1.0f : 0.0f;
    }
  });
  std::vector<double> d;
  const std::vector<float>& y = rig.track(1);
  for (int start = 0; start + to < frames; start += kSpacing) {
    double sum = 0, moment = 0;
    for (int n = start + from; n < start + to; ++n) sum += y[n], moment += (n - start) * double(y[n]);
    d.push_back(moment / sum);
  }
  return d;
}

// The mean spacing of the upward crossings of a sweep's mean, in frames.
double period(const std::vector<double>& d) {
  double mean = 0;
  for (double x : d) mean += x / d.size();
  std::vector<double> ups;
  for (size_t k = 1; k < d.size(); ++k)
    if (d[k - 1] < mean && d[k] >= mean)
      ups.push_back((k - 1 + (mean - d[k - 1]) / (d[k] - d[k - 1])) * kSpacing);
  return ups.size() < 2 ? 0 : (ups.back() - ups.front()) / (ups.size() - 1);
}

// A flanger at full mix, 138 samples of base delay and a sweep of about +-24.4 samples.
void flanger_at(RecordRig& rig, int steps, int coarse) {
  rig.loadState("clock_source_param 0 tempo_coarse_param " + std::to_string(coarse) +
                " tempo_fine_param 0 steps_param " + std::to_string(steps) +
                " delay 0.00313981 mix 1 spread 0.5 depth 0.000554384 feedback 0.01 mode 2 }");
}

TEST(SyncChorus, OwnClockGivesOneCycleEvery144Pulses) {
  RecordRig rig(sync_chorus());
  flanger_at(rig, 0, 35);  // 35 BPM: tempo / 36 = 0.972 Hz
  const std::vector<double> d = delays(rig, 4 * 45360, 60, 220);
  EXPECT_NEAR(period(d), 44100 / (35 / 36.0), 45360 * 0.01);
  double lo = 1e9, hi = -1e9;
  for (double x : d) lo = std::min(lo, x), hi = std::max(hi, x);
  EXPECT_NEAR((lo + hi) / 2, 138 + 1, 0.5);  // the base delay plus a sample
  EXPECT_NEAR((hi - lo) / 2, 0.000554384 * 44100, 0.5);
}

TEST(SyncChorus, FollowsTheClockAtInput1OneCyclePerDivision) {
  RecordRig rig(sync_chorus());
  flanger_at(rig, 14, 120);  // "1": 240 pulses, one beat of 22050 frames at 120 BPM
  EXPECT_EQ(rig.get(kSyncChorusClockId).value.as_int, 1);
  const std::vector<double> d = delays(rig, 6 * 22050, 60, 220, true);
  EXPECT_NEAR(period(d), 22050, 22050 * 0.01);
  // Without pulses the phase stands: the sweep stops.
  RecordRig still(sync_chorus());
  flanger_at(still, 14, 120);
  const std::vector<double> s = delays(still, 20000, 60, 220);
  for (size_t k = 2; k < s.size(); ++k) EXPECT_NEAR(s[k], s[1], 1e-4) << k;
}

// The steps pick the clock, as a reload works it out from them: a clock source sent on its own
// id leaves it there, so the reloaded chorus saves the same text and sweeps alike. A clock at
// input 1 slower than the own clock tells the two apart.
TEST(SyncChorus, AClockSourceSentOnItsOwnReloadsAsItPlays) {
  struct Case {
    int steps, kind;
    float source;
    int clock;
  };
  const Case cases[] = {{7, kMessageMidiInt, 0, 1},      {7, kMessageMidiInt, 2, 1},
                        {7, kMessageMidiInt, 11842, 1},  {7, kMessageMidiInt, -5, 1},
                        {14, kMessageMidiFloat, 0.5f, 1}, {0, kMessageMidiInt, 1, 0},
                        {0, kMessageMidiInt, 2, 0},      {0, kMessageMidiFloat, 1.0f, 0}};
  const auto play = [](RecordRig& rig) {
    rig.clearTracks();
    rig.render(3 * 22050, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = sync_chorus_clock_240((offset + i) / 3);
        rig.input(2)[i] = rig.input(3)[i] = std::sin(0.03f * static_cast<float>(offset + i));
      }
    });
    return rig.track(1);
  };
  for (const Case& c : cases) {
    RecordRig rig(sync_chorus());
    flanger_at(rig, c.steps, 120);
    rig.setInt(kSyncChorusDepthId, 100);
    if (c.kind == kMessageMidiInt) rig.setInt(kSyncChorusClockId, static_cast<int>(c.source));
    else rig.setFloat(kSyncChorusClockId, c.source);
    EXPECT_EQ(rig.get(kSyncChorusClockId).value.as_int, c.clock) << c.steps << " " << c.source;
    const std::string text = rig.saveState();
    RecordRig copy(sync_chorus());
    ASSERT_EQ(copy.loadState(text + "}"), 0);
    EXPECT_EQ(copy.saveState(), text) << c.steps << " " << c.source;
    const std::vector<float> played = play(rig);
    EXPECT_EQ(play(copy), played) << c.steps << " " << c.source;
    EXPECT_GT(peak_level(played), 0.5) << c.steps << " " << c.source;
  }
}

TEST(SyncChorus, TheSweepIsHeldToAShareOfTheDelay) {
  RecordRig rig(sync_chorus());
  rig.loadState("steps_param 0 tempo_coarse_param 120 delay 0.002 mix 1 depth 0.05 mode 2 }");
  const std::vector<double> d = delays(rig, 30000, 0, 250);
  double lo = 1e9, hi = -1e9;
  for (double x : d) lo = std::min(lo, x), hi = std::max(hi, x);
  EXPECT_NEAR((hi - lo) / 2, 0.95 * 0.002 * 44100, 1.0);  // 95 % of 88 samples, not 2205
}

TEST(SyncChorus, SpreadAndMixInEachMode) {
  for (const int mode : {0, 1}) {
    RecordRig rig(sync_chorus());
    rig.loadState("mix 1 spread 0.5 depth 0.0005 mode " + std::to_string(mode) + " }");
    rig.render(4096, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(2)[i] = std::sin(0.01f * (offset + i));
        rig.input(3)[i] = std::sin(0.023f * (offset + i));
      }
    });
    EXPECT_EQ(rig.track(1), rig.track(2)) << mode;  // spread 0.5: both outputs the same
  }
  RecordRig crossed(sync_chorus());
  crossed.loadState("mix 1 spread 1 depth 0.0001 delay 0.001 mode 0 }");
  crossed.render(400, 400, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) crossed.input(2)[i] = offset + i == 10 ? 1.0f : 0.0f;
  });
  EXPECT_LT(peak_level(crossed.track(1)), 1e-20);  // the left tap went right (the offset stays)
  EXPECT_GT(peak_level(crossed.track(2)), 0.5);
  RecordRig dry(sync_chorus());
  dry.render(100, 100, [&](int, int count) { std::fill(dry.input(2), dry.input(2) + count, 0.25f); });
  EXPECT_EQ(dry.track(1), std::vector<float>(100, 0.25f));  // mix 0 at creation
}

TEST(SyncChorus, TheMultiEffectSettingsLoadAsListed) {
  struct Setting { const char* name; int coarse, fine; const char *delay, *mix, *spread, *depth, *feedback; int mode; };
  const Setting settings[] = {
      {"ChorusMono", 35, 0, "0.00313981", "0.5", "0.5", "0.000554384", "0.0160206", 1},
      {"ChorusStereo", 35, 0, "0.00313981", "0.5", "0.826772", "0.000554384", "0.0160206", 1},
      {"FlangerMono", 5, 4, "0.009477", "0.5", "0.5", "0.0140096", "0.646592", 2},
      {"FlangerStereo", 5, 4, "0.009477", "0.5", "0.893701", "0.0140096", "0.646592", 0},
      {"Vibrato", 160, 0, "0.0054549", "1", "1", "0.000241285", "0.0160206", 2}};
  for (const Setting& s : settings) {
    RecordRig rig(create_vn_sync_chorus((std::string("44100 1024 ") + s.name).c_str()));
    const auto line = [](const char* name, const std::string& value) {
      std::string padded = std::string("  ") + name;
      padded.resize(23, ' ');
      return padded + value + "\n";
    };
    const std::string text = line("clock_source_param", "0") +
                             line("tempo_coarse_param", std::to_string(s.coarse)) +
                             line("tempo_fine_param", std::to_string(s.fine)) +
                             line("steps_param", "0") + line("delay", s.delay) + line("mix", s.mix) +
                             line("spread", s.spread) + line("depth", s.depth) +
                             line("feedback", s.feedback) + line("mode", std::to_string(s.mode));
    ASSERT_EQ(rig.loadState(text + "}"), 0) << s.name;
    EXPECT_EQ(rig.saveState(), text) << s.name;
    EXPECT_EQ(rig.get(kSyncChorusClockId).value.as_int, 0) << s.name;
    rig.render(44100, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) rig.input(2)[i] = rig.input(3)[i] = std::sin(0.05f * (offset + i));
    });
    EXPECT_TRUE(all_finite(rig.track(1)));
    EXPECT_LT(peak_level(rig.track(1)), 4.0) << s.name;
  }
}

TEST(SyncChorus, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  RecordRig rig(sync_chorus());
  for (const float v : {1e30f, -1e30f})
    for (const int id : {kSyncChorusClockId, kSyncChorusCoarseId, kSyncChorusFineId,
                         kSyncChorusStepsId, kSyncChorusTempoId, kSyncChorusDelayId,
                         kSyncChorusMixId, kSyncChorusSpreadId, kSyncChorusModeId,
                         kSyncChorusDepthId, kSyncChorusFeedbackId})
      rig.setFloat(id, v);
  rig.loadState("delay 1e30 depth -4 feedback 1e9 mix nan tempo_coarse_param -7 mode 2 }");
  rig.render(30000, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(2)[i] = std::sin(0.05f * (offset + i));
  });
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_EQ(count_denormals(rig.track(2)), 0);
  RecordRig other(sync_chorus());
  for (const auto& [id, v] : std::vector<std::pair<int, int>>{
           {2, 90}, {3, 4}, {4, 20}, {16, 40}, {17, 70}, {18, 100}, {19, 1}, {20, 50}, {21, 60}})
    other.setInt(id, v);
  other.setFloat(kSyncChorusTempoId, 77.3f);
  expect_ids_round_trip(other, {1, 2, 3, 4, 10, 16, 17, 18, 19, 20, 21}, sync_chorus());
}

}  // namespace
