// The two-channel guitar amplifier: bypass as an exact copy that leaves every state alone, the
// punch dip at 700 Hz, the level glide against a loaded level, channel 2's distortion, silence
// for a silent input, no allocation, and the state text round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/creator_table.h"
#include "dsp/constants.h"
#include "modules/classes/guitar_amplifier.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;
using Amp = GuitarAmplifierModule;

std::unique_ptr<RecordRig> amplifier() {
  return std::make_unique<RecordRig>(create_guitar_amplifier("44100 1024 amp"));
}

std::vector<float> play(RecordRig& rig, int frames, const std::function<float(int)>& x,
                        int from = 0) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = x(from + offset + i);
  });
  return rig.track(1);
}

std::function<float(int)> sine(double hz, double amplitude) {
  return [=](int n) { return static_cast<float>(amplitude * std::sin(kTwoPi * hz * n / kRate)); };
}

double small_gain(RecordRig& rig, double hz) {
  const std::vector<float> out = play(rig, 22050, sine(hz, 1e-3));
  return rms(out, 11025, 22050) / (1e-3 / std::sqrt(2.0));
}

TEST(GuitarAmplifier, OffIsAnExactCopyAndLeavesEveryStateAlone) {
  auto paused = amplifier(), control = amplifier();
  const auto x = sine(330, 0.3);
  play(*paused, 1024, x);
  play(*control, 1024, x);
  paused->setInt(Amp::OnOff, 0);
  const std::vector<float> copy = play(*paused, 1024, x, 1024);
  for (int n = 0; n < 1024; ++n) ASSERT_EQ(copy[n], x(1024 + n)) << n;
  paused->setInt(Amp::OnOff, 1);
  // Switching on resets channel 1 and the equaliser; the control takes the same reset.
  control->setInt(Amp::OnOff, 0);
  control->setInt(Amp::OnOff, 1);
  EXPECT_EQ(play(*paused, 1024, x, 2048), play(*control, 1024, x, 2048));
}

TEST(GuitarAmplifier, ChannelOnePunchDipsTheMiddleByTenDecibels) {
  auto dipped = amplifier(), flat = amplifier();
  ASSERT_EQ(flat->loadState("Channel1Punch 0 }\n"), 0);
  const double ratio = small_gain(*dipped, 700) / small_gain(*flat, 700);
  EXPECT_NEAR(20 * std::log10(ratio), -10, 0.5);
  EXPECT_NEAR(small_gain(*dipped, 60) / small_gain(*flat, 60), 1, 0.1);
}

TEST(GuitarAmplifier, ALevelSetDuringPlayGlidesAndALoadedOneJumps) {
  auto rig = amplifier();
  const auto x = sine(1000, 1e-3);
  play(*rig, 4096, x);
  const double before = rms(play(*rig, 1024, x, 4096), 0, 1024);
  rig->setPhysical(Amp::Channel1Level, -20);
  const std::vector<float> gliding = play(*rig, 4096, x, 5120);
  EXPECT_NEAR(rms(gliding, 2048, 4096) / before, 0.1, 0.01);
  auto loaded = amplifier();
  ASSERT_EQ(loaded->loadState("Channel1Level -20 }\n"), 0);
  const std::vector<float> at_once = play(*loaded, 4096, x);
  EXPECT_NEAR(rms(at_once, 2048, 4096) / before, 0.1, 0.01);
}

TEST(GuitarAmplifier, ChannelTwoDistortsHard) {
  auto rig = amplifier();
  rig->setInt(Amp::Channel, 1);
  const std::vector<float> out = play(*rig, 1 << 15, sine(220, 0.3));
  ASSERT_TRUE(all_finite(out));
  const std::vector<float> tail(out.begin() + 4096, out.end());
  const std::vector<SpectralPeak> peaks = spectral_peaks(tail, kRate, 12, -40);
  int harmonics = 0;
  for (int h = 2; h <= 5; ++h) {
    const SpectralPeak* p = nearest_peak(peaks, 220.0 * h);
    const bool found = p && std::fabs(cents_between(p->frequency, 220.0 * h)) < 20;
    if (found && p->level > -30) ++harmonics;
  }
  EXPECT_GE(harmonics, 2);
}

// A switch resets the newly selected channel and the equaliser; the shared output stage keeps
// its memory, so the first samples after it differ from a fresh amplifier's and then agree.
TEST(GuitarAmplifier, AChannelSwitchKeepsOnlyTheSharedStagesMemory) {
  auto played = amplifier(), fresh = amplifier();
  play(*played, 4096, sine(110, 0.5));
  for (RecordRig* rig : {played.get(), fresh.get()}) rig->setInt(Amp::Channel, 1);
  const auto quiet = [](int) { return 0.0f; };
  const std::vector<float> a = play(*played, kRate, quiet), b = play(*fresh, kRate, quiet);
  EXPECT_GT(std::fabs(a[0] - b[0]), 1e-4f);
  EXPECT_NEAR(a.back(), b.back(), 1e-6f);
}

TEST(GuitarAmplifier, SilenceInGivesSilenceOutWithoutAllocating) {
  for (int channel : {0, 1}) {
    auto rig = amplifier();
    rig->setInt(Amp::Channel, channel);
    rig->setInt(Amp::EqLow, 127);
    rig->setInt(Amp::EqHigh, 127);
    const std::vector<float> out = play(*rig, kRate * 2, [](int) { return 0.0f; });
    EXPECT_TRUE(all_finite(out));
    EXPECT_EQ(count_denormals(out), 0) << channel;
    EXPECT_LT(std::fabs(out.back()), 1e-5f) << channel;
    AllocationCounter counter;
    rig->process(1024);
    EXPECT_EQ(counter.count(), 0u);
  }
}

// Its stages stand on an operating point's offset: a fresh amplifier starts where silence leaves
// them, so silence in is silence out from the first sample, on either channel and at any rate.
TEST(GuitarAmplifier, AFreshAmplifierIsSilentFromItsFirstSample) {
  for (int rate : {22050, 44100, 48000, 96000, 192000})
    for (int channel : {0, 1}) {
      RecordRig rig(create_guitar_amplifier((std::to_string(rate) + " 1024 amp").c_str()));
      rig.setInt(Amp::Channel, channel);
      const std::vector<float> out = play(rig, rate / 10, [](int) { return 0.0f; });
      EXPECT_LT(peak_level(out), 1e-12) << rate << " Hz, channel " << channel;
    }
}

// A reset (All Sound Off, a state loaded) brings a loud note's amplifier to rest as a fresh one:
// silence in is silence out from the first sample after it, on either channel.
TEST(GuitarAmplifier, AResetAmplifierIsSilentFromItsFirstSample) {
  for (int channel : {0, 1}) {
    auto rig = amplifier();
    rig->setInt(Amp::Channel, channel);
    play(*rig, 4096, sine(110, 0.5));
    rig->record()->reset(rig->record());
    const std::vector<float> out = play(*rig, kRate / 10, [](int) { return 0.0f; });
    EXPECT_LT(peak_level(out), 1e-12) << "channel " << channel;
  }
}

TEST(GuitarAmplifier, IsCreatedByKeyAndRoundTripsItsState) {
  const ClassCreatorRow* row = class_creator_table().find("guitar_amplifier");
  ASSERT_NE(row, nullptr);
  RecordRig rig(row->creator("48000 512 amp"));
  rig.setInt(Amp::Channel, 1);
  rig.setInt(Amp::Channel2Drive, 90);
  rig.setInt(Amp::Channel2Growl, 20);
  rig.setInt(Amp::EqHigh, 100);
  const std::string text = rig.saveState();
  RecordRig copy(row->creator("48000 512 amp"));
  ASSERT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), text);
}

}  // namespace
