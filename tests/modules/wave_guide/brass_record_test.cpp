// The brass record: its creation text, its parameter list and state text, the tanh table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/signal.h"

namespace {

using namespace brass;

std::vector<std::string> saved_names(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream lines(text);
  std::string name, value;
  while (lines >> name >> value) names.push_back(name);
  return names;
}

TEST(BrassRecord, CreatesFromItsCreationText) {
  RecordRig rig(create_brass("48000 512 horn"));
  const Brass& b = brass_of(rig.record());
  EXPECT_EQ(b.fs, 48000);
  EXPECT_EQ(b.fs_half, 24000);
  EXPECT_NEAR(b.fs_low, 2.93004, 1e-5);
  EXPECT_STREQ(rig.record()->name, "horn");
  EXPECT_STREQ(rig.record()->type_key, "brass");
  EXPECT_EQ(rig.record()->input_count, 7);
  EXPECT_EQ(rig.record()->output_count, 2);
}

TEST(BrassRecord, RefusesCreationTextsWithoutRateOrName) {
  for (const char* text : {"", "44100", "abc 1024 horn", "nan 1024 horn", "1e30 1024 horn"})
    EXPECT_EQ(create_brass(text), nullptr) << text;
}

TEST(BrassRecord, IsCreatedByKeyThroughTheCatalogue) {
  CTypeRepository repository;
  register_all_module_types(repository);
  std::string error;
  ModuleRecord* record = create_registered_module(repository, "brass", "44100 1024 horn", error);
  ASSERT_NE(record, nullptr) << error;
  EXPECT_STREQ(record->type_key, "brass");
  EXPECT_EQ(repository.findModuleType("brass")->inputCount(), 7u);
  module_free(record);
}

TEST(BrassRecord, RegistersEveryParameterAndSavesTheUnflaggedOnesInOrder) {
  RecordRig rig(create_brass("44100 1024 horn"));
  int entries = 0;
  std::vector<std::string> expected;
  for (t_parameter_entry* e = rig.record()->parameters->first; e; e = e->next, ++entries) {
    EXPECT_EQ(e->parameter->getId(), kParamRows[entries].id);
    EXPECT_STREQ(e->parameter->getName(), kParamRows[entries].name);
    if (!(e->flags & kParameterNotSaved)) expected.push_back(e->parameter->getName());
  }
  EXPECT_EQ(entries, 107);
  const std::vector<std::string> saved = saved_names(rig.saveState());
  EXPECT_EQ(saved.size(), 84u);
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(saved.front(), "tube_radius");
}

TEST(BrassRecord, TanhComesFromItsTable) {
  EXPECT_EQ(brass_tanh(0), 0);
  EXPECT_EQ(brass_tanh(10), 1);
  EXPECT_EQ(brass_tanh(-10), -1);
  EXPECT_DOUBLE_EQ(brass_tanh(-0.5), -std::tanh(32768.0 / 65536));
  EXPECT_NEAR(brass_tanh(1.234), std::tanh(1.234), 1e-5);
}

TEST(BrassRecord, StartsWithItsNoteTablesAndPlaysNothing) {
  BrassPlayer p;
  Brass& b = p.b();
  for (int n = 0; n < kNotes; ++n) {
    EXPECT_EQ(b.int_table(note_corresp_table)[n], n);
    EXPECT_FLOAT_EQ(b.float_table(reed_freq)[n], 649.2283f);
    EXPECT_EQ(b.int_table(tuning_done)[n], 1);
    // The delays in use are those of the designed bore, not 0.
    EXPECT_EQ(b.tube_delay[n], b.bore_delay[n]);
    EXPECT_GE(b.tube_delay[n], 1);
  }
  EXPECT_FLOAT_EQ(b.float_value(reed_frequency), 2205.2283f);
  EXPECT_EQ(b.envelope_state, kRelease);
  p.rest(0.2);
  EXPECT_EQ(peak_level(p.sound()), 0.0);
}

// A value inside each saved scalar's range other than its default.
float other_value(const ParamRow& row) {
  if (row.kind == Kind::Int) return row.value == row.max ? row.min : row.value + 1;
  return row.min + (row.max - row.min) * 0.37f;
}

TEST(BrassRecord, EverySavedParameterRoundTrips) {
  RecordRig rig(create_brass("44100 1024 horn"));
  for (const ParamRow& row : kParamRows)
    if (row.flags == 0 && (row.kind == Kind::Float || row.kind == Kind::Int))
      rig.setPhysical(row.id, other_value(row));
  const std::string text = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(create_brass("44100 1024 horn"));
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  for (const ParamRow& row : kParamRows) {
    if (row.flags != 0 || (row.kind != Kind::Float && row.kind != Kind::Int)) continue;
    EXPECT_FLOAT_EQ(brass_of(copy.record()).entry(row.param).getValue(),
                    brass_of(rig.record()).entry(row.param).getValue())
        << row.name;
  }
}

TEST(BrassRecord, OlderTextsWithBareTableNamesStillLoad) {
  // The tables' lines once held their names alone.
  const std::string older =
      " localized_variables 1\n reed_freq\n freq_shift\n reed_Q\n reed_gain 2.5\n"
      " reed_baU\n zeta_tuning\n reed_flow_inertia 3\n register_hole 0.5\n tube_D\n}";
  RecordRig rig(create_brass("44100 1024 horn"));
  ASSERT_EQ(rig.loadState(older), 0);
  const Brass& b = brass_of(rig.record());
  EXPECT_EQ(b.int_value(localized_variables), 1);
  EXPECT_FLOAT_EQ(b.float_value(reed_gain), 2.5f);
  EXPECT_FLOAT_EQ(b.float_value(reed_flow_inertia), 3.0f);
  EXPECT_FLOAT_EQ(b.float_value(register_hole), 0.5f);
}

TEST(BrassRecord, CutTextsFailWithoutChangingWhatTheyDidNotHold) {
  RecordRig rig(create_brass("44100 1024 horn"));
  for (const char* cut :
       {" reed_gain", " reed_freq", " tube_radius 0.01\n reed_freq 0\n reed_gain"})
    EXPECT_EQ(rig.loadState(cut), -1) << cut;
  EXPECT_FLOAT_EQ(brass_of(rig.record()).float_value(reed_gain), 1.0f);
}

}  // namespace

namespace {

TEST(BrassRecord, LoadedValuesAreHeldToTheirRangesAndPlayFinite) {
  BrassPlayer p;
  ASSERT_EQ(p.rig().loadState(" tube_radius nan\n reed_gain 1e30\n reed_opening -4\n"
                              " tr_filter_Q 0\n pitch_tracking_bp_Q inf\n overblow_note 1e9\n}"),
            0);
  Brass& b = p.b();
  EXPECT_FLOAT_EQ(b.float_value(tube_radius), 0.007f);
  EXPECT_FLOAT_EQ(b.float_value(reed_gain), 5.0f);
  EXPECT_FLOAT_EQ(b.float_value(reed_opening), 0.0f);
  EXPECT_EQ(b.int_value(overblow_note), 127);
  p.note(60, 0.3);
  p.rest(0.1);
  EXPECT_TRUE(all_finite(p.sound()));
  EXPECT_EQ(count_denormals(p.sound()), 0);
}

}  // namespace

namespace {

// A note, a leap up and the release, from a record as made or loaded.
std::vector<float> phrase(BrassPlayer& p) {
  p.note(60, 0.3);
  p.note(67, 0.3);
  p.rest(0.2);
  return p.sound();
}

TEST(BrassRecord, ARecordLoadedFromItsSavedTextPlaysTheSameSamples) {
  for (const char* creation : {"44100 1024 horn", "48000 1024 horn", "96000 1024 horn"}) {
    SCOPED_TRACE(creation);
    BrassPlayer first(creation);
    const std::string text = first.rig().saveState();
    BrassPlayer second(creation);
    ASSERT_EQ(second.rig().loadState(text + "}"), 0);
    EXPECT_EQ(second.rig().saveState(), text);
    const std::vector<float> played = phrase(first);
    EXPECT_GT(rms(played, 0, static_cast<int>(played.size())), 1e-3);
    EXPECT_EQ(phrase(second), played);
  }
}

// A record that has played, given its saved text and reset (as a restored instance is), plays
// the same samples as a new record given that text: no note, correction or glide goes on.
TEST(BrassRecord, APlayedRecordLoadedAndResetPlaysAsANewOne) {
  for (const char* creation : {"44100 1024 horn", "96000 1024 horn"}) {
    SCOPED_TRACE(creation);
    BrassPlayer played(creation);
    played.rig().setInt(kBrassCorrectPitchId, 1);
    played.note(48, 0.4, 0.9f);
    played.note(79, 0.5, 0.6f);
    const std::string text = played.rig().saveState();
    ASSERT_EQ(played.rig().loadState(text + "}"), 0);
    played.rig().record()->reset(played.rig().record());
    BrassPlayer fresh(creation);
    ASSERT_EQ(fresh.rig().loadState(text + "}"), 0);
    fresh.rig().record()->reset(fresh.rig().record());
    played.rig().clearTracks();
    EXPECT_EQ(phrase(played), phrase(fresh));
  }
}

// A reset (All Sound Off, a restore) zeroes no more of the voice's four lines than it wrote since
// they were last clear, and what it leaves to zero the blocks after it take a share of a frame at
// a time: a burst of resets costs what the voice played between them. After them the voice plays
// as a new one given its text (to within what a reset has always kept, -80 dB of the peak).
TEST(BrassRecord, AResetZeroesNoMoreOfItsLinesThanTheVoiceWroteSinceTheLastClear) {
  constexpr long long kSlotsPerFrame = 4 * 8;  // four lines, a share of eight slots a frame
  const struct {
    const char* what;
    double noteSeconds;  // the note the voice plays before the first reset
    int resets, framesBetween;
  } cases[] = {
      {"one reset after a long note", 0.5, 1, 0},
      {"a reset a block after another", 0.5, 2, 256},
      {"a burst, one reset a frame", 0.5, 100, 1},
      {"a burst at once", 0.05, 16, 0},
  };
  BrassInputs held;
  held.gate = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BrassPlayer played("96000 1024 horn");
    played.note(60, c.noteSeconds, 0.9f);
    ModuleRecord* record = played.rig().record();
    const long long before = played.b().zeroed_slots;
    long long resetWork = 0, playedFrames = 0;
    for (int r = 0; r < c.resets; ++r) {
      const long long at = played.b().zeroed_slots;
      record->reset(record);
      resetWork += played.b().zeroed_slots - at;
      if (r + 1 == c.resets) break;
      played.play(held, c.framesBetween);
      playedFrames += c.framesBetween;
    }
    EXPECT_LE(resetWork, 4 * playedFrames);
    EXPECT_LE(played.b().zeroed_slots - before, kSlotsPerFrame * playedFrames + resetWork);
    BrassPlayer fresh("96000 1024 horn");
    ASSERT_EQ(fresh.rig().loadState(played.rig().saveState() + "}"), 0);
    fresh.rig().record()->reset(fresh.rig().record());
    const long long afterResets = played.b().zeroed_slots;
    played.rig().clearTracks();
    const std::vector<float> sound = phrase(played), expected = phrase(fresh);
    EXPECT_LE(played.b().zeroed_slots - afterResets,
              kSlotsPerFrame * static_cast<long long>(sound.size()));
    ASSERT_EQ(sound.size(), expected.size());
    double largest = 0;
    for (size_t i = 0; i < sound.size(); ++i)
      largest = std::max(largest, std::fabs(static_cast<double>(sound[i]) - expected[i]));
    EXPECT_LT(largest, 1e-4 * peak_level(expected));
  }
}

// A reset keeps the cross-fade times a record was given: one set before its reset plays as one
// set after it.
TEST(BrassRecord, AResetKeepsItsCrossFadeTimes) {
  const struct {
    int id;
    float value;
  } rows[] = {{kBrassReedSlideTimeId, 1000}, {kBrassHoleClosingTimeId, 200}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    BrassPlayer before, after;
    before.rig().setPhysical(row.id, row.value);
    for (BrassPlayer* p : {&before, &after}) p->rig().record()->reset(p->rig().record());
    after.rig().setPhysical(row.id, row.value);
    EXPECT_EQ(phrase(before), phrase(after));
  }
}

TEST(BrassRecord, EditedTablesComeBackFromTheSavedText) {
  BrassPlayer first;
  // Each edits the tables of the current note or of every note.
  first.rig().setPhysical(kBrassFrequencyShiftId, 30.0f);
  first.rig().setPhysical(kBrassReedHId, 0.3f);
  first.rig().setPhysical(kBrassGammaMaxSelectorId, 0.9f);
  const std::string text = first.rig().saveState();
  BrassPlayer second;
  ASSERT_EQ(second.rig().loadState(text + "}"), 0);
  EXPECT_EQ(second.rig().saveState(), text);
  for (Param table : {reed_freq, freq_shift, reed_height, gamma_max})
    EXPECT_EQ(second.b().float_table(table), first.b().float_table(table))
        << kParamRows[table].name;
  EXPECT_EQ(second.b().zeta_table, first.b().zeta_table);
  EXPECT_EQ(second.b().level_table(zeta_tuning)[60].level[64],
            first.b().level_table(zeta_tuning)[60].level[64]);
}

// A record edited by messages that retune its lip (a frequency shift moves every note's lip
// frequency) plays after a reload as it did before the save.
TEST(BrassRecord, ARecordEditedByAFrequencyShiftReloadsToTheSameSound) {
  for (const char* creation : {"44100 1024 horn", "96000 1024 horn"}) {
    SCOPED_TRACE(creation);
    BrassPlayer first(creation);
    first.rig().setPhysical(kBrassFrequencyShiftId, 30.0f);
    const std::string text = first.rig().saveState();
    BrassPlayer second(creation);
    ASSERT_EQ(second.rig().loadState(text + "}"), 0);
    const std::vector<float> played = phrase(first);
    EXPECT_EQ(phrase(second), played);
  }
}

// A denormal edit is 0 from the start: the table reader flushes denormals, so an edit kept as
// it came would save a word that reloads differently.
TEST(BrassRecord, DenormalEditsReloadAsTheySaved) {
  const struct {
    int id;
    bool midi;
  } edits[] = {{kBrassFrequencyShiftId, false},
               {kBrassReedHId, false},
               {kBrassGammaMaxSelectorId, false},
               {kBrassReedPhaseLagId, true}};
  for (const auto& [id, midi] : edits) {
    SCOPED_TRACE(id);
    BrassPlayer first;
    if (midi) first.rig().setFloat(id, 1e-40f);
    else first.rig().setPhysical(id, 1e-40f);
    const std::string text = first.rig().saveState();
    BrassPlayer second;
    ASSERT_EQ(second.rig().loadState(text + "}"), 0);
    EXPECT_EQ(second.rig().saveState(), text);
  }
}

TEST(BrassRecord, TableWordsLoadWholeOrNotAtAll) {
  struct Case {
    const char* word;
    bool loads;
  };
  const Case cases[] = {{"5*128", true},         {"1,2*126,3", true},  {"0", false},
                        {"1,2", false},          {"5*129", false},     {"5*127,", false},
                        {"nan*128", false},      {"inf*128", false},   {"1e30*128", false},
                        {"5*0,5*128", false},    {"x*128", false},     {"5**128", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    RecordRig rig(create_brass("44100 1024 horn"));
    const std::vector<float> before = brass_of(rig.record()).float_table(gamma_coef);
    ASSERT_EQ(rig.loadState(std::string(" gamma_coef ") + c.word + "\n reed_gain 2\n}"), 0);
    Brass& b = brass_of(rig.record());
    EXPECT_FLOAT_EQ(b.float_value(reed_gain), 2.0f);
    EXPECT_EQ(b.float_tables[gamma_coef].restored, c.loads);
    if (!c.loads) {
      EXPECT_EQ(b.float_table(gamma_coef), before);
    }
  }
  RecordRig rig(create_brass("44100 1024 horn"));
  ASSERT_EQ(rig.loadState(" gamma_coef 1,2*126,3\n}"), 0);
  const std::vector<float>& loaded = brass_of(rig.record()).float_table(gamma_coef);
  EXPECT_EQ(loaded.front(), 1.0f);
  EXPECT_EQ(loaded[64], 2.0f);
  EXPECT_EQ(loaded.back(), 3.0f);
}

TEST(BrassRecord, TextsWithoutTableValuesTakeTheLipFrequenciesFromTheNotes) {
  RecordRig rig(create_brass("44100 1024 horn"));
  ASSERT_EQ(rig.loadState(" reed_freq 0\n freq_shift 0\n strong_reed 1\n}"), 0);
  Brass& b = brass_of(rig.record());
  for (int n : {0, 60, 127})
    EXPECT_FLOAT_EQ(b.float_table(reed_freq)[n],
                    static_cast<float>(b.note_frequency[n] - b.float_table(freq_shift)[n]));
}

}  // namespace
