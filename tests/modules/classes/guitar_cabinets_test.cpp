// The guitar cabinets: pass-through when off, the rear wave's delay, the air taps' positions,
// band limits measured as gains, a constant input's fate, and silence right after a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/creator_table.h"
#include "dsp/constants.h"
#include "modules/classes/guitar_cabinets.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Each test creates a cabinet record in a RecordRig, feeds input 1 with a function of the sample
// index and checks the rendered tracks. Tests of shared behaviour run the same steps on both
// cabinets, while the air taps and the rear wave each have their own. Impulses locate delays to
// the sample, and sines measure gain. A rig keeps its filter and delay state from one render to
// the next, so a parameter change or reset acts on what was played before it.
constexpr int kRate = 44100;
using Creator = ModuleRecord* (*)(const char*);

// For a record with a single output, play() puts the same track in both members, so a test can
// read second without asking which cabinet it has.
struct Stereo {
  std::vector<float> first, second;
};

// Clears the recorded tracks but not the record's own state. The index given to x restarts at 0 in
// each call, so index 0 of the result is the first sample of this call.
Stereo play(RecordRig& rig, int frames, const std::function<float(int)>& x) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = x(offset + i);
  });
  return {rig.track(1), rig.record()->output_count > 1 ? rig.track(2) : rig.track(1)};
}

float impulse(int n) { return n == 0 ? 1.0f : 0.0f; }

// Only the second half of the run is measured, so the filters' start has died away. A sine of
// amplitude 0.5 has an RMS of about 0.354, and dividing by that makes 1 mean unchanged level.
double gain_at(Creator create, double hz) {
  RecordRig rig(create("44100 1024 cab"));
  const auto sine = [=](int n) {
    return static_cast<float>(0.5 * std::sin(kTwoPi * hz * n / kRate));
  };
  const Stereo out = play(rig, 22050, sine);
  return rms(out.first, 11025, 22050) / (0.5 / std::sqrt(2.0));
}

TEST(GuitarCabinets, OffPassesTheInputToEveryOutput) {
  for (Creator create : {create_guitar_cabinet, create_guitar_cabinet_2}) {
    RecordRig rig(create("44100 1024 cab"));
    rig.setInt(kOnOffParameterId, 0);
    const auto x = [](int n) { return static_cast<float>(std::sin(0.1 * n)); };
    const Stereo out = play(rig, 600, x);
    for (int n = 0; n < 600; ++n) {
      ASSERT_EQ(out.first[n], x(n)) << n;
      ASSERT_EQ(out.second[n], x(n)) << n;
    }
  }
}

// The outer limits are relative to the gain at 1 kHz: under half at 30 Hz, under a fifth at 15
// kHz. The absolute check at 1 kHz keeps a nearly silent cabinet from passing.
TEST(GuitarCabinets, BothAreBandLimitedAroundTheGuitarsRange) {
  for (Creator create : {create_guitar_cabinet, create_guitar_cabinet_2}) {
    EXPECT_GT(gain_at(create, 1000), 0.5);
    EXPECT_LT(gain_at(create, 30), 0.5 * gain_at(create, 1000));
    EXPECT_LT(gain_at(create, 15000), 0.2 * gain_at(create, 1000));
  }
}

TEST(GuitarCabinet, AirTapsReadTheInputAtSevenToTenMilliseconds) {
  RecordRig rig(create_guitar_cabinet("44100 1024 cab"));
  const Stereo still = play(rig, 600, impulse);
  EXPECT_EQ(still.first, still.second);
  rig.setFloat(GuitarCabinetModule::AirMix, 127);
  play(rig, 2000, [](int) { return 0.0f; });  // the gains glide to the full mix
  const Stereo air = play(rig, 600, impulse);
  std::vector<int> differing;
  for (int n = 0; n < 600; ++n)
    if (air.first[n] != air.second[n]) differing.push_back(n);
  // The taps are 7, 8, 9 and 10 ms cut down to whole samples: 0.007 * 44100 = 308.7 gives 308.
  // Differences at single samples also show that the taps bypass the cabinet's filters, which
  // would smear them.
  EXPECT_EQ(differing, (std::vector<int>{308, 352, 396, 441}));
}

TEST(GuitarCabinet2, TheOpenCabinetAddsTheRearWave46SamplesLate) {
  RecordRig open(create_guitar_cabinet_2("44100 1024 cab"));
  RecordRig closed(create_guitar_cabinet_2("44100 1024 cab"));
  closed.setInt(GuitarCabinet2Module::OpenClosed, 0);
  // The open rig relies on the default setting. The two tracks must match exactly up to sample 45,
  // and first stays -1 if they never part.
  const Stereo a = play(open, 200, impulse), b = play(closed, 200, impulse);
  int first = -1;
  for (int n = 0; n < 200 && first < 0; ++n)
    if (a.first[n] != b.first[n]) first = n;
  EXPECT_EQ(first, 46);
}

TEST(GuitarCabinets, AConstantInputDiesUnlessTheAirCarriesIt) {
  const auto one = [](int) { return 1.0f; };
  for (Creator create : {create_guitar_cabinet, create_guitar_cabinet_2}) {
    RecordRig rig(create("44100 1024 cab"));
    const Stereo out = play(rig, kRate, one);
    EXPECT_LT(std::fabs(out.first.back()), 1e-4f);
  }
  RecordRig airy(create_guitar_cabinet("44100 1024 cab"));
  airy.setFloat(GuitarCabinetModule::AirMix, 127);
  const Stereo out = play(airy, kRate, one);
  // The air taps carry the constant past the filters that remove it from the direct sound.
  EXPECT_GT(std::fabs(out.first.back()), 0.1f);
  EXPECT_TRUE(all_finite(out.first) && all_finite(out.second));
}

TEST(GuitarCabinets, AResetGivesSilenceAtOnce) {
  for (Creator create : {create_guitar_cabinet, create_guitar_cabinet_2}) {
    RecordRig rig(create("44100 1024 cab"));
    play(rig, 3000, [](int n) { return static_cast<float>(std::sin(0.2 * n)); });
    rig.record()->reset(rig.record());
    const Stereo out = play(rig, 2000, [](int) { return 0.0f; });
    // Nothing but the anti-denormal offset remains.
    for (int n = 0; n < 2000; ++n) ASSERT_LT(std::fabs(out.first[n]), 1e-15f) << n;
    EXPECT_EQ(count_denormals(out.first), 0);
  }
}

TEST(GuitarCabinets, AreCreatedByKeyAndRoundTripTheirState) {
  for (const char* key : {"guitar_cabinet", "guitar_cabinet_2"}) {
    const ClassCreatorRow* row = class_creator_table().find(key);
    ASSERT_NE(row, nullptr) << key;
    RecordRig rig(row->creator("48000 512 cab"));
    // The first key has 14 characters, so key[14] is its terminating zero; in the second key it is
    // the underscore before the 2. Each cabinet thus gets a parameter of its own.
    if (key[14])
      rig.setInt(GuitarCabinet2Module::OpenClosed, 0);
    else
      rig.setInt(GuitarCabinetModule::AirMix, 90);

    const std::string text = rig.saveState();
    RecordRig copy(row->creator("48000 512 cab"));
    ASSERT_EQ(copy.loadState(text + "}\n"), 0);
    EXPECT_EQ(copy.saveState(), text) << key;
    rig.echoEveryParameter();
    EXPECT_EQ(rig.saveState(), text) << key;
  }
}

}  // namespace
