// The zub_resonator record: selector messages and their notices, get-then-set round trips of
// every parameter, the state text, and the sound of each topology and of the tubes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/bessel.h"
#include "modular/module_record.h"
#include "modular/parameter.h"
#include "modules/modal/zub_resonator.h"
#include "platform/random15.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

// Selector ids by choice: topology 0 alone, 1 b alone, 2 parallel, 3 coupled; object types.
int topology(int choice) { return kResonatorTopologySelectorId + choice; }
int type_a(int object) { return kResonatorTypeASelectorId + object; }
int type_b(int object) { return kResonatorTypeBSelectorId + object; }
constexpr int kParallel = 2;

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
  rig.setInt(type_a(0), 0);
  EXPECT_EQ(writer.lastInt(type_a(0)), 1);
  EXPECT_EQ(value_of(kResonatorTypeAId), type_a(0));
  rig.setInt(type_a(3), 1);
  EXPECT_EQ(writer.lastInt(type_a(0)), 0);
  EXPECT_EQ(value_of(kResonatorTypeAId), type_a(3));
  rig.setFloat(topology(kParallel), std::nanf(""));
  EXPECT_EQ(writer.lastInt(topology(kParallel)), 1);
  EXPECT_EQ(value_of(kResonatorTopologyId), topology(0));
  // A text selects nothing, and the text it hands over is freed.
  EXPECT_EQ(rig.sendOwnedText(type_a(5), "1").owns_text, 0);
  EXPECT_EQ(value_of(kResonatorTypeAId), type_a(3));
}

TEST_F(ZubResonator, GroupReportsNoticeEverySelector) {
  writer.reports.clear();
  const t_parameter_message message = rig.get(kResonatorTopologyId);
  EXPECT_EQ(message.kind, 1);
  EXPECT_EQ(message.value.as_int, topology(0));
  ASSERT_EQ(writer.reports.size(), static_cast<size_t>(kResonatorTopologyChoices));
  for (int k = 0; k < kResonatorTopologyChoices; ++k) {
    EXPECT_EQ(writer.reports[k].parameterId, topology(k));
    EXPECT_EQ(writer.reports[k].number, k == 0 ? 1 : 0);
  }
}

TEST_F(ZubResonator, GetThenSetOfEveryParameterChangesNothing) {
  rig.setInt(type_b(2), 1);
  rig.setInt(topology(kParallel), 1);
  const std::string before = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), before);
  EXPECT_EQ(value_of(kResonatorTypeBId), type_b(2));
  EXPECT_EQ(value_of(kResonatorTopologyId), topology(kParallel));
  EXPECT_GT(peak_level(strike()), 1e-4);
}

TEST_F(ZubResonator, StateTextRoundTrips) {
  rig.setInt(type_a(4), 1);
  rig.setInt(kResonatorQualityId, 3);
  rig.setInt(kResonatorDecayId, 90);
  rig.setInt(kResonatorRatioId + kResonatorBIdOffset, 100);
  const std::string saved = rig.saveState();
  EXPECT_NE(saved.find(" topologie 310\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find(" type_a 54\n"), std::string::npos) << saved;
  RecordRig copy(create_zub_resonator("44100 1024 copy"));
  EXPECT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_EQ(copy.loadState(" type_a 55\n quality_a"), -1);
}

// A message from beyond the MIDI scale or the range leaves no value the state text would not
// keep as it is.
TEST_F(ZubResonator, WildMessagesLeaveAStateThatLoadsBackUnchanged) {
  enum Kind { kMidiInt, kMidiFloat, kPhysical };
  struct Case {
    int id;
    Kind kind;
    float value;
  };
  const Case cases[] = {
      {kResonatorFrequencyModId, kMidiInt, 1000},
      {kResonatorToneId + kResonatorBIdOffset, kMidiInt, -1000},
      {kResonatorDecayId, kMidiFloat, 1e6f},
      {kResonatorExciXId, kMidiFloat, -50},
      {kResonatorQualityId, kMidiInt, 5000},
      {kResonatorDecayId, kPhysical, -1},
      {kResonatorDecayId, kPhysical, 1e30f},
      {kResonatorFrequencyModId, kPhysical, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.kind == kPhysical) rig.setPhysical(c.id, c.value);
    else if (c.kind == kMidiFloat) rig.setFloat(c.id, c.value);
    else rig.setInt(c.id, static_cast<int>(c.value));
    const std::string saved = rig.saveState();
    RecordRig copy(create_zub_resonator("44100 1024 copy"));
    ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
    EXPECT_EQ(copy.saveState(), saved);
  }
}

// The topologie's range is its four selectors: every value in it sounds, on either scale (MIDI
// steps 0 to 3 count from the first, a MIDI value from 310 up is the value), and one beyond
// takes the nearest, where it played silence.
TEST_F(ZubResonator, EveryTopologySoundsAndValuesBeyondTakeTheNearest) {
  for (int choice = 0; choice < kResonatorTopologyChoices; ++choice) {
    rig.setInt(topology(choice), 1);
    const std::vector<float> out = strike();
    EXPECT_TRUE(all_finite(out)) << choice;
    EXPECT_GT(peak_level(out), 1e-5) << choice;
  }
  const struct {
    int kind;
    float value;
    int topology;
  } cases[] = {{kMessageMidiFloat, 0, topology(0)},   {kMessageMidiFloat, 2, topology(2)},
               {kMessageMidiFloat, 127, topology(3)}, {kMessageMidiFloat, 311, topology(1)},
               {kMessageMidiFloat, 400, topology(3)}, {kMessagePhysical, 0, topology(0)},
               {kMessagePhysical, 312, topology(2)},  {kMessagePhysical, 1e6f, topology(3)}};
  for (const auto& c : cases) {
    if (c.kind == kMessagePhysical) rig.setPhysical(kResonatorTopologyId, c.value);
    else rig.setFloat(kResonatorTopologyId, c.value);
    EXPECT_EQ(value_of(kResonatorTopologyId), c.topology) << c.kind << " " << c.value;
    EXPECT_GT(peak_level(strike()), 1e-5) << c.kind << " " << c.value;
  }
}

// At the darkest tone the loop's low-pass sits at the tube's own frequency and pulls it flat by
// a few semitones; at the brightest it stays within a fraction of one.
TEST_F(ZubResonator, TubesSoundNearTheirTuning) {
  rig.setPhysical(kResonatorToneId, 1.0f);
  for (int type : {type_a(6), type_a(7)}) {
    rig.setInt(type, 1);
    const std::vector<float> out = strike(44100);
    ASSERT_TRUE(all_finite(out));
    const auto peaks = spectral_peaks(out, 44100, 5, -30);
    ASSERT_FALSE(peaks.empty()) << type;
    EXPECT_NEAR(cents_between(nearest_peak(peaks, kMiddleCHzTwoPlaces)->frequency, kMiddleCHzTwoPlaces), 0, 60) << type;
  }
}

// With the damper up from the start a body decays with decay x decay0_damped; a reset leaves the
// factor alone as its decay in seconds, used from the next recomputation (here a retune).
TEST_F(ZubResonator, AfterAResetTheDampedFactorIsTheDecayInSeconds) {
  rig.setPhysical(kResonatorDecayId, 2.0f);
  rig.setPhysical(kResonatorDecay0DampedId, 0.3f);
  rig.setPhysical(kResonatorToneId, 0.0f);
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
  rig.setPhysical(kResonatorFrequencyId, 0.01f);
  EXPECT_NEAR(struck_undamped(), 0.3, 0.03);
}

// Inputs 7, 9 and 10 are not read and the ratios only stored; a position spread at its minimum
// never draws random numbers, so the generator's state does not matter either.
TEST(ZubResonatorInputs, UnreadInputsRatiosAndTheRandomSourceLeaveTheSoundAlone) {
  std::vector<float> out[2];
  for (int k = 0; k < 2; ++k) {
    RecordRig rig(create_zub_resonator("44100 1024 body"));
    rig.setInt(topology(kParallel), 1);  // both bodies sound
    random15_seed(k == 0 ? 1 : 99);
    if (k == 1) {
      rig.setPhysical(kResonatorRatioId, 7.0f);
      rig.setPhysical(kResonatorRatioId + kResonatorBIdOffset, 19.0f);
    }
    out[k] = strike_record(rig, 8192, [&](int frame, int i) {
      for (int input : {7, 9, 10}) rig.input(input)[i] = k == 0 ? 0.0f : std::sin(0.01f * frame);
    });
  }
  EXPECT_GT(peak_level(out[0]), 1e-5);
  EXPECT_EQ(out[0], out[1]);
}

// Every input driven at once: the damper gate's edges retune a to its moving pitch while the
// pitch modulation moves it every sample. Retuned with their memory as the pair before heard it,
// the modes pumped up to the float range; a mode modulated from near 0 Hz up with its amplitude
// kept spoke all at once.
struct HardDrive {
  const char* name;
  int rate;
  float (*drive)(int input, uint32_t frame, int rate);
};

const HardDrive kHardDrives[] = {
    {"noise on every input", 44100,
     [](int input, uint32_t frame, int) { return stress_noise(frame, input - 1); }},
    {"squares of 440 Hz on every input", 8000,
     [](int, uint32_t frame, int rate) { return stress_square(frame, rate / 440.0); }},
};

TEST(ZubResonatorHardDrive, PitchMovedByGateEdgesAndModulationStaysBounded) {
  for (const HardDrive& hard : kHardDrives) {
    RecordRig rig(create_zub_resonator((std::to_string(hard.rate) + " 1024 body").c_str()));
    const StressPeaks peaks = stress_play(rig, hard.rate, [&](int input, uint32_t frame) {
      return hard.drive(input, frame, hard.rate);
    });
    EXPECT_FALSE(peaks.faulty()) << hard.name << ": peak " << peaks.whole << ", quarters "
                                 << peaks.second_quarter << " then " << peaks.last_quarter;
  }
}

// Coupled, each strike at a new random point changes b's gains: its modes keep their energy, so
// strikes 551 times a second for ten seconds on a pair at its loudest settings (manual bodies at
// 100 times the pitch, b at the highest impedance and its slope, the tone at 1) stay within a
// bound (0.2 and 41 measured). Taken as they rang, the strikes that raised the gain pumped the
// pair past 1e22 in two seconds, and every parameter at 127 past 1e6.
TEST(ZubResonatorHardDrive, CoupledBodiesStruckAtRandomPointsStayBounded) {
  struct Setting {
    const char* what;
    std::vector<int> ids;  // at MIDI 127
    int driven;            // the inputs gated every 40 frames, as bits from input 1
  };
  std::vector<int> every;
  {
    RecordRig probe(create_zub_resonator("44100 1024 body"));
    for (const t_parameter_entry* e = probe.record()->parameters->first; e; e = e->next)
      if (e->parameter->getId() != kOnOffParameterId) every.push_back(e->parameter->getId());
  }
  const Setting settings[] = {
      {"the loudest coupled pair, damper and force gated",
       {kResonatorTopologyId, kResonatorToneId, kResonatorTypeAId, kResonatorManualF1Id,
        kResonatorImpedanceId + kResonatorBIdOffset, kResonatorImpFreqId + kResonatorBIdOffset,
        kResonatorToneId + kResonatorBIdOffset, kResonatorExciErrorId + kResonatorBIdOffset,
        kResonatorTypeBId, kResonatorManualF1Id + kResonatorBIdOffset},
       0x3},
      {"every parameter at 127, every input gated", every, 0x3ff},
  };
  constexpr int kRate = 44100;
  for (const Setting& setting : settings) {
    RecordRig rig(create_zub_resonator("44100 1024 body"));
    for (int id : setting.ids) rig.setInt(id, 127);
    rig.render(10 * kRate, 1024, [&](int offset, int count) {
      for (int n = 1; n <= rig.record()->input_count; ++n)
        for (int i = 0; i < count; ++i) {
          const float gate = (offset + i) / 40 % 2 == 0 ? 1.0f : 0.0f;
          rig.input(n)[i] = (setting.driven >> (n - 1) & 1) ? gate : n == 1 ? 1.0f : 0.0f;
        }
    });
    const std::vector<float>& out = rig.track(1);
    EXPECT_TRUE(all_finite(out)) << setting.what;
    EXPECT_LT(peak_level(out), 100.0) << setting.what;
  }
}

TEST(ZubResonatorCreation, RefusesATextWithoutItsHead) {
  EXPECT_EQ(create_zub_resonator("body"), nullptr);
  EXPECT_EQ(create_zub_resonator("1e13 1024 body"), nullptr);  // no rate the engine runs at
  RecordRig rig(create_zub_resonator("44100 1024 named"));
  EXPECT_STREQ(rig.record()->type_key, "zub_resonator");
  EXPECT_STREQ(rig.record()->name, "named");
  EXPECT_EQ(rig.record()->parameters->count, 41);
}

// The circular membrane's Bessel zeros take milliseconds to find: a resonator switched to one
// while blocks run must find them built. The check runs in a fresh process, where no other test
// has built them yet.
TEST(ZubResonatorCreation, BuildsTheBesselZerosBeforeAnyBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordRig rig(create_zub_resonator("44100 1024 drum"));
        std::exit(rig.record() && bessel_zero_table_ready() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
