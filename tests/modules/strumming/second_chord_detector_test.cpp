// The second chord detector event by event: Keyboard mode's note-per-string placement with its
// plucks, legato notes and pull-offs, the pedal, the switches of playing mode, and the detection
// delays of Guitarist and Loops modes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/second_chord_detector.h"
#include "tests/modules/strumming/block_player.h"

namespace {

using Detector = Drevik2ChordDetectorModule;
// chord_detection_time 0.025 s at 44100 Hz.
constexpr unsigned kDelay = 1102;

// Holds one module and one clock per test. The clock carries on from one play() to the next, so
// event times, both sent and expected, are absolute frames since SetUp().
class SecondChordDetector : public ::testing::Test {
protected:
  // Tests also call this inside their loops to start a case afresh. The detector pointer and the
  // player's rig pointer refer to the record being replaced, so both are set again here, and the
  // new player's clock starts at zero.
  void SetUp() override {
    rig = std::make_unique<RecordRig>(
        StandardModuleBridge<Detector>::create("44100 1024 d"));
    ASSERT_NE(rig->record(), nullptr);
    detector = StandardModuleBridge<Detector>::object(rig->record());
    player = BlockPlayer{};
    player.rig = rig.get();
  }
  Events play(const Events& in, unsigned frames) { return player.play(in, frames); }
  unsigned now() const { return player.now; }

  std::unique_ptr<RecordRig> rig;
  Detector* detector = nullptr;
  BlockPlayer player;
};

TEST_F(SecondChordDetector, KeyboardModePutsEachNoteOnAStringAndPlucksIt) {
  EXPECT_EQ(detector->playingMode(), Detector::kKeyboard);
  const Events out = play({{10, 0x90, 48, 100}, {10, 0x90, 52, 90}}, 2048);
  const unsigned at = 10 + kDelay;
  // Index 0 is the high E string. 52 is fret 2 of the D string (open 50) and 48 is fret 3 of the A
  // string (open 45); -1 marks a string without a note.
  EXPECT_EQ(detector->stringNote, (std::array<int, 6>{-1, -1, -1, 52, 48, -1}));
  // Both note-ons carry 95, the mean of the key velocities 100 and 90.
  EXPECT_EQ(notes_on(out), (Events{{at, 0x93, 52, 95}, {at, 0x94, 48, 95}}));
  // A pluck is controller 30 plus the string index, and its value is the velocity of that string's
  // own key, not the mean.
  EXPECT_EQ(commands(out, 30, 52), (Events{{at, 0xB6, 33, 90}, {at, 0xB6, 34, 100}}));
  EXPECT_EQ(detector->matchingInfo.getMidiInt(), 1);  // "No Match"
}

TEST_F(SecondChordDetector, ANeighbourPlaysLegatoAndItsReleasePullsOff) {
  play({{10, 0x90, 55, 100}}, 2048);
  ASSERT_EQ(detector->stringNote[3], 55);
  const unsigned on = now() + 10;
  const Events legato = play({{on, 0x90, 57, 70}}, 2048);
  EXPECT_EQ(detector->stringNote[3], 57);
  // The string holds one note at a time, so 55 stops on the frame where 57 starts. The new note-on
  // has the mean velocity (100 + 70) / 2 = 85, while the legato command, controller 44 + 3 = 47,
  // carries the key's own 70.
  EXPECT_EQ(only(legato, 0x83), (Events{{on + kDelay, 0x83, 55, 0}}));
  EXPECT_EQ(only(legato, 0x93), (Events{{on + kDelay, 0x93, 57, 85}}));
  EXPECT_EQ(commands(legato, 30, 49), (Events{{on + kDelay, 0xB6, 47, 70}}));
  // A release does not wait for the detection time: the events below are expected at this very
  // frame, without kDelay.
  const unsigned off = now() + 20;
  // 55 is still held, so it sounds again on the string, at the velocity of the released key.
  // Controller 51 packs alternate string * 16 + bass string, so 3 * 17 names string 3 for both,
  // and 52 carries the alternate note.
  const Events pull = play({{off, 0x80, 57, 0}}, 512);
  EXPECT_EQ(detector->stringNote[3], 55);
  // The bass information goes before the legato command of the same instant.
  EXPECT_EQ(pull, (Events{{off, 0x83, 57, 0},
                          {off, 0x93, 55, 70},
                          {off, 0xB6, 51, 3 * 17},
                          {off, 0xB6, 52, 55},
                          {off, 0xB6, 53, 3},
                          {off, 0xB6, 47, 70}}));
}

TEST_F(SecondChordDetector, ASecondNoteOnAStringWithinTwentyMillisecondsIsPlucked) {
  // With the default 1102 frames the second note, at frame 300, would arrive before the first is
  // voiced at 1112, and the two would not be separate events on the string.
  rig->setPhysical(Detector::kDetectionTimeId, 0.005f);  // 220 frames
  // The notes are voiced at 230 and 520, 290 frames or about 6.6 ms apart. Twenty milliseconds are
  // 882 frames, so the second gets a pluck although it is a neighbour on the same string.
  const Events out = play({{10, 0x90, 55, 100}, {300, 0x90, 57, 70}}, 1024);
  EXPECT_EQ(detector->stringNote[3], 57);
  EXPECT_EQ(commands(out, 30, 49), (Events{{230, 0xB6, 33, 100}, {520, 0xB6, 33, 70}}));
}

TEST_F(SecondChordDetector, NotesThatCannotPlayLegatoArePluckedElsewhere) {
  // A fifth above the sounding note takes its own string; with the pedal down even a neighbour
  // is plucked on a string of its own; a neighbour below the string's open note moves to the
  // next lower string, which pulls off to the note it left when that neighbour is released.
  const struct {
    bool pedal;
    int first, added;
    std::array<int, 6> strings;
    // The pluck's controller number, 30 plus the index of the string that takes the added note.
    int pluck;
    // Note-offs expected on channel 2. Their time of 0 is a placeholder, replaced by the voicing
    // frame in the loop.
    Events stopped;
  } cases[] = {
      {false, 55, 62, {-1, 62, -1, 55, -1, -1}, 31, {}},
      {true, 55, 57, {-1, -1, 57, 55, -1, -1}, 32, {}},
      {false, 60, 58, {-1, -1, 58, -1, -1, -1}, 32, {{0, 0x81, 60, 0}}},
  };
  for (const auto& c : cases) {
    SetUp();
    play({{0, 0xB0, 64, c.pedal ? 127 : 0}, {10, 0x90, c.first, 100}}, 2048);
    // The clock stands at 2048 after the first play(), which is where the expected time below
    // comes from.
    const Events out = play({{now(), 0x90, c.added, 80}}, 2048);
    const unsigned at = 2048 + kDelay;
    EXPECT_EQ(detector->stringNote, c.strings) << c.added;
    EXPECT_EQ(commands(out, 30, 49), (Events{{at, 0xB6, c.pluck, 80}})) << c.added;
    Events stopped;
    for (const auto& [t, status, note, v] : c.stopped) stopped.emplace_back(at, status, note, v);
    EXPECT_EQ(only(out, 0x81), stopped) << c.added;
  }
  // This continues from the state of the last case, so the 60-then-58 row must stay at the end of
  // the table.
  const Events pull = play({{now(), 0x80, 58, 0}}, 256);
  // The clock has moved on by the 256 frames just played, so now() - 256 is the frame of the
  // release. The returning note takes the released key's velocity, 80.
  EXPECT_EQ(only(pull, 0x92), (Events{{now() - 256, 0x92, 60, 80}}));
  EXPECT_EQ(detector->stringNote[2], 60);
}

TEST_F(SecondChordDetector, ReleasingEveryNoteSilencesTheStringsAtOnce) {
  play({{10, 0x90, 48, 100}, {10, 0x90, 52, 90}}, 2048);
  const unsigned t = now() + 5;
  const Events out = play({{t, 0x80, 52, 0}, {t + 1, 0x80, 48, 0}}, 256);
  EXPECT_EQ(only(out, 0x83), (Events{{t, 0x83, 52, 0}}));
  EXPECT_EQ(only(out, 0x84), (Events{{t + 1, 0x84, 48, 0}}));
  // After 52 goes, 48 on string 4 is both bass and alternate bass: 4 * 16 + 4 = 4 * 17.
  EXPECT_EQ(commands(out, 51, 53).front(), (Event{t, 0xB6, 51, 4 * 17}));
  EXPECT_EQ(detector->stringNote, (std::array<int, 6>{-1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(detector->chordName.text, "");
}

TEST_F(SecondChordDetector, RaisingThePedalStopsTheStringsOfReleasedNotes) {
  play({{0, 0xB0, 64, 127}, {10, 0x90, 48, 100}, {10, 0x90, 52, 90}}, 2048);
  // The key of 48 goes up while the pedal is down, so its string must keep sounding for the whole
  // block.
  const Events held = play({{now() + 5, 0x80, 48, 0}}, 2048);
  EXPECT_TRUE(only(held, 0x84).empty());
  const unsigned up = now() + 7;
  const Events out = play({{up, 0xB0, 64, 0}}, 256);
  // Raising the pedal stops just string 4; the key of 52 is still down, so string 3 keeps its
  // note.
  EXPECT_EQ(only(out, 0x84), (Events{{up, 0x84, 48, 0}}));
  EXPECT_EQ(detector->stringNote, (std::array<int, 6>{-1, -1, -1, 52, -1, -1}));
}

TEST_F(SecondChordDetector, SwitchingIntoKeyboardReleasesUnderTheOldRules) {
  rig->setInt(Detector::kPlayingModeId, Detector::kGuitarist);
  play({{10, 0x90, 40, 100}, {10, 0x90, 47, 100}, {10, 0x90, 52, 100}, {10, 0x90, 56, 100}}, 512);
  int voiced = 0;
  for (int s : detector->stringNote) voiced += s >= 0 ? 1 : 0;
  ASSERT_GT(voiced, 3);
  rig->setInt(Detector::kPlayingModeId, Detector::kKeyboard);
  const unsigned start = now();
  // No event is sent: the mode switch alone must release the notes, although their keys never came
  // up.
  const Events out = play({}, 256);
  // Guitarist rules: the released notes wait one frame for the detection, which stops them.
  int offs = 0;
  for (const Event& e : out) {
    // The mask drops the channel, so note-offs of the different strings are counted together, one
    // for each voiced string.
    if ((std::get<1>(e) & 0xF0) != 0x80) continue;
    EXPECT_EQ(std::get<0>(e), start + 1);
    ++offs;
  }
  EXPECT_EQ(offs, voiced);
  EXPECT_EQ(detector->heldCount, 0);
}

TEST_F(SecondChordDetector, DetectionDelayByPlayingMode) {
  const struct {
    int mode;
    int autoStrum;
    unsigned voiced;   // frames after the first note
    unsigned command;  // frames an upstream CC 54 is held
  } cases[] = {
      {Detector::kGuitarist, 0, 1, 1},
      {Detector::kGuitarist, 1, kDelay, kDelay},
      {Detector::kLoops, 1, 1, 1},
      {Detector::kKeyboard, 0, kDelay, kDelay},
  };
  for (const auto& c : cases) {
    SetUp();
    rig->setInt(Detector::kPlayingModeId, c.mode);
    rig->setInt(Detector::kSecondAutoStrumId, c.autoStrum);
    // The controller arrives two frames after the note and is held as long as the note's
    // detection, so it cannot overtake the note it follows.
    const Events out = play({{10, 0x90, 52, 100}, {12, 0xB6, 54, 0}}, 2048);
    // front() on an empty list below would be undefined, so the test stops here if nothing was
    // voiced.
    ASSERT_FALSE(notes_on(out).empty()) << c.mode;
    EXPECT_EQ(std::get<0>(notes_on(out).front()), 10 + c.voiced) << c.mode << c.autoStrum;
    EXPECT_EQ(commands(out, 54, 54), (Events{{12 + c.command, 0xB6, 54, 0}})) << c.mode;
  }
}

TEST_F(SecondChordDetector, KeyswitchesPassButDoNotChangeTheChordMode) {
  rig->setInt(Detector::kPlayingModeId, Detector::kGuitarist);
  // Keyswitch 0 would make the first detector keep the played bass (Movable-Lowest).
  const Events out =
      play({{0, 0x97, 0, 100}, {10, 0x90, 52, 100}, {10, 0x90, 55, 100}, {10, 0x90, 60, 100}},
           512);
  // The keyswitch leaves at its own frame 0, without the one-frame wait of the notes.
  EXPECT_EQ(only(out, 0x97), (Events{{0, 0x97, 0, 100}}));
  EXPECT_EQ(static_cast<int>(detector->chordIntInfo.getValue()) & 2047, 72);  // re-rooted to C
  for (uint8_t k : detector->keyswitchState) EXPECT_EQ(k, 0);
}

TEST_F(SecondChordDetector, GuitaristModeSendsTheAlternateBassNote) {
  rig->setInt(Detector::kPlayingModeId, Detector::kGuitarist);
  const Events out = play({{10, 0x90, 40, 100}, {10, 0x90, 47, 100}, {10, 0x90, 52, 100}}, 512);
  const Events info = commands(out, 51, 52);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(std::get<3>(info[0]), detector->alternateString * 16 + detector->bassString);
  // Without auto strum, Guitarist mode waits one frame: 10 + 1 = 11.
  EXPECT_EQ(info[1], (Event{11, 0xB6, 52, detector->alternateNote}));
  // The low four bits of the status are the zero-based channel, which equals the string index, so
  // the events and stringNote must agree.
  for (const Event& e : notes_on(out))
    EXPECT_EQ(std::get<2>(e), detector->stringNote[(std::get<1>(e) & 15)]);
}

TEST_F(SecondChordDetector, ParametersAndState) {
  EXPECT_EQ(detector->openModeInfo.getMidiInt(), 1);
  rig->setInt(Detector::kSecondChordModeId, kOpenRoot);
  EXPECT_EQ(detector->openModeInfo.getMidiInt(), 1);  // Keyboard mode is never open
  rig->setInt(Detector::kPlayingModeId, Detector::kGuitarist);
  rig->setInt(Detector::kSecondChordModeId, kOpenLowest);
  // Here 0 means open: the open chord mode takes effect once Keyboard mode is left.
  EXPECT_EQ(detector->openModeInfo.getMidiInt(), 0);
  rig->setInt(Detector::kSecondRootPositionId, 2);
  const std::string text = rig->saveState();
  for (const char* line : {"playing_mode 1", "chord_mode 3", "root_position 2", "auto_strum 0"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  RecordRig loaded(StandardModuleBridge<Detector>::create("44100 1024 d"));
  // The loader is given the saved text with a closing brace added, and 0 is its success result.
  ASSERT_EQ(loaded.loadState(text + "}"), 0);
  EXPECT_EQ(loaded.saveState(), text);
}

}  // namespace
