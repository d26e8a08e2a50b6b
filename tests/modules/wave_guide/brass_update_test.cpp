// The brass parameter update: what a set or a load recomputes, the per-note edits and their marks,
// the commands, the ramps of U_a and zeta, the tuning switch, and a load at another rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/signal.h"

namespace {

using namespace brass;

// Counts only entries equal to 1, so a test clears the table with unmark first and then reads how
// many notes the next edit marked.
int marked(Brass& b) {
  return static_cast<int>(
      std::count(b.int_table(tuning_done).begin(), b.int_table(tuning_done).end(), 1));
}

// Rewrites the table as kNotes zeros, which leaves any mark found later attributable to the edit
// under test and not to the player's setup.
void unmark(Brass& b) { b.int_table(tuning_done).assign(kNotes, 0); }

TEST(BrassUpdate, AddedParametersChangeNothing) {
  BrassPlayer p;
  Brass& b = p.b();
  // setValue stores 3 in the parameter without running the update, so the two calls below differ
  // only in their kind. The added one leaves the angle in use at 0.0, and the set one converts
  // degrees to radians: 3 * pi / 180 = 0.05236.
  b.float_params[tube_theta_degree].setValue(3);
  brass_parameter_changed(p.rig().record(), kBrassTubeThetaId, kParameterAdded);
  EXPECT_EQ(b.tube_theta, 0.0);
  brass_parameter_changed(p.rig().record(), kBrassTubeThetaId, kParameterSet);
  EXPECT_NEAR(b.tube_theta, 3 * 0.017453292519943278, 1e-7);
}

TEST(BrassUpdate, CoarseModeLeavesTheTableButRecomputesAndReports) {
  BrassPlayer p;
  RecordingWriter writer;
  // The writer is declared after the player and so is destroyed before it. The test detaches it
  // with observe(nullptr) at the end, or the rig would be left observing a dead object.
  p.rig().observe(&writer);
  p.rig().record()->saved = 1;
  Brass& b = p.b();
  p.rig().setInt(kBrassCoarseId, 1);
  unmark(b);
  p.rig().setPhysical(kBrassReedHId, 0.5f);
  // 0.15 is what the table already held for note 60, not the 0.5 just sent: in coarse mode the
  // edit stays out of the per-note table. The zeta report below shows that the recomputation ran
  // all the same.
  EXPECT_FLOAT_EQ(b.float_table(reed_height)[60], 0.15f);
  EXPECT_NE(writer.lastInt(kBrassZetaId), -1);
  EXPECT_EQ(marked(b), 0);
  p.rig().observe(nullptr);
}

TEST(BrassUpdate, PerNoteEditsTakeTheCurrentNoteOrTheFullRange) {
  BrassPlayer p;
  Brass& b = p.b();
  unmark(b);
  // No note has been played, and the edit lands on index 60, the note a new player starts with.
  // Its neighbour 61 keeps its own value until the full range switch spreads an edit over the
  // whole table.
  p.rig().setPhysical(kBrassReedQualityId, 0.4f);
  EXPECT_FLOAT_EQ(b.float_table(reed_Q)[60], 0.4f);
  EXPECT_FLOAT_EQ(b.float_table(reed_Q)[61], 0.228268f);
  EXPECT_EQ(marked(b), 1);
  EXPECT_EQ(b.int_table(tuning_done)[60], 1);
  p.rig().setInt(kBrassFullRangeId, 1);
  unmark(b);
  p.rig().setPhysical(kBrassReedQualityId, 0.6f);
  for (int n = 0; n < kNotes; ++n) EXPECT_FLOAT_EQ(b.float_table(reed_Q)[n], 0.6f);
  EXPECT_EQ(marked(b), kNotes);
}

TEST(BrassUpdate, LengthCorrectionMovesTheDelayInUseBySamples) {
  BrassPlayer p;
  Brass& b = p.b();
  const int before = b.tube_delay[60];
  p.rig().setInt(kBrassLengthPlusId, 1);
  EXPECT_EQ(b.tube_delay[60], before + 1);
  // The command acts on the change from 0 to 1. Repeating the 1 adds nothing; it takes a 0 in
  // between before the next 1 lengthens the delay again, giving before + 2.
  p.rig().setInt(kBrassLengthPlusId, 1);
  EXPECT_EQ(b.tube_delay[60], before + 1);
  p.rig().setInt(kBrassLengthPlusId, 0);
  p.rig().setInt(kBrassLengthPlusId, 1);
  EXPECT_EQ(b.tube_delay[60], before + 2);
  EXPECT_EQ(b.int_table(length_correction)[60], 2);
  // The correction table holds a second run of notes starting at kNotes, and both entries of a
  // note must move together.
  EXPECT_EQ(b.int_table(length_correction)[60 + kNotes], 2);
  p.rig().setInt(kBrassLengthMinusId, 1);
  EXPECT_EQ(b.tube_delay[60], before + 1);
}

TEST(BrassUpdate, LoadsRebuildTheDelaysInUseAtTheRecordsRate) {
  BrassPlayer p("48000 1024 horn");
  Brass& b = p.b();
  // Table delays count samples at 44100 Hz, and the load scales them to the record's rate: 441 *
  // 48000 / 44100 = 480. The results are then held between 1 and kLongestDelay, which is why -5
  // becomes 1 and 20000 ends at the upper limit.
  b.int_table(tube_D)[40] = 441;
  b.int_table(reg_D)[40] = 20000;  // beyond the lines
  b.int_table(tube_D)[41] = -5;
  ASSERT_EQ(p.rig().loadState(" reed_gain 1\n}"), 0);
  EXPECT_EQ(b.tube_delay[40], 480);
  EXPECT_EQ(b.reg_delay[40], kLongestDelay);
  EXPECT_EQ(b.tube_delay[41], 1);
}

TEST(BrassUpdate, ARecordRebuiltAtAnotherRateKeepsItsDelays) {
  BrassPlayer at44("44100 1024 horn");
  at44.rig().setPhysical(kBrassReedGainId, 1.5f);
  const std::string text = at44.rig().saveState();
  BrassPlayer at48("48000 1024 horn");
  const std::vector<int> designed = at48.b().tube_delay;
  // The saved text has no closing brace, so the test adds the one that ends the block. Scaling
  // between the rates rounds to whole samples, hence the tolerance of one against the delays
  // designed at 48000 Hz.
  ASSERT_EQ(at48.rig().loadState(text + "}"), 0);
  for (int n = 0; n < kNotes; ++n) EXPECT_NEAR(at48.b().tube_delay[n], designed[n], 1) << n;
  // The engine tells a record its new rate; the tables keep the creation rate.
  at48.rig().record()->set_sampling_rate(at48.rig().record(), 96000);
  EXPECT_EQ(at48.b().fs, 48000);
  EXPECT_EQ(at48.b().creation_rate, 96000);
}

TEST(BrassUpdate, OverblowNoteMarksFromTheCurrentNoteUp) {
  BrassPlayer p;
  // The played note stays current through the rest. Marking therefore starts at 80 and not at the
  // 70 sent below, and covers 128 - 80 = 48 notes.
  p.note(80, 0.02);
  p.rest(0.02);
  Brass& b = p.b();
  unmark(b);
  p.rig().setInt(kBrassOverblowNoteId, 70);
  EXPECT_EQ(marked(b), 48);
  EXPECT_EQ(b.int_table(tuning_done)[79], 0);
  EXPECT_EQ(b.int_table(tuning_done)[80], 1);
}

TEST(BrassUpdate, TubeRadiusRedesignsTheMiddleNotesOnly) {
  BrassPlayer p;
  Brass& b = p.b();
  // These are copies taken before the edit; references would follow the redesign and compare equal
  // to themselves.
  const NoteFilters low = b.filters[10], middle = b.filters[50];
  p.rig().setPhysical(kBrassTubeRadiusId, 0.012f);
  EXPECT_EQ(b.filters[10].imp_a[1], low.imp_a[1]);
  EXPECT_NE(b.filters[50].imp_a[1], middle.imp_a[1]);
}

TEST(BrassUpdate, FrequencyShiftActsOnlyWithAStrongReed) {
  BrassPlayer p;
  Brass& b = p.b();
  p.rig().setInt(kBrassStrongReedId, 0);
  const std::vector<float> before = b.float_table(reed_freq);
  p.rig().setPhysical(kBrassFrequencyShiftId, 20);
  EXPECT_EQ(b.float_table(reed_freq), before);
  p.rig().setInt(kBrassStrongReedId, 1);
  p.rig().setPhysical(kBrassFrequencyShiftId, 30);
  // A positive shift lowers the reed below the note's frequency, here by 30 Hz. The lip's angular
  // frequency must follow the current note's new table entry.
  EXPECT_NEAR(b.float_table(reed_freq)[60], b.note_frequency[60] - 30, 1e-3);
  EXPECT_NEAR(b.lip_w, kTwoPi * b.float_table(reed_freq)[60], 1e-3);
}

TEST(BrassUpdate, ResetRestoresTheInstrumentAndReportsIt) {
  BrassPlayer p;
  RecordingWriter writer;
  p.rig().observe(&writer);
  p.rig().record()->saved = 1;
  Brass& b = p.b();
  unmark(b);
  p.rig().setInt(kBrassResetInstrumentId, 1);
  EXPECT_FLOAT_EQ(b.float_value(tube_radius), 0.002098f);
  EXPECT_FLOAT_EQ(b.float_value(embouchure_length), 0.01633f);
  EXPECT_FLOAT_EQ(b.float_value(z_cor), 0.075f);
  // The reset angle is 2 degrees, held in radians: 2 * 0.0174533 = 0.034907.
  EXPECT_NEAR(b.tube_theta, 0.034907, 1e-6);
  EXPECT_FLOAT_EQ(b.float_table(reed_freq)[10], 3149.6062f);
  EXPECT_FLOAT_EQ(b.float_table(reed_deph)[10], 45);
  EXPECT_EQ(marked(b), kNotes);
  std::vector<int> reported;
  for (const auto& r : writer.reports) reported.push_back(r.parameterId);
  const std::vector<int> order = {kBrassTubeLossesGainId,
                                  kBrassLossEmbouchureId,
                                  kBrassEmbouchureGainId,
                                  kBrassReedGainId,
                                  kBrassCupRadiusId,
                                  kBrassEmbouchureRadiusId,
                                  kBrassEmbouchureLengthId,
                                  kBrassTubeRadiusId,
                                  kBrassTubeThetaId,
                                  kBrassReedViscosityId,
                                  kBrassReedFlowInertiaId,
                                  kBrassReedOpeningId,
                                  kBrassZCorId};
  // Comparing whole vectors fixes the order and the number of reports, so an extra, missing or
  // repeated one fails too.
  EXPECT_EQ(reported, order);
  p.rig().observe(nullptr);
  p.note(60, 0.3);
  EXPECT_TRUE(all_finite(p.sound()));
}

TEST(BrassUpdate, UaAndZetaGoThroughTheRampThatMovesThem) {
  BrassPlayer p;
  Brass& b = p.b();
  p.rig().setPhysical(kBrassUaId, 0.5f);  // outside the tuning the ramp waits at its target
  EXPECT_FLOAT_EQ(b.ua_value, 0.5f);
  p.rig().setInt(kBrassTuningSwitchId, 1);
  p.rig().setInt(kBrassTuningSwitchId, 0);  // leaving the tuning aims the ramp at U_a
  p.rig().setPhysical(kBrassUaId, 1.0f);
  EXPECT_FLOAT_EQ(b.value_ramp.target, 1.0f);
  // The ramp is moving U_a at this point, so zeta skips it and reaches the value in use at once.
  p.rig().setPhysical(kBrassZetaId, 0.9f);
  EXPECT_FLOAT_EQ(b.zeta_value, 0.9f);
}

TEST(BrassUpdate, TheTuningSwitchEntersAndLeavesTheLiveTuning) {
  BrassPlayer p;
  RecordingWriter writer;
  p.rig().observe(&writer);
  p.rig().record()->saved = 1;
  Brass& b = p.b();
  p.rig().setInt(kBrassTransientFilterId, 1);
  p.rig().setInt(kBrassTuningSwitchId, 1);
  EXPECT_EQ(b.tuning_flag, 1);
  EXPECT_EQ(b.correct_flag, 1);
  EXPECT_EQ(b.transient_flag, 0);
  EXPECT_EQ(b.envelope_state, kSustain);
  // While tuning, a request to switch the correction on is put back to 0, and that 0 is reported
  // so the observer does not keep showing 1.
  p.rig().setInt(kBrassCorrectPitchId, 1);
  EXPECT_EQ(b.int_value(correct_pitch), 0);
  EXPECT_EQ(writer.lastInt(kBrassCorrectPitchId), 0);
  p.rig().setInt(kBrassTuningSwitchId, 0);
  EXPECT_EQ(b.tuning_flag, 0);
  // The transient filter was on before the tuning suspended it, and leaving brings it back.
  EXPECT_EQ(b.transient_flag, 1);
  EXPECT_EQ(b.ramp_mode, kRampMovesUa);
  EXPECT_EQ(b.step_sign, -1);
  EXPECT_EQ(b.envelope_state, kRelease);
  EXPECT_EQ(b.gamma, 0.0);
  p.rig().observe(nullptr);
}

// Tuning holds the correction switch at 0: entering it with the switch on sets it back, so a
// text saved while tuning reloads the same into a record that tunes and into a new one.
TEST(BrassUpdate, ATextSavedWhileTuningReloadsTheSame) {
  BrassPlayer p;
  RecordingWriter writer;
  p.rig().observe(&writer);
  p.rig().record()->saved = 1;
  p.rig().setInt(kBrassCorrectPitchId, 1);
  p.rig().setInt(kBrassTuningSwitchId, 1);
  EXPECT_EQ(p.b().int_value(correct_pitch), 0);
  EXPECT_EQ(p.b().correct_flag, 1);
  EXPECT_EQ(writer.lastInt(kBrassCorrectPitchId), 0);
  p.rig().observe(nullptr);
  const std::string text = p.rig().saveState();
  ASSERT_EQ(p.rig().loadState(text + "}\n"), 0);
  EXPECT_EQ(p.rig().saveState(), text);
  // This record has never tuned, so matching text shows that the load does not depend on the state
  // the first record was already in.
  BrassPlayer fresh;
  ASSERT_EQ(fresh.rig().loadState(text + "}\n"), 0);
  EXPECT_EQ(fresh.rig().saveState(), text);
}

TEST(BrassUpdate, TimesConvertToSamples) {
  BrassPlayer p;
  Brass& b = p.b();
  p.rig().setPhysical(kBrassAttack2TimeId, 20);
  // 20 ms at 44100 Hz is 882 samples, and the inverse is kept beside it. A closing time of 0 has
  // no such inverse, so the hole step becomes 1.0, the whole way in a single step.
  EXPECT_EQ(b.t_attack2, 882);
  EXPECT_DOUBLE_EQ(b.inv_attack2, 1.0 / 882);
  p.rig().setPhysical(kBrassHoleClosingTimeId, 0);
  EXPECT_EQ(b.hole_step, 1.0);
  p.rig().setPhysical(kBrassSustainTimeId, 0);  // no infinite aim
  EXPECT_TRUE(std::isfinite(b.sustain_inv));
  p.note(60, 0.2);
  EXPECT_TRUE(all_finite(p.sound()));
}

}  // namespace
