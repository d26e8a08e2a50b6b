// The zub_resonator record: selector messages and their notices, get-then-set round trips of
// every parameter, the state text, and the sound of each topology and of the tubes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/modal/zub_resonator.h"
#include "platform/random15.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// A force impulse with the damper held down; `more` (frame, index in the block) may fill other
// inputs. Answers output 1.
std::vector<float> strike_record(RecordRig& rig, int frames,
                                 const std::function<void(int, int)>& more = nullptr) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = offset + i == 100 ? 1.0f : 0.0f;
      if (more) more(offset + i, i);
    }
  });
  return rig.track(1);
}

class ZubResonator : public ::testing::Test {
protected:
  ZubResonator() : rig(create_zub_resonator("44100 1024 body")) { rig.observe(&writer); }

  std::vector<float> strike(int frames = 22050) { return strike_record(rig, frames); }
  int value_of(int id) { return rig.get(id).value.as_int; }

  RecordRig rig;
  RecordingWriter writer;
};

TEST_F(ZubResonator, SelectorsSwitchTheirGroupAndCannotBeSwitchedOff) {
  rig.setInt(50, 0);
  EXPECT_EQ(writer.lastInt(50), 1);
  EXPECT_EQ(value_of(kResonatorTypeAId), 50);
  rig.setInt(53, 1);
  EXPECT_EQ(writer.lastInt(50), 0);
  EXPECT_EQ(value_of(kResonatorTypeAId), 53);
  rig.setFloat(312, std::nanf(""));
  EXPECT_EQ(writer.lastInt(312), 1);
  EXPECT_EQ(value_of(kResonatorTopologyId), 310);
  // A text selects nothing, and the text it hands over is freed.
  EXPECT_EQ(rig.sendOwnedText(55, "1").owns_text, 0);
  EXPECT_EQ(value_of(kResonatorTypeAId), 53);
}

TEST_F(ZubResonator, GroupReportsNoticeEverySelector) {
  writer.reports.clear();
  const t_parameter_message message = rig.get(kResonatorTopologyId);
  EXPECT_EQ(message.kind, 1);
  EXPECT_EQ(message.value.as_int, 310);
  ASSERT_EQ(writer.reports.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(writer.reports[k].parameterId, 310 + k);
    EXPECT_EQ(writer.reports[k].number, k == 0 ? 1 : 0);
  }
}

TEST_F(ZubResonator, GetThenSetOfEveryParameterChangesNothing) {
  rig.setInt(252, 1);
  rig.setInt(312, 1);
  const std::string before = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), before);
  EXPECT_EQ(value_of(kResonatorTypeBId), 252);
  EXPECT_EQ(value_of(kResonatorTopologyId), 312);
  EXPECT_GT(peak_level(strike()), 1e-4);
}

TEST_F(ZubResonator, StateTextRoundTrips) {
  rig.setInt(54, 1);
  rig.setInt(45, 3);
  rig.setInt(20, 90);
  rig.setInt(236, 100);
  const std::string saved = rig.saveState();
  EXPECT_NE(saved.find(" topologie 310\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find(" type_a 54\n"), std::string::npos) << saved;
  RecordRig copy(create_zub_resonator("44100 1024 copy"));
  EXPECT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_EQ(copy.loadState(" type_a 55\n quality_a"), -1);
}

TEST_F(ZubResonator, EveryTopologySoundsAndOthersAreSilent) {
  for (int topology : {310, 311, 312, 313}) {
    rig.setInt(topology, 1);
    const std::vector<float> out = strike();
    EXPECT_TRUE(all_finite(out)) << topology;
    EXPECT_GT(peak_level(out), 1e-5) << topology;
  }
  rig.setInt(kResonatorTopologyId, 400);
  EXPECT_EQ(peak_level(strike()), 0.0);
}

// At the darkest tone the loop's low-pass sits at the tube's own frequency and pulls it flat by
// a few semitones; at the brightest it stays within a fraction of one.
TEST_F(ZubResonator, TubesSoundNearTheirTuning) {
  rig.setPhysical(22, 1.0f);
  for (int type : {56, 57}) {
    rig.setInt(type, 1);
    const std::vector<float> out = strike(44100);
    ASSERT_TRUE(all_finite(out));
    const auto peaks = spectral_peaks(out, 44100, 5, -30);
    ASSERT_FALSE(peaks.empty()) << type;
    EXPECT_NEAR(cents_between(nearest_peak(peaks, 261.62)->frequency, 261.62), 0, 60) << type;
  }
}

// With the damper up from the start a body decays with decay x decay0_damped; a reset leaves the
// factor alone as its decay in seconds, used from the next recomputation (here a retune).
TEST_F(ZubResonator, AfterAResetTheDampedFactorIsTheDecayInSeconds) {
  rig.setPhysical(20, 2.0f);
  rig.setPhysical(23, 0.3f);
  rig.setPhysical(22, 0.0f);
  const auto struck_undamped = [&] {
    rig.clearTracks();
    rig.render(44100, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = 0.0f;
        rig.input(2)[i] = offset + i == 100 ? 1.0f : 0.0f;
      }
    });
    return decay_time_t60(rig.track(1), 44100, 30);
  };
  EXPECT_NEAR(struck_undamped(), 0.6, 0.06);
  rig.record()->reset(rig.record());
  rig.setPhysical(1, 0.01f);
  EXPECT_NEAR(struck_undamped(), 0.3, 0.03);
}

// Inputs 7, 9 and 10 are not read and the ratios only stored; a position spread at its minimum
// never draws random numbers, so the generator's state does not matter either.
TEST(ZubResonatorInputs, UnreadInputsRatiosAndTheRandomSourceLeaveTheSoundAlone) {
  std::vector<float> out[2];
  for (int k = 0; k < 2; ++k) {
    RecordRig rig(create_zub_resonator("44100 1024 body"));
    rig.setInt(312, 1);  // both bodies sound
    random15_seed(k == 0 ? 1 : 99);
    if (k == 1) {
      rig.setPhysical(36, 7.0f);
      rig.setPhysical(236, 19.0f);
    }
    out[k] = strike_record(rig, 8192, [&](int frame, int i) {
      for (int input : {7, 9, 10}) rig.input(input)[i] = k == 0 ? 0.0f : std::sin(0.01f * frame);
    });
  }
  EXPECT_GT(peak_level(out[0]), 1e-5);
  EXPECT_EQ(out[0], out[1]);
}

TEST(ZubResonatorCreation, RefusesATextWithoutItsHead) {
  EXPECT_EQ(create_zub_resonator("body"), nullptr);
  EXPECT_EQ(create_zub_resonator("1e13 1024 body"), nullptr);  // no rate the engine runs at
  RecordRig rig(create_zub_resonator("44100 1024 named"));
  EXPECT_STREQ(rig.record()->type_key, "zub_resonator");
  EXPECT_STREQ(rig.record()->name, "named");
  EXPECT_EQ(rig.record()->parameters->count, 41);
}

}  // namespace
