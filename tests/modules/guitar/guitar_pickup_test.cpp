// The guitar pickup record: tap delays read from impulse responses (single coil and humbucker,
// and after a pitch change), the selector's gains, the coil's resonance, the trim on id 35, a
// reset to rest, the pass-through when off, the engine's state text, and pitches that cannot
// break the taps.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "modules/guitar/pickups.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

std::string creation(int semitones = 0) {
  return "44100 1024 " + std::to_string(semitones) + " pickup";
}

// Impulse into input `input` (1 the + wave, 2 the - wave), or noise into both.
std::vector<float> impulse(RecordRig& rig, int input, int frames = 64) {
  rig.clearTracks();
  rig.render(frames, 64, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = rig.input(2)[i] = 0.0f;
      if (offset + i == 0) rig.input(input)[i] = 1.0f;
    }
  });
  return rig.track(1);
}

// Frames where a tap starts: a large step up after quiet (the coil low-pass smears each over a
// few samples).
std::set<int> onsets(const std::vector<float>& out) {
  std::set<int> found;
  float largest = 0;
  for (float x : out) largest = std::max(largest, std::fabs(x));
  for (std::size_t n = 0; n < out.size(); ++n) {
    const float before = n ? out[n - 1] : 0.0f, step = out[n] - before;
    const float earlier = n > 1 ? out[n - 1] - out[n - 2] : (n ? out[0] : 0.0f);
    if (step > 0.2f * largest && earlier <= 0.2f * largest) found.insert(static_cast<int>(n));
  }
  return found;
}

TEST(GuitarPickup, ASingleCoilReadsTheMinusWaveNowAndThePlusWaveLater) {
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  EXPECT_EQ(onsets(impulse(rig, 2)), (std::set<int>{0}));
  EXPECT_EQ(onsets(impulse(rig, 1)), (std::set<int>{10}));  // int(0.126 * 84.28)
}

// The coil is linear: a humbucker's response is the coil's impulse response at each of its taps.
TEST(GuitarPickup, AHumbuckerReadsTwoPoints) {
  RecordRig single(create_guitar_pickup(creation().c_str()));
  const std::vector<float> coil = impulse(single, 2);
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  rig.setInt(kGuitarPickupTypeId, 1);
  struct Row {
    int input, first, second;
  };
  for (const Row& row : {Row{2, 0, 2}, Row{1, 10, 13}}) {
    const std::vector<float> out = impulse(rig, row.input);
    for (int n = 0; n < 64; ++n) {
      const float a = n >= row.first ? coil[n - row.first] : 0.0f;
      const float b = n >= row.second ? coil[n - row.second] : 0.0f;
      ASSERT_NEAR(out[n], a + b, 1e-6f) << "input " << row.input << " at " << n;
    }
  }
}

TEST(GuitarPickup, APitchChangeMovesTheTaps) {
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  rig.setPhysical(kGuitarPickupSemitoneOffsetId, 12);
  EXPECT_EQ(onsets(impulse(rig, 1)), (std::set<int>{5}));
  RecordRig low(create_guitar_pickup(creation(-12).c_str()));
  EXPECT_EQ(onsets(impulse(low, 1, 64)), (std::set<int>{21}));
}

TEST(GuitarPickup, BothScalesEachPickupAndTrimScalesTheBridge) {
  std::vector<float> by_switch[3];
  for (int s = 0; s < 3; ++s) {
    RecordRig rig(create_guitar_pickup(creation().c_str()));
    rig.setInt(kGuitarPickupSwitchId, s);
    by_switch[s] = impulse(rig, 1, 128);
  }
  for (int n = 0; n < 128; ++n)
    ASSERT_NEAR(by_switch[1][n], 0.7072136f * (by_switch[0][n] + by_switch[2][n]), 1e-6f) << n;
  RecordRig trimmed(create_guitar_pickup(creation().c_str()));
  ASSERT_EQ(trimmed.loadState("switch 2 trim2 6 }\n"), 0);
  const std::vector<float> louder = impulse(trimmed, 1, 128);
  const double ratio = rms(louder, 0, 128) / rms(by_switch[2], 0, 128);
  EXPECT_NEAR(ratio, std::pow(10.0, 0.3), 1e-4);
}

TEST(GuitarPickup, Id35ReachesTheTrimAndTheListHidesVolume2) {
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  rig.setPhysical(kGuitarPickupTrimId, -4);
  const std::string text = rig.saveState();
  EXPECT_EQ(state_value(text, "trim2"), -4);
  EXPECT_TRUE(std::isnan(state_value(text, "volume2")));
  EXPECT_EQ(lines_of(text).size(), 12u);
}

TEST(GuitarPickup, TheCoilResonatesNearItsFrequency) {
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  ASSERT_EQ(rig.loadState("Q1 2 frequency1 4000 }\n"), 0);
  const std::vector<float> out = impulse(rig, 2, 8192);
  const std::vector<SpectralPeak> peaks = spectral_peaks(out, kRate, 3, -40);
  ASSERT_FALSE(peaks.empty());
  // A Q 2 low-pass peaks a little below its corner.
  EXPECT_GT(peaks[0].frequency, 3600);
  EXPECT_LT(peaks[0].frequency, 4000);
}

// A reset (All Sound Off, a state loaded) leaves it as a fresh one: nothing of the string's past
// is read at the taps or rings in the coils, for either type and every selector.
TEST(GuitarPickup, AResetPickupSoundsAsAFreshOne) {
  for (int type : {0, 1})
    for (int selector : {0, 1, 2}) {
      RecordRig played(create_guitar_pickup(creation(-20).c_str()));
      RecordRig fresh(create_guitar_pickup(creation(-20).c_str()));
      for (RecordRig* rig : {&played, &fresh}) {
        rig->setInt(kGuitarPickupTypeId, type);
        rig->setInt(kGuitarPickupSwitchId, selector);
      }
      played.render(2048, 64, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) {
          played.input(1)[i] = static_cast<float>(std::sin(0.05 * (offset + i)));
          played.input(2)[i] = static_cast<float>(std::sin(0.07 * (offset + i)));
        }
      });
      played.record()->reset(played.record());
      fresh.record()->reset(fresh.record());
      const std::vector<float> a = impulse(played, 2, 1024), b = impulse(fresh, 2, 1024);
      for (int n = 0; n < 1024; ++n)
        ASSERT_NEAR(a[n], b[n], 1e-7f) << "type " << type << ", selector " << selector << ", " << n;
    }
}

TEST(GuitarPickup, OffPassesTheFirstInputUnchanged) {
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  rig.setInt(kOnOffParameterId, 0);
  rig.clearTracks();
  rig.render(256, 64, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = static_cast<float>(std::sin(0.1 * (offset + i)));
      rig.input(2)[i] = 0.7f;
    }
  });
  for (int n = 0; n < 256; ++n) ASSERT_EQ(rig.track(1)[n], static_cast<float>(std::sin(0.1 * n)));
}

TEST(GuitarPickup, StateTextRoundTripsAndGetThenSetChangesNothing) {
  RecordRig rig(create_guitar_pickup(creation(-5).c_str()));
  rig.setInt(kGuitarPickupTypeId, 1);
  rig.setInt(kGuitarPickupSwitchId, 1);
  rig.setInt(kGuitarPickupNeckId + kGuitarPickupFrequencyOffset, 90);
  rig.setInt(kGuitarPickupBridgeId + kGuitarPickupPositionOffset, 20);
  const std::string text = rig.saveState();
  RecordRig copy(create_guitar_pickup(creation(-5).c_str()));
  ASSERT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  const std::vector<float> a = impulse(copy, 1, 256), b = impulse(rig, 1, 256);
  for (int n = 0; n < 256; ++n) ASSERT_NEAR(a[n], b[n], 1e-5f) << n;
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), text);
}

// Mended: a pitch from the creation text or a message is held, so no delay is infinite.
TEST(GuitarPickup, FarPitchesKeepTheOutputFinite) {
  for (const char* text : {"44100 1024 1e30 p", "44100 1024 -1e30 p", "44100 1024 p"}) {
    RecordRig rig(create_guitar_pickup(text));
    ASSERT_NE(rig.record(), nullptr) << text;
    EXPECT_TRUE(all_finite(impulse(rig, 1, 4096))) << text;
  }
  RecordRig rig(create_guitar_pickup(creation().c_str()));
  for (float semitones : {1e38f, -1e38f, std::nanf("")}) {
    rig.setPhysical(kGuitarPickupSemitoneOffsetId, semitones);
    const std::vector<float> out = impulse(rig, 1, 4096);
    EXPECT_TRUE(all_finite(out)) << semitones;
    EXPECT_EQ(count_denormals(out), 0);
  }
}

}  // namespace
