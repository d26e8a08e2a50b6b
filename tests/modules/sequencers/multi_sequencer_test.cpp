// The multi sequencer: notes on its gate, pitch, velocity and slide outputs, ties by slide, swing
// and delay, the pitch formula, the note parameter, and its parameter answers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/sequencers/sequencers.h"
#include "tests/modules/sequencers/sequencer_rig.h"

namespace {

// One clock edge lasts 44100 / 480 frames at the default tempo of 120, and 60 edges make a step.
// Expected times below are given in edges and allow 2 frames, because edges fall between whole
// frames.
constexpr double kEdgeFrames = 91.875;

// One gate as heard on a track: the frame it goes up and the frames it stays up.
struct Rise {
  int frame;
  int length;
};

// Lists the stretches where the gate is exactly 1.0. Two notes tied without a low sample between
// them count as one stretch, which is what the slide test relies on.
std::vector<Rise> rises(const std::vector<float>& gate) {
  std::vector<Rise> found;
  for (size_t i = 0; i < gate.size(); ++i) {
    if (gate[i] != 1.0f || (i > 0 && gate[i - 1] == 1.0f)) continue;
    size_t end = i;
    while (end < gate.size() && gate[end] == 1.0f) ++end;
    found.push_back({static_cast<int>(i), static_cast<int>(end - i)});
  }
  return found;
}

// The rig is built directly in the caller's variable, so returning it by value makes no copy of
// the record.
RecordRig multi() { return RecordRig(make_sequencer("sequencer")); }

// Puts a playing note on a step. The note parameter carries the number in its low 7 bits and the
// fine tune above them; 63 is the centre, so note 60 untuned is 60 + 128 * 63 = 8124. The gate is
// a parameter of its own, and a step without it stays silent.
void note(RecordRig& rig, int step, int number, int fine = 63) {
  rig.setInt(kSeqNoteId + step, number + 128 * fine);
  rig.setInt(kSeqGateId + step, 1);
}

}  // namespace

TEST(MultiSequencer, SilentUntilAStepIsGated) {
  RecordRig rig = multi();
  play(rig);
  rig.render(frames_of_steps(4), 512, nullptr);
  for (int out = 4; out <= 7; ++out)
    for (float v : rig.track(out)) ASSERT_EQ(v, 0.0f) << out;
  // With no step gated the transport still works: the clock output pulses and output 2 stays high
  // until a stop.
  EXPECT_FALSE(rises(rig.track(1)).empty());
  EXPECT_EQ(rig.track(2).back(), 1.0f);
}

TEST(MultiSequencer, EveryStepPlaysAHalfStepNoteWithItsPitch) {
  RecordRig rig = multi();
  for (int n = 0; n < 16; ++n) note(rig, n, 48 + n);
  rig.setInt(kSeqVelocityId + 2, 127);
  play(rig);
  rig.render(frames_of_steps(5), 512, nullptr);
  const std::vector<Rise> found = rises(rig.track(4));
  ASSERT_GE(found.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(found[k].length, 30 * kEdgeFrames, 2) << k;
    // The fresh sequencer starts with step 1: note 49.
    const float pitch = rig.track(5)[found[k].frame];
    // Note 60 is zero and an octave is 1.0, so note 49 gives -11 / 12, about -0.917.
    EXPECT_NEAR(pitch, (49.0f + static_cast<float>(k) - 60) / 12, 1e-5f) << k;
  }
  EXPECT_FLOAT_EQ(rig.track(6)[found[1].frame], 1.0f);         // step 2's velocity
  EXPECT_NEAR(rig.track(6)[found[0].frame], 0.7874f, 1e-6f);  // the default
  // Pitch and velocity hold while the gate is down.
  EXPECT_EQ(rig.track(5)[found[0].frame + found[0].length + 10], rig.track(5)[found[0].frame]);
}

TEST(MultiSequencer, PitchFormula) {
  const struct {
    int number, fine;
    float pitch;
  } cases[] = {{72, 63, 1.0f}, {60, 0, -0.0525f}, {60, 126, 0.0525f}, {60, 63, 0.0f},
               {0, 63, -5.0f}, {127, 63, 67.0f / 12}};
  for (const auto& c : cases) {
    RecordRig rig = multi();
    note(rig, 1, c.number, c.fine);
    play(rig);
    rig.render(frames_of_steps(0.5), 512, nullptr);
    EXPECT_NEAR(rig.track(5).back(), c.pitch, 1e-5f) << c.number << " " << c.fine;
  }
}

TEST(MultiSequencer, ASlideTiesIntoTheNextNote) {
  RecordRig rig = multi();
  note(rig, 1, 60);
  rig.setInt(kSeqSlideId + 1, 1);
  note(rig, 2, 67);
  note(rig, 4, 64);
  play(rig);
  // Step 4's note is there to show that the tie ends: it must appear as a second gate, apart from
  // the first.
  rig.render(frames_of_steps(5), 256, nullptr);
  const std::vector<Rise> found = rises(rig.track(4));
  ASSERT_EQ(found.size(), 2u);
  // Steps 1 and 2 make one gate: the slide note's 60 edges, then step 2's 30.
  EXPECT_NEAR(found[0].length, 90 * kEdgeFrames, 2);
  const std::vector<float>& slide = rig.track(7);
  EXPECT_EQ(slide[found[0].frame], 1.0f);
  // Read 50 frames past the step boundary, so that rounding of the edge cannot pick a sample that
  // still belongs to step 1.
  EXPECT_EQ(slide[found[0].frame + static_cast<int>(kStepFrames) + 50], 0.0f);  // step 2: no slide
  EXPECT_NEAR(rig.track(5)[found[0].frame + static_cast<int>(kStepFrames) + 50], 7.0f / 12, 1e-5f);
}

TEST(MultiSequencer, SwingAndDelayPlaceTheNote) {
  const struct {
    int step, delay, swing;
    double edges;  // the note's start after its step's start, or -1 for none
  } cases[] = {{1, 0, 0, 0}, {1, 32, 0, 15}, {1, 0, 127, 30}, {2, 0, 127, 0},
               {1, 64, 127, -1}, {2, 64, 127, 30}};
  // The offset in edges is delay * 60 / 128, plus up to 30 for swing on an odd step. Delay 32
  // gives 15. On step 1, delay 64 and swing 127 give 30 + 30 = 60, which is past the step's last
  // edge, so no note starts.
  for (const auto& c : cases) {
    RecordRig rig = multi();
    note(rig, c.step, 60);
    rig.setInt(kSeqDelayId + c.step, c.delay);
    rig.setInt(kSeqSwingId, c.swing);
    play(rig);
    // Step 1 is played first, so this runs 1.9 steps beyond the start of the tested step: enough
    // for a late note to show up if one were played.
    rig.render(frames_of_steps(c.step + 0.9), 256, nullptr);
    const std::vector<Rise> found = rises(rig.track(4));
    if (c.edges < 0) {
      EXPECT_TRUE(found.empty()) << c.step << " " << c.delay << " " << c.swing;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.step << " " << c.delay << " " << c.swing;
    const double stepStart = 45 + (c.step - 1) * kStepFrames;
    EXPECT_NEAR(found[0].frame, stepStart + c.edges * kEdgeFrames, 2)
        << c.step << " " << c.delay << " " << c.swing;
  }
}

TEST(MultiSequencer, NoteParameterCarriesNumberFineAndDisplay) {
  RecordRig rig = multi();
  // 25408 is 64 + 70 * 128 + 16384: number 64, fine tune 70 and the display bit.
  rig.setInt(kSeqNoteId + 4, 25408);
  EXPECT_EQ(rig.get(kSeqNoteId + 4).value.as_int, 25408);
  // The display bit is one setting for the whole sequencer, not part of a step: writing it with
  // note 4 also makes the untouched note 5 read back with 16384 added.
  EXPECT_EQ(rig.get(kSeqPitchDisplayId).value.as_int, 1);
  EXPECT_EQ(rig.get(kSeqNoteId + 5).value.as_int, 60 + 63 * 128 + 16384);
  rig.setInt(kSeqPitchDisplayId, 0);
  EXPECT_EQ(rig.get(kSeqNoteId + 4).value.as_int, 64 + 70 * 128);
  // The default velocity of 0.7874 is 99.9998 on the 127 scale and reads back as 99, not 100.
  EXPECT_EQ(rig.get(kSeqVelocityId).value.as_int, 99);
  rig.setInt(kSeqDelayId + 1, 64);
  EXPECT_EQ(rig.get(kSeqDelayId + 1).value.as_int, 64);
  // Setting the display reports every note.
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kSeqPitchDisplayId, 1);
  ASSERT_EQ(writer.reports.size(), 16u);
  EXPECT_EQ(writer.reports[0].parameterId, kSeqNoteId);
  EXPECT_EQ(writer.reports[15].number, 60 + 63 * 128 + 16384);
}

TEST(MultiSequencer, ParameterSetAndOtherMessageKinds) {
  RecordRig rig = multi();
  // Rate, smooth, the step light and level, and three unused ids.
  const int ids[] = {kSeqRateId, kSeqSmoothId, kSeqStepLightId, kSeqLevelId, 3, 9, 13};
  for (int id : ids) {
    int result = 0;
    EXPECT_EQ(rig.setInt(id, 1), 1) << id;
    rig.get(id, &result);
    EXPECT_EQ(result, 1) << id;
  }
  // Set to 1 beforehand, so that the 0 below has to come from the call.
  int result = 1;
  rig.get(kSeqPositionId + 5, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rig.setInt(kSeqPositionId, 7), 0);
  // A message of another kind acts with the value 0.
  rig.setInt(kSeqGateId + 3, 1);
  rig.setPhysical(kSeqGateId + 3, 1);
  EXPECT_EQ(rig.get(kSeqGateId + 3).value.as_int, 0);
  // Loop end back to 15 lights the step-15 button.
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kSeqLoopEndId + 3, 1);
  rig.setInt(kSeqLoopEndId + 3, 0);
  EXPECT_EQ(writer.reports.back().parameterId, kSeqLoopEndId + 15);
  EXPECT_EQ(writer.reports.back().number, 1);
}

TEST(MultiSequencer, StopClearsTheNoteOutputsAndResetKeepsPitch) {
  RecordRig rig = multi();
  note(rig, 1, 72);
  play(rig);
  // Stops 2205 frames in, while the first note's pulse of about 2756 frames is still high.
  rig.render(frames_of_steps(0.4), 256, nullptr);
  EXPECT_EQ(rig.track(4).back(), 1.0f);
  rig.input(3)[0] = 1;  // a reset while playing: gate and slide fall, pitch stays
  rig.process(1);
  rig.input(3)[0] = 0;
  EXPECT_EQ(rig.output(4)[0], 0.0f);
  EXPECT_NEAR(rig.output(5)[0], 1.0f, 1e-5f);
  rig.setInt(kSeqStopId, 1);
  // Starts the tracks afresh, so the last samples checked below were rendered after the stop.
  // Unlike the reset, a stop also clears pitch and velocity.
  rig.clearTracks();
  rig.render(400, 256, nullptr);
  for (int out : {2, 4, 5, 6, 7}) EXPECT_EQ(rig.track(out).back(), 0.0f) << out;
}

TEST(MultiSequencer, NoMessageValueGivesABadOutput) {
  const struct {
    int id;
    float value;
  } cases[] = {{kSeqVelocityId + 1, 3e38f}, {kSeqDelayId + 1, -3e38f}, {kSeqDelayId + 1, 1e20f},
               {kSeqNoteId + 1, -1}, {kSeqSlideId + 1, 2e9f}, {kSeqVelocityId + 1, NAN},
               {kSeqSwingId, 1e30f}, {kSeqTempoFineId, INFINITY}};
  for (const auto& c : cases) {
    RecordRig rig = multi();
    note(rig, 1, 60);
    rig.setInt(kSeqSlideId + 1, 1);
    // Sent after the valid note and slide, so the extreme value is the one in force when step 1
    // plays.
    rig.setFloat(c.id, c.value);
    play(rig);
    rig.render(frames_of_steps(2), 1024, nullptr);
    for (int out = 1; out <= 7; ++out)
      for (float v : rig.track(out)) ASSERT_TRUE(std::isfinite(v)) << c.id << " " << out;
  }
}
