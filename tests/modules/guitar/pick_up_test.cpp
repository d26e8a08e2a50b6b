// The magnetic pickup record: silence at rest, even harmonics from a centred element, the message
// mappings answered back, the rate in model 1, the model switch, the six-line state text and the
// geometry that creation and state texts cannot break.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/guitar/pickups.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

// Must equal the rate written into creation(), since sine() and the spectrum checks convert
// between frames and hertz with it.
constexpr int kRate = 44100;

// The four fields sit between the block size and the name; the first is saved as a. An empty
// string leaves them out altogether, which the geometry test uses.
std::string creation(const std::string& fields = "0 1 1 1") {
  return "44100 1024 " + fields + " coil";
}

// Clears the recorded tracks but not the record itself, so successive calls continue one sound
// while each returns just its own frames. The model switch and the settling check depend on that.
std::vector<float> play(RecordRig& rig, int frames, const std::function<float(int)>& x) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = x(offset + i);
  });
  return rig.track(1);
}

// Captures by value, because the returned function outlives this call's arguments.
std::function<float(int)> sine(double hz, double amplitude = 0.3) {
  return [=](int n) { return static_cast<float>(amplitude * std::sin(kTwoPi * hz * n / kRate)); };
}

TEST(PickUp, BothModelsAreSilentAtRestAndModelZeroSettlesToExactZero) {
  for (int model : {0, 1}) {
    RecordRig rig(create_pick_up(creation().c_str()));
    rig.setInt(kPickUpModelId, model);
    for (float x : play(rig, 2000, [](int) { return 0.0f; })) ASSERT_EQ(x, 0.0f) << model;
    // A pulse of 100 frames, then zeros to the end of the second. The last frame must be exactly 0
    // in both models, so a tiny leftover offset fails too.
    const std::vector<float> out = play(rig, kRate, [](int n) { return n < 100 ? 0.5f : 0.0f; });
    EXPECT_GT(peak_level(out), 1e-3) << model;
    EXPECT_EQ(out.back(), 0.0f) << model;
    EXPECT_EQ(count_denormals(out), 0) << model;
  }
}

// a = 0: the flux is even in x, so a sine brings only even harmonics; set aside, odd ones too.
TEST(PickUp, ACentredElementGivesOnlyEvenHarmonics) {
  RecordRig centred(create_pick_up(creation().c_str()));
  // Creation already gives a = 0; setting 64 sends the centre through the message mapping as well.
  centred.setInt(kPickUpAId, 64);
  const std::vector<float> out = play(centred, 1 << 15, sine(441));
  const std::vector<SpectralPeak> peaks = spectral_peaks(out, kRate, 6, -80);
  ASSERT_FALSE(peaks.empty());
  EXPECT_LT(std::fabs(cents_between(peaks[0].frequency, 882)), 10);
  for (const SpectralPeak& p : peaks) {
    const double harmonic = p.frequency / 441;
    // Rounding absorbs the error of the peak estimate: 1764 / 441 is 4, remainder 0, while a peak
    // at 1323 would give 3, remainder 1, and fail.
    EXPECT_NEAR(std::fmod(std::round(harmonic), 2.0), 0.0, 1e-9) << p.frequency;
  }
  RecordRig offset(create_pick_up(creation().c_str()));
  offset.setInt(kPickUpAId, 96);
  const std::vector<SpectralPeak> shifted =
      spectral_peaks(play(offset, 1 << 15, sine(441)), kRate, 6, -80);
  ASSERT_FALSE(shifted.empty());
  EXPECT_LT(std::fabs(cents_between(shifted[0].frequency, 441)), 10);
}

TEST(PickUp, EveryMappingAnswersTheValueItWasSet) {
  for (int id : {kPickUpAId, kPickUpBId, kPickUpAmpInId, kPickUpAmpOutId, kPickUpSaturationId})
    for (int v : {0, 17, 64, 100, 127}) {
      // A new record for each value, so an answer left from the previous one cannot pass.
      RecordRig rig(create_pick_up(creation().c_str()));
      rig.setInt(id, v);
      EXPECT_EQ(rig.get(id).value.as_int, v) << "id " << id << " value " << v;
    }
  RecordRig rig(create_pick_up(creation().c_str()));
  // 5 is beyond the last model and is held to 1.
  rig.setInt(kPickUpModelId, 5);
  EXPECT_EQ(rig.get(kPickUpModelId).value.as_int, 1);
  // Starts at 0 so that the 1 expected for id 4 can only come from the read.
  int result = 0;
  rig.get(4, &result);
  EXPECT_EQ(result, 1);
}

TEST(PickUp, ASavedRateMovesModelOneOnly) {
  for (int model : {0, 1}) {
    RecordRig plain(create_pick_up(creation().c_str()));
    RecordRig doubled(create_pick_up(creation().c_str()));
    for (RecordRig* rig : {&plain, &doubled}) rig->setInt(kPickUpModelId, model);
    // The text names no model, so the one chosen above has to survive the load. 88200 is twice the
    // creation rate, hence the ratio of 2 in model 1.
    ASSERT_EQ(doubled.loadState("srate 88200 }\n"), 0);
    // Skips the first 441 frames, where the start from rest would weigh in; the 3969 left hold
    // exactly 18 cycles of 200 Hz.
    const double ratio = rms(play(doubled, 4410, sine(200)), 441, 4410) /
                         rms(play(plain, 4410, sine(200)), 441, 4410);
    EXPECT_NEAR(ratio, model ? 2.0 : 1.0, 1e-4) << model;
  }
}

TEST(PickUp, SwitchingTheModelDifferentiatesFromZero) {
  RecordRig rig(create_pick_up(creation().c_str()));
  play(rig, 512, [](int) { return 0.4f; });
  rig.setInt(kPickUpModelId, 1);
  const std::vector<float> out = play(rig, 4, [](int) { return 0.4f; });
  // The input stays at 0.4, but model 1 starts from a previous value of zero: the first frame sees
  // a step, the second no change and so exactly 0.
  EXPECT_NE(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
}

TEST(PickUp, StateTextHasItsSixLinesAndRoundTrips) {
  RecordRig rig(create_pick_up(creation("0.5 0.8 2 3").c_str()));
  rig.setInt(kPickUpSaturationId, 64);
  rig.setInt(kPickUpModelId, 1);
  const std::string text = rig.saveState();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u);
  // The rig's indent, then the key padded to 13 characters.
  EXPECT_EQ(lines[0], "  " + std::string(" a") + std::string(11, ' ') + "0.5");
  EXPECT_EQ(lines[5], "  " + std::string(" model") + std::string(7, ' ') + "1");
  // Built with other fields than the source, so matching text proves that the values came from the
  // load. The closing brace is added because the saved text has none.
  RecordRig copy(create_pick_up(creation().c_str()));
  ASSERT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  RecordRig echoed(create_pick_up(creation().c_str()));
  // Sets a and b in whole message steps, which the echo can give back without moving them.
  echoed.setInt(kPickUpAId, 30);
  echoed.setInt(kPickUpBId, 90);
  const std::string before = echoed.saveState();
  echoed.echoEveryParameter();
  EXPECT_EQ(echoed.saveState(), before);
}

// Mended: a distance of 0 (or any that would zero model 1's denominator), an infinite gain or a
// missing field cannot reach the sound; the missing ones take their defaults.
TEST(PickUp, CreationAndStateGeometryKeepsTheOutputFinite) {
  for (const char* fields : {"0 0 1 1", "-0.3 0.2 1 1", "0 1e30 1e30 1e30", "-5 0.1 50 50", ""}) {
    for (int model : {0, 1}) {
      RecordRig rig(create_pick_up(creation(fields).c_str()));
      ASSERT_NE(rig.record(), nullptr) << fields;
      rig.setInt(kPickUpModelId, model);
      const std::vector<float> out = play(rig, 4410, sine(100, 1.0));
      EXPECT_TRUE(all_finite(out)) << fields << " model " << model;
    }
  }
  RecordRig defaults(create_pick_up("48000 512 coil"));
  ASSERT_NE(defaults.record(), nullptr);
  const std::string text = defaults.saveState();
  EXPECT_EQ(state_value(text, "b"), 1);
  EXPECT_EQ(state_value(text, "amp_out"), 1);
  RecordRig loaded(create_pick_up(creation().c_str()));
  // The load still answers 0 with unusable values in it. Model 1 is chosen afterwards because the
  // saved rate acts on that model alone.
  ASSERT_EQ(loaded.loadState("b 0 a nan amp_in inf srate 0 }\n"), 0);
  loaded.setInt(kPickUpModelId, 1);
  EXPECT_TRUE(all_finite(play(loaded, 4410, sine(100, 1.0))));
}

}  // namespace
