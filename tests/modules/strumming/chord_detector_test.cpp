// The chord detector event by event: the detection timer with and without auto strum, held-back
// and passed-on commands, the pedal, the rock open G, and the chord's name, number and diagram.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/chord_detector.h"
#include "tests/modules/strumming/block_player.h"

namespace {

using Detector = DrevikChordDetectorModule;

// Each test starts with a new module at 44100 Hz and a sample clock of 0. The clock runs on from
// one play call to the next, and event times are absolute, so later calls write them as now plus
// an offset.
class ChordDetector : public ::testing::Test {
protected:
  void SetUp() override { make("44100"); }
  void make(const std::string& rate) {
    // The rate leads the creation text, so a test can call make again to swap in a module at
    // another rate. The detector pointer belongs to the rig's record, so it has to be fetched
    // again and the clock reset whenever the rig is replaced.
    rig = std::make_unique<RecordRig>(
        StandardModuleBridge<Detector>::create((rate + " 1024 d").c_str()));
    ASSERT_NE(rig->record(), nullptr);
    detector = StandardModuleBridge<Detector>::object(rig->record());
    now = 0;
  }
  Events play(const Events& in, unsigned frames) {
    player.rig = rig.get();
    player.now = now;
    const Events out = player.play(in, frames);
    now = player.now;
    return out;
  }
  static Events notesOn(const Events& events) { return notes_on(events); }
  // A silent string holds a negative number in stringNote. Note 0 would count as sounding.
  int sounding() const {
    int n = 0;
    for (int s : detector->stringNote) n += s >= 0 ? 1 : 0;
    return n;
  }

  std::unique_ptr<RecordRig> rig;
  Detector* detector = nullptr;
  BlockPlayer player;
  unsigned now = 0;
};

TEST_F(ChordDetector, AutoStrumVoicesOnceAfterTheDetectionTime) {
  make("48000");
  rig->setInt(Detector::kAutoStrumId, 1);
  const Events out = play({{10, 0x90, 52, 100}, {58, 0x90, 56, 90}, {106, 0x90, 59, 80}}, 2048);
  const Events on = notesOn(out);
  ASSERT_FALSE(on.empty());
  // Detection takes 0.025 s, which is 1200 samples at 48000 Hz, and runs from the first note: 10 +
  // 1200 = 1210. The notes at 58 and 106 join the chord without restarting the timer.
  for (const Event& e : on) EXPECT_EQ(std::get<0>(e), 1210u);
  // The strum's value is 100, that of the first and loudest note; the mean of 100, 90 and 80 would
  // be 90.
  EXPECT_EQ(only(out, 0xB6).back(), (Event{1210, 0xB6, 16, 100}));
  EXPECT_GE(sounding(), 3);
}

TEST_F(ChordDetector, WithoutAutoStrumEachNoteIsVoicedOneSampleLater) {
  const Events out = play({{10, 0x90, 52, 100}, {300, 0x90, 56, 90}}, 1024);
  const Events on = notesOn(out);
  ASSERT_FALSE(on.empty());
  EXPECT_EQ(std::get<0>(on.front()), 11u);
  EXPECT_EQ(std::get<0>(on.back()), 301u);
  // Index 2 of an event is its first data byte, here the controller number. A number above 50
  // rules out the automatic strum, which goes out as controller 16.
  EXPECT_TRUE(only(out, 0xB6).empty() || std::get<2>(only(out, 0xB6).front()) > 50);
}

TEST_F(ChordDetector, UpstreamCommandsArePassedOnOrHeldBack) {
  EXPECT_EQ(only(play({{20, 0xB6, 54, 0}}, 512), 0xB6), (Events{{21, 0xB6, 54, 0}}));
  rig->setInt(Detector::kAutoStrumId, 1);
  // 0.025 * 44100 is 1102.5, and the cast cuts it to 1102 samples.
  const unsigned delay = static_cast<unsigned>(0.025f * 44100.0f);
  // The first play moved the clock to 512, so this command enters at 532 and is due at 1634,
  // inside the 2048 frames played.
  const unsigned t = now + 20;
  EXPECT_EQ(only(play({{t, 0xB6, 54, 0}}, 2048), 0xB6), (Events{{t + delay, 0xB6, 54, 0}}));
  const unsigned u = now + 30;
  EXPECT_EQ(only(play({{u, 0xB6, 16, 77}}, 2048), 0xB6), (Events{{u + delay, 0xB6, 16, 77}}));
}

TEST_F(ChordDetector, ThePedalHoldsReleasedStringsUntilItRises) {
  play({{0, 0xB0, 64, 127}, {10, 0x90, 52, 100}, {11, 0x90, 56, 90}, {12, 0x90, 59, 80}}, 512);
  const int voiced = sounding();
  ASSERT_GT(voiced, 0);
  const Events released = play({{now + 5, 0x80, 52, 0}, {now + 5, 0x80, 56, 0},
                                {now + 5, 0x80, 59, 0}}, 512);
  EXPECT_TRUE(only(released, 0x80).empty());
  EXPECT_EQ(sounding(), voiced);
  const Events up = play({{now + 7, 0xB0, 64, 0}}, 256);
  int offs = 0;
  // The mask drops the channel, because strings send on channels of their own: string 3 uses 0x83
  // and 0x93 in the hammer-on test. Each voiced string owes exactly one note-off.
  for (const Event& e : up) offs += (std::get<1>(e) & 0xF0) == 0x80 ? 1 : 0;
  EXPECT_EQ(offs, voiced);
  EXPECT_EQ(sounding(), 0);
  EXPECT_STREQ(detector->chordName.text.c_str(), "");
  EXPECT_EQ(detector->chordIntInfo.getValue(), 0.0f);
  EXPECT_EQ(detector->matchingInfo.getMidiInt(), 0);
}

TEST_F(ChordDetector, AnAddedNeighbourHammersOnAndItsReleasePullsOff) {
  play({{10, 0x90, 55, 100}, {20, 0xB6, 16, 90}}, 512);  // struck
  ASSERT_EQ(detector->stringNote[3], 55);
  const Events hammer = play({{now + 10, 0x90, 57, 70}}, 512);
  EXPECT_EQ(detector->stringNote[3], 57);
  // The clock has already moved on by 512, so the block began at now - 512. The note entered 10
  // samples later and is voiced one sample after that.
  const unsigned at = now - 512 + 11;
  // The hammered note sounds at 85, the mean of the held velocities 100 and 70, while controller
  // 47 carries the new note's own 70.
  EXPECT_EQ(only(hammer, 0x93), (Events{{at, 0x93, 57, 85}}));
  EXPECT_EQ(only(hammer, 0xB6).back(), (Event{at, 0xB6, 47, 70}));
  const unsigned off = now + 20;
  const Events pull = play({{off, 0x80, 57, 0}}, 512);
  EXPECT_EQ(detector->stringNote[3], 55);
  // The release is answered on its own sample, without the one-sample wait of a new note. The
  // string falls back to 55, which is still held.
  EXPECT_EQ(only(pull, 0x83), (Events{{off, 0x83, 57, 0}}));
  EXPECT_EQ(only(pull, 0x93), (Events{{off, 0x93, 55, 70}}));
  EXPECT_EQ(only(pull, 0xB6), (Events{{off, 0xB6, 47, 70}}));
}

TEST_F(ChordDetector, NamesAndNumbersTheChord) {
  play({{10, 0x90, 40, 100}, {10, 0x90, 47, 100}, {10, 0x90, 52, 100}, {10, 0x90, 55, 100}}, 512);
  // The exact comparison is sound because a float holds every whole number up to 2^24, and this
  // one is far below that.
  EXPECT_EQ(detector->chordIntInfo.getValue(), 139332.0f);
  EXPECT_EQ(detector->chordName.text.substr(0, 1), "E");
  EXPECT_EQ(detector->omitInfo.getMidiInt(), 0);
  EXPECT_EQ(detector->matchingInfo.getMidiInt(), 0);
}

TEST_F(ChordDetector, DrawsTheFretDiagram) {
  rig->setInt(Detector::kChordModeId, kOpenRoot);
  play({{10, 0x90, 40, 100}, {10, 0x90, 47, 100}, {10, 0x90, 52, 100}, {10, 0x90, 56, 100}}, 512);
  std::vector<int> rows;
  for (const auto& p : detector->displayString) rows.push_back(p.getMidiInt());
  // Index 0 is the highest string. Against the standard open strings 64, 59, 55, 50, 45, 40 these
  // notes lie at frets 0, 0, 1, 2, 2, 0, which are the rows expected next.
  EXPECT_EQ(detector->stringNote, (std::array<int, 6>{64, 59, 56, 52, 47, 40}));
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 2, 2, 0}));
  EXPECT_EQ(detector->lowestFret.getMidiInt(), 25);
}

TEST_F(ChordDetector, RockOpenGPlaysDOnTheBString) {
  rig->setFloat(Detector::kRockOpenGId, 1.0f);
  rig->setInt(Detector::kChordModeId, kOpenRoot);
  play({{10, 0x90, 43, 100}, {10, 0x90, 47, 100}, {10, 0x90, 50, 100}, {10, 0x90, 55, 100}}, 512);
  // The B string is only judged once both outer strings show the open G shape. The other branch
  // fails outright, so a different voicing cannot pass unexamined.
  if (detector->stringNote[0] == 67 && detector->stringNote[5] == 43)
    EXPECT_EQ(detector->stringNote[1], 62);
  else
    ADD_FAILURE() << "no open G voicing";
}

TEST_F(ChordDetector, StateRoundTripsAndDisplaysStayOut) {
  rig->setInt(Detector::kChordModeId, 3);
  rig->setInt(Detector::kAutoStrumId, 1);
  const std::string text = rig->saveState();
  EXPECT_EQ(text.find("Display"), std::string::npos);
  EXPECT_NE(text.find("chord_mode 3"), std::string::npos);
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  RecordRig loaded(StandardModuleBridge<Detector>::create("44100 1024 d"));
  // The saved text has no closing brace, so the test adds the one that ends the block for the
  // loader.
  ASSERT_EQ(loaded.loadState(text + "}"), 0);
  EXPECT_EQ(loaded.saveState(), text);
  EXPECT_EQ(detector->openModeInfo.getMidiInt(), 0);
}

}  // namespace
