// The CPU time saver: the wake walk up a chain of groups and the silence analyzer that puts a
// group asleep after its hold time and wakes it on signal.
#include "modular/time_saver.h"

#include <gtest/gtest.h>

#include <vector>

#include "modular/module_tree.h"
#include "modular/synth.h"
#include "modular/wires.h"
#include "tests/modular/synth_harness.h"

namespace {

// Builds a group with its hold count and level at zero. An active one therefore has no quiet
// samples to spare until a loud sample or a wake reloads the count from hold.
TimeSaverChain group_of(bool active, TimeSaverCounter* counter = nullptr, int hold = 4000) {
  return TimeSaverChain{hold, 0.00001f, 0, active, counter, 0.0f, nullptr};
}

// An analyzer with one input fed from a probe's output, inside a synth.
class AnalyzerTest : public ::testing::Test {
protected:
  void SetUp() override {
    synth = std::make_unique<TestSynth>([this](TestSynth& s, ModuleRecord*) {
      source = s.add(create_probe("source", 0, 1, true));
      analyzer = s.add(create_cpu_time_saver_analyzer("44100 1024 1 MonoTimeSaverAnalyzer"));
      return module_connect(source, 1, analyzer, 1) == 1;
    });
    ASSERT_TRUE(synth->initialize(44100, nullptr, nullptr, nullptr, nullptr));
    // The port table is filled by initialize, so the buffer can be fetched only after it. The
    // source has no inputs, which makes entry 0 its output.
    signal = source->ports[0];
    EXPECT_EQ(analyzer->special_request(analyzer, kCapabilityCpuTimeSaver, &group), 1);
  }

  // Runs the analyzer directly, without the synth, and overwrites just the first `frames` samples;
  // the rest of the buffer keeps what it held.
  void feed(float value, int frames) {
    for (int i = 0; i < frames; ++i) signal[i] = value;
    analyzer->process(analyzer, frames);
  }

  // The parent counter starts at 1 because the group below starts awake, and 16 is its ceiling.
  // The synth is declared after both, so it is destroyed first, while the group its analyzer
  // points to still exists.
  TimeSaverCounter parent{nullptr, 1, 16, nullptr};
  TimeSaverChain group = group_of(true, &parent);
  std::unique_ptr<TestSynth> synth;
  ModuleRecord *source = nullptr, *analyzer = nullptr;
  float* signal = nullptr;
};

TEST(TimeSaverWake, WalksUpThroughTheCounter) {
  TimeSaverChain mono = group_of(false);
  TimeSaverCounter voices{nullptr, 0, 16, &mono};
  TimeSaverChain voice = group_of(false, &voices);
  // One call climbs the whole chain: voice, then the counter of awake voices, then the mono group
  // that counter belongs to.
  TimeSaverChain::wake(&voice);
  EXPECT_TRUE(voice.active);
  EXPECT_TRUE(mono.active);
  EXPECT_EQ(voices.awake_count, 1);
  EXPECT_EQ(voice.hold_count, 4000);
  EXPECT_EQ(mono.hold_count, 4000);
  voice.hold_count = 3;
  mono.hold_count = 3;
  // Waking a group that is already awake reloads its own hold and stops there. Mono stays at 3 and
  // the voice is not counted twice.
  TimeSaverChain::wake(&voice);
  EXPECT_EQ(voice.hold_count, 4000);
  EXPECT_EQ(mono.hold_count, 3);
  EXPECT_EQ(voices.awake_count, 1);
  // Woken directly, the counter rises from 1 and stops at its ceiling of 16 despite 40 calls.
  for (int i = 0; i < 40; ++i) TimeSaverChain::wake(&voices);
  EXPECT_EQ(voices.awake_count, 16);
  // The casts pick the overload; both must accept null, the end of a chain.
  TimeSaverChain::wake(static_cast<TimeSaverChain*>(nullptr));
  TimeSaverChain::wake(static_cast<TimeSaverCounter*>(nullptr));
}

TEST(TimeSaverAnalyzer, CreationTextAndRequests) {
  ModuleRecord* record = create_cpu_time_saver_analyzer("44100 1024 3 PolyTimeSaverAnalyzer");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->input_count, 3);
  EXPECT_EQ(record->output_count, 0);
  EXPECT_STREQ(record->type_key, "cpu_time_saver_analyzer");
  EXPECT_STREQ(record->name, "PolyTimeSaverAnalyzer");
  EXPECT_EQ(record->supports_request(record, 7), 1);
  EXPECT_EQ(record->supports_request(record, 6), 0);
  TimeSaverChain group = group_of(true);
  // A refused request must leave the group unset, as the next check shows.
  EXPECT_EQ(record->special_request(record, 6, &group), 0);
  EXPECT_EQ(cpu_time_saver_analyzer_group(record), nullptr);
  EXPECT_EQ(record->special_request(record, 7, &group), 1);
  EXPECT_EQ(cpu_time_saver_analyzer_group(record), &group);
  record->process(record, 64);  // ports not bound: nothing to scan
  module_free(record);
  for (const char* bad :
       {"44100 1024", "44100 1024 -2 name", "", "x y z w", "1e13 1024 1 name", "1 1 0 name",
        "44100 1024 100000000 name", "44100 1024 1 {"})
    EXPECT_EQ(create_cpu_time_saver_analyzer(bad), nullptr) << bad;
  ModuleRecord* longName =
      create_cpu_time_saver_analyzer(("44100 1 0 " + std::string(200, 'n')).c_str());
  // A name of 200 characters is cut to 63 rather than refused.
  EXPECT_EQ(std::string(longName->name).size(), 63u);
  module_free(longName);
}

TEST_F(AnalyzerTest, FallsAsleepAfterItsHoldTime) {
  // One loud sample loads the hold with 4000. It also raises the level, which would delay the
  // start of the quiet count if it were not reset next.
  feed(1.0f, 1);
  group.level = 0.0f;  // start the silence from a clean level
  feed(0.0f, 1000);
  feed(0.0f, 1000);
  feed(0.0f, 1000);
  feed(0.0f, 1000);
  EXPECT_TRUE(group.active);  // 4000 quiet samples tolerated
  EXPECT_EQ(group.hold_count, 0);
  // Lies beyond the single frame processed next, so finding it zero shows that falling asleep
  // clears more than the scanned part.
  signal[1] = 0.5f;
  feed(0.0f, 1);
  EXPECT_FALSE(group.active);  // the 4001st
  EXPECT_EQ(parent.awake_count, 0);
  EXPECT_EQ(signal[1], 0.0f);  // the whole buffer cleared
  feed(1.0f, 64);              // an asleep group is left to the wake walk
  EXPECT_FALSE(group.active);
}

TEST_F(AnalyzerTest, ALoudSampleReloadsTheHoldAndStopsTheScan) {
  group.hold_count = 10;
  feed(1.0f, 512);
  // A full-scale sample moves the level from 0 to 0.05. A second one would have moved it further,
  // so the scan ended after the first.
  EXPECT_FLOAT_EQ(group.level, 0.05f);  // only the first sample moved the level
  EXPECT_EQ(group.hold_count, 4000);
}

TEST_F(AnalyzerTest, WakesWithinTheBlockItFellAsleepIn) {
  group.hold_reload = 0;
  group.hold_count = 0;
  // With no hold, the first silent sample puts the group to sleep and sample 10 wakes it. The loud
  // samples must still be in the buffer then, so it cannot be cleared at the moment of falling
  // asleep.
  for (int i = 0; i < 1024; ++i) signal[i] = i < 10 ? 0.0f : 1.0f;
  analyzer->process(analyzer, 1024);
  EXPECT_TRUE(group.active);
  EXPECT_EQ(parent.awake_count, 1);
}

TEST_F(AnalyzerTest, KeepAwakeCounterFreezesTheMonoGroup) {
  TimeSaverCounter voices{nullptr, 1, 4, &group};
  // While this counter has a voice awake, the analyzer leaves level and hold alone, even with the
  // hold used up. Once it drops to 0 the same silence puts the group to sleep.
  group.keep_awake = &voices;
  group.level = 0.25f;
  group.hold_count = 0;
  feed(0.0f, 1024);
  EXPECT_TRUE(group.active);
  EXPECT_EQ(group.level, 0.25f);
  voices.awake_count = 0;
  group.level = 0.0f;
  feed(0.0f, 1024);
  EXPECT_FALSE(group.active);
}

TEST_F(AnalyzerTest, ASleepingGroupRunsItsRecordsAsleepUntilWoken) {
  group.hold_count = 10;
  module_set_time_saver(source, &group);
  synth->setTimeSaver(true);
  synth->process(nullptr, nullptr, 64, nullptr);  // silence: asleep on the 11th sample
  EXPECT_FALSE(group.active);
  EXPECT_EQ(parent.awake_count, 0);
  synth->process(nullptr, nullptr, 64, nullptr);
  TimeSaverChain::wake(&group);  // a note starts
  EXPECT_EQ(parent.awake_count, 1);
  synth->process(nullptr, nullptr, 64, nullptr);
  // Blocks one and three ran awake, block two asleep. The group fell asleep during block one, but
  // the source had its awake run in that block.
  EXPECT_EQ(probe(source)->frames, (std::vector<int>{64, 64}));
  EXPECT_EQ(probe(source)->asleepFrames, (std::vector<int>{64}));
}

}  // namespace
