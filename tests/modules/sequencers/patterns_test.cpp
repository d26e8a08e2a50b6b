// Patterns and saved state: the four pattern-line codecs and their golden texts, the named state
// text and its round trip for every key, the positional form agreeing with the named one, song
// lines, the two extra-state blocks, and texts and messages that point outside the bank.
#include <gtest/gtest.h>

#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/state_text.h"
#include "modules/sequencers/patterns.h"
#include "modules/sequencers/sequencers.h"
#include "tests/modules/sequencers/sequencer_rig.h"
#include "tests/support/graph_rig.h"

namespace {

// The empty CV pattern: sixteen levels of 64, two hex digits (40) each, four steps to a word with
// the lowest step in the highest digits.
const std::string kDefaultCvLine = "p 7f fff 40404040 40404040 40404040 40404040 \n";

// The text as a hand edit or a line-normalising program may leave it: every "}" on the line before.
std::string braces_on_value_lines(const std::string& text) {
  // Swallows the line break and the spaces around it, so "3 4 \n}" becomes "3 4 }".
  return std::regex_replace(text, std::regex("\\s*\n\\s*\\}"), " }");
}

// A count of 0 gives an empty text.
std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int k = 0; k < count; ++k) out += text;
  return out;
}

// Every id a key answers, read and sent straight back.
void echo_ids(RecordRig& rig, int first, int last) {
  for (int id = first; id <= last; ++id) {
    int result = 1;
    t_parameter_message message = rig.get(id, &result);
    // An id the key does not have answers 1 and is skipped. The message goes back just as get
    // filled it in, so the echo checks that reading and writing use the same scale.
    if (result == 0) rig.record()->set_parameter(rig.record(), &message);
  }
}

// Buttons are commands (a loop-end button sent 0 puts the loop end back to step 15) and so are
// the song editor's rows (writing a row saves its entry): they stay out of the echo.
void echo_everything(RecordRig& rig) {
  echo_ids(rig, kSeqRateId, kSeqLoopEndId - 1);
  // The first id after the sixteen loop-end buttons. The range stops short of the editor's rows,
  // and the last one picks up again at the pattern selector.
  echo_ids(rig, kSeqLoopEndId + kSeqSteps, kSeqRowId - 1);
  echo_ids(rig, kSeqPatternId, kSeqSmoothId);
}

}  // namespace

TEST(SequencerPatterns, PatternLinesOfEachKind) {
  // The lines follow from the edits. Level 300 keeps its low byte, 2c. Single gates are bits with
  // step 0 highest, so step 0 is 8000 and step 15 is 1. A dual word holds two steps, first and
  // second value each: 80 00, then 00 40. A multi step is number, fine tune, delay and velocity:
  // 64, 70, 64, 127 is 4046407f. Its last word has a gate bit and a slide bit per step, so both on
  // step 0 and the gate on step 1 give e0000000.
  const struct {
    const char* key;
    std::vector<std::pair<int, float>> edits;  // kind 2 messages on the edited pattern
    std::string line;
  } cases[] = {
      {"sequencer_cv", {}, kDefaultCvLine},
      {"sequencer_cv", {{kSeqSmoothId, 1}}, "p 7f 1fff 40404040 40404040 40404040 40404040 \n"},
      {"sequencer_cv", {{kSeqLevelId, 127}, {kSeqLevelId + 5, 0}, {kSeqLevelId + 15, 300}},
       "p 7f fff 7f404040 40004040 40404040 4040402c \n"},
      {"sequencer_sg", {{kSeqGateId, 1}}, "p 7f fff 8000 \n"},
      {"sequencer_sg", {{kSeqGateId + 15, 2}}, "p 7f fff 1 \n"},
      {"sequencer_dg", {{kSeqFirstValueId, 128}, {kSeqSecondValueId + 1, 64}, {kSeqFirstGateId, 1},
                        {kSeqSecondGateId + 15, 1}},
       "p 7f fff 80000040 0 0 0 0 0 0 0 80000001 \n"},
      {"sequencer_dg", {{kSeqLoopEndId + 7, 1}}, "p 77 77f 0 0 0 0 0 0 0 0 0 \n"},
      {"sequencer", {}, "p 7f fff" + repeat(" 3c3f0063", 16) + " 0 \n"},
      {"sequencer", {{kSeqNoteId, 64 + 70 * 128}, {kSeqVelocityId, 127}, {kSeqDelayId, 64},
                     {kSeqGateId, 1}, {kSeqSlideId, 1}, {kSeqGateId + 1, 1}},
       "p 7f fff 4046407f" + repeat(" 3c3f0063", 15) + " e0000000 \n"},
  };
  for (const auto& c : cases) {
    RecordRig rig(make_sequencer(c.key));
    for (const auto& [id, value] : c.edits) rig.setFloat(id, value);
    // Mode 10000 is the block of the edited pattern; 10001, used further down, is the block of the
    // edited song.
    const std::string line = extra_state(rig.record(), 10000);
    EXPECT_EQ(line, c.line) << c.key;
    // Read back into a fresh record, the line is the same.
    RecordRig copy(make_sequencer(c.key));
    EXPECT_EQ(load_extra_state(copy.record(), 10000, line), 0);
    EXPECT_EQ(extra_state(copy.record(), 10000), c.line) << c.key;
  }
}

TEST(SequencerPatterns, ABraceOnAPatternLineClosesItsBlock) {
  TreeRig graph;
  graph.add("first", create_sequencer_cv, nullptr);
  graph.add("second", create_sequencer, nullptr);
  std::string text = graph.save();
  size_t at = 0;
  // Gives the two modules different tempos, 100 and 150, so that values read into the wrong one
  // would show. Searching from at + 1 moves on to the second module's block in the second round.
  for (const char* tempo : {"100", "150"}) {
    at = text.find("tempo_coarse", at + 1);
    text.replace(text.find("120", at), 3, tempo);
  }
  // Changes the last pattern line of the CV sequencer, the one that ends up sharing its line with
  // the brace. Seventeen characters are the line's head and its first word, and rfind picks the
  // last such line; the multi sequencer's lines do not match.
  text.replace(text.rfind("p 7f fff 40404040"), 17, "p 7f fff 1");
  TreeRig copy;
  copy.add("first", create_sequencer_cv, nullptr);
  copy.add("second", create_sequencer, nullptr);
  ASSERT_EQ(copy.load(braces_on_value_lines(text)), 0);
  // Compared with the text before the braces were moved: had the brace been swallowed with the
  // pattern line, the second module's block would have been lost or misread.
  EXPECT_EQ(copy.save(), text);

  // One pattern block of the extra state, then the next one: the first alone is read.
  RecordRig rig(make_sequencer("sequencer_cv"));
  std::istringstream extra("sequencer_cv seq\n{\np 7f fff 1 2 3 4 }\n"
                           "sequencer_cv seq\n{\np 7f fff 5 6 7 8 }\n");
  EXPECT_EQ(module_load_extra_text(rig.record(), &extra, 10000), 0);
  // Reading past the first brace would have left the second block's 5 6 7 8 here.
  EXPECT_EQ(extra_state(rig.record(), 10000), "p 7f fff 1 2 3 4 \n");
}

TEST(SequencerPatterns, DualGateValuesReadBackOnTheirScale) {
  RecordRig rig(make_sequencer("sequencer_dg"));
  for (int value : {0, 1, 64, 127}) {
    rig.setInt(kSeqFirstValueId + 3, value);
    EXPECT_EQ(rig.get(kSeqFirstValueId + 3).value.as_int, value);
  }
  // 128 lies one above the range tested in the loop; it still fits the byte the pattern line gives
  // to a start value.
  rig.setInt(kSeqFirstValueId, 128);  // 1.0 is packed as 0x80 and reads back as 1.0
  RecordRig copy(make_sequencer("sequencer_dg"));
  load_extra_state(copy.record(), 10000, extra_state(rig.record(), 10000));
  EXPECT_EQ(copy.get(kSeqFirstValueId).value.as_int, 128);
}

TEST(SequencerPatterns, DefaultNamedStateText) {
  RecordRig rig(make_sequencer("sequencer_cv"));
  const std::string expected = std::string("  current_state     0\n") +
                               "  clock_source      0\n" + "  tempo_coarse      120\n" +
                               "  tempo_fine        0\n" + "  swing             0\n" +
                               "  play_mode         0\n" + "  current_pattern   0\n" +
                               "  get_pattern       0\n" + "  once              0\n" +
                               "  patterns          32\n" + repeat(kDefaultCvLine, 32);
  EXPECT_EQ(rig.saveState(), expected);
  RecordRig multi(make_sequencer("sequencer"));
  const std::string text = multi.saveState();
  // The multi sequencer writes its pitch display ahead of the names it shares with the CV one;
  // rfind with position 0 demands that it comes first.
  EXPECT_EQ(text.rfind("  pitch_display     0\n  current_state", 0), 0u);
  // An empty song is three numbers followed by one entry of five, hence eight zeros on each of the
  // eight lines.
  EXPECT_NE(text.find("  current_song      0\n  mode              0\n  songs             8\n" +
                      repeat("0 0 0 0 0 0 0 0 \n", 8)),
            std::string::npos);
}

TEST(SequencerPatterns, EveryKeyRoundTripsItsState) {
  for (const SequencerKey& key : sequencer_keys()) {
    RecordRig rig(key.create("44100 1024 seq"));
    // One list serves all keys: ids that a key does not have are refused without effect. Pattern 6
    // is chosen before the step edits, since those go to the pattern selected at the time.
    const int edits[][2] = {{kSeqTempoCoarseId, 99}, {kSeqTempoFineId, 3}, {kSeqSwingId, 64},
                            {kSeqPlayModeId, 2},     {kSeqOnceId, 1},      {kSeqClockSourceId, 1},
                            {kSeqPatternId, 6},      {kSeqLevelId + 2, 17}, {kSeqGateId + 4, 1},
                            {kSeqFirstGateId + 9, 1}, {kSeqSecondValueId + 3, 33},
                            {kSeqNoteId + 1, 25408}, {kSeqVelocityId + 2, 50}, {kSeqDelayId, 12},
                            {kSeqSlideId + 5, 1},    {kSeqLoopEndId + 9, 1}, {kSeqSmoothId, 1},
                            {kSeqSongModeId, 1},     {kSeqEntryPatternId, 4}, {kSeqEntryRepeatsId, 2},
                            {kSeqEntryMarkId + 1, 1}, {kSeqEntryModeId + 2, 3}};
    for (const auto& edit : edits) rig.setInt(edit[0], edit[1]);
    const std::string text = rig.saveState();
    // Sends each readable value back to its own id; a value that came back changed by its
    // conversion would alter the text compared next.
    echo_everything(rig);
    EXPECT_EQ(rig.saveState(), text) << key.key;
    RecordRig copy(key.create("44100 1024 seq"));
    EXPECT_EQ(copy.loadState(text + "}"), 0) << key.key;
    EXPECT_EQ(copy.saveState(), text) << key.key;
    // The song section must be there for keys with songs and absent for the rest.
    EXPECT_EQ(text.find("songs") != std::string::npos, key.songs) << key.key;
  }
}

TEST(SequencerPatterns, NamedReaderKeepsMissingValuesAndDropsUnknownNames) {
  RecordRig rig(make_sequencer("sequencer_cv"));
  rig.setInt(kSeqPatternId, 3);
  // Neither pattern index is in this text, so the selection of pattern 3 made above has to survive
  // the load.
  EXPECT_EQ(rig.loadState(" mystery 5\n tempo_coarse 140\n tempo_fine 5\n once 1\n}"), 0);
  EXPECT_EQ(rig.get(kSeqPatternId).value.as_int, 3);
  EXPECT_EQ(rig.get(kSeqOnceId).value.as_int, 1);
  // The coarse tempo control reads one below the number in the text: 140 is read as 139.
  EXPECT_EQ(rig.get(kSeqTempoCoarseId).value.as_int, 139);
  EXPECT_EQ(rig.get(kSeqTempoFineId).value.as_int, 5);
  // A pattern line that is not one is skipped whole; the next goes to the next slot.
  EXPECT_EQ(rig.loadState(" patterns 2\nq 1 2 3\np 7f 1fff 1 2 3 4 \n}"), 0);
  // Pattern 3 is still selected here and has not been touched by the two lines; the valid line
  // went to slot 1, which is selected next.
  EXPECT_EQ(extra_state(rig.record(), 10000), kDefaultCvLine);
  rig.setInt(kSeqPatternId, 1);
  EXPECT_EQ(extra_state(rig.record(), 10000), "p 7f 1fff 1 2 3 4 \n");
}

TEST(SequencerPatterns, TempoFromEitherFormDrivesTheClock) {
  // The second text has no names: its numbers are taken in the order in which the named form lists
  // them.
  for (const char* text : {" tempo_coarse 140\n tempo_fine 5\n}", "0 0 140 5 0 0 0 0 0 }"}) {
    RecordRig rig(make_sequencer("sequencer_cv"));
    ASSERT_EQ(rig.loadState(text), 0) << text;
    // The clock output runs without play, so no transport message is needed to measure the tempo.
    rig.render(44100, 1024, nullptr);
    std::vector<int> edges;
    const std::vector<float>& clock = rig.track(1);
    for (size_t i = 1; i < clock.size(); ++i)
      if (clock[i] == 1.0f && clock[i - 1] == 0.0f) edges.push_back(static_cast<int>(i));
    // Averages over all the intervals of the second, because each single one is rounded to whole
    // frames. The expected period is about 78.47 frames: a fine tempo of 5 adds half a beat per
    // minute to 140.
    const double period = static_cast<double>(edges.back() - edges.front()) / (edges.size() - 1);
    EXPECT_NEAR(period, 2 * 30.0 * 44100 / (240 * 140.5), 0.01) << text;
  }
}

// The positional form of a text with the same values as a named one.
std::string positional_text(const SequencerKey& key, ModuleRecord* named) {
  std::ostringstream text;
  // Takes the pattern selection from the record loaded with the named text, so the two forms
  // cannot differ there.
  auto get = [named](int id) {
    t_parameter_message m{};
    named->get_parameter(named, id, &m);
    return m.value.as_int;
  };
  // The same values that the test below writes into the named text, in the same order: state 1,
  // clock source 0, tempo 140 and 5, swing 0.25, play mode 2, then the pattern indices.
  text << "1 0 140 5 0.25 2 " << get(kSeqPatternId) << ' ' << 4 << ' ';
  // The multi sequencer has its pitch display and one extra word ahead of the song number. The
  // word's content does not show up in the state that is compared.
  if (std::string(key.key) == "sequencer") text << "1 whatever 3 ";
  else if (key.songs) text << "3 ";
  text << "1\n";
  for (int p = 0; p < 32; ++p) {
    text << "15 15 127 15 ";
    // Only the CV keys have a smooth flag in each pattern; it is set on pattern 4 alone.
    if (std::string(key.key).rfind("sequencer_cv", 0) == 0) text << (p == 4 ? 1 : 0) << ' ';
    for (int n = 0; n < 16; ++n) {
      // The one step that differs from the defaults: step 2 of pattern 4, the step edited on the
      // named side. This form writes start values, delay and velocity as fractions, so 0.5 stands
      // for a start value of 64 and 0.25 for 32.
      const bool mark = p == 4 && n == 2;
      if (std::string(key.key).rfind("sequencer_cv", 0) == 0) text << (mark ? 17 : 64) << ' ';
      else if (std::string(key.key).rfind("sequencer_sg", 0) == 0) text << (mark ? 1 : 0) << ' ';
      else if (std::string(key.key).rfind("sequencer_dg", 0) == 0)
        text << (mark ? "1 0 0.5 0.25 " : "0 0 0 0 ");
      else text << (mark ? "1 64 70 0.5 1 0.5 " : "0 60 63 0 0 0.7874 ");
    }
    text << '\n';
  }
  // Song 3 has 1 as its second number, the index of its last entry, so two entries of five follow
  // the first three numbers: 13 in all, against 8 for an empty song.
  if (key.songs)
    for (int s = 0; s < 8; ++s)
      text << (s == 3 ? "2 1 1 5 1 0 2 0 2 0 3 0 1 " : "0 0 0 0 0 0 0 0 ") << '\n';
  text << "}";
  return text.str();
}

TEST(SequencerPatterns, PositionalAndNamedFormsAgree) {
  for (const SequencerKey& key : sequencer_keys()) {
    RecordRig named(key.create("44100 1024 seq"));
    named.setInt(kSeqPatternId, 4);
    const std::string k = key.key;
    if (k.rfind("sequencer_cv", 0) == 0) {
      named.setInt(kSeqSmoothId, 1);
      named.setInt(kSeqLevelId + 2, 17);
    } else if (k.rfind("sequencer_sg", 0) == 0) {
      named.setInt(kSeqGateId + 2, 1);
    } else if (k.rfind("sequencer_dg", 0) == 0) {
      named.setInt(kSeqFirstGateId + 2, 1);
      named.setInt(kSeqFirstValueId + 2, 64);
      named.setInt(kSeqSecondValueId + 2, 32);
    } else {
      named.setInt(kSeqPitchDisplayId, 1);
      // The 16384 keeps the pitch display switched on; without it this message would turn the
      // display set just above off again.
      named.setInt(kSeqNoteId + 2, 64 + 70 * 128 + 16384);
      named.setInt(kSeqDelayId + 2, 64);
      named.setInt(kSeqGateId + 2, 1);
      named.setInt(kSeqSlideId + 2, 1);
      // Velocity 0.5 of the other form is 63.5 on the 127 scale and is saved as 63, so both sides
      // end at the same byte.
      named.setInt(kSeqVelocityId + 2, 63);
    }
    if (key.songs) {
      named.setInt(kSeqSongId, 3);
      named.setInt(kSeqScrollId, 2);
    }
    std::string text = named.saveState();
    // Each length covers the name, its padding and the old value, and has to change with the
    // column width. If a name is not found, replace throws instead of editing the wrong place.
    text.replace(text.find("current_state     0"), 19, "current_state     1");
    text.replace(text.find("tempo_coarse      120"), 21, "tempo_coarse      140");
    text.replace(text.find("tempo_fine        0"), 19, "tempo_fine        5");
    text.replace(text.find("swing             0"), 19, "swing             0.25");
    text.replace(text.find("play_mode         0"), 19, "play_mode         2");
    text.replace(text.find("once              0"), 19, "once              1");
    if (key.songs) {
      // The 20 characters are the songs line with its line break, so this points at the line of
      // song 0; the loop below steps over three lines to reach song 3.
      const size_t songs = text.find("songs             8\n") + 20;
      const std::string song3 = "2 1 1 5 1 0 2 0 2 0 3 0 1 \n";
      size_t at = songs;
      for (int s = 0; s < 3; ++s) at = text.find('\n', at) + 1;
      text.replace(at, text.find('\n', at) + 1 - at, song3);
    }
    RecordRig fromNamed(key.create("44100 1024 seq"));
    ASSERT_EQ(fromNamed.loadState(text + "}"), 0) << key.key;
    RecordRig fromPositional(key.create("44100 1024 seq"));
    ASSERT_EQ(fromPositional.loadState(positional_text(key, fromNamed.record())), 0) << key.key;
    // Compares saved texts, so values that differ before packing but share the same saved digits
    // count as equal.
    EXPECT_EQ(fromPositional.saveState(), fromNamed.saveState()) << key.key;
  }
}

TEST(SequencerPatterns, SongsLinesAndCounts) {
  RecordRig rig(make_sequencer("sequencer_sg_s"));
  const std::string text = rig.saveState();
  const size_t songs = text.find("  songs             8\n");
  ASSERT_NE(songs, std::string::npos);
  // In the second song the last entry is 2, so three entries of five follow: 4 1 0 2 0, 5 0 0 0 1
  // and 6 0 0 1 0.
  const std::string two = "0 0 0 1 0 0 1 0 \n0 2 1 4 1 0 2 0 5 0 0 0 1 6 0 0 1 0 \n";
  ASSERT_EQ(rig.loadState(text.substr(0, songs) + "  songs             2\n" + two + "}"), 0);
  // Songs the count leaves out are cleared; last entry 0 carries exactly one entry.
  EXPECT_NE(rig.saveState().find("  songs             8\n" + two +
                                 repeat("0 0 0 0 0 0 0 0 \n", 6)),
            std::string::npos);
  rig.setInt(kSeqSongId, 1);
  EXPECT_EQ(rig.get(kSeqEntryPatternId).value.as_int, 4);
  EXPECT_EQ(rig.get(kSeqEntryMarkId).value.as_int, 1);
  // Repeats are saved one higher than the editor shows them: 2 in the text is 1 here.
  EXPECT_EQ(rig.get(kSeqEntryRepeatsId).value.as_int, 1);
  EXPECT_EQ(rig.get(kSeqEntryModeId + 1).value.as_int, 1);
  EXPECT_EQ(rig.get(kSeqEntryPatternId + 2).value.as_int, 6);
}

TEST(SequencerPatterns, SongExtraStateRoundTrips) {
  RecordRig rig(make_sequencer("sequencer_dg_s"));
  EXPECT_EQ(extra_state(rig.record(), 10001, "  "), "  0\n  0\n  0\n  0  0  0  0  0\n");
  rig.setInt(kSeqEntryPatternId, 2);
  // Writing to the row after the last entry adds an entry, so the song's second number becomes 1
  // in the text below, and the 4 repeats are saved as 5.
  rig.setInt(kSeqEntryPatternId + 1, 3);
  rig.setInt(kSeqEntryRepeatsId + 1, 4);
  const std::string song = extra_state(rig.record(), 10001, "  ");
  EXPECT_EQ(song, "  0\n  1\n  0\n  2  0  0  0  0\n  3  0  0  5  0\n");
  RecordRig copy(make_sequencer("sequencer_dg_s"));
  RecordingWriter writer;
  copy.observe(&writer);
  EXPECT_EQ(load_extra_state(copy.record(), 10001, song + "}"), 0);
  EXPECT_EQ(extra_state(copy.record(), 10001, "  "), song);
  // The step group first (80 reports), then the song report.
  ASSERT_GT(writer.reports.size(), 80u);
  // These reports arrive without module_set_saved having been called, unlike those of a full state
  // load.
  EXPECT_EQ(writer.reports.front().parameterId, kSeqFirstGateId);
  EXPECT_EQ(writer.reports[80].parameterId, kSeqPositionId);
  // Other modes answer 1; keys without songs have no song block.
  std::ostringstream stream;
  EXPECT_EQ(copy.record()->save_extra_state(copy.record(), stream, "", 3), 1);
  RecordRig plain(make_sequencer("sequencer_dg"));
  EXPECT_EQ(plain.record()->save_extra_state(plain.record(), stream, "", 10001), 1);
  EXPECT_EQ(load_extra_state(plain.record(), 10001, song), 1);
}

TEST(SequencerPatterns, ExtraStatesThroughTheFraming) {
  RecordRig rig(make_sequencer("sequencer"));
  module_set_saved(rig.record(), 1);
  rig.setInt(kSeqNoteId + 3, 72);
  rig.setInt(kSeqEntryPatternId, 1);
  std::ostringstream pattern, song;
  module_save_extra_text(rig.record(), &pattern, 10000);
  module_save_extra_text(rig.record(), &song, 10001);
  // The framing puts the key, the module's name and an opening brace in front of the block.
  EXPECT_EQ(pattern.str().rfind("sequencer seq\n{\np 7f fff", 0), 0u);
  RecordRig copy(make_sequencer("sequencer"));
  module_set_saved(copy.record(), 1);
  std::istringstream patternIn(pattern.str()), songIn(song.str());
  EXPECT_EQ(module_load_extra_text(copy.record(), &patternIn, 10000), 0);
  EXPECT_EQ(module_load_extra_text(copy.record(), &songIn, 10001), 0);
  EXPECT_EQ(copy.get(kSeqNoteId + 3).value.as_int, 72);  // fine tune 0 came with it
  EXPECT_EQ(copy.get(kSeqEntryPatternId).value.as_int, 1);
}

TEST(SequencerPatterns, LoadReportsTheKeysControlsWhenSaved) {
  // Every key reports these first.
  const std::vector<int> kHead{kSeqPlayId,      kSeqClockSourceId, kSeqTempoCoarseId,
                               kSeqTempoFineId, kSeqSwingId,       kSeqPlayModeId};
  // Takes the list by value, so kHead stays unchanged for the next case.
  const auto with = [](std::vector<int> ids, std::initializer_list<int> more) {
    ids.insert(ids.end(), more);
    return ids;
  };
  const struct {
    const char* key;
    bool songs;
    std::vector<int> head;
  } cases[] = {
      {"sequencer_cv", false, with(kHead, {kSeqPatternId, kSeqOnceId, kSeqLevelId, kSeqLoopEndId,
                                           kSeqStepLightId})},
      {"sequencer_cv_s", true, with(kHead, {kSeqPatternId, kSeqSongId, kSeqSongModeId, kSeqOnceId,
                                            kSeqLevelId})},
      {"sequencer_sg", false, with(kHead, {kSeqPatternId, kSeqOnceId, kSeqGateId, kSeqGateId + 1})},
      {"sequencer_sg_s", true, with(kHead, {kSeqSongId, kSeqPatternId, kSeqSongModeId, kSeqOnceId,
                                            kSeqGateId})},
      {"sequencer_dg", false, with(kHead, {kSeqPatternId, kSeqOnceId, kSeqFirstGateId,
                                           kSeqSecondGateId, kSeqFirstValueId, kSeqSecondValueId,
                                           kSeqLoopEndId})},
      {"sequencer_dg_s", true, with(kHead, {kSeqPatternId, kSeqSongId, kSeqSongModeId, kSeqOnceId,
                                            kSeqFirstGateId})},
      {"sequencer", true, with(kHead, {kSeqPitchDisplayId, kSeqPatternId, kSeqSongId,
                                       kSeqSongModeId, kSeqOnceId, kSeqNoteId, kSeqVelocityId,
                                       kSeqDelayId, kSeqSlideId, kSeqGateId, kSeqLoopEndId,
                                       kSeqNoteId + 1})},
  };
  for (const auto& c : cases) {
    RecordRig rig(make_sequencer(c.key));
    RecordingWriter writer;
    rig.observe(&writer);
    const std::string text = rig.saveState();
    rig.loadState(text + "}");
    EXPECT_TRUE(writer.reports.empty()) << c.key;
    // The same text is loaded twice: the first load reports nothing, and after this call the
    // second one announces the controls.
    module_set_saved(rig.record(), 1);
    rig.loadState(text + "}");
    // Stops the test here if there are too few reports, since the loop below indexes them without
    // a check.
    ASSERT_GE(writer.reports.size(), c.head.size()) << c.key;
    for (size_t k = 0; k < c.head.size(); ++k)
      EXPECT_EQ(writer.reports[k].parameterId, c.head[k]) << c.key << " report " << k;
    if (c.songs) {
      // The song editor shows nine rows, 0 to 8, and the mode of the last row closes the reports.
      EXPECT_EQ(writer.reports.back().parameterId, kSeqEntryModeId + 8) << c.key;  // last row
    }
  }
}

TEST(SequencerPatterns, IndicesOutsideTheBankAreRefused) {
  for (const SequencerKey& key : sequencer_keys()) {
    RecordRig rig(key.create("44100 1024 seq"));
    // Patterns run from 0 to 31. A selection outside is dropped, not clamped: 32 leaves 0
    // selected, not 31.
    rig.setInt(kSeqPatternId, 32);
    rig.setInt(kSeqPatternId, -1);
    rig.setInt(kSeqPatternId, 1 << 30);
    EXPECT_EQ(rig.get(kSeqPatternId).value.as_int, 0) << key.key;
    const std::string before = rig.saveState();
    // Out-of-range indices in a text leave the old values in place, and a pattern count far above
    // 32 with no lines behind it changes nothing. The load still answers 0, because the block is
    // closed properly.
    EXPECT_EQ(rig.loadState(" current_pattern 33\n get_pattern 32\n current_song 8\n"
                            " current_song -1\n patterns 100000\n}"),
              0);
    EXPECT_EQ(rig.saveState(), before) << key.key;
    // The counts and indices here are far larger than the lists, and the text ends long before
    // 1000 songs. The reader has to stop at the brace, and it still answers 0.
    EXPECT_EQ(rig.loadState(" songs 1000\n 995 5000 2000 1 0 0 1 0 }"), 0) << key.key;
    EXPECT_EQ(rig.loadState("1 0 120 0 0 0 99 -5 9 9 9 9 }"), 0) << key.key;
    EXPECT_EQ(rig.get(kSeqPatternId).value.as_int, 0) << key.key;
    if (!key.songs) continue;
    rig.setInt(kSeqSongId, 8);
    rig.setInt(kSeqSongId, -3);
    EXPECT_EQ(rig.get(kSeqSongId).value.as_int, 0) << key.key;
    rig.setInt(kSeqEntryPatternId, 40);
    rig.setInt(kSeqEntryPatternId, -2);
    EXPECT_EQ(rig.get(kSeqEntryPatternId).value.as_int, 0) << key.key;
    rig.setInt(kSeqScrollId, 5000);
    // Scrolling is clamped, unlike the selections: the ninth row shows 998, so the first can go no
    // further than 990. A negative scroll ends at 0.
    EXPECT_EQ(rig.get(kSeqRowId + 8).value.as_int, 998) << key.key;
    rig.setInt(kSeqScrollId, -20);
    EXPECT_EQ(rig.get(kSeqRowId).value.as_int, 0) << key.key;
    // More inserts than the song can hold, since row numbers end at 998; the state saved
    // afterwards must still load.
    for (int k = 0; k < 1200; ++k) rig.setInt(kSeqInsertId, 1);
    EXPECT_EQ(rig.loadState(rig.saveState() + "}"), 0) << key.key;
  }
}

TEST(SequencerPatterns, CutTextsAnswerMinusOneAndKeepTheBrace) {
  RecordRig rig(make_sequencer("sequencer"));
  // The text ends inside a pattern line with no closing brace, which is what makes the answer -1.
  EXPECT_EQ(rig.loadState(" tempo_coarse 100\n patterns 3\np 7f fff"), -1);
  // A last entry of 4 calls for five entries and only one is given, as is only one of the two
  // songs. The brace ends the reading early, and that is not an error.
  EXPECT_EQ(rig.loadState(" songs 2\n 0 4 0 1 0 0 1 0 }"), 0);
  EXPECT_EQ(rig.loadState("1 0 120"), -1);
  std::istringstream song("0 3 0 1 0 }");
  EXPECT_EQ(rig.record()->load_extra_state(rig.record(), song, 10001, 0), 0);
  // The reader stops in front of the brace and leaves it in the stream for its caller, even though
  // the song broke off in the middle of an entry.
  EXPECT_TRUE(state_block_end(song));
}
