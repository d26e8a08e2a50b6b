// The auto-chord module event by event: the chords of one, two, three and more keys, their
// place on the neck, the trigger key and its re-strikes, the pedal, the mode switches and the
// immediate refresh.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/auto_chord.h"
#include "modules/strumming/chord_voicing_choice.h"
#include "tests/modules/strumming/block_player.h"

namespace {

using AutoChord = DrevikAutoChordModule;
constexpr unsigned kLong = 8192;  // well past the 75 ms window

class AutoChordTest : public ::testing::Test {
protected:
  void SetUp() override { make<AutoChord>(AutoChord::kGuitarist); }
  template <class T>
  void make(int mode) {
    rig = std::make_unique<RecordRig>(StandardModuleBridge<T>::create("44100 1024 a"));
    ASSERT_NE(rig->record(), nullptr);
    module = StandardModuleBridge<T>::object(rig->record());
    player = BlockPlayer{};
    player.rig = rig.get();
    rig->setInt(AutoChord::kPlayingModeId, mode);
    play({}, kLong);  // the switch, then silence
  }
  Events play(const Events& in, unsigned frames = 256) { return player.play(in, frames); }
  unsigned now() const { return player.now; }
  std::vector<int> sounding() const {
    std::vector<int> notes;
    for (int n = 0; n < 128; ++n)
      if (module->outputChord[n]) notes.push_back(n);
    return notes;
  }

  std::unique_ptr<RecordRig> rig;
  AutoChord* module = nullptr;
  BlockPlayer player;
};

TEST_F(AutoChordTest, ATriggerKeySendsTheChordAndReStrikesItsLowestNote) {
  EXPECT_EQ(play({{now() + 5, 0x90, 40, 90}}), Events{});
  const unsigned t = now() + 7;
  EXPECT_EQ(play({{t, 0x90, 72, 100}}),
            (Events{{t, 0x90, 40, 100}, {t, 0x90, 44, 100}, {t, 0x90, 47, 100}, {t, 0x90, 72, 100}}));
  const unsigned u = now() + 7;
  EXPECT_EQ(play({{u, 0x90, 72, 100}}),
            (Events{{u, 0x80, 40, 64}, {u, 0x90, 40, 100}, {u, 0x90, 72, 100}}));
  const unsigned w = now() + 7;
  EXPECT_EQ(play({{w, 0x90, 72, 80}}),
            (Events{{w, 0x90, 40, 80}, {w, 0x90, 44, 80}, {w, 0x90, 47, 80},
                    {w, 0x80, 40, 64}, {w, 0x90, 40, 80}, {w, 0x90, 72, 80}}));
}

TEST_F(AutoChordTest, ChordsOfTheHeldKeysAndTheirPlaceOnTheNeck) {
  const struct {
    std::initializer_list<int> keys;  // pressed in this order
    int rootPosition;
    std::vector<int> chord;
  } cases[] = {
      {{60}, 0, {48, 52, 55}},              // a root above 59 sounds an octave down
      {{58, 60}, 0, {48, 51, 55}},          // the key two below C makes it minor
      {{58, 59, 60}, 0, {48, 51, 55, 58}},  // and the one just below a seventh
      {{39, 40}, 0, {40, 43, 47}},          // D#2 makes E minor and never sounds
      {{48, 52}, 0, {48, 52, 55}},          // two spread keys: the earlier is the root
      {{52, 48}, 0, {52, 56, 59}},
      {{48, 52, 55}, 2, {48, 52, 55}},      // 3rd Fret: start 43, limit 54
      {{60, 64, 67}, 0, {48, 52, 55}},      // 1st Fret: limit 52
      {{41, 45, 48}, 2, {53, 57, 60}},      // 3rd Fret: F below the start: all up an octave
  };
  for (const auto& c : cases) {
    SetUp();
    rig->setInt(AutoChord::kAutoStrumId, 1);
    rig->setInt(AutoChord::kRootPositionId, c.rootPosition);
    for (int key : c.keys) play({{now() + 3, 0x90, key, 90}});
    EXPECT_EQ(sounding(), c.chord) << *c.keys.begin() << " at " << c.rootPosition;
  }
}

TEST_F(AutoChordTest, ThePedalKeepsTheChordUntilANewKey) {
  rig->setInt(AutoChord::kAutoStrumId, 1);
  const Events pedal = play({{now(), 0xB0, 64, 127}, {now() + 2, 0x90, 48, 90},
                             {now() + 2, 0x90, 52, 90}, {now() + 2, 0x90, 55, 90}});
  EXPECT_EQ(only(pedal, 0xB0), Events{});  // the pedal is never passed on
  play({}, kLong);  // released long after the chord: no re-strike
  EXPECT_EQ(only(play({{now() + 1, 0x80, 48, 0}, {now() + 1, 0x80, 52, 0},
                       {now() + 1, 0x80, 55, 0}}),
                 0x80),
            Events{});
  EXPECT_EQ(sounding(), (std::vector<int>{48, 52, 55}));
  // The next key clears the old ones and, with auto strum, releases the chord at once.
  const unsigned t = now() + 4;
  const Events next = play({{t, 0x90, 50, 90}});
  EXPECT_EQ(only(next, 0x80), (Events{{t, 0x80, 48, 64}, {t, 0x80, 52, 64}, {t, 0x80, 55, 64}}));
  EXPECT_EQ(sounding(), (std::vector<int>{50, 54, 57}));
  // All notes off under the pedal is swallowed; with it up it clears and goes on.
  EXPECT_EQ(play({{now(), 0xB0, 123, 0}}), Events{});
  EXPECT_TRUE(module->newChordPending);
  play({{now(), 0xB0, 64, 0}});
  const unsigned u = now() + 1;
  EXPECT_EQ(play({{u, 0xB0, 123, 0}}), (Events{{u, 0xB0, 123, 0}}));
  EXPECT_EQ(module->heldCount, 0);
}

TEST_F(AutoChordTest, SwitchingModesKeepsTheHeldKeys) {
  make<AutoChord>(AutoChord::kKeyboard);
  // Keyboard mode passes everything on and only watches the keys.
  const Events keys = {{3, 0x90, 48, 90}, {3, 0x90, 52, 80}, {4, 0xB0, 64, 127}};
  Events at;
  for (const auto& [t, s, d1, d2] : keys) at.emplace_back(now() + t, s, d1, d2);
  EXPECT_EQ(play(at), at);
  EXPECT_EQ(module->heldCount, 2);
  rig->setInt(AutoChord::kPlayingModeId, AutoChord::kGuitarist);
  const unsigned t = now();
  Events expected{{t, 0xB0, 120, 0}};
  for (const int first : {24, 72})
    for (int n = first; n <= first + 12; ++n) expected.emplace_back(t, 0x80, n, 64);
  EXPECT_EQ(play({}), expected);
  EXPECT_EQ(module->soundingKeys[48], 90);
  EXPECT_EQ(module->soundingKeys[52], 80);
  EXPECT_EQ(module->heldCount, 2);
  // Back into Keyboard mode the pedal still down is stated again as a sustain controller.
  play({{now(), 0xB0, 64, 100}});
  rig->setInt(AutoChord::kPlayingModeId, AutoChord::kKeyboard);
  const unsigned back = now();
  EXPECT_EQ(play({}), (Events{{back, 0xB0, 120, 0}, {back, 0xB0, 64, 100}}));
}

TEST_F(AutoChordTest, ImmediateRefreshReStrikesWhenAKeyOfASoundingChordGoes) {
  make<DrevikAutoChordImmediateRefreshModule>(AutoChord::kGuitarist);
  const unsigned t = now() + 2;
  EXPECT_EQ(notes_on(play({{t, 0x90, 48, 90}})).size(), 3u);  // C major at once
  play({{now() + 2, 0x90, 52, 90}, {now() + 3, 0x90, 55, 90}});
  const unsigned u = now() + 5;
  EXPECT_EQ(play({{u, 0x80, 55, 0}}), (Events{{u, 0x80, 48, 64}, {u, 0x90, 48, 64}}));
}

TEST_F(AutoChordTest, StateRoundTrips) {
  rig->setInt(AutoChord::kChordModeId, kOpenLowest);
  rig->setInt(AutoChord::kAutoStrumId, 1);
  const std::string text = rig->saveState();
  for (const char* line : {"playing_mode 1", "chord_mode 3", "root_position 0", "auto_strum 1"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  RecordRig loaded(StandardModuleBridge<AutoChord>::create("44100 1024 a"));
  ASSERT_EQ(loaded.loadState(text + "}"), 0);
  EXPECT_EQ(loaded.saveState(), text);
}

}  // namespace
