// The MIDI modulation source: bend and wheel levels and their steps at the event's frame, the
// blocks it rewrites and the ones it leaves alone, ignored controllers and repeated values.
#include <gtest/gtest.h>

#include <vector>

#include "modular/midi_events.h"
#include "modules/classes/midi_modulation_source.h"
#include "tests/modules/classes/class_rig.h"

namespace {

constexpr int kBlock = 256;

struct Event {
  uint32_t time;
  uint8_t status, data1, data2;
};

// One block with the given events; answers output n.
std::vector<float> block(RecordRig& rig, const std::vector<Event>& events, int output) {
  MidiEventBuffer& in = rig.inputEvents(1);
  in.clear();
  for (const Event& e : events) in.insert(e.time, e.status, e.data1, e.data2);
  rig.process(kBlock);
  in.clear();
  return {rig.output(output), rig.output(output) + kBlock};
}

std::unique_ptr<RecordRig> source() { return class_rig("kaspin_midi_modulation_source"); }

TEST(KaspinMidiModulationSource, BendLevelsSpanMinusOneToOne) {
  struct Case {
    uint8_t data1, data2;
    float level;
  };
  for (const Case& c : {Case{0, 0, -1}, Case{127, 127, 1}, Case{0, 64, 0}, Case{0, 32, -0.5f}}) {
    auto rig = source();
    block(*rig, {{0, 0xE0, 0, 70}}, 1);
    EXPECT_NEAR(block(*rig, {{0, 0xE3, c.data1, c.data2}}, 1)[10], c.level, 1e-6)
        << int(c.data1) << " " << int(c.data2);
  }
}

TEST(KaspinMidiModulationSource, StepsAtTheEventFrameAndRewritesOnlyWhileNeeded) {
  auto rig = source();
  const std::vector<float> first = block(*rig, {{100, 0xE0, 0, 96}}, 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(first[i], 0.0f) << i;
  const float level = 4096 * 0.00012208521f;  // positive bends scale by 1/8191
  for (int i = 100; i < kBlock; ++i) ASSERT_EQ(first[i], level) << i;
  rig->output(1)[0] = 9;  // the next block writes the whole buffer
  EXPECT_EQ(block(*rig, {}, 1)[0], level);
  rig->output(1)[0] = 9;  // the buffer held the level throughout: left alone
  EXPECT_EQ(block(*rig, {}, 1)[0], 9.0f);
}

TEST(KaspinMidiModulationSource, WheelAndPressureStepOnlyOnNewValues) {
  auto rig = source();
  const std::vector<float> wheel =
      block(*rig, {{10, 0xB0, 1, 127}, {20, 0xB0, 7, 10}, {30, 0xB1, 1, 127}}, 2);
  EXPECT_EQ(wheel[9], 0.0f);
  EXPECT_EQ(wheel[10], 1.0f);
  EXPECT_EQ(wheel[kBlock - 1], 1.0f) << "controller 7 and a repeat change nothing";
  const std::vector<float> pressure = block(*rig, {{50, 0xD0, 64, 0}}, 3);
  EXPECT_EQ(pressure[49], 0.0f);
  EXPECT_NEAR(pressure[50], 64 / 127.0f, 1e-6);
  rig->output(2)[3] = 5;
  block(*rig, {{5, 0xB0, 1, 127}}, 2);
  EXPECT_EQ(rig->output(2)[3], 5.0f) << "a repeated wheel value writes nothing";
}

}  // namespace
