// The custom LFO measured on rendered signals: its waveforms' rates and values, the 10 Hz limit
// before the multiplier, the sync table against a tempo, phase moves, gate restarts, the level
// input, silence when off, and the state round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "modular/sync_ports.h"
#include "modules/classes/custom_lfo.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/modules/classes/signal_run.h"
#include "tests/support/signal.h"

namespace {

using Lfo = KaspinCustomLfoModule;
constexpr int kRate = 44100;

// Reaches the module object behind the record, so tests can read phase() and increment() directly;
// settings still go in through the rig.
const Lfo& lfo(RecordRig& rig) { return *StandardModuleBridge<Lfo>::object(rig.record()); }

// Compares neighbours exactly: a held step counts once however long it lasts, and two equal values
// in a row add nothing.
int value_changes(const std::vector<float>& x) {
  int n = 0;
  for (std::size_t i = 1; i < x.size(); ++i) n += x[i] != x[i - 1];
  return n;
}

TEST(KaspinCustomLfo, RunsAtItsRateUpToTenHertzBeforeTheMultiplier) {
  struct Case {
    const char* state;
    std::vector<float> inputs;
    double crossings;
  };
  // The inputs are gate, level and rate, in that order. One unit on the rate input doubles the
  // rate, so rate 1 gives 2 crossings a second. The empty state expects the default of 2 Hz.
  const Case cases[] = {
      {"", {}, 2},
      {" rate 10\n", {0, 0, 1}, 10},  // rate input +1 asks 20 Hz: held to 10
      {" rate 1\n", {0, 0, 1}, 2},
      {" rate 5\n waveform 1\n", {}, 5},
      {" rate 5\n waveform 3\n", {}, 5},
  };
  for (const Case& c : cases) {
    auto rig = class_rig("kaspin_custom_lfo", kRate);
    rig->loadState(std::string(c.state) + "}\n");
    // Over 4 s, one crossing gained or lost at the ends moves the result by 0.25, within the 0.3
    // allowed.
    const std::vector<float> out = render_held(*rig, 4 * kRate, c.inputs);
    EXPECT_NEAR(rising_crossings(out, kRate), c.crossings, 0.3) << c.state;
    EXPECT_LE(peak_level(out), 1.0);
  }
  auto held = class_rig("kaspin_custom_lfo", kRate);
  held->loadState(" rate 10\n waveform 5\n}\n");
  const std::vector<float> out = render_held(*held, kRate, {0, 0, 1});
  EXPECT_NEAR(value_changes(out), 20, 1) << "sample and hold: 20 new values a second";
}

TEST(KaspinCustomLfo, ShapesFollowThePhase) {
  struct Case {
    int waveform;
    float at0, atQuarter, atHalf;
  };
  // At 1 Hz a second of output is one cycle, so samples 0, 11025 and 22050 read phases 0, 0.25 and
  // 0.5.
  const Case cases[] = {{0, 0, 1, 0}, {1, -1, -1, 1}, {2, -1, 0, 1}, {3, -1, -0.5f, 0},
                        {4, 1, 0.5f, 0}};
  for (const Case& c : cases) {
    auto rig = class_rig("kaspin_custom_lfo", kRate);
    rig->loadState(" rate 1\n waveform " + std::to_string(c.waveform) + "\n}\n");
    const std::vector<float> out = render_held(*rig, kRate, {});
    EXPECT_NEAR(out[0], c.at0, 0.02) << c.waveform;
    EXPECT_NEAR(out[kRate / 4], c.atQuarter, 0.02) << c.waveform;
    EXPECT_NEAR(out[kRate / 2], c.atHalf, 0.02) << c.waveform;
  }
}

TEST(KaspinCustomLfo, SyncRatesFollowTheTempo) {
  // Declared before the rig, so it is destroyed after the module that was handed its address.
  CSyncInputPort port;
  port.current = {true, 120, 0};
  auto rig = class_rig("kaspin_custom_lfo", kRate);
  rig->record()->special_request(rig->record(), Lfo::kSyncRequest, &port);
  rig->setInt(Lfo::SyncRate, 6);  // one bar: 2 s at 120 BPM
  rig->setInt(Lfo::Sync, 1);
  // The increment is in cycles per sample: a bar of four beats at 120 BPM lasts 240 / 120 = 2 s,
  // which is 1 / 88200.
  EXPECT_FLOAT_EQ(lfo(*rig).increment(), 120.0f / (44100.0f * 240));
  const std::vector<float> out = render_held(*rig, 8 * kRate, {});
  EXPECT_NEAR(rising_crossings(out, kRate), 0.5, 0.13);
  rig->setInt(Lfo::SyncRate, 21);  // 1/64 asks 32 Hz, held to 10
  EXPECT_NEAR(rising_crossings(render_held(*rig, 4 * kRate, {}), kRate), 10, 0.3);
}

TEST(KaspinCustomLfo, PhaseMovesTheRunningPhaseAndGatesRestartIt) {
  auto rig = class_rig("kaspin_custom_lfo", kRate);
  rig->setPhysical(Lfo::Phase, 0.2f);
  render_held(*rig, 1000, {});
  const float before = lfo(*rig).phase();
  // Only the difference between the settings, 0.7 - 0.2 = 0.5, is added to the running phase,
  // which wraps at 1.
  rig->setPhysical(Lfo::Phase, 0.7f);
  EXPECT_NEAR(lfo(*rig).phase(), std::fmod(before + 0.5f, 1.0f), 1e-5);
  // A rising gate restarts at the phase setting; with retrig off the gate is ignored.
  render_held(*rig, 100, {1});
  // The earlier renders held the gate at 0, so this one starts with an edge. From 0.7, 100 samples
  // at 2 Hz add about 0.0045.
  EXPECT_NEAR(lfo(*rig).phase(), 0.7f + 100 * 2.0f / kRate, 1e-5);
  rig->setInt(Lfo::Retrig, 0);
  // Brings the gate low again; without this the next render would hold no rising edge and prove
  // nothing about retrig.
  render_held(*rig, 100, {0});
  const float running = lfo(*rig).phase();
  render_held(*rig, 100, {1});
  EXPECT_NEAR(lfo(*rig).phase(), running + 100 * 2.0f / kRate, 1e-5);
}

TEST(KaspinCustomLfo, PhaseOneRestartsAtTheTopOfTheCycle) {
  auto rig = class_rig("kaspin_custom_lfo", kRate);
  rig->loadState(" phase 1\n waveform 3\n}\n");
  render_held(*rig, 10, {0});
  const std::vector<float> out = render_held(*rig, 3, {1});
  // Waveform 3 climbs from -1 to 1, so a restart phase of exactly 1 reads 1 for one sample before
  // wrapping. Had the setting been wrapped to 0, this sample would be -1.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_LT(out[1], -0.99f);
}

TEST(KaspinCustomLfo, LevelInputScalesBeforeTheLimitAndOffIsSilent) {
  auto rig = class_rig("kaspin_custom_lfo", kRate);
  EXPECT_NEAR(peak_level(render_held(*rig, kRate, {0, -1})), 0.5, 0.01);
  const std::vector<float> doubled = render_held(*rig, kRate, {0, 1});
  EXPECT_EQ(peak_level(doubled), 1.0);
  // Twice the sine passes 1 in size from 30 to 150 degrees of each half cycle: a third of the
  // cycle at +1 and a third at -1. A quarter of the samples is a loose lower bound.
  int atLimit = 0;
  for (float x : doubled) atLimit += std::fabs(x) == 1.0f;
  EXPECT_GT(atLimit, kRate / 4) << "twice the sine, held to 1 for a third of the cycle";
  rig->setInt(Lfo::OnOff, 0);
  EXPECT_EQ(peak_level(render_held(*rig, 1000, {1, 1, 1})), 0.0);
}

TEST(KaspinCustomLfo, StateRoundTrips) {
  expect_state_round_trip({"kaspin_custom_lfo", Lfo::Rate, 0.5f, " rate 0.5\n"});
  expect_state_round_trip({"kaspin_custom_lfo", Lfo::SyncRate, 21, " sync_rate 21\n"});
  expect_state_round_trip({"kaspin_custom_lfo", Lfo::Phase, 0.25f, " phase 0.25\n"});
  expect_state_round_trip({"kaspin_custom_lfo", Lfo::Amount, 0.5f, " amount 0.5\n"});
}

}  // namespace
