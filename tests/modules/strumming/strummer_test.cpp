// The strummer event by event: strums into timed plucks, pluck spacing, cancelling, the bass
// switch, the From/To correction of the first variant and the modulation reset.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <string>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/second_chord_detector.h"
#include "modules/strumming/strummer.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

using Strummer = DrevikStrummerModule;

template <class T>
std::unique_ptr<RecordRig> rig_of() {
  return std::make_unique<RecordRig>(StandardModuleBridge<T>::create("44100 1024 s"));
}

Events pass(RecordRig& rig, const Events& in, int frames = 1024) {
  fill(rig.inputEvents(1), in);
  rig.clearOutputs();
  rig.process(frames);
  return events_of(rig.outputEvents(1));
}

Events with_controller(const Events& events, int first, int last) {
  Events kept;
  for (const Event& e : events)
    if (std::get<1>(e) == 0xB6 && std::get<2>(e) >= first && std::get<2>(e) <= last)
      kept.push_back(e);
  return kept;
}

Events six_strings(unsigned t) {
  Events notes;
  for (int s = 0; s < 6; ++s) notes.emplace_back(t, 0x90 + s, 64 - 5 * s, 90);
  return notes;
}

TEST(Strummer, ADownStrumPlucksEveryStringASpacingApart) {
  auto rig = rig_of<Strummer>();
  Events in = six_strings(0);
  in.emplace_back(10, 0xB6, 16, 100);
  const Events out = pass(*rig, in, 1024);
  EXPECT_EQ(with_controller(out, 38, 43).size(), 6u);  // unmuted at the strum
  Events plucks = with_controller(out, 30, 35);
  // Harder than 64 with no velocity modulation: the spacing stays 551 samples.
  EXPECT_EQ(plucks, (Events{{10, 0xB6, 35, 100}, {561, 0xB6, 34, 100}, {1112, 0xB6, 33, 100},
                            {1663, 0xB6, 32, 100}, {2214, 0xB6, 31, 100}, {2765, 0xB6, 30, 100}}));
  // The notes went on unchanged.
  EXPECT_EQ(std::get<1>(out.front()), 0x90);
}

TEST(Strummer, PlucksKeepOneStepApartAndCancelDropsTheLaterOnes) {
  auto rig = rig_of<Strummer>();
  pass(*rig, six_strings(0), 1024);
  const Events out = pass(*rig, {{5, 0xB6, 22, 90}, {5, 0xB6, 22, 90}});
  EXPECT_EQ(with_controller(out, 30, 35), (Events{{5, 0xB6, 35, 90}, {556, 0xB6, 35, 90}}));
  EXPECT_EQ(with_controller(out, 53, 53), (Events{{5, 0xB6, 53, 5}, {5, 0xB6, 53, 5}}));
  const Events cut = pass(*rig, {{600, 0xB6, 16, 100}, {700, 0xB6, 54, 0}});
  const Events left = with_controller(cut, 30, 35);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::get<0>(left[0]), 600u);
  EXPECT_EQ(with_controller(cut, 54, 54), Events{});
}

TEST(Strummer, TheFirstVariantCorrectsABackwardRangeTheOthersDoNot) {
  auto base = rig_of<Strummer>();
  base->setInt(Strummer::kFromId, 3);
  base->setInt(Strummer::kToId, 0);
  auto* s = StandardModuleBridge<Strummer>::object(base->record());
  EXPECT_EQ(s->to.getMidiInt(), 1);
  auto tx4 = rig_of<DrevikStrummerModuleTX4>();
  tx4->setInt(Strummer::kFromId, 3);
  tx4->setInt(Strummer::kToId, 0);
  auto* t = StandardModuleBridge<DrevikStrummerModuleTX4>::object(tx4->record());
  EXPECT_EQ(t->to.getMidiInt(), 0);
  EXPECT_TRUE(s->classicRules);
  EXPECT_FALSE(t->classicRules);
}

TEST(Strummer, PickControllersOnlyInThePickingVariants) {
  auto base = rig_of<Strummer>();
  EXPECT_EQ(pass(*base, {{3, 0xB6, 57, 127}}), Events{});
  EXPECT_FALSE(StandardModuleBridge<Strummer>::object(base->record())->pickMute);
  auto tolm = rig_of<DrevikStrummerModuleTX4Tolm>();
  pass(*tolm, {{3, 0xB6, 57, 127}});
  EXPECT_TRUE(StandardModuleBridge<DrevikStrummerModuleTX4Tolm>::object(tolm->record())->pickMute);
}

TEST(Strummer, ABassNoteOffTurnsTheAlternateBassOff) {
  auto rig = rig_of<Strummer>();
  // Bass on string 5 held, the alternate on string 4 not: the alternate is switchable.
  pass(*rig, {{0, 0x95, 40, 90}, {1, 0xB6, 51, 4 * 16 + 5}});
  pass(*rig, {{0, 0xB6, 52, 47}, {0, 0xB6, 23, 90}});
  auto* s = StandardModuleBridge<Strummer>::object(rig->record());
  EXPECT_TRUE(s->sounding[4]);
  const Events off = pass(*rig, {{9, 0x85, 40, 0}});
  EXPECT_FALSE(s->sounding[4]);
  EXPECT_NE(std::find(off.begin(), off.end(), Event{9, 0x84, s->stringNote[4], 0}), off.end());
}

TEST(Strummer, ChangingAModulationSourceResetsTheControllers) {
  auto rig = rig_of<Strummer>();
  rig->clearOutputs();
  rig->setFloat(Strummer::kModCtrl1TypeId, 2.0f);
  EXPECT_EQ(events_of(rig->outputEvents(1)),
            (Events{{0, 0xD6, 0, 0}, {0, 0xE6, 0, 64}, {0, 0xB6, 1, 0}}));
}

// A strummer linked to the second chord detector: in Keyboard mode plucks go by pitch and by
// the nearest held string and nothing modulates; in the other modes the controllers that the
// modulation uses are not passed on.
TEST(Strummer, LinkedToTheSecondDetector) {
  using Detector = Drevik2ChordDetectorModule;
  auto detector = rig_of<Detector>();
  auto rig = rig_of<Strummer>();
  rig->setFloat(Strummer::kModCtrl1TypeId, 3.0f);      // the wheel
  rig->setFloat(Strummer::kModCtrl1TypeId + 1, 1.0f);  // onto the pluck velocity
  const Events setup = {{0, 0x90, 64, 90}, {0, 0x91, 59, 90}, {0, 0xB0, 1, 127}};
  const Events plucks = {{10, 0xB6, 22, 60}, {600, 0xB6, 25, 60}};
  pass(*rig, setup);
  // Unlinked: the bass string, the position rule of two held strings, full modulation.
  EXPECT_EQ(with_controller(pass(*rig, plucks), 30, 35),
            (Events{{10, 0xB6, 35, 127}, {600, 0xB6, 30, 127}}));
  ModuleRecord* peer = detector->record();
  ASSERT_EQ(rig->record()->special_request(rig->record(), kCapabilityPointer, peer), 1);
  pass(*rig, {});
  EXPECT_TRUE(StandardModuleBridge<Strummer>::object(rig->record())->linked);
  // Position 5 is the lowest note (string 1); position 3 steps down to 2 without strings 4
  // and 5, and the nearest held string below it is 1.
  EXPECT_EQ(with_controller(pass(*rig, plucks), 30, 35),
            (Events{{10, 0xB6, 31, 60}, {600, 0xB6, 31, 60}}));
  const Events controllers = {{1, 0xB0, 1, 20}, {2, 0xE0, 0, 80}, {3, 0xD0, 5, 0}};
  EXPECT_EQ(pass(*rig, controllers), controllers);
  detector->setInt(Detector::kPlayingModeId, Detector::kGuitarist);
  pass(*rig, {});
  EXPECT_FALSE(StandardModuleBridge<Strummer>::object(rig->record())->linked);
  EXPECT_EQ(pass(*rig, controllers), (Events{{2, 0xE0, 0, 80}, {3, 0xD0, 5, 0}}));
  rig->setFloat(Strummer::kModCtrl1TypeId + 2, 1.0f);  // the second one on the bend
  EXPECT_EQ(pass(*rig, controllers), (Events{{3, 0xD0, 5, 0}}));
}

TEST(Strummer, StateRoundTrips) {
  auto rig = rig_of<DrevikStrummerModuleTX4Vandry>();
  rig->setInt(Strummer::kTypeId, 1);
  rig->setFloat(Strummer::kFirstDirectId, 3.5f);
  const std::string text = rig->saveState();
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  auto loaded = rig_of<DrevikStrummerModuleTX4Vandry>();
  ASSERT_EQ(loaded->loadState(text + "}"), 0);
  EXPECT_EQ(loaded->saveState(), text);
}

// The second strummer: strums down to the bass string, a three-string chug with a softened
// last string, pluck merging within 80 ms, its own bass messages and no range parameters.
using Second = Drevik2StrummerModule;

std::unique_ptr<RecordRig> second_rig(float speed = 1.0f) {
  auto rig = rig_of<Second>();
  rig->setPhysical(Strummer::kSpeedId, speed);  // 1: all strings of a strum at once
  return rig;
}

Events held_strings(std::initializer_list<int> strings) {
  Events notes;
  for (int s : strings) notes.emplace_back(0, 0x90 + s, 64 - 5 * s, 90);
  return notes;
}

TEST(SecondStrummer, StrumsRunDownToTheBassString) {
  const struct {
    std::initializer_list<int> held;
    int bass;      // CC 51 value
    Events strum;  // commands at frame 10
    Events plucks;
  } cases[] = {
      // Five strings with the bass on string 4: a down strum covers 4..0.
      {{0, 1, 2, 3, 4}, 0x44, {{10, 0xB6, 16, 90}},
       {{10, 0xB6, 34, 90}, {10, 0xB6, 33, 90}, {10, 0xB6, 32, 90}, {10, 0xB6, 31, 90},
        {10, 0xB6, 30, 90}}},
      // Up strums have no accent.
      {{0, 1, 2, 3, 4, 5}, 0x55, {{10, 0xB6, 17, 100}},
       {{10, 0xB6, 30, 100}, {10, 0xB6, 31, 100}, {10, 0xB6, 32, 100}, {10, 0xB6, 33, 100},
        {10, 0xB6, 34, 100}, {10, 0xB6, 35, 100}}},
      // Every command 18 chugs; three strings hit at 100 soften the last to 100 x 36 x 0.025.
      {{1, 2, 3}, 0x33, {{10, 0xB6, 18, 100}},
       {{10, 0xB6, 33, 100}, {10, 0xB6, 32, 100}, {10, 0xB6, 31, 90}}},
  };
  for (const auto& c : cases) {
    auto rig = second_rig();
    Events in = held_strings(c.held);
    in.emplace_back(1, 0xB6, 51, c.bass);
    pass(*rig, in);
    EXPECT_EQ(with_controller(pass(*rig, c.strum), 30, 35), c.plucks) << c.bass;
  }
}

TEST(SecondStrummer, PlucksOfAStringWithinEightyMillisecondsMerge) {
  auto rig = second_rig();
  pass(*rig, held_strings({0, 1, 2, 3, 4, 5}));
  // 20 ms apart: each string's first pluck goes, the second keeps the larger velocity; the
  // third, 20 ms later again, stays on its own.
  const Events out = pass(*rig, {{0, 0xB6, 16, 60}, {882, 0xB6, 16, 100}, {1764, 0xB6, 16, 70}},
                          2048);
  Events expected;
  for (const auto& [t, v] : {std::pair{882u, 100}, std::pair{1764u, 70}})
    for (int s = 5; s >= 0; --s) expected.emplace_back(t, 0xB6, 30 + s, v);
  EXPECT_EQ(with_controller(out, 30, 35), expected);
}

TEST(SecondStrummer, BassMessagesAndPositionalPlucks) {
  auto rig = second_rig();
  pass(*rig, held_strings({0, 1, 2, 3}));
  // A new alternate string lets the old one's alternate note go; the same value again does
  // nothing.
  EXPECT_EQ(pass(*rig, {{3, 0xB6, 51, 0x23}}), (Events{{3, 0x85, 0, 0}}));
  EXPECT_EQ(pass(*rig, {{3, 0xB6, 51, 0x23}}), Events{});
  // The detector's alternate note replaces the alternate string's note; CC 23 plays it there.
  EXPECT_EQ(pass(*rig, {{4, 0xB6, 52, 57}}), (Events{{4, 0x82, 54, 0}}));
  const Events alternate = pass(*rig, {{5, 0xB6, 23, 80}});
  EXPECT_EQ(alternate.front(), (Event{5, 0x92, 57, 64}));
  EXPECT_EQ(with_controller(alternate, 30, 35), (Events{{5, 0xB6, 32, 80}}));
  // Without strings 4 and 5 a position steps down by one, then takes the nearest held string.
  EXPECT_EQ(with_controller(pass(*rig, {{6, 0xB6, 25, 80}, {7, 0xB6, 24, 80}}), 30, 35),
            (Events{{6, 0xB6, 32, 80}, {7, 0xB6, 33, 80}}));
  EXPECT_EQ(pass(*rig, {{8, 0xB6, 56, 1}}), (Events{{8, 0xB6, 56, 1}}));
}

TEST(SecondStrummer, StateHoldsNoRangeParameters) {
  auto rig = second_rig(0.25f);
  const std::string text = rig->saveState();
  EXPECT_EQ(text.find("strum_from"), std::string::npos);
  EXPECT_EQ(text.find("strum_range_velo_mod"), std::string::npos);
  EXPECT_NE(text.find("strum_type"), std::string::npos);
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  auto loaded = rig_of<Second>();
  ASSERT_EQ(loaded->loadState(text + "}"), 0);
  EXPECT_EQ(loaded->saveState(), text);
}

}  // namespace
