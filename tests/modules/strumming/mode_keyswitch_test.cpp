// The playing-mode keyswitch's routing and loop transport, and the sort keyswitch's order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/mode_keyswitch.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

// The MIDI real-time status bytes Start and Stop, which carry no data, so both data values are 0
// in the expected rows.
constexpr int kStart = 0xFA;
constexpr int kStop = 0xFC;

// A new module is put into Loops mode for each test. Output 1 is the guitar, 2 the keyboard and 3
// the loop transport; held keys and a running loop last from one pass to the next.
class ModeKeyswitch : public ::testing::Test {
protected:
  void SetUp() override { make(DrevikModeKeyswitchModule::kLoops); }
  void make(int mode) {
    rig = std::make_unique<RecordRig>(
        StandardModuleBridge<DrevikModeKeyswitchModule>::create("44100 1024 m"));
    ASSERT_NE(rig->record(), nullptr);
    rig->setInt(DrevikModeKeyswitchModule::kPlayingModeId, mode);
    pass({});  // the mode change's Stop
    // Choosing mode 0 sends no Stop, the other modes send one at time 0. Reading it here keeps it
    // out of the first transport list a test checks.
    EXPECT_EQ(transport, mode == 0 ? Events{} : (Events{{0, kStop, 0, 0}}));
  }
  // One block; the guitar output is answered, the others kept.
  Events pass(const Events& in, int frames = 256) {
    fill(rig->inputEvents(1), in);
    rig->clearOutputs();
    rig->process(frames);
    keyboard = events_of(rig->outputEvents(2));
    transport = events_of(rig->outputEvents(3));
    return events_of(rig->outputEvents(1));
  }

  std::unique_ptr<RecordRig> rig;
  Events keyboard;
  Events transport;
};

TEST_F(ModeKeyswitch, RoutesByModeAndRaisesTheLowSwitchOctave) {
  // Mode 0 sends everything to the keyboard, the others to the guitar. Mode 1 raises low switch
  // notes of channel 1 by 48, so 26 becomes 74 and 36 becomes 84, while 37 and other channels stay
  // as they are. In mode 2 keys 72 and 73 are kept from both outputs.
  const struct {
    int mode;
    Event in;
    Events guitar;
    Events keyboard;
  } cases[] = {
      {0, {3, 0x90, 26, 90}, {}, {{3, 0x90, 26, 90}}},
      {0, {3, 0xB0, 64, 127}, {}, {{3, 0xB0, 64, 127}}},
      {1, {3, 0x90, 26, 90}, {{3, 0x90, 74, 90}}, {}},
      {1, {3, 0x80, 36, 0}, {{3, 0x80, 84, 0}}, {}},
      {1, {3, 0x91, 26, 90}, {{3, 0x91, 26, 90}}, {}},
      {1, {3, 0x90, 37, 90}, {{3, 0x90, 37, 90}}, {}},
      {2, {3, 0x90, 73, 90}, {}, {}},
      {2, {3, 0x90, 72, 90}, {}, {}},
      {2, {3, 0x80, 72, 90}, {}, {}},
      {2, {3, 0x90, 60, 90}, {{3, 0x90, 60, 90}}, {}},
  };
  for (const auto& c : cases) {
    make(c.mode);
    EXPECT_EQ(pass({c.in}), c.guitar) << c.mode << " " << std::get<2>(c.in);
    EXPECT_EQ(keyboard, c.keyboard);
  }
}

TEST_F(ModeKeyswitch, ChordKeysStartTheLoopAndLoopKeysSelectIt) {
  EXPECT_EQ(pass({{5, 0x90, 48, 90}}), (Events{{5, 0x90, 48, 90}}));
  EXPECT_EQ(transport, (Events{{5, kStart, 0, 0}}));
  EXPECT_EQ(pass({{7, 0x90, 74, 90}}), Events{});
  // 0xF3 is MIDI Song Select. A chord key is held, so the selection is followed by a Start; with
  // nothing held, as at the end of this test, it stands alone.
  EXPECT_EQ(transport, (Events{{7, 0xF3, 1, 0}, {7, kStart, 0, 0}}));
  // A second chord key does not start it again; releasing all with the pedal up stops it.
  pass({{1, 0x90, 52, 90}});
  EXPECT_EQ(transport, Events{});
  pass({{2, 0x80, 48, 0}, {3, 0x80, 52, 0}});
  EXPECT_EQ(transport, (Events{{3, kStop, 0, 0}}));
  // A loop key with nothing held only selects.
  pass({{4, 0x90, 24, 90}});
  EXPECT_EQ(transport, (Events{{4, 0xF3, 0, 0}}));
}

TEST_F(ModeKeyswitch, ThePedalHoldsTheLoopUntilItRises) {
  pass({{0, 0xB0, 64, 127}, {2, 0x90, 48, 90}});
  EXPECT_EQ(transport, (Events{{2, kStart, 0, 0}}));
  // The pedal alone now keeps the loop going, so the Stop waits for its rise at 6.
  pass({{1, 0x80, 48, 0}});
  EXPECT_EQ(transport, Events{});
  EXPECT_EQ(pass({{6, 0xB0, 64, 0}}), (Events{{6, 0xB0, 64, 0}}));
  EXPECT_EQ(transport, (Events{{6, kStop, 0, 0}}));
}

TEST_F(ModeKeyswitch, AStopAndAStartOfOneInstantCancel) {
  pass({{0, 0x90, 48, 90}});
  // The release at 0 stops the loop. At 9, key 84 asks for a stop and chord key 50 for a start, so
  // neither is sent, and 84 does not reach the guitar.
  EXPECT_EQ(pass({{0, 0x80, 48, 0}, {9, 0x90, 84, 90}, {9, 0x90, 50, 90}}),
            (Events{{0, 0x80, 48, 0}, {9, 0x90, 50, 90}}));
  EXPECT_EQ(transport, (Events{{0, kStop, 0, 0}}));
  // Key 82 stops and plays.
  EXPECT_EQ(pass({{4, 0x90, 82, 90}}), (Events{{4, 0x90, 82, 90}}));
  EXPECT_EQ(transport, (Events{{4, kStop, 0, 0}}));
}

TEST_F(ModeKeyswitch, ARisingGateLiftsThePedalAndStopsTheLoop) {
  pass({{0, 0x90, 48, 90}});
  float* gate = rig->input(2);
  // The gate is high for samples 10 to 19, but only the rise at 10 counts, giving one pedal lift.
  for (int i = 0; i < 256; ++i) gate[i] = i >= 10 && i < 20 ? 1.0f : 0.0f;
  EXPECT_EQ(pass({}), (Events{{10, 0xB0, 64, 0}}));
  EXPECT_EQ(transport, (Events{{10, kStop, 0, 0}}));
  // Sample 6 is low again, so the block now has two rises, at 5 and 10. Each lifts the pedal, but
  // the loop has already stopped and no second Stop follows.
  gate[5] = 1.0f;
  EXPECT_EQ(pass({}), (Events{{5, 0xB0, 64, 0}, {10, 0xB0, 64, 0}}));
  EXPECT_EQ(transport, Events{});
}

TEST(SortKeyswitch, PutsSwitchNotesBehindTheirInstant) {
  RecordRig rig(StandardModuleBridge<DrevikSortKeyswitchModule>::create("44100 1024 s"));
  fill(rig.inputEvents(1),
       {{2, 0x90, 60, 90}, {2, 0x90, 30, 90}, {2, 0xB0, 7, 100}, {2, 0x80, 72, 64},
        {3, 0x90, 39, 9}, {3, 0x90, 40, 9}});
  rig.clearOutputs();
  rig.process(256);
  // Switch notes 30 and 72 go behind the other events of time 2 and keep their own order. The pair
  // at time 3 marks a boundary: 39 is a switch note and moves, 40 is not.
  EXPECT_EQ(events_of(rig.outputEvents(1)),
            (Events{{2, 0x90, 60, 90}, {2, 0xB0, 7, 100}, {2, 0x90, 30, 90}, {2, 0x80, 72, 64},
                    {3, 0x90, 40, 9}, {3, 0x90, 39, 9}}));
}

}  // namespace
