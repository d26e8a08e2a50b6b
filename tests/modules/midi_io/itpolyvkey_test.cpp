// The in-tune keyboard: held chords glide to the in-tune allocator's offsets and back, a
// detuned start, the vibrato after its delay, the muted lowest note, the logarithmic parameters'
// inverse getter, its state text and values that never make an output NaN or denormal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/midi_io/polykey.h"
#include "parameters/voice_allocator_in_tune.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;
// The keyboard's own parameters, switches included; tests that walk this list must treat the
// switches apart where a value could turn them off.
constexpr int kInTuneIds[] = {kItTuningDepthId,   kItTuningTimeId,     kItTuningErrorId,
                              kItTuningOnOffId,   kItLowestTemperedId, kItLowestMutedId,
                              kItVibratoOnOffId,  kItVibratoDepthId,   kItVibratoSpeedId,
                              kItVibratoErrorId,  kItVibratoDelayId,   kItVelocityCurveId};

std::unique_ptr<KeyboardRig> in_tune(int voices = 4) {
  const std::string text = "44100 1 1 0 " + std::to_string(voices) + " keys";
  return std::make_unique<KeyboardRig>(create_itpolyvkey(text.c_str()), 3);
}

// Loads physical values the way a preset does.
void load(KeyboardRig& k, const std::string& body) { ASSERT_EQ(k.rig.loadState(body + " }"), 0); }

// The pitch each voice's note should settle at: the tempered pitch plus the allocator's offset.
std::vector<float> tuned_pitches(const std::vector<int>& notes, float depth, bool lowestTempered) {
  // Runs the allocator on its own with the same notes, so the expected offsets follow its rules
  // and are not copied numbers. It has four voices, so `notes` may hold at most four.
  ITVoiceAllocator allocator(4, 4);
  allocator.lowestTempered = lowestTempered;
  std::vector<int> voiceNotes(4, 60);
  // noteOn answers the voice it chose. The result is therefore ordered by voice, not by note, and
  // the loop below expects the notes to have taken the first voices.
  for (int note : notes) voiceNotes[allocator.noteOn(note)] = note;
  int32_t kind = 0;
  float offsets[4] = {};
  allocator.rebuildTuningChain(&kind, offsets);
  std::vector<float> pitches;
  for (int v = 0; v < static_cast<int>(notes.size()); ++v)
    pitches.push_back(static_cast<float>(voiceNotes[v] - 60) / 12.0f + offsets[v] * depth);
  return pitches;
}

// Pitch counts octaves from note 60, so a semitone is 1 / 12. Depth scales the offset from
// tempered: 127 applies it whole, 64 about half, 64 / 127.
TEST(InTuneKeyboard, AHeldChordGlidesToTheAllocatorsOffsets) {
  for (float depthMidi : {127.0f, 64.0f}) {
    auto k = in_tune();
    load(*k, "tuning_on_off 1 tuning_time 100");  // a glide of 4410 frames
    k->rig.setFloat(kItTuningDepthId, depthMidi);
    // Blocks of 512 cut the glide into several pieces, so its position has to carry over from
    // block to block.
    k->play({note_on(0, 60), note_on(0, 64), note_on(0, 67)}, 8192, 512);
    const std::vector<float> goal = tuned_pitches({60, 64, 67}, depthMidi / 127.0f, false);
    for (int v = 0; v < 3; ++v) {
      const auto& pitch = k->pitch(v);
      EXPECT_FLOAT_EQ(pitch[4410], goal[v]) << v;
      EXPECT_FLOAT_EQ(pitch.back(), goal[v]) << v;
      // Frame 2204 lies midway between 0 and 4408, so on a straight line its pitch is the mean of
      // those two.
      EXPECT_NEAR(pitch[2204], (pitch[0] + pitch[4408]) / 2, 1e-5) << v;  // a straight glide
    }
    EXPECT_NE(goal[1], 4.0f / 12);  // the third is really moved
  }
}

TEST(InTuneKeyboard, ANewNoteRetunesTheChordAndTuningOffReturnsItToTempered) {
  auto k = in_tune();
  // 10 ms are 441 frames, so each call of 1024 has room for the whole glide.
  load(*k, "tuning_on_off 1 tuning_time 10");
  k->call({note_on(0, 60), note_on(0, 64), note_on(0, 67)}, 1024);
  k->call({note_on(0, 70)}, 1024);
  // The goals are worked out again for all four notes, because the added 70 may shift the offsets
  // of the notes already held.
  const std::vector<float> goal = tuned_pitches({60, 64, 67, 70}, 1.0f, false);
  for (int v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(k->lastPitch(v), goal[v]) << v;

  // No key moves after this, so the switch alone has to start the glide back.
  k->rig.setInt(kItTuningOnOffId, 0);
  k->call({}, 1024);
  const int notes[] = {60, 64, 67, 70};
  for (int v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(k->lastPitch(v), (notes[v] - 60) / 12.0f) << v;
}

TEST(InTuneKeyboard, TheTemperedLowestNoteStaysTemperedAndTheOthersFollow) {
  auto k = in_tune();
  load(*k, "tuning_on_off 1 tuning_time 10 lowest_tempered 1");
  k->call({note_on(0, 64), note_on(0, 67), note_on(0, 71)}, 2048);
  const std::vector<float> goal = tuned_pitches({64, 67, 71}, 1.0f, true);
  // Voice 0 holds 64, the lowest: exactly four semitones above 60, with no offset. The loop then
  // checks the other voices against the allocator.
  EXPECT_FLOAT_EQ(k->lastPitch(0), 4.0f / 12);
  for (int v = 0; v < 3; ++v) EXPECT_FLOAT_EQ(k->lastPitch(v), goal[v]) << v;
}

TEST(InTuneKeyboard, ANoteStartsWithinTheTuningErrorAndGlidesIn) {
  auto k = in_tune();
  load(*k, "tuning_on_off 1 tuning_time 100 tuning_error 50");
  k->call({note_on(0, 72)}, 8192, 1024);
  const auto& pitch = k->pitch(0);
  // Note 72 is one octave above 60, so its tempered pitch is 1.0 and the rest is the detuning. 50
  // cents are 50 / 1200 of an octave.
  const float start = pitch[0] - 1.0f;
  // The lower bound makes sure that the start is really off pitch; without it a note that ignored
  // the tuning error would pass.
  EXPECT_GT(std::fabs(start), 1e-4f);
  EXPECT_LE(std::fabs(start), 50.0f / 1200);
  EXPECT_FLOAT_EQ(pitch[4410], 1.0f);
}

// Frames where the signal crosses its mean upwards, between `from` and the end.
std::vector<int> upward_crossings(const std::vector<float>& s, int from, float mean) {
  // A sample that lands exactly on the mean counts as above it, so one crossing is not counted
  // twice.
  std::vector<int> at;
  for (size_t t = from + 1; t < s.size(); ++t)
    if (s[t - 1] < mean && s[t] >= mean) at.push_back(static_cast<int>(t));
  return at;
}

TEST(InTuneKeyboard, TheVibratoSwingsAtItsSpeedAndDepthAfterItsDelay) {
  auto k = in_tune();
  // Error 0.001: each note's speed and depth factors stay within 0.1 % of 1.
  load(*k, "vibrato_on_off 1 vibrato_error 0.001 vibrato_delay 250 vibrato_speed 4");
  k->play({note_on(0, 60)}, 3 * kRate, 1024);
  const auto& pitch = k->pitch(0);
  // 250 ms are 11025 frames. A margin of 200 on either side keeps the test from depending on the
  // exact frame where the vibrato begins.
  const int delay = kRate / 4;
  for (int t = 0; t < delay - 200; ++t) ASSERT_EQ(pitch[t], 0.0f) << t;
  const std::vector<float> swing(pitch.begin() + delay + 200, pitch.end());
  // The default depth is 1 / 120 of an octave, or 10 cents.
  EXPECT_NEAR(peak_level(swing), 1.0 / 120, 2e-5);
  const auto crossings = upward_crossings(pitch, delay + 200, 0.0f);
  // 2.75 seconds at 4 swings a second give about 11 crossings, so 8 leaves room at the edges.
  ASSERT_GE(crossings.size(), 8u);
  // n crossings enclose n - 1 periods; averaging over them evens out the rounding to whole frames.
  const double period = double(crossings.back() - crossings.front()) / (crossings.size() - 1);
  EXPECT_NEAR(kRate / period, 4.0, 0.01);
  EXPECT_EQ(count_denormals(pitch), 0);
}

TEST(InTuneKeyboard, VibratoAndGlideRunTogether) {
  auto k = in_tune();
  load(*k, "tuning_on_off 1 tuning_time 100 vibrato_on_off 1 vibrato_error 0.001");
  k->play({note_on(0, 60), note_on(0, 64)}, kRate, 512);
  const float goal = tuned_pitches({60, 64}, 1.0f, false)[1];
  const auto& pitch = k->pitch(1);
  double lowest = 1e9, highest = -1e9;
  // The glide ends after 4410 frames, so only vibrato is left in the second half. At the default
  // speed of 2 that half second holds about one full swing, enough to meet both extremes.
  for (size_t t = kRate / 2; t < pitch.size(); ++t) {
    lowest = std::min<double>(lowest, pitch[t]);
    highest = std::max<double>(highest, pitch[t]);
  }
  // The middle of the swing must be the in-tune pitch: the vibrato is added to the glide's goal
  // and does not replace it.
  EXPECT_NEAR((lowest + highest) / 2, goal, 2e-4);
  EXPECT_NEAR((highest - lowest) / 2, 1.0 / 120, 1e-4);
}

TEST(InTuneKeyboard, TheMutedLowestNoteKeepsItsGateClosed) {
  auto k = in_tune();
  k->rig.setInt(kItLowestMutedId, 1);
  // The notes take voices 0, 1 and 2 in this order, so the lowest one, 60, sits on voice 1 and the
  // test cannot pass by muting the first voice.
  k->call({note_on(0, 64), note_on(0, 60), note_on(0, 67)}, 1024);
  EXPECT_EQ(peak_level(k->gate(1)), 0.0);  // 60, the lowest
  EXPECT_EQ(k->gate(0).back(), 1.0f);
  EXPECT_EQ(k->gate(2).back(), 1.0f);
  k->call({}, 1024);  // steady blocks keep the picture
  // Cleared so that index 0 below is the first frame after the change.
  k->rig.clearTracks();
  k->call({note_off(0, 60)}, 1024);
  // Releasing the lowest note passes the muting on to the next lowest, so a key that is still held
  // loses its gate.
  EXPECT_EQ(k->gate(0)[0], 0.0f);  // 64 is now the lowest
  EXPECT_EQ(k->gate(2).back(), 1.0f);
  // Turning the switch off must open the held note's gate again without a new key.
  k->rig.setInt(kItLowestMutedId, 0);
  k->rig.clearTracks();
  k->call({}, 256);
  EXPECT_EQ(k->gate(0)[0], 1.0f);
}

TEST(InTuneKeyboard, LogarithmicParametersReadBackWhatWasSet) {
  for (int id : {kItTuningTimeId, kItTuningErrorId, kItVibratoDepthId, kItVibratoSpeedId,
                 kItVibratoErrorId, kItVibratoDelayId}) {
    auto k = in_tune();
    // The values include both ends, one off the whole-number grid and some above and below 120, so
    // the getter must undo the setter's curve across the whole range.
    for (float x : {0.0f, 1.0f, 37.0f, 60.0f, 97.5f, 120.0f, 127.0f}) {
      k->rig.setFloat(id, x);
      const t_parameter_message message = k->rig.get(id);
      EXPECT_EQ(message.kind, 2);
      EXPECT_NEAR(message.value.as_float, x, 1e-3) << id << " at " << x;
    }
  }
  // 1 ms at 0 and 5000 ms at 120, as the knob shows them.
  auto k = in_tune();
  k->rig.setInt(kItTuningTimeId, 120);
  EXPECT_NE(k->rig.saveState().find(" tuning_time       5000\n"), std::string::npos);
  k->rig.setInt(kItTuningTimeId, 0);
  EXPECT_NE(k->rig.saveState().find(" tuning_time       1\n"), std::string::npos);
}

TEST(InTuneKeyboard, GetThenSetChangesNothing) {
  auto k = in_tune();
  // The first round checks the defaults, the second the values loaded at the end of the first.
  for (int round = 0; round < 2; ++round) {
    const std::string before = k->rig.saveState();
    for (int id : kInTuneIds) {
      t_parameter_message message = k->rig.get(id);
      k->record()->set_parameter(k->record(), &message);
    }
    EXPECT_EQ(k->rig.saveState(), before);
    // Values off the MIDI grid, from a preset, and each switch on.
    load(*k, "tuning_depth 0.503937 tuning_time 1234 tuning_error 17 vibrato_speed 3.3 "
             "vibrato_delay 42 vibrato_depth 0.02 vibrato_error 0.5 velocity_curve 1.5 "
             "tuning_on_off 1 lowest_tempered 1 lowest_muted 1 vibrato_on_off 1");
  }
  auto fresh = in_tune();
  // Zero has no logarithm, so the inverse of the curve cannot produce this answer by itself.
  EXPECT_EQ(fresh->rig.get(kItTuningErrorId).value.as_float, 0.0f);  // a tuning error of 0 reads 0
  EXPECT_EQ(fresh->rig.get(kItVibratoDelayId).value.as_float, 0.0f);
  EXPECT_EQ(fresh->rig.get(kItTuningDepthId).value.as_int, 127);
  int answer = 0;
  fresh->rig.get(kKeyboardStretchId, &answer);
  EXPECT_EQ(answer, 1);
}

TEST(InTuneKeyboard, StateTextRoundTripsInItsOrder) {
  auto k = in_tune();
  const std::string defaults = k->rig.saveState();
  // Physical values, not MIDI ones: times in ms, depth as a factor and vibrato depth in octaves.
  // The order and the column widths are part of the comparison.
  EXPECT_EQ(defaults,
            "   lowest_tempered   0\n"
            "   lowest_muted      0\n"
            "   tuning_depth      1\n"
            "   tuning_time       1000\n"
            "   tuning_error      0\n"
            "   tuning_on_off     0\n"
            "   vibrato_on_off    0\n"
            "   vibrato_depth     0.00833333\n"
            "   vibrato_speed     2\n"
            "   vibrato_error     1\n"
            "   vibrato_delay     0\n"
            "   velocity_curve    1\n");
  // Only four names are given; the others keep their defaults and still appear in the saved text.
  load(*k, "tuning_time 250 vibrato_on_off 1 vibrato_speed 5.5 lowest_muted 3");
  const std::string text = k->rig.saveState();
  auto loaded = in_tune();
  RecordingWriter writer;
  report_to(loaded->rig, writer);
  load(*loaded, text);
  EXPECT_EQ(loaded->rig.saveState(), text);
  std::vector<int> reported;
  for (const auto& m : writer.reports) reported.push_back(m.parameterId);
  // Twelve reports, one for each line of the state text, with the ids in ascending order and none
  // repeated.
  EXPECT_EQ(reported, (std::vector<int>{10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40}));
  EXPECT_EQ(loaded->rig.loadState("tuning_time 3"), -1);
}

TEST(InTuneKeyboard, NoValueMakesAnOutputNanOrDenormal) {
  const float values[] = {-1e30f, -1.0f, 0.0f, 0.5f, 64.0f, 127.0f, 1e30f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
  for (float value : values) {
    auto k = in_tune();
    // The switches go on first and the loop below leaves them out, because a value such as 0 would
    // turn them off and the tuning and vibrato code would not run.
    k->rig.setInt(kItTuningOnOffId, 1);
    k->rig.setInt(kItVibratoOnOffId, 1);
    for (int id : kInTuneIds)
      if (id != kItTuningOnOffId && id != kItVibratoOnOffId) k->rig.setFloat(id, value);
    // The notes reach both ends of the keyboard with velocities from 1 to 127, and a release and
    // the wheel's lowest position come on top.
    k->play({note_on(0, 60, 1), note_on(100, 127, 127), note_on(200, 0, 64), note_off(3000, 60),
             wheel(10, 0)},
            8192, 512);
    EXPECT_TRUE(all_finite(k->everything())) << value;
    EXPECT_EQ(count_denormals(k->everything()), 0) << value;
  }
  // A state text sets physical values directly, so zero times, negative delays and huge speeds
  // arrive without passing through the MIDI curve.
  for (const char* body : {"tuning_time 0 tuning_on_off 1 vibrato_speed 1e30 vibrato_on_off 1",
                           "tuning_time -5 vibrato_error 1e9 vibrato_delay -3 vibrato_on_off 1",
                           "tuning_depth 1e30 tuning_error 1e30 tuning_on_off 1"}) {
    auto k = in_tune();
    load(*k, body);
    k->play({note_on(0, 60), note_on(0, 67), note_on(50, 64)}, 4096, 1024);
    EXPECT_TRUE(all_finite(k->everything())) << body;
    EXPECT_EQ(count_denormals(k->everything()), 0) << body;
  }
}

}  // namespace
