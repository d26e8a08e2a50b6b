// The constant, the level meter, the two-input amplifier and the follower: what each writes or
// reports for known signals, silence where nothing excites them, and their state blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/control/basic_modules.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Drives four small modules through RecordRig, by blocks with process and by single frames with
// tick, then checks their output buffers, reports and state text. The Constant tests fill the
// buffer with the marker -7 to tell samples the module wrote from samples it left alone. The Level
// tests share one rig and one RecordingWriter: the input is refilled, the record is run, and the
// last reported values stand for the display. A record has to be marked saved before its reports
// reach the writer. The last test runs the four modules together under an allocation counter.
constexpr float kUntouched = -7.0f;

// Sample 0 keeps its value on purpose. The Constant test shows that a changed first sample makes
// the module write the block again, so marking it too would hide the skipping under test.
void mark_untouched(RecordRig& rig) {
  std::fill(rig.output(1) + 1, rig.output(1) + 1024, kUntouched);
}

int count_untouched(const float* out, int from, int to) {
  return static_cast<int>(std::count(out + from, out + to, kUntouched));
}

TEST(Constant, WritesOnlyTheSamplesThatDoNotHoldItsValueYet) {
  RecordRig rig(create_constant("44100 1024 -3.5 dc"));
  ModuleRecord* record = rig.record();
  record->process(record, 64);
  EXPECT_EQ(std::count(rig.output(1), rig.output(1) + 64, -3.5f), 64);
  mark_untouched(rig);
  record->process(record, 128);
  // The first call filled samples 0 to 63, so this block of 128 writes just 64 to 127 and the 63
  // marks before them survive.
  EXPECT_EQ(count_untouched(rig.output(1), 1, 64), 63);
  EXPECT_EQ(std::count(rig.output(1) + 64, rig.output(1) + 128, -3.5f), 64);
  mark_untouched(rig);
  record->process(record, 32);
  // A block of 32 lies inside the 128 samples already filled, so nothing is written and the 1023
  // marks remain.
  EXPECT_EQ(count_untouched(rig.output(1), 1, 1024), 1023);
  // Someone else changed the first sample: the whole block is written again.
  rig.output(1)[0] = 0.0f;
  record->process(record, 128);
  EXPECT_EQ(std::count(rig.output(1), rig.output(1) + 128, -3.5f), 128);
  rig.output(1)[0] = 0.0f;
  // The frame callback has to restore sample 0 as well, without help from a block call.
  record->tick(record);
  EXPECT_EQ(rig.output(1)[0], -3.5f);
}

TEST(Constant, TakesItsValueFromTheCreationText) {
  // With no number before the name the value falls back to 1.
  RecordRig plain(create_constant("44100 1024 dc"));
  plain.record()->process(plain.record(), 16);
  EXPECT_EQ(plain.output(1)[15], 1.0f);
  EXPECT_STREQ(plain.record()->name, "dc");
  EXPECT_EQ(plain.saveState(), "");
  // A value that is not a finite float makes creation fail with null; 1e39 is beyond the largest
  // float, about 3.4e38.
  EXPECT_EQ(create_constant("44100 1024 nan dc"), nullptr);
  EXPECT_EQ(create_constant("44100 1024 1e39 dc"), nullptr);
  EXPECT_EQ(create_constant("44100 1024 2 {"), nullptr);  // a brace would break its state block
}

// The meter's reports, frame by frame or in blocks of 256, over a steady input.
class Level : public ::testing::Test {
protected:
  Level() : rig(create_level("44100 1024 meter")) {
    rig.observe(&writer);
    // Without this flag the meter sends no reports and the writer would stay empty.
    module_set_saved(rig.record(), 1);
  }
  // Runs the meter on a constant level. The frame path takes exactly `frames` steps, while the
  // block path rounds up to whole blocks of 256: 44100 frames become 173 blocks, or 44288.
  void feed(float level, int frames, bool by_frame) {
    ModuleRecord* record = rig.record();
    std::fill(rig.input(1), rig.input(1) + 1024, level);
    if (by_frame)
      for (int i = 0; i < frames; ++i) record->tick(record);
    else
      for (int done = 0; done < frames; done += 256) record->process(record, 256);
  }
  // LEDs lit as the reports left them.
  int lit_leds() const {
    // Sums the last value reported for ids 1 to 15. An LED that was not reported yet counts as 0,
    // so the sum is valid before the first report too.
    int lit = 0;
    for (int j = 1; j <= 15; ++j) lit += writer.lastInt(j, 0);
    return lit;
  }

  RecordRig rig;
  RecordingWriter writer;
};

TEST_F(Level, ASteadyQuarterReadsAsItsLevelOnEachPath) {
  feed(0.25f, 5 * 44100, true);
  EXPECT_EQ(writer.lastInt(kLevelBarIndex), 78);
  EXPECT_EQ(writer.lastInt(kLevelClipIndex, 0), 0);
  // 0.25 is 12 dB below full scale, 0.04 dB short of the tenth LED of 3 dB.
  EXPECT_EQ(lit_leds(), 9);
  // A second meter is used so that the block path starts without the history of the ticks above.
  // Its doubled input reads as 0.5, about 6 dB more, which lifts the bar from 78 to 102.
  RecordRig blocks(create_level("44100 1024 meter"));
  RecordingWriter block_writer;
  blocks.observe(&block_writer);
  module_set_saved(blocks.record(), 1);
  std::fill(blocks.input(1), blocks.input(1) + 1024, 0.25f);
  for (int done = 0; done < 5 * 44100; done += 256) blocks.record()->process(blocks.record(), 256);
  // The block path doubles its input.
  EXPECT_EQ(block_writer.lastInt(kLevelBarIndex), 102);
}

// Fed by frame because the block path doubles its input: there 0.9 would count as 1.8 and light
// the lamp.
TEST_F(Level, TheClipLampLightsOnlyAbovePeakOne) {
  feed(0.9f, 3 * 44100, true);
  EXPECT_EQ(writer.lastInt(kLevelClipIndex, 0), 0);
  feed(1.2f, 3 * 44100, true);
  EXPECT_EQ(writer.lastInt(kLevelClipIndex, 0), 1);
}

TEST_F(Level, SilenceDarkensTheLedsOneUpdateAtATime) {
  feed(0.9f, 3 * 44100, false);
  EXPECT_GE(lit_leds(), 14);
  // The first update of the fall adds the peak's LED above the envelope's.
  feed(0.0f, 1280, false);
  int previous = lit_leds();
  EXPECT_EQ(previous, 15);
  // 2000 blocks are 512000 frames, about 11.6 seconds, enough for the display to go fully dark.
  // From one block to the next the count may stay or drop by one, but not rise.
  for (int block = 0; block < 2000; ++block) {
    feed(0.0f, 256, false);
    const int now = lit_leds();
    ASSERT_LE(now, previous) << block;
    ASSERT_LE(previous - now, 1) << block;
    previous = now;
  }
  EXPECT_EQ(previous, 0);
}

TEST_F(Level, ReportsNothingWhileNotSaved) {
  // Undoes the flag set by the fixture. The level of 5 would otherwise light LEDs and the clip
  // lamp on both paths.
  module_set_saved(rig.record(), 0);
  feed(5.0f, 44100, true);
  feed(5.0f, 44100, false);
  EXPECT_TRUE(writer.reports.empty());
}

TEST_F(Level, ALoadedStateDarkensTheDisplay) {
  feed(0.9f, 44100, true);
  // Drops the reports of the feed, so that the comparison below sees just those sent by the load:
  // three zeros, in this order of ids.
  writer.reports.clear();
  EXPECT_EQ(rig.loadState(" whatever 1 }"), 0);
  std::vector<std::pair<int, int>> reports;
  for (const auto& m : writer.reports) reports.push_back({m.parameterId, static_cast<int>(m.number)});
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{21, 0}, {20, 0}, {22, 0}}));
  EXPECT_EQ(rig.saveState(), "");
  // The load skips unknown words up to the closing brace; a text that ends before it gives -1.
  EXPECT_EQ(rig.loadState(" cut"), -1);
}

// A NaN that entered a running envelope would stay there for good. After eight such blocks the
// meter must still settle on 78, the reading of a meter that had no NaN.
TEST_F(Level, ANotANumberInputDoesNotHoldTheMeter) {
  feed(std::nanf(""), 2000, false);
  feed(0.25f, 5 * 44100, true);
  EXPECT_EQ(writer.lastInt(kLevelBarIndex), 78);
}

TEST(Vca, OutputsTheProductOfItsInputs) {
  RecordRig rig(create_vca("44100 1024 amp"));
  for (int i = 0; i < 1024; ++i) {
    rig.input(1)[i] = static_cast<float>(std::sin(0.05 * i));
    rig.input(2)[i] = static_cast<float>(i) / 1024.0f;
  }
  rig.record()->process(rig.record(), 1024);
  // Exact equality holds the block path to a plain product plus 1e-22. The offset vanishes beside
  // ordinary products but keeps a zero product at a small normal float.
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.output(1)[i], rig.input(1)[i] * rig.input(2)[i] + 1e-22f) << i;
  // The frame path adds no offset: both inputs are 0 at sample 0, so the output is exactly 0.
  rig.record()->tick(rig.record());
  EXPECT_EQ(rig.output(1)[0], 0.0f);
  std::fill(rig.input(1), rig.input(1) + 1024, 0.0f);
  std::fill(rig.input(2), rig.input(2) + 1024, 1.0f);
  rig.record()->process(rig.record(), 1024);
  EXPECT_EQ(std::count(rig.output(1), rig.output(1) + 1024, 1e-22f), 1024);
}

TEST(Vca, KeepsNoStateAndTakesEveryMessage) {
  RecordRig rig(create_vca("44100 1024 amp"));
  EXPECT_EQ(rig.setInt(1, 5), 0);
  // A cleared owns_text shows that the module took over and released the text, although it has no
  // use for it.
  EXPECT_EQ(rig.sendOwnedText(1, "x").owns_text, 0);
  EXPECT_EQ(rig.saveState(), "");
  EXPECT_EQ(rig.loadState(" a 1 b 2 }"), 0);
  EXPECT_EQ(rig.loadState(" a 1 b"), -1);
}

// A one-pole follower of |x| with its corner at the cutoff.
TEST(Rms, FollowsTheMeanAbsoluteValue) {
  RecordRig rig(create_rms("44100 1024 10 follower"));
  // The input is -1 and the output climbs towards +1, so this run also checks the rectifying.
  rig.render(3 * 44100, 512,
             [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, -1.0f); });
  const std::vector<float>& step = rig.track(1);
  // 1 - 1/e after 1 / (2 pi 10 Hz) = 702 frames.
  EXPECT_LT(step[700], 1.0f - std::exp(-1.0f));
  EXPECT_GT(step[704], 1.0f - std::exp(-1.0f));
  // Three seconds are about 188 time constants, so what is left is rounding.
  EXPECT_NEAR(step.back(), 1.0f, 1e-5f);

  RecordRig sine(create_rms("44100 1024 10 follower"));
  sine.render(3 * 44100, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      sine.input(1)[i] = static_cast<float>(0.8 * std::sin(0.1424 * (offset + i)));
  });
  const std::vector<float>& out = sine.track(1);
  // The mean of |0.8 sin| is 1.6 / pi = 0.509, where a true RMS would give 0.566. The tone lies
  // near 1 kHz, far above the 10 Hz corner, so little ripple is left in the last second.
  EXPECT_NEAR(rms(out, 2 * 44100, 3 * 44100), 2 * 0.8 / kPi, 0.005);
}

TEST(Rms, FallsToTrueSilenceWithoutDenormals) {
  RecordRig rig(create_rms("44100 1024 10 follower"));
  // A plain decay with a time constant of 702 frames would reach the denormal range after about 87
  // of them, some 61000 frames. The 19 seconds of silence go well past that point.
  rig.render(20 * 44100, 1024, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, offset < 44100 ? 1.0f : 0.0f);
  });
  EXPECT_EQ(count_denormals(rig.track(1)), 0);
  EXPECT_EQ(rig.track(1).back(), 0.0f);
}

TEST(Rms, TheFrameCallbackFollowsToo) {
  RecordRig rig(create_rms("44100 1024 100 follower"));
  rig.input(1)[0] = 0.5f;
  // A tick reads and writes sample 0, so one input value set beforehand serves the whole second.
  for (int i = 0; i < 44100; ++i) rig.record()->tick(rig.record());
  EXPECT_NEAR(rig.output(1)[0], 0.5f, 1e-5f);
}

TEST(Rms, AnyCutoffOrInputStaysANumber) {
  // The cutoffs lie far above half the sample rate, below zero and at zero.
  for (const char* text : {"44100 1024 1e6 f", "44100 1024 -5 f", "44100 1024 0 f"}) {
    RecordRig rig(create_rms(text));
    rig.render(44100, 512, [&](int offset, int count) {
      // The sign changes but |x| stays 1, so a stable follower cannot exceed 1.
      for (int i = 0; i < count; ++i) rig.input(1)[i] = (offset + i) % 3 ? 1.0f : -1.0f;
    });
    EXPECT_TRUE(all_finite(rig.track(1))) << text;
    EXPECT_LE(peak_level(rig.track(1)), 1.0) << text;
  }
  RecordRig rig(create_rms("44100 1024 10 f"));
  // Just the first block of 512 is NaN. Its own output has to be finite too, not merely what
  // follows.
  rig.render(2048, 512, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, offset == 0 ? std::nanf("") : 0.5f);
  });
  EXPECT_TRUE(all_finite(rig.track(1)));
}

TEST(BasicModules, ProcessingAllocatesNothing) {
  RecordRig constant(create_constant("44100 1024 2 c"));
  RecordRig level(create_level("44100 1024 l"));
  RecordRig vca(create_vca("44100 1024 v"));
  RecordRig rms(create_rms("44100 1024 10 r"));
  module_set_saved(level.record(), 1);
  std::fill(level.input(1), level.input(1) + 1024, 0.5f);
  // Made after the rigs, so that the allocations of their creation are not counted.
  AllocationCounter counter;
  for (RecordRig* rig : {&constant, &level, &vca, &rms})
    for (int block = 0; block < 20; ++block) {
      rig->record()->process(rig->record(), 1024);
      rig->record()->tick(rig->record());
    }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
