// Song mode: entries, repeats and sections choose the pattern at each pattern start, once stops at
// the song's end, the song editor's commands, and a saved song that plays back the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/sequencers/sequencers.h"
#include "tests/modules/sequencers/sequencer_rig.h"

namespace {

// Pattern indexes. An entry's pattern parameter holds index + 1, so kA1 is sent as 1 and stays
// distinct from the 0 that means no pattern.
constexpr int kA1 = 0, kB1 = 8, kC1 = 16, kD1 = 24;

// With the defaults, {kB1} is an unmarked entry that plays once. Mark 1 starts a section and 2
// ends it; passes counts how often the section is heard in all and is used only with mark 1.
struct Entry {
  int pattern;  // index, or -1 for none
  int mark = 0;
  int passes = 0;
  int repeats = 1;
  int mode = 0;
};

struct SongRig {
  RecordRig rig;
  RecordingWriter writer;
  // The loop ends are set while the sequencer is stopped, because one set during play would wait
  // for the pattern end. Pattern 0 is selected last, so a test's later edits start from a known
  // pattern.
  explicit SongRig(const char* key = "sequencer_cv_s") : rig(make_sequencer(key)) {
    rig.observe(&writer);
    // Two steps a pass, so a pass is quick to hear.
    for (int p : {kA1, kB1, kC1, kD1}) {
      rig.setInt(kSeqPatternId, p);
      rig.setInt(kSeqLoopEndId + 1, 1);
    }
    rig.setInt(kSeqPatternId, 0);
  }
  // Rows count from the editor's scroll position, not from the song's beginning: with the scroll
  // at 10, row 1 is entry 11. The mark goes before the passes, since a passes value is dropped
  // while the mark is not 1.
  void write(int row, const Entry& e) {
    rig.setInt(kSeqEntryPatternId + row, e.pattern + 1);
    rig.setInt(kSeqEntryMarkId + row, e.mark);
    if (e.mark == 1) rig.setInt(kSeqEntryPassesId + row, e.passes);  // a section start
    // The parameter counts the extra plays, so 2 repeats are sent as 1.
    rig.setInt(kSeqEntryRepeatsId + row, e.repeats - 1);
    rig.setInt(kSeqEntryModeId + row, e.mode);
  }
  void song(const std::vector<Entry>& entries) {
    for (size_t r = 0; r < entries.size(); ++r) write(static_cast<int>(r), entries[r]);
  }
  // The patterns the song switched to, pass by pass.
  std::vector<int> passes(double steps) {
    // Clearing first limits the result to this call. A pattern that plays again is reported again,
    // so two passes of kA1 give two items.
    writer.reports.clear();
    trace(rig, writer, frames_of_steps(steps));
    std::vector<int> patterns;
    for (const auto& r : writer.reports)
      if (r.parameterId == kSeqPatternId && r.kind == kMessageMidiInt)
        patterns.push_back(static_cast<int>(r.number));
    return patterns;
  }
};

// Clamps to the length of v, so a run that heard too little fails the comparison instead of
// reading past the end.
std::vector<int> head(const std::vector<int>& v, size_t n) {
  return std::vector<int>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

}  // namespace

TEST(SongMode, AClearedSongPlaysTheSparePattern) {
  SongRig s;
  s.rig.setInt(kSeqSongModeId, 1);
  play(s.rig);
  // The spare pattern is taken without an integer pattern report, so the list stays empty even
  // though pattern 32 is current.
  EXPECT_TRUE(s.passes(6).empty());
  EXPECT_EQ(s.rig.get(kSeqPatternId).value.as_int, 32);
  EXPECT_EQ(s.rig.get(kSeqPositionId).value.as_int, 0);
}

// The {-1} entry ends the song and play goes back to the first entry, so the expected lists run on
// past the end. In "section", A1 B1 is heard three times, then C1 once, then A1 B1 begins again.
TEST(SongMode, EntriesRepeatsAndSections) {
  const struct {
    const char* name;
    std::vector<Entry> song;
    std::vector<int> heard;
  } cases[] = {
      {"repeats", {{kA1, 0, 0, 2}, {kB1}, {-1}}, {kA1, kA1, kB1, kA1, kA1, kB1}},
      {"section",
       {{kA1, 1, 3}, {kB1, 2}, {kC1}, {-1}},
       {kA1, kB1, kA1, kB1, kA1, kB1, kC1, kA1, kB1}},
      // An end mark without a start before it plays on.
      {"lone end", {{kA1}, {kB1, 2}, {kC1}, {-1}}, {kA1, kB1, kC1, kA1, kB1, kC1}},
      // Sections do not nest: a second start replaces the first.
      {"nested", {{kA1, 1, 2}, {kB1, 1, 2}, {kC1, 2}, {-1}}, {kA1, kB1, kC1, kB1, kC1, kA1}},
  };
  for (const auto& c : cases) {
    SongRig s;
    s.song(c.song);
    s.rig.setInt(kSeqSongModeId, 1);
    play(s.rig);
    // A fresh start skips step 0, which shortens the first pass, so one pass more than expected
    // can begin in this time; head() cuts it off.
    const std::vector<int> heard = s.passes(2.0 * static_cast<double>(c.heard.size()));
    EXPECT_EQ(head(heard, c.heard.size()), c.heard) << c.name;
  }
}

TEST(SongMode, OnceStopsAtTheSongsEndAndRewinds) {
  SongRig s;
  s.song({{kA1, 1, 3}, {kB1, 2}, {kC1}, {-1}});
  s.rig.setInt(kSeqSongModeId, 1);
  s.rig.setInt(kSeqOnceId, 1);
  play(s.rig);
  // (The reset at the end selects the first entry again, but the stop comes before it sounds.)
  EXPECT_EQ(head(s.passes(20), 7), (std::vector<int>{kA1, kB1, kA1, kB1, kA1, kB1, kC1}));
  EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 0);
  EXPECT_EQ(s.rig.get(kSeqPositionId).value.as_int, 0);
  // Pattern ends inside the song do not stop it: one stop, at the song's end.
  int stops = 0;
  // The reports still hold the whole 20-step run, because passes() clears them only at its start.
  for (const auto& r : s.writer.reports) stops += r.parameterId == kSeqPlayId && r.number == 0;
  EXPECT_EQ(stops, 1);
}

TEST(SongMode, SongStartSetsWhereEverySongPassBegins) {
  SongRig s;
  s.rig.setInt(kSeqScrollId, 10);
  // These rows land in entries 10 and 11. After the last one written the song returns to entry 10,
  // not to 0.
  s.write(0, {kD1});
  s.write(1, {kC1});
  s.rig.setInt(kSeqSongStartId, 1);
  EXPECT_EQ(s.rig.get(kSeqPositionId).value.as_int, 10);
  s.rig.setInt(kSeqSongModeId, 1);
  play(s.rig);
  EXPECT_EQ(head(s.passes(9), 4), (std::vector<int>{kD1, kC1, kD1, kC1}));
  // A stop takes effect on a later clock edge, so frames must run before the position is read: 0.2
  // steps are 1202 frames with the margin.
  s.rig.setInt(kSeqStopId, 1);
  s.passes(0.2);
  EXPECT_EQ(s.rig.get(kSeqPositionId).value.as_int, 10);
}

TEST(SongMode, EntryPlayModes) {
  SongRig s;
  s.song({{kA1, 0, 0, 1, 5}, {kB1, 0, 0, 1, 2}, {-1}});
  s.rig.setInt(kSeqSongModeId, 1);
  play(s.rig);
  s.passes(0.5);
  EXPECT_EQ(s.rig.get(kSeqPlayModeId).value.as_int, kSeqForward);  // 5 keeps the mode
  // By now the second entry has begun, and its mode 2 is both set and reported.
  s.passes(2);
  EXPECT_EQ(s.rig.get(kSeqPlayModeId).value.as_int, kSeqBackward);
  EXPECT_EQ(s.writer.lastInt(kSeqPlayModeId), kSeqBackward);
}

TEST(SongMode, SongSelectionOnlyWhileStopped) {
  SongRig s;
  play(s.rig);
  s.passes(0.5);
  s.rig.setInt(kSeqSongId, 3);
  EXPECT_EQ(s.rig.get(kSeqSongId).value.as_int, 0);
  s.rig.setInt(kSeqStopId, 1);
  // Without these frames the sequencer would still be playing and would refuse the new song.
  s.passes(0.2);
  s.rig.setInt(kSeqSongId, 3);
  EXPECT_EQ(s.rig.get(kSeqSongId).value.as_int, 3);
}

TEST(SongMode, EditorCommands) {
  SongRig s;
  for (int r = 0; r < 5; ++r) s.write(r, {r});
  // The second number is the last entry, 4; from the fourth number on, each entry takes five, led
  // by its pattern index + 1.
  EXPECT_NE(s.rig.saveState().find("\n0 4 0 1 0 0 1 0 2 0 0 1 0 3 0 0 1 0 4 0 0 1 0 5 0 0 1 0 \n"),
            std::string::npos);
  // The insert empties row 0 and moves the rest down one, so the 5 of row 4 is now in row 5. The
  // delete moves them back up.
  s.rig.setInt(kSeqInsertId, 1);
  EXPECT_EQ(s.rig.get(kSeqEntryPatternId).value.as_int, 0);
  EXPECT_EQ(s.rig.get(kSeqEntryPatternId + 1).value.as_int, 1);
  EXPECT_EQ(s.rig.get(kSeqEntryPatternId + 5).value.as_int, 5);
  s.rig.setInt(kSeqDeleteId, 1);
  EXPECT_EQ(s.rig.get(kSeqEntryPatternId).value.as_int, 1);
  EXPECT_NE(s.rig.saveState().find("\n0 5 0 1 0 0 1 0 "), std::string::npos);  // last entry stays 5
  s.writer.reports.clear();
  s.rig.setInt(kSeqScrollUpId, 1);
  EXPECT_EQ(s.writer.lastInt(kSeqScrollId), 0);
  // The steps down stop at 990, where the ninth row shows entry 990 + 8 = 998.
  s.rig.setInt(kSeqScrollId, 989);
  for (int k = 0; k < 3; ++k) s.rig.setInt(kSeqScrollDownId, 1);
  EXPECT_EQ(s.writer.lastInt(kSeqScrollId), 990);
  EXPECT_EQ(s.rig.get(kSeqRowId + 8).value.as_int, 998);
  // A mark other than "S" clears the passes and darkens their field.
  s.rig.setInt(kSeqScrollId, 0);
  // Setting the section start raises the passes to 1 by itself, and 1 is also the minimum: the 0
  // sent next is reported back as 1.
  s.rig.setInt(kSeqEntryMarkId, 1);
  EXPECT_EQ(s.rig.get(kSeqEntryPassesId).value.as_int, 1);
  s.rig.setInt(kSeqEntryPassesId, 0);
  EXPECT_EQ(s.writer.lastInt(kSeqEntryPassesId), 1);
  s.rig.setInt(kSeqEntryMarkId, 2);
  EXPECT_EQ(s.rig.get(kSeqEntryPassesId).value.as_int, 0);
  s.rig.setInt(kSeqEntryPassesId, 4);
  EXPECT_EQ(s.rig.get(kSeqEntryPassesId).value.as_int, 0);
  // The song report covers the editor's nine rows and the counters.
  s.writer.reports.clear();
  // Setting the scroll to the value it already has still sends the full report: 6 values for each
  // of 9 rows and 6 more, 60 in all.
  s.rig.setInt(kSeqScrollId, 0);
  EXPECT_EQ(s.writer.reports.size(), 6u + 6 * 9);
}

TEST(SongMode, PatternSelectInSongModeEditsOnly) {
  SongRig s;
  s.song({{kB1}, {-1}});
  s.rig.setInt(kSeqSongModeId, 1);
  play(s.rig);
  s.passes(1);
  // In song mode this only picks the pattern that edits go to; reading the parameter still gives
  // the playing one.
  s.rig.setInt(kSeqPatternId, 5);
  s.rig.setInt(kSeqLevelId, 0);  // edits pattern 5
  EXPECT_EQ(s.rig.get(kSeqPatternId).value.as_int, kB1);
  s.rig.setInt(kSeqPatternId, kB1);
  // The level edit went to pattern 5, so B1 keeps its initial 64.
  EXPECT_EQ(s.rig.get(kSeqLevelId).value.as_int, 64);
}

TEST(SongMode, PatternEndInPatternModeRewindsOnlyTheCvSong) {
  for (const char* key : {"sequencer_cv_s", "sequencer_dg_s"}) {
    SongRig s(key);
    // Four entries of the same pattern outlast the 5 steps played, so the position has not wrapped
    // to 0 when it is read. A position of 0 there would make the later comparison meaningless.
    s.song({{kA1}, {kA1}, {kA1}, {kA1}, {-1}});
    s.rig.setInt(kSeqSongModeId, 1);
    play(s.rig);
    s.passes(5);
    const int position = s.rig.get(kSeqPositionId).value.as_int;
    ASSERT_GT(position, 0) << key;
    s.rig.setInt(kSeqSongModeId, 0);
    // Three steps are longer than a two-step pass, so at least one pattern end falls in pattern
    // mode.
    s.passes(3);
    const bool cv = std::string(key) == "sequencer_cv_s";
    EXPECT_EQ(s.rig.get(kSeqPositionId).value.as_int, cv ? 0 : position) << key;
  }
}

TEST(SongMode, ASavedSongPlaysBackTheSameAfterAReload) {
  for (const SequencerKey& key : sequencer_keys()) {
    if (!key.songs) continue;
    SongRig s(key.key);
    s.rig.setInt(kSeqPatternId, kB1);
    for (int n = 0; n < 16; ++n) {
      s.rig.setInt(kSeqLevelId + n, 8 * n);
      s.rig.setInt(kSeqGateId + n, n % 3 == 0);
      s.rig.setInt(kSeqFirstGateId + n, n % 2);
    }
    s.rig.setInt(kSeqPatternId, 0);
    // One round is 2 x (2 + 1) + 1 = 7 passes, at most 14 steps, so the 24 steps rendered below
    // also cover the return to the first entry.
    s.song({{kA1, 1, 2, 2}, {kB1, 2, 0, 1, 2}, {kC1, 0, 0, 1, 1}, {-1}});
    s.rig.setInt(kSeqSongModeId, 1);
    SongRig reloaded(key.key);
    // The state is saved before either rig plays, so both start fresh. The brace that closes the
    // text is added here.
    ASSERT_EQ(reloaded.rig.loadState(s.rig.saveState() + "}"), 0);
    for (SongRig* r : {&s, &reloaded}) {
      play(r->rig);
      r->rig.render(frames_of_steps(24), 512, nullptr);
    }
    for (int out = 1; out <= key.outputs; ++out) {
      const std::vector<float>& a = s.rig.track(out);
      const std::vector<float>& b = reloaded.rig.track(out);
      ASSERT_EQ(a.size(), b.size());
      // Velocities are saved on the 1/127 scale.
      const float tolerance = std::string(key.key) == "sequencer" && out == 6 ? 1.0f / 127 : 0.0f;
      // A tolerance of 0 demands equal samples. The assertion leaves the test at the first
      // difference instead of reporting every later frame.
      for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], tolerance) << key.key << " output " << out << " frame " << i;
    }
  }
}
