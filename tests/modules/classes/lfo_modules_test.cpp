// The two LFO modules measured at their outputs: rates, waveforms, the clock lock, the gate reset
// at its exact frame, the phase offset, on/off fades, spin and phase modes, the host tempo, and
// no spike at the end of a cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/constants.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/sync_ports.h"
#include "modular/tempo.h"
#include "modules/classes/lfo_modules.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/modules/classes/signal_run.h"
#include "tests/support/signal.h"

namespace {

using Lfo = DirectSyncLFO;

// The tests drive each LFO through its record, as a host would, and judge it mainly by the
// rendered samples. Where the output cannot show a value exactly, this accessor and the next reach
// the module object behind the record to read its phase, rate or increment. Rates are kept there
// as cycles per sample, so 2 Hz at 44100 reads 2 / 44100. Parameter changes take effect between
// renders and phases carry on from one render to the next, so the order of calls within a test
// matters.
const DirectSyncLFO& sync_lfo(RecordRig& rig) {
  return *StandardModuleBridge<DirectSyncLFO>::object(rig.record());
}

const MvStereoLfoModule& stereo(RecordRig& rig) {
  return *StandardModuleBridge<MvStereoLfoModule>::object(rig.record());
}

TEST(DirectSyncLFO, DefaultIsATwoHertzSineStartingAtPhaseZero) {
  auto rig = class_rig("direct_sync_lfo");
  const auto out = render_held(*rig, 44100, {});
  EXPECT_EQ(out[0], 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_NEAR(out[i], std::sin(kTwoPi * 2.0 * i / 44100), 0.017) << i;
  }
}

TEST(DirectSyncLFO, RateCapAndTheDivisionRounding) {
  auto rig = class_rig("direct_sync_lfo");
  // LfoRate counts cycles per minute. 6e6 is 100000 Hz, about 2.27 cycles per sample, so it is
  // held at the cap of half a cycle per sample.
  rig->setPhysical(Lfo::LfoRate, 6e6f);
  EXPECT_EQ(sync_lfo(*rig).sync().rate, 0.5f);
  rig->setPhysical(Lfo::LfoRate, 1.7e38f);  // the top of the range stays a rate, capped
  EXPECT_EQ(sync_lfo(*rig).sync().rate, 0.5f);
  // The division is rounded to a whole number: 0.4 becomes 0, which leaves the LFO free running,
  // and 0.6 becomes 1, which hands it to the clock.
  rig->setPhysical(Lfo::LfoSync, 0.4f);
  EXPECT_FALSE(sync_lfo(*rig).sync().external);
  rig->setPhysical(Lfo::LfoSync, 0.6f);
  EXPECT_TRUE(sync_lfo(*rig).sync().external);
}

TEST(DirectSyncLFO, ClockEdgesSetTheRateAfterTheFirstOne) {
  int division = 0;
  // Takes the first division of 4 beats from the table rather than fixing its index. Entry 0 is
  // skipped, so a result of 0 means that none was found.
  for (int k = 1; k < kTempoDivisions && !division; ++k) division = tempo_division_beats()[k] == 4 ? k : 0;
  ASSERT_GT(division, 0);
  auto rig = class_rig("direct_sync_lfo");
  rig->setPhysical(Lfo::LfoSync, static_cast<float>(division));
  const float freeRate = sync_lfo(*rig).sync().rate;
  // One edge falls in these 150 frames, at frame 50. The next render adds 150 to its index, so its
  // edges continue the same pattern exactly 100 samples apart.
  rig->render(150, 150, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) rig->input(1)[i] = (offset + i) % 100 == 50 ? 1.0f : 0.0f;
  });
  EXPECT_EQ(sync_lfo(*rig).sync().rate, freeRate);  // the first edge only restarts the count
  rig->render(1000, 250, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) rig->input(1)[i] = (offset + i + 150) % 100 == 50 ? 1.0f : 0.0f;
  });
  // With 100 samples between edges, a cycle of 24000 samples spans 240 edges at this division.
  EXPECT_FLOAT_EQ(sync_lfo(*rig).sync().rate, 1.0f / 24000);
}

TEST(DirectSyncLFO, RisingGateRestartsAtTheOffsetOnItsFrame) {
  auto rig = class_rig("direct_sync_lfo");
  rig->setPhysical(Lfo::ResetOnGate, 1);
  rig->setPhysical(Lfo::Dephase, 0.25f);
  render_held(*rig, 3000, {});
  rig->clearTracks();
  rig->render(256, 256, [&](int, int n) {
    // The gate rises in the middle of a block, so a reset applied only at block starts would miss
    // frame 37.
    for (int i = 0; i < n; ++i) rig->input(3)[i] = i >= 37 ? 1.0f : 0.0f;
  });
  const auto& out = rig->track(1);
  // The restart goes to the offset of 0.25, the top of the sine. Without it the phase would be
  // near 0.39 here and the output about 0.65, which is why frame 36 must differ clearly.
  EXPECT_NEAR(out[37], 0.99984f, 1e-5f);
  EXPECT_GT(std::fabs(out[36] - 0.99984f), 1e-3f);
  // Without the switch the gate changes nothing.
  auto free = class_rig("direct_sync_lfo");
  const auto plain = render_held(*free, 256, {});
  free->clearTracks();
  auto gated = class_rig("direct_sync_lfo");
  gated->render(256, 256, [&](int, int n) {
    for (int i = 0; i < n; ++i) gated->input(3)[i] = i >= 37 ? 1.0f : 0.0f;
  });
  EXPECT_EQ(gated->track(1), plain);
}

TEST(DirectSyncLFO, DephaseShiftsTheRunningPhaseAtOnce) {
  auto rig = class_rig("direct_sync_lfo");
  render_held(*rig, 1000, {});
  const float before = sync_lfo(*rig).sync().phase;
  rig->setPhysical(Lfo::Dephase, 0.25f);
  // No frame is rendered between the two readings, so the shift happens in the parameter change
  // itself. The phase is about 0.09 before it, so the sum stays below 1 and needs no wrapping.
  EXPECT_FLOAT_EQ(sync_lfo(*rig).sync().phase, before + 0.25f);
}

TEST(DirectSyncLFO, WaveshapeChoosesTheShapeAndSixKeepsIt) {
  auto rig = class_rig("direct_sync_lfo");
  rig->setPhysical(Lfo::QM1Compatibility, 1);
  rig->setPhysical(Lfo::Waveshape, 2);
  EXPECT_EQ(render_held(*rig, 4, {})[1], 1.0f);  // inverted pulse: 1 before the pulse width
  rig->setPhysical(Lfo::QM1Compatibility, 0);
  EXPECT_EQ(render_held(*rig, 4, {})[1], 1.0f);  // read only when the shape is chosen
  // Choosing 6 does not read the compatibility switch again either: the switch is already off, yet
  // the output stays at the inverted 1.
  rig->setPhysical(Lfo::Waveshape, 6);
  EXPECT_EQ(render_held(*rig, 4, {})[1], 1.0f);
  rig->setPhysical(Lfo::Waveshape, 1.6f);  // rounds to 2, now read without the inversion
  EXPECT_EQ(render_held(*rig, 4, {})[1], -1.0f);
}

TEST(DirectSyncLFO, OnFadesOutOverFiftyMillisecondsWhileThePhaseRuns) {
  auto rig = class_rig("direct_sync_lfo");
  rig->setPhysical(Lfo::Waveshape, 2);  // a pulse: the level is the gain
  // With no width the pulse stays at 1 for the whole cycle, so the output cannot change sign
  // during the fade.
  rig->setPhysical(Lfo::PulseWidth, 0);
  render_held(*rig, 100, {});
  rig->setPhysical(Lfo::On, 0);
  const auto out = render_held(*rig, 3000, {});
  EXPECT_EQ(out[0], 1.0f);
  // The fade is a straight line over 2205 samples, which is 50 ms, so sample 1102 is halfway down.
  EXPECT_NEAR(out[1102], 0.5f, 0.01f);
  EXPECT_EQ(out[2205], 0.0f);
  const float phase = sync_lfo(*rig).sync().phase;
  render_held(*rig, 100, {});
  EXPECT_NE(sync_lfo(*rig).sync().phase, phase);
}

TEST(DirectSyncLFO, OnAndGainAtTheOpenBoundStayFinite) {
  auto rig = class_rig("direct_sync_lfo");
  // Multiplied together unchecked, these two values would pass the largest float, about 3.4e38,
  // and become infinite.
  rig->loadState(" On 1.7e38\n Gain 1.7e38\n Waveshape 2\n}\n");
  EXPECT_TRUE(all_finite(render_held(*rig, 44100, {})));
}

TEST(DirectSyncLFO, InputTwoChangesNothing) {
  auto a = class_rig("direct_sync_lfo"), b = class_rig("direct_sync_lfo");
  EXPECT_EQ(render_held(*a, 2000, {0, 0.9f, 0}), render_held(*b, 2000, {}));
}

// The limited triangle jumps to -3 exactly at the end of a cycle: a phase landing on 1, by
// its increment or by an offset of 1, must start the next cycle instead.
TEST(DirectSyncLFO, NoSpikeAtTheEndOfACycle) {
  for (float dephase : {0.0f, 1.0f}) {
    auto rig = class_rig("direct_sync_lfo");
    rig->setPhysical(Lfo::Waveshape, 5);
    // 661500 cycles per minute are 11025 Hz, a quarter of the sample rate. The phase steps by
    // exactly 0.25 and so lands on 1 without rounding, the case a slower rate would seldom hit.
    rig->setPhysical(Lfo::LfoRate, 661500);  // a quarter cycle per sample
    rig->setPhysical(Lfo::Dephase, dephase);
    const auto out = render_held(*rig, 400, {});
    EXPECT_EQ(out[0], 1.0f) << dephase;
    for (float x : out) ASSERT_GE(x, -1.0f) << dephase;
  }
  auto triangle = class_rig("direct_sync_lfo");
  triangle->setPhysical(Lfo::Waveshape, 1);
  triangle->setPhysical(Lfo::PulseWidth, 1);
  // The same quarter steps bring the plain triangle exactly to the end of its cycle while its
  // width is 1, and the output must stay finite there.
  triangle->setPhysical(Lfo::LfoRate, 661500);
  EXPECT_TRUE(all_finite(render_held(*triangle, 400, {})));
}

TEST(MvStereoLfo, DefaultBothChannelsTheSameSine) {
  auto rig = class_rig("mv_stereo_lfo");
  const auto left = render_held(*rig, 44100, {}, 1);
  EXPECT_EQ(left, rig->track(2));
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_NEAR(rising_crossings(left, 44100), 2, 0.01);
}

TEST(MvStereoLfo, RelativePhaseLeadsTheRightChannel) {
  auto rig = class_rig("mv_stereo_lfo");
  rig->setPhysical(MvStereoLfoModule::RelativePhase, 0.25f);
  const auto left = render_held(*rig, 44100, {}, 1);
  const auto right = rig->track(2);
  EXPECT_NEAR(right[0], 0.99984f, 1e-4f);
  // A quarter cycle at 2 Hz is 5512.5 samples, so the right channel now matches the left one 5512
  // samples later. The loop bound keeps that later index inside the track.
  for (int i = 0; i + 5513 < 44100; i += 97) ASSERT_NEAR(right[i], left[i + 5512], 0.01f) << i;
}

TEST(MvStereoLfo, SpinRunsTheRightChannelFaster) {
  auto rig = class_rig("mv_stereo_lfo");
  rig->setInt(MvStereoLfoModule::StereoMode, MvStereoLfoModule::Spin);
  EXPECT_FLOAT_EQ(stereo(*rig).increment(1), 1.5f * stereo(*rig).increment(0));
  // Ten seconds give enough cycles to tell 2 Hz from 3 Hz, the default rate times 1.5.
  const auto left = render_held(*rig, 441000, {}, 1);
  EXPECT_NEAR(rising_crossings(left, 44100), 2, 0.15);
  EXPECT_NEAR(rising_crossings(rig->track(2), 44100), 3, 0.15);
}

TEST(MvStereoLfo, SampleAndHoldStepsTwicePerCycleAlikeInPhaseMode) {
  auto rig = class_rig("mv_stereo_lfo");
  rig->setInt(MvStereoLfoModule::Waveform, 5);
  const auto left = render_held(*rig, 44100, {}, 1);
  int steps = 0;
  for (std::size_t i = 1; i < left.size(); ++i) steps += left[i] != left[i - 1];
  EXPECT_GE(steps, 3);
  EXPECT_LE(steps, 4);  // 2 Hz at speed 2: four new values in a second
  // From the first wrap on, the right channel takes the left one's values.
  const auto& right = rig->track(2);
  // At 2 Hz with two steps per cycle a value lasts 11025 samples. The channels may hold different
  // values before the first step, so the comparison starts just after it.
  for (int i = 11026; i < 44100; ++i) ASSERT_EQ(left[i], right[i]) << i;
}

TEST(MvStereoLfo, HostTempoSetsTheRateAndTheTransportRestartsThePhases) {
  CSyncInputPort port;
  // The port is declared before the rig so that it outlives it: the module reads the port again
  // during later renders, as the change to running below shows.
  port.current = {false, 120, 0};
  auto rig = class_rig("mv_stereo_lfo");
  rig->record()->special_request(rig->record(), MvStereoLfoModule::kSyncRequest, &port);
  rig->setPhysical(MvStereoLfoModule::Phase, 0.5f);
  rig->setPhysical(MvStereoLfoModule::RelativePhase, 0.25f);
  rig->setInt(MvStereoLfoModule::SyncRate, 6);  // one bar
  rig->setInt(MvStereoLfoModule::Sync, 1);
  // At 120 beats per minute a beat lasts 22050 samples, so a bar of four beats takes 88200.
  EXPECT_FLOAT_EQ(stereo(*rig).increment(0), 1.0f / 88200);
  render_held(*rig, 1000, {});
  port.current.running = true;
  // A single frame is rendered so that the phases can be read one step after the restart: 0.5 for
  // the left channel, 0.5 + 0.25 for the right, each plus one increment.
  render_held(*rig, 1, {}, 1, 1);
  EXPECT_FLOAT_EQ(stereo(*rig).phase(0), 0.5f + 1.0f / 88200);
  EXPECT_FLOAT_EQ(stereo(*rig).phase(1), 0.75f + 1.0f / 88200);
  // A rate set while synced waits until sync is off.
  rig->setPhysical(MvStereoLfoModule::Rate, 5);
  EXPECT_FLOAT_EQ(stereo(*rig).increment(0), 1.0f / 88200);
  rig->setInt(MvStereoLfoModule::Sync, 0);
  // The rate of 5 Hz set during sync was stored, and takes over as soon as sync ends.
  EXPECT_FLOAT_EQ(stereo(*rig).increment(0), 5.0f / 44100);
}

TEST(MvStereoLfo, SyncWithoutASourceKeepsTheFreeRate) {
  auto rig = class_rig("mv_stereo_lfo");
  // No port has been handed over, so there is no tempo to follow and the default 2 Hz must stay in
  // force.
  rig->setInt(MvStereoLfoModule::Sync, 1);
  EXPECT_FLOAT_EQ(stereo(*rig).increment(0), 2.0f / 44100);
  EXPECT_NEAR(rising_crossings(render_held(*rig, 44100, {}), 44100), 2, 0.01);
}

TEST(MvStereoLfo, OffIsSilentWithFrozenPhases) {
  auto rig = class_rig("mv_stereo_lfo");
  render_held(*rig, 1000, {});
  const float phase = stereo(*rig).phase(0);
  rig->setInt(MvStereoLfoModule::OnOff, 0);
  EXPECT_EQ(peak_level(render_held(*rig, 1000, {})), 0.0);
  EXPECT_EQ(stereo(*rig).phase(0), phase);
  // Changed while off, so that switching on must apply it at once. The phase is about 0.045, where
  // the sine is near 0.28: half of it is 0.14, and an amount still gliding down from 1 would miss
  // that by far more than 0.01.
  rig->setPhysical(MvStereoLfoModule::Amount, 0.5f);
  rig->setInt(MvStereoLfoModule::OnOff, 1);  // snaps the amount
  const auto out = render_held(*rig, 2, {});
  EXPECT_NEAR(out[0], 0.5f * std::sin(kTwoPi * phase), 0.01f);
}

class LfoState : public ::testing::TestWithParam<StateCase> {};

TEST_P(LfoState, MessagesAndStateTextRoundTrip) { expect_state_round_trip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Types, LfoState,
    ::testing::Values(StateCase{"direct_sync_lfo", Lfo::LfoRate, 90, " LfoRate 90\n"},
                      StateCase{"direct_sync_lfo", Lfo::Gain, 0.5f, " Gain 0.5\n"},
                      StateCase{"mv_stereo_lfo", MvStereoLfoModule::RelativeSpin, 0.25f,
                                " relative_spin 0.25\n"},
                      StateCase{"mv_stereo_lfo", MvStereoLfoModule::Rate, 4, " rate 4\n"}),
    [](const auto& info) {
      // GoogleTest needs a unique name for each case, made of letters, digits and underscores. The
      // key alone repeats, so the parameter id is added.
      return std::string(info.param.key) + "_" + std::to_string(info.param.id);
    });

}  // namespace
