// The VN sync LFO: free rates from the tempo settings, cycles steered onto a clock input in
// tempo divisions, the internal clock, retrigger and restart, the delay and fade-in at their
// frames, on/off, rate and amplitude modulation, every wave of its block routines, one-shot
// cycles, the phase offset, its messages, state block and reports, and wild values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "modular/record_noise.h"
#include "modular/tempo.h"
#include "modules/analog/oscillators/vn_sync_lfo.h"
#include "tests/modules/analog/oscillators/oscillator_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

using Signal = std::function<float(int)>;

// VnSyncLfoInputs by absolute frame: 1 clock, 2 gate, 3 amplitude and 4 rate modulation.
struct VnSyncLfoInputs {
  Signal clock{}, gate{}, amp{}, rate{};
};

class VnLfo {
public:
  explicit VnLfo(int rate = 44100)
      : rig(create_vn_sync_lfo((std::to_string(rate) + " 1024 v").c_str())) {}
  std::vector<float> run(int frames, const VnSyncLfoInputs& in = {}, int block = 256) {
    rig.clearTracks();
    rig.render(frames, block, [&](int offset, int count) {
      const Signal* signals[] = {&in.clock, &in.gate, &in.amp, &in.rate};
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < count; ++i)
          rig.input(k + 1)[i] = *signals[k] ? (*signals[k])(done + offset + i) : 0.0f;
    });
    done += frames;
    return rig.track(1);
  }
  int answer(int id) { return rig.get(id).value.as_int; }
  RecordRig rig;
  int done = 0;
};

// A clock of rising edges every `period` frames, high for half of it.
Signal clock_every(int period, int until = INT_MAX) {
  return [=](int n) { return n < until && n % period < period / 2 ? 1.0f : 0.0f; };
}

Signal high_from(int frame, float level = 1.0f) {
  return [=](int n) { return n >= frame ? level : 0.0f; };
}

// Frames at which a pulse output rises.
std::vector<int> rises(const std::vector<float>& x) {
  std::vector<int> at;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i] > 0 && x[i - 1] < 0) at.push_back(static_cast<int>(i));
  return at;
}

TEST(VnSyncLfo, ANewRecordRunsTheSineAtTwoHertzFreeRunning) {
  VnLfo l;
  ASSERT_NE(l.rig.record(), nullptr);
  EXPECT_EQ(l.answer(kVnLfoWaveId), kVnLfoSine);
  EXPECT_EQ(l.answer(kVnLfoStepsId), 0);
  EXPECT_EQ(l.answer(kVnLfoClockId), 0);
  EXPECT_EQ(l.answer(kVnLfoPulseWidthId), 64);
  EXPECT_EQ(l.answer(kOnOffParameterId), 1);
  EXPECT_EQ(l.answer(kVnLfoCoarseId), 119);
  const std::vector<float> x = l.run(3 * 22050);
  EXPECT_NEAR(period_of(x), 22050, 25);  // 120 cycles a minute, within the float phase's rounding
  EXPECT_NEAR(peak_level(x), 1.0, 0.02);
  for (int j = 0; j < 22050; j += 1000)  // a quintic close to sin(2 pi d)
    EXPECT_NEAR(x[j], std::sin(kTwoPi * j / 22050.0), 0.02) << j;
}

struct TempoCase {
  int coarse, fine;
  double cycles_per_minute;
};

class VnLfoTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P(VnLfoTempo, TheFreeRateIsTheTempoInCyclesPerMinute) {
  const TempoCase c = GetParam();
  VnLfo l;
  l.rig.setInt(kVnLfoCoarseId, c.coarse);
  l.rig.setInt(kVnLfoFineId, c.fine);
  const double period = 44100 * 60 / c.cycles_per_minute;
  const std::vector<float> x = l.run(static_cast<int>(3 * period));
  EXPECT_NEAR(period_of(x), period, 5e-3 * period);  // the float phase's rounding grows as it slows
  EXPECT_EQ(l.answer(kVnLfoCoarseId), c.coarse);
  EXPECT_EQ(l.answer(kVnLfoFineId), c.fine);
}

INSTANTIATE_TEST_SUITE_P(Tempos, VnLfoTempo,
                         ::testing::Values(TempoCase{59, 0, 60}, TempoCase{119, 5, 120.5},
                                           TempoCase{239, 9, 240.9}, TempoCase{9, 0, 10}));

TEST(VnSyncLfo, AltTempoSplitsIntoWholeAndTenths) {
  VnLfo l;
  l.rig.setPhysical(kVnLfoTempoId, 33.37f);
  EXPECT_EQ(l.answer(kVnLfoCoarseId), 32);  // whole part 33
  EXPECT_EQ(l.answer(kVnLfoFineId), 3);
  const double period = 44100 * 60 / 33.3;
  EXPECT_NEAR(period_of(l.run(static_cast<int>(3 * period))), period, 1e-3 * period);
  l.rig.setInt(kVnLfoCoarseId, 119);
  EXPECT_NE(l.rig.saveState().find("  tempo_coarse_param   120\n"), std::string::npos);
}

TEST(VnSyncLfo, StepsChooseTheEdgesPerCycleAndTheClock) {
  VnLfo l;
  l.rig.setInt(kVnLfoStepsId, 30);
  EXPECT_EQ(l.answer(kVnLfoStepsId), 24);
  EXPECT_EQ(l.answer(kVnLfoClockId), 1);
  l.rig.setInt(kVnLfoStepsId, 0);
  EXPECT_EQ(l.answer(kVnLfoClockId), 0);
  l.rig.setInt(kVnLfoStepsId, -3);  // counts as free-running
  EXPECT_EQ(l.answer(kVnLfoClockId), 0);
  EXPECT_NEAR(period_of(l.run(3 * 22050)), 22050, 25);
}

// The steps pick the clock, as a load and a reset work it out from them: a clock source sent on
// its own id leaves it there, so the reloaded LFO saves the same text and plays alike.
TEST(VnSyncLfo, AClockSourceSentOnItsOwnReloadsAsItPlays) {
  struct Case {
    int steps, source, clock;
  };
  const Case cases[] = {{0, 1, 0}, {0, 2, 0}, {0, -1, 0}, {20, 0, 1}, {20, 2, 1}, {20, 11842, 1}};
  for (const Case& c : cases) {
    VnLfo l;
    l.rig.setInt(kVnLfoStepsId, c.steps);
    l.rig.setInt(kVnLfoClockId, c.source);
    EXPECT_EQ(l.answer(kVnLfoClockId), c.clock) << c.steps << " " << c.source;
    const std::string text = l.rig.saveState();
    VnLfo copy;
    ASSERT_EQ(copy.rig.loadState(text + "}"), 0);
    EXPECT_EQ(copy.rig.saveState(), text) << c.steps << " " << c.source;
    const std::vector<float> played = l.run(20000, {clock_every(100)});
    EXPECT_EQ(copy.run(20000, {clock_every(100)}), played) << c.steps << " " << c.source;
    EXPECT_GT(peak_level(played), 0.5) << c.steps << " " << c.source;
  }
}

// Steps 20: a cycle of int(60 x 1) = 60 clock edges; with an edge every 100 frames, 6000 frames.
class VnLfoSynced : public ::testing::Test {
protected:
  VnLfoSynced() {
    l.rig.setInt(kVnLfoStepsId, 20);
    l.rig.setInt(kVnLfoWaveId, kVnLfoPulse);
  }
  VnLfo l;
};

TEST_F(VnLfoSynced, ACycleLastsItsEdgesOfTheClockInput) {
  const std::vector<float> x = l.run(30000, {clock_every(100)});
  const std::vector<int> at = rises(x);
  ASSERT_GE(at.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(at[k], 6000 * static_cast<int>(k + 1)) << k;
  // The steered phase reaches the width fraction 64/127 of the cycle on time.
  EXPECT_NEAR(x[6000 + 3023], 1, 0);
  EXPECT_NEAR(x[6000 + 3025], -1, 0);
}

TEST_F(VnLfoSynced, AfterTwoEdgesTheIncrementFollowsTheClockPeriod) {
  // The clock slows from 100 to 200 frames an edge within a cycle: the phase is re-steered at
  // each edge, so the cycle still ends with its 60th edge.
  const Signal clock = [](int n) {
    if (n < 6000 + 3000) return n % 100 < 50 ? 1.0f : 0.0f;
    return (n - 9000) % 200 < 100 ? 1.0f : 0.0f;
  };
  const std::vector<int> at = rises(l.run(40000, {clock}));
  ASSERT_GE(at.size(), 3u);
  EXPECT_EQ(at[0], 6000);
  EXPECT_EQ(at[1], 9000 + 30 * 200);  // 30 edges at 100 frames, 30 at 200
  EXPECT_EQ(at[2] - at[1], 60 * 200);
}

TEST_F(VnLfoSynced, WhenTheClockStopsEachWaveHoldsItsEnd) {
  for (int wave : {kVnLfoSine, kVnLfoTriangle, kVnLfoPulse, kVnLfoRandom}) {
    VnLfo v;
    v.rig.setInt(kVnLfoStepsId, 20);
    v.rig.setInt(kVnLfoWaveId, wave);
    const std::vector<float> x = v.run(30000, {clock_every(100, 9000)});
    for (int j = 13000; j < 30000; ++j) ASSERT_EQ(x[j], x[12999]) << wave << " at " << j;
    // The triangle holds falling slope x 0 + 1, the pulse is low, the sine at the cycle's end.
    const float held[] = {0, 1, -1};
    if (wave != kVnLfoRandom) {
      EXPECT_NEAR(x[20000], held[wave], 0.01) << wave;
    }
  }
}

TEST_F(VnLfoSynced, AOneShotHoldsItsEndWhileTheRandomWavesStillStep) {
  l.rig.setInt(kVnLfoOnceId, 1);
  EXPECT_EQ(l.answer(kVnLfoResetOnGateId), 1);  // one-shot runs with retrigger on
  l.rig.setInt(kVnLfoWaveId, kVnLfoSine);
  const std::vector<float> x = l.run(24000, {clock_every(100)});
  for (int j = 6100; j < 24000; ++j) ASSERT_NEAR(x[j], 0, 2e-3) << j;
  VnLfo r;
  r.rig.setInt(kVnLfoStepsId, 20);
  r.rig.setInt(kVnLfoOnceId, 1);
  r.rig.setInt(kVnLfoWaveId, kVnLfoRandom);
  const std::vector<float> y = r.run(24000, {clock_every(100)});
  EXPECT_NE(y[6000], y[5999]);
  EXPECT_NE(y[12000], y[11999]);
  EXPECT_EQ(y[11999], y[6000]);
}

// Free-running triangle, retrigger on; the phase starts mid-cycle (about 0.54 after 12000 frames).
class VnLfoRetrigger : public ::testing::TestWithParam<int> {};

TEST_P(VnLfoRetrigger, AGateRisingInABlockRetriggersAtTheRightFrame) {
  const int wave = GetParam();
  VnLfo l;
  l.rig.setInt(kVnLfoWaveId, wave);
  l.rig.setInt(kVnLfoResetOnGateId, 1);
  l.run(12000);
  const std::vector<float> x = l.run(512, {nullptr, high_from(12000 + 100)});
  if (wave == kVnLfoPulse) {
    EXPECT_EQ(x[99], -1);
    EXPECT_EQ(x[100], 1);  // the pulse reads the gate at its frame
  } else {
    EXPECT_LT(x[255], 0);
    EXPECT_FLOAT_EQ(x[256], 1);  // the others read the first gate frame of each block
  }
}

INSTANTIATE_TEST_SUITE_P(Waves, VnLfoRetrigger, ::testing::Values(kVnLfoTriangle, kVnLfoPulse));

TEST(VnSyncLfo, AGateOfExactlyATenthRetriggersButOpensNoEnvelope) {
  VnLfo l;
  l.rig.setInt(kVnLfoWaveId, kVnLfoTriangle);
  l.rig.setInt(kVnLfoResetOnGateId, 1);
  l.rig.setPhysical(kVnLfoDelayId, 0.5f);
  l.run(12000);
  const std::vector<float> x = l.run(256, {nullptr, high_from(0, 0.1f)});
  EXPECT_FLOAT_EQ(x[0], 1);  // retriggered, not delayed
  const std::vector<float> y = l.run(256, {nullptr, high_from(0, 0.2f)});
  EXPECT_EQ(peak_level(y), 0);  // the envelope's edge: the delay starts
}

TEST(VnSyncLfo, TheDelayHoldsZeroThroughItsLastFrameThenTheFadeRises) {
  VnLfo plain(48000), l(48000);
  l.rig.setPhysical(kVnLfoDelayId, 0.5f);
  l.rig.setPhysical(kVnLfoFadeId, 0.1f);
  const VnSyncLfoInputs gate{
      nullptr, [](int n) { return n >= 1000 && (n < 31000 || n >= 32000) ? 1.0f : 0.0f; }};
  const std::vector<float> ref = plain.run(64000, gate);
  const std::vector<float> x = l.run(64000, gate);
  EXPECT_EQ(x[999], ref[999]);
  for (int j = 1000; j <= 25000; ++j) ASSERT_EQ(x[j], 0) << j;  // 24000 frames after the rise
  for (int k = 1; k < 2000; k += 97)
    EXPECT_NEAR(x[25000 + k], ref[25000 + k] * k / 4800.0f, 1e-5) << k;  // 0.1 s of fade
  EXPECT_EQ(x[31000], ref[31000]);  // faded in; a falling gate changes nothing
  for (int j = 32000; j <= 56000; ++j) ASSERT_EQ(x[j], 0) << j;  // a new gate restarts the delay
  EXPECT_EQ(x[56001 + 4800], ref[56001 + 4800]);
}

TEST(VnSyncLfo, ChangingTheDelayMidwayKeepsTheShareStillToRun) {
  VnLfo l;
  l.rig.setPhysical(kVnLfoDelayId, 0.5f);  // 22050 frames
  const VnSyncLfoInputs gate{nullptr, high_from(0)};
  EXPECT_EQ(peak_level(l.run(11025, gate)), 0);
  l.rig.setPhysical(kVnLfoDelayId, 1.0f);  // the half still to run now lasts half of 1 s
  const std::vector<float> x = l.run(30000, gate);
  int first = 0;
  while (first < 30000 && x[first] == 0) ++first;
  EXPECT_NEAR(11025 + first, 11025 + 22050, 2);
}

TEST(VnSyncLfo, SwitchedOffItIsSilentAndGoesOnWhereItStopped) {
  VnLfo ref, l;
  ref.run(5000);
  l.run(5000);
  l.rig.setPhysical(kOnOffParameterId, 1.0f);  // a physical value sets the switch as 0
  EXPECT_EQ(l.answer(kOnOffParameterId), 0);
  EXPECT_EQ(peak_level(l.run(3000)), 0);
  l.rig.setInt(kOnOffParameterId, 1);
  EXPECT_EQ(l.run(2000), ref.run(2000));
}

TEST(VnSyncLfo, RateModulationSpeedsThePhaseButNotTheCycleEnds) {
  VnLfo l;
  l.rig.setInt(kVnLfoRateModId, 64);  // depth 1 (the cube law's 0.125 of 8)
  const VnSyncLfoInputs faster{nullptr, nullptr, nullptr, [](int) { return 1.0f; }};
  EXPECT_NEAR(period_of(l.run(4 * 11025, faster)), 11025, 15);
  VnLfo r;
  r.rig.setInt(kVnLfoRateModId, 64);
  r.rig.setInt(kVnLfoWaveId, kVnLfoRandom);
  const std::vector<float> y = r.run(3 * 22050, faster);
  int changes = 0;
  for (size_t i = 1; i < y.size(); ++i) changes += y[i] != y[i - 1];
  EXPECT_EQ(changes, 2);  // every 22050 frames, at the unmodulated rate
  r.rig.setInt(kVnLfoRateModInvId, 1);
  const std::vector<float> z = l.run(1);
  EXPECT_TRUE(all_finite(z));
}

TEST(VnSyncLfo, AmplitudeModulationScalesTheWave) {
  for (int inverted : {0, 1}) {
    VnLfo l;
    l.rig.setInt(kVnLfoAmpModId, 64);  // depth 1
    l.rig.setInt(kVnLfoAmpModInvId, inverted);
    const std::vector<float> x = l.run(22050, {nullptr, nullptr, [](int) { return 1.0f; }});
    EXPECT_NEAR(peak_level(x), inverted ? 0.5 : 2.0, 0.02) << inverted;
  }
}

TEST(VnSyncLfo, TheTriangleAndPulseFollowThePulseWidth) {
  struct Case {
    int width;
    double lowest, highest, duty;
  };
  for (const Case& c : {Case{64, -1.0, 1.0, 0.504}, Case{127, -1.105, 1.0, 1.0},
                        Case{0, -1.105, 1.0, 0.0}, Case{32, -1.068, 1.0, 0.252}}) {
    VnLfo tri, pulse;
    for (VnLfo* l : {&tri, &pulse}) l->rig.setInt(kVnLfoPulseWidthId, c.width);
    tri.rig.setInt(kVnLfoWaveId, kVnLfoTriangle);
    pulse.rig.setInt(kVnLfoWaveId, kVnLfoPulse);
    const std::vector<float> t = tri.run(2 * 22050), p = pulse.run(2 * 22050);
    EXPECT_NEAR(*std::min_element(t.begin(), t.end()), c.lowest, 0.01) << c.width;
    EXPECT_NEAR(*std::max_element(t.begin(), t.end()), c.highest, 0.01) << c.width;
    int high = 0;
    for (float v : p) high += v > 0;
    EXPECT_NEAR(high / (2.0 * 22050), c.duty, 0.002) << c.width;
  }
}

TEST(VnSyncLfo, PolarityInvertsOnlyTheSine) {
  for (int wave : {kVnLfoSine, kVnLfoTriangle, kVnLfoPulse}) {
    VnLfo normal, inverted;
    normal.rig.setInt(kVnLfoWaveId, wave);
    inverted.rig.setInt(kVnLfoWaveId, wave);
    inverted.rig.setInt(kVnLfoPolarityId, 1);
    const std::vector<float> a = normal.run(4000), b = inverted.run(4000);
    for (int j = 0; j < 4000; j += 500) EXPECT_EQ(b[j], wave == kVnLfoSine ? -a[j] : a[j]) << wave;
  }
}

TEST(VnSyncLfo, TheRandomWavesStepAndGlideOncePerCycle) {
  VnLfo step;
  step.rig.setInt(kVnLfoWaveId, kVnLfoRandom);
  const std::vector<float> s = step.run(4 * 22050);
  std::vector<int> changes;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] != s[i - 1]) changes.push_back(static_cast<int>(i));
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_NEAR(changes[1] - changes[0], 22050, 92);  // a cycle of 240 internal edges
  for (float v : s) ASSERT_LE(std::fabs(v), 1);
  VnLfo glide;
  glide.rig.setInt(kVnLfoWaveId, kVnLfoGlide);
  const std::vector<float> g = glide.run(4 * 22050);
  // From the second cycle on it moves in equal steps towards the value the step wave holds.
  const int a = changes[1] + 100, b = changes[1] + 10000;
  EXPECT_NEAR(g[b] - g[a], (g[a + 1] - g[a]) * (b - a), 1e-4);
  EXPECT_NE(g[a + 1], g[a]);
  EXPECT_NEAR(g[changes[2] - 1], s[changes[1]], 0.01);
}

TEST(VnSyncLfo, OnceAndRetriggerKeepEachOtherConsistentAndReport) {
  VnLfo l;
  RecordingWriter writer;
  l.rig.observe(&writer);
  module_set_saved(l.rig.record(), 1);
  l.rig.setInt(kVnLfoOnceId, 1);
  EXPECT_EQ(l.answer(kVnLfoResetOnGateId), 1);
  EXPECT_EQ(writer.lastInt(kVnLfoResetOnGateId), 1);
  l.rig.setInt(kVnLfoResetOnGateId, 0);
  EXPECT_EQ(l.answer(kVnLfoOnceId), 0);
  EXPECT_EQ(writer.lastInt(kVnLfoOnceId), 0);
}

TEST(VnSyncLfo, ThePhaseOffsetMovesTheRunningPhase) {
  for (bool retrigger : {true, false}) {
    VnLfo ref, l;
    l.rig.setInt(kVnLfoResetOnGateId, retrigger ? 1 : 0);
    ref.run(1000);
    l.run(1000);
    // The record's first draw from its own source.
    const float drawn = static_cast<float>(RecordNoise().draw(l.rig.record())) / 32767;
    l.rig.setPhysical(kVnLfoPhaseId, retrigger ? 0.25f : 1.0f);
    const float moved = retrigger ? 0.25f : drawn;  // with retrigger off, a random share of it
    const std::vector<float> x = l.run(2000), later = ref.run(2000 + 22050);
    const int shift = static_cast<int>(std::lround(moved * 22050));
    for (int j = 0; j < 2000; j += 250) EXPECT_NEAR(x[j], later[j + shift], 2e-3) << retrigger << j;
  }
}

TEST(VnSyncLfo, TheRestartButtonRestartsOncePerPress) {
  VnLfo l;
  l.rig.setInt(kVnLfoWaveId, kVnLfoTriangle);
  l.run(12000);
  l.rig.setInt(kVnLfoRestartId, 1);
  EXPECT_FLOAT_EQ(l.run(300)[0], 1);
  l.rig.setInt(kVnLfoRestartId, 1);  // not released: no second restart
  EXPECT_LT(l.run(300)[0], 1);
  l.rig.setInt(kVnLfoRestartId, 0);
  l.rig.setInt(kVnLfoRestartId, 1);
  EXPECT_FLOAT_EQ(l.run(300)[0], 1);
}

TEST(VnSyncLfo, VoiceCopiesRestartTogetherWhenRetriggerGoesOff) {
  VnLfo master, copy;
  for (VnLfo* l : {&master, &copy}) {
    l->rig.setInt(kVnLfoWaveId, kVnLfoTriangle);
    l->rig.setInt(kVnLfoResetOnGateId, 1);
    l->run(12000);
  }
  t_module_node node{copy.rig.record(), nullptr};
  master.rig.record()->slaves = &node;
  master.rig.setInt(kVnLfoResetOnGateId, 0);
  EXPECT_FLOAT_EQ(master.run(1)[0], 1);
  EXPECT_FLOAT_EQ(copy.run(1)[0], 1);
  master.rig.record()->slaves = nullptr;
}

std::string line(const std::string& name, const std::string& value, size_t width = 0) {
  std::string field = name + (width ? "" : "   ");
  if (field.size() < width) field.resize(width, ' ');
  return "  " + field + value + "\n";
}

TEST(VnSyncLfo, TheStateBlockHasItsLayoutRoundTripsAndReports) {
  VnLfo l;
  l.rig.setInt(kVnLfoStepsId, 12);
  l.rig.setInt(kVnLfoWaveId, kVnLfoGlide);
  l.rig.setInt(kVnLfoPulseWidthId, 30);
  l.rig.setPhysical(kVnLfoDelayId, 0.25f);
  const std::string text = l.rig.saveState();
  const std::string expected =
      line("clock_source_param", "1", 21) + line("tempo_coarse_param", "120", 21) +
      line("tempo_fine_param", "0", 21) + line("steps_param", "12", 21) +
      line("wave_type_param", "4", 21) + line("wave_polarity_param", "0", 21) +
      line("pulse_width_param", "30", 21) + line("phase", "0") + line("env_delay", "0.25") +
      line("env_fade", "6.10352e-05") + line("do_reset_on_gate", "0", 21) + line("on_off", "1") +
      line("once", "0") + line("rate_mod", "0") + line("rate_mod_inv", "0") +
      line("amp_mod", "0") + line("amp_mod_inv", "0");
  EXPECT_EQ(text, expected);
  const std::vector<int> ids = expect_load_reports(create_vn_sync_lfo("44100 1024 c"), text);
  EXPECT_EQ(ids, (std::vector<int>{kOnOffParameterId, 2, 11, 3, 4, 5, 6, 7, 8, 12, 14, 15, 16,
                                   17, 18, 19, 20, 21}));
}

TEST(VnSyncLfo, ALoadKeepsTheModulationAmountsAndAGetThenSetChangesNothing) {
  VnLfo l;
  l.rig.setInt(kVnLfoAmpModId, 90);
  ASSERT_EQ(l.rig.loadState("rate_mod 3 amp_mod 0 steps_param 7 wave_type_param 9 phase 0.3 "
                            "env_fade 0.5 once 1 do_reset_on_gate 1 junk 4 tempo_coarse_param 33 "
                            "tempo_fine_param 3 }"),
            0);
  EXPECT_EQ(l.answer(kVnLfoRateModId), 0);
  EXPECT_EQ(l.answer(kVnLfoAmpModId), 90);
  EXPECT_EQ(l.answer(kVnLfoWaveId), 9);  // kept, runs the triangle
  const std::string before = l.rig.saveState();
  l.rig.echoEveryParameter();
  const int ids[] = {kVnLfoClockId,      kVnLfoCoarseId,      kVnLfoFineId,
                     kVnLfoStepsId,      kVnLfoWaveId,        kVnLfoPolarityId,
                     kVnLfoPulseWidthId, kVnLfoResetOnGateId, kVnLfoOnceId,
                     kVnLfoRateModId,    kVnLfoRateModInvId,  kVnLfoAmpModId,
                     kVnLfoAmpModInvId,  kOnOffParameterId};
  for (int id : ids) l.rig.setInt(id, l.answer(id));
  EXPECT_EQ(l.rig.saveState(), before);
  EXPECT_EQ(l.rig.loadState("phase"), -1);  // a cut text
  int result = 0;
  l.rig.get(9, &result);
  EXPECT_EQ(result, 1);
}

TEST(VnSyncLfo, WildValuesKeepTheOutputFinite) {
  for (int wave = 0; wave <= 5; ++wave) {
    VnLfo l;
    l.rig.setInt(kVnLfoWaveId, wave);
    l.rig.setInt(kVnLfoPulseWidthId, 100000);
    l.rig.setInt(kVnLfoCoarseId, INT_MAX);
    l.rig.setInt(kVnLfoFineId, -1000000);
    l.rig.setPhysical(kVnLfoTempoId, 1e30f);
    l.rig.setPhysical(kVnLfoPhaseId, -1e30f);
    l.rig.setPhysical(kVnLfoDelayId, 1e30f);
    l.rig.setPhysical(kVnLfoFadeId, NAN);
    l.rig.setFloat(kVnLfoRateModId, 1e30f);
    l.rig.setInt(kVnLfoAmpModId, 127);
    l.rig.setInt(kVnLfoStepsId, wave % 2 ? 24 : 0);
    ASSERT_EQ(l.rig.loadState("pulse_width_param -99999 env_fade 1e300 }"), 0);
    const VnSyncLfoInputs wild{[](int n) { return n % 3 ? INFINITY : NAN; }, clock_every(7),
                               [](int n) { return n % 2 ? 1e30f : -1e30f; },
                               [](int) { return NAN; }};
    const std::vector<float> x = l.run(20000, wild);
    EXPECT_TRUE(all_finite(x)) << wave;
    EXPECT_EQ(count_denormals(x), 0) << wave;
  }
}

}  // namespace
