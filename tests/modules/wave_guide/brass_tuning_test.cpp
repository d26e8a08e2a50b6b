// Brass tunings: the pitch measurement and its corrections, the live pitch correction and the
// live tuning of a held note, and the automatic resonance and piston tunings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "dsp/constants.h"
#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

using namespace brass;

double brass_tuning_note_frequency(int midi) { return 440 * std::exp2((midi - 69) / 12.0); }

// A measuring record at note 60 in sustain, correcting U_a, with every crossing ready.
struct Meter {
  BrassPlayer p;
  Brass& b = p.b();
  double phase = 0, previous = 0;
  Meter() {
    b.note_active = 1;
    b.correct_flag = 1;
    b.envelope_state = kSustain;
    b.wait_length = 0;
    b.int_params[pitchtrack_wait].setValue(0);
  }
  // Feeds a sine at `ratio` times the note's frequency for `seconds`.
  void feed(double ratio, double amplitude, double seconds) {
    const double step = kTwoPi * ratio / b.note_period[60] / 44100;
    for (int i = 0; i < seconds * 44100; ++i) {
      phase += step;
      const double y = amplitude * std::sin(phase);
      brass_measure_frame(b, y, previous);
      previous = y;
    }
  }
};

TEST(BrassTuning, MeasuredRatiosGiveTheirVerdictsAndSteps) {
  const struct {
    double ratio;
    int verdict;
    double moved;  // U_a after the first correction, in first steps
  } rows[] = {{1.0004, kInTune, 0},  {1.0006, kNoVerdict, -1}, {0.98, kNoVerdict, 1},
              {1.06, kNoVerdict, 0}, {1.6, kFarAbove, 0},      {0.6, kFarBelow, 0}};
  for (const auto& row : rows) {
    Meter m;
    m.feed(row.ratio, 0.1, 0.002);  // the wait ends and a first crossing is timed
    m.b.ua_value = 0;
    m.b.first_step = 1;
    m.b.verdict = kNoVerdict;
    m.b.int_params[pitchtrack_wait].setValue(1000);  // one correction only
    m.b.ready = 1;
    m.feed(row.ratio, 0.1, 1.2 / 261.6);
    EXPECT_NEAR(m.b.ratio, row.ratio, 1e-4) << row.ratio;
    EXPECT_EQ(m.b.verdict, row.verdict) << row.ratio;
    EXPECT_NEAR(m.b.ua_value, row.moved * 0.01f, 1e-9) << row.ratio;
    EXPECT_EQ(m.b.pitch_valid, 1);
  }
}

TEST(BrassTuning, QuietCrossingsAreNoPitch) {
  Meter m;
  m.b.correct_flag = 0;
  m.feed(1.0, 0.005, 0.05);
  EXPECT_EQ(m.b.pitch_valid, 0);
  EXPECT_EQ(m.b.verdict, kNoVerdict);
}

// A played note's secant steps on the flow offset: one from two readings within their noise, or
// one away from the note, is refused for a first step, a long one is bounded, and one beyond the
// range the lip and bore play stably in stops at its edge and starts over.
TEST(BrassTuning, SecantStepsOnTheFlowOffsetStayBoundedAndWithinTheStableRange) {
  Meter at_60;
  const double most = stable_flow_offset(at_60.b), least = lowest_flow_offset(at_60.b);
  const struct {
    const char* what;
    double ratio, value, previous, slope;  // slope: reading minus the previous reading, Hz
    double after;
    int first_step;
  } rows[] = {{"readings within their noise", 0.99, 0.01, 0, 1e-9, 0.02, 0},
              {"a slope away from the note", 0.99, 0.2, 0.1, -0.5, 0.21, 0},
              {"a long step", 0.99, 0.2, 0.1, 0.5, 0.2 + kLargestFlowStep * most, 0},
              {"a step beyond the stable range", 0.99, most - 0.01, most - 0.05, 0.5, most, 1},
              {"a step below it", 1.01, least + 0.01, least + 0.05, -0.5, least, 1}};
  for (const auto& row : rows) {
    Meter m;
    const double ratio = row.ratio;
    m.feed(ratio, 0.1, 0.01);
    m.b.first_step = 0;
    m.b.ua_value = row.value;
    m.b.tuned_previous = row.previous;
    m.b.df_previous = m.b.df - row.slope;
    m.b.ready = 1;
    m.b.int_params[pitchtrack_wait].setValue(1000);
    m.b.period_sum = 0;
    m.b.period_count = 0;
    m.feed(ratio, 0.1, 1.2 / 261.6 / ratio);
    EXPECT_NEAR(m.b.ua_value, row.after, 1e-6) << row.what;
    EXPECT_EQ(m.b.first_step, row.first_step) << row.what;
  }
}

TEST(BrassTuning, TheCorrectionWaitsTransientPeriodsOfSustain) {
  BrassPlayer p;
  Brass& b = p.b();
  b.note_period[60] = 0.005;
  p.play({0, 0.8f, 1}, 1);
  EXPECT_EQ(b.wait_length, 2205);
}

// The live pitch correction brings every note of two octaves within 10 cents of its pitch.
TEST(BrassTuning, LivePitchCorrectionTunesTwoOctaves) {
  BrassPlayer p;
  p.rig().setInt(kBrassCorrectPitchId, 1);
  p.rig().setPhysical(kBrassSustainTimeAutoId, 5000);
  std::string measured;
  for (int midi = 48; midi <= 72; ++midi) {
    p.rig().clearTracks();
    p.note(midi, 1.2);
    const std::vector<float> t = p.tail(8192);
    const std::vector<SpectralPeak> peaks = spectral_peaks(t, 44100, 3);
    const SpectralPeak* f0 = nearest_peak(peaks, brass_tuning_note_frequency(midi));
    ASSERT_NE(f0, nullptr) << midi;
    const double cents = cents_between(f0->frequency, brass_tuning_note_frequency(midi));
    EXPECT_LT(std::fabs(cents), 10) << midi;
    char line[32];
    std::snprintf(line, sizeof line, " %d:%+.1f", midi, cents);
    measured += line;
    p.rest(0.1);
  }
  RecordProperty("cents", measured);
  std::printf("cents per note after the correction:%s\n", measured.c_str());
}

TEST(BrassTuning, TheLiveTuningTunesAHeldNoteAndMarksItDone) {
  BrassPlayer p;
  p.rig().setInt(kBrassTuningSwitchId, 1);
  Brass& b = p.b();
  p.play({0, 0.8f, 1}, 1);
  EXPECT_EQ(b.tuning_step, 114);
  EXPECT_EQ(b.ramp_mode, kRampMovesZeta);
  int steps_seen = 0, last = 114;
  for (int second = 0; second < 120 && b.tuning_step != kTuningIdle; ++second) {
    p.play({0, 0.8f, 1}, 44100);
    if (b.tuning_step != last) ++steps_seen;
    last = b.tuning_step;
  }
  EXPECT_GE(steps_seen, 4);
  EXPECT_EQ(b.tuning_step, kTuningIdle);
  EXPECT_EQ(b.int_table(tuning_done)[60], 0);
  EXPECT_EQ(b.int_value(tuning_done_led), 0);
  EXPECT_NE(b.float_table(baU_pitch)[60], 0.0f);
  EXPECT_NE(b.float_table(gamma_min)[60], 0.25f);
  EXPECT_TRUE(all_finite(p.sound()));
}

// Notes the live tuning has tuned play at their pitch afterwards, at any velocity, uncorrected.
TEST(BrassTuning, NotesPlayInTuneAfterTheLiveTuning) {
  BrassPlayer p;
  Brass& b = p.b();
  for (int midi : {48, 60, 72}) {
    p.rig().setInt(kBrassTuningSwitchId, 1);
    BrassInputs in;
    in.pitch = (midi - 60) / 12.0f;
    in.gate = 1;
    p.play(in, 1);
    for (int half = 0; half < 240 && b.tuning_step != kTuningIdle; ++half) p.play(in, 22050);
    ASSERT_EQ(b.int_table(tuning_done)[midi], 0) << midi;
    p.rest(0.2);
    p.rig().setInt(kBrassTuningSwitchId, 0);
    for (float velocity : {0.5f, 0.8f}) {
      p.rig().clearTracks();
      p.note(midi, 0.8, velocity);
      const std::vector<float> t = p.tail(8192);
      const std::vector<SpectralPeak> peaks = spectral_peaks(t, 44100, 3);
      const SpectralPeak* f0 = nearest_peak(peaks, brass_tuning_note_frequency(midi));
      ASSERT_NE(f0, nullptr);
      EXPECT_LT(std::fabs(cents_between(f0->frequency, brass_tuning_note_frequency(midi))), 10)
          << midi << " " << velocity;
      p.rest(0.3);
    }
  }
}

TEST(BrassTuning, ResonanceTuningBringsEachNotesResonanceToItsPitch) {
  BrassPlayer p;
  Brass& b = p.b();
  p.rig().setInt(kBrassStrongReedId, 0);
  p.rig().setInt(kBrassFullRangeId, 1);  // the lip frequency set for every note
  p.rig().setPhysical(kBrassReedFrequencyId, 4000);  // note 126 and above: every note is tuned
  int before_off = 0, after_off = 0;
  for (int n = 40; n <= 84; ++n)
    before_off += std::abs(brass_resonance_frequency(b, n) -
                           static_cast<int>(brass_tuning_note_frequency(n) + 0.5));
  p.rig().setInt(kBrassTuneInstrumentId, 1);
  ASSERT_TRUE(p.awaitTuning());
  for (int n = 40; n <= 84; ++n) {
    const int found = brass_resonance_frequency(b, n);
    after_off += std::abs(found - static_cast<int>(brass_tuning_note_frequency(n) + 0.5));
    // Whole-sample delays: the found frequency lies within a sample's step of the note.
    EXPECT_NEAR(found, brass_tuning_note_frequency(n),
                brass_tuning_note_frequency(n) / b.bore_delay[n] + 2)
        << n;
    EXPECT_EQ(b.tube_delay[n], b.bore_delay[n]);
    EXPECT_EQ(b.reg_delay[n], b.register_delay[n]);
  }
  EXPECT_LT(after_off, before_off);
  EXPECT_EQ(b.float_table(baU_pitch)[60], 0.0f);
}

// Each note is tuned with the lip it plays with, so the tuning is the same whatever note the
// instrument played last (a note's lip, from MIDI 73 up, leads its own note).
TEST(BrassTuning, ResonanceTuningDoesNotDependOnTheNotePlayedBefore) {
  const auto tuned_after = [](int before) {
    auto p = std::make_unique<BrassPlayer>();
    p->rig().setInt(kBrassStrongReedId, 0);
    if (before) {
      p->note(before, 0.3);
      p->rest(0.1);
    }
    p->rig().setInt(kBrassTuneInstrumentId, 1);
    EXPECT_TRUE(p->awaitTuning());
    return p;
  };
  const auto fresh = tuned_after(0);
  for (int before : {60, 76, 84, 96}) {
    const auto p = tuned_after(before);
    int moved = 0;
    for (int n = 0; n < kNotes; ++n)
      moved += p->b().tube_length[n] != fresh->b().tube_length[n] ||
               p->b().tube_delay[n] != fresh->b().tube_delay[n];
    EXPECT_EQ(moved, 0) << "notes tuned otherwise after note " << before;
  }
}

TEST(BrassTuning, ResonanceTuningStopsBelowTheLipsNote) {
  BrassPlayer p;
  Brass& b = p.b();
  p.rig().setInt(kBrassStrongReedId, 0);
  p.rig().setInt(kBrassFullRangeId, 1);
  p.rig().setPhysical(kBrassReedFrequencyId, 440);  // note 69: notes from 71 up keep their bore
  brass_compute_bore(b);
  const double kept = b.tube_length[71], tuned = b.tube_length[70];
  p.rig().setInt(kBrassTuneInstrumentId, 1);
  ASSERT_TRUE(p.awaitTuning());
  EXPECT_EQ(b.tube_length[71], kept);
  EXPECT_NE(b.tube_length[70], tuned);
}

TEST(BrassTuning, PistonTuningRetunesTheStepsAndMapsTheNotes) {
  BrassPlayer p;
  Brass& b = p.b();
  p.rig().setInt(kBrassPistonId, 0);
  b.int_table(note_corresp_table)[72] = 30;  // a note sent to a step's bore
  p.rig().setInt(kBrassTuneInstrumentId, 1);
  ASSERT_TRUE(p.awaitTuning());
  // A note plays its entry's bore as that entry's note, so each keeps its own bore.
  for (int j = 20; j <= 90; ++j) EXPECT_EQ(b.int_table(note_corresp_table)[j], j);
  p.rig().setInt(kBrassTuneInstrumentId, 0);
  p.rig().setInt(kBrassPistonId, 7);
  p.rig().setInt(kBrassPitchbaseId, 3);
  brass_compute_bore(b);
  const std::vector<double> lengths = b.tube_length;
  const std::vector<int> in_use = b.tube_delay;
  p.rig().setInt(kBrassTuneInstrumentId, 1);
  ASSERT_TRUE(p.awaitTuning());
  // Each step's bore lands a semitone below the one before, from the note nearest step 0's.
  const double base = brass_piston_fundamental(b, 3);
  const double nearest = 440 * std::exp2((std::floor(12 * std::log2(base / 440) + 69.5) - 69) / 12);
  EXPECT_NEAR(cents_between(base, nearest), 0, 25);
  EXPECT_NEAR(cents_between(brass_piston_fundamental(b, 2), nearest), -100, 25);
  for (int n = 0; n <= 3; ++n) EXPECT_NE(b.tube_length[n], lengths[n]) << n;
  for (int n = 4; n < kNotes; ++n) EXPECT_EQ(b.tube_length[n], lengths[n]) << n;
  EXPECT_EQ(b.tube_delay, in_use);
  for (int j = 20; j <= 90; ++j) EXPECT_EQ(b.int_table(note_corresp_table)[j], j);
}

// The tune command only hands the search to the record's worker: the update that carries it
// searches nothing and allocates nothing, and the instrument keeps its tuning until the result
// lands. What it plays then is what it played when the search ran inside the update, here a
// twin tuned at once; a setting the search reads, changed while it runs, has it run again on the
// new one, and a load drops it.
TEST(BrassTuning, TheSearchRunsOffTheUpdateAndPlaysAsTheUpdateTunedIt) {
  const auto none = [](RecordRig&) {};
  const struct Row {
    const char* what;
    std::function<void(RecordRig&)> setup, meanwhile;
    bool tuned;
  } rows[] = {
      {"resonance",
       [](RecordRig& r) {
         r.setInt(kBrassStrongReedId, 0);
         r.setPhysical(kBrassReedFrequencyId, 4000);
       },
       none, true},
      {"pistons",
       [](RecordRig& r) {
         r.setInt(kBrassPistonId, 7);
         r.setInt(kBrassPitchbaseId, 3);
       },
       none, true},
      {"a radius meanwhile", [](RecordRig& r) { r.setInt(kBrassStrongReedId, 0); },
       [](RecordRig& r) { r.setPhysical(kBrassTubeRadiusId, 0.0025f); }, true},
      {"a load meanwhile", [](RecordRig& r) { r.setInt(kBrassStrongReedId, 0); },
       [](RecordRig& r) { r.loadState("  tube_radius 0.0024\n}"); }, false},
  };
  for (const Row& row : rows) {
    BrassPlayer later, at_once;
    for (BrassPlayer* p : {&later, &at_once}) {
      row.setup(p->rig());
      p->note(60, 0.2);
    }
    const std::vector<double> lengths = later.b().tube_length;
    {
      AllocationCounter counter;
      later.rig().setInt(kBrassTuneInstrumentId, 1);
      EXPECT_EQ(counter.count(), 0u) << row.what;
    }
    EXPECT_TRUE(brass_tuning_pending(later.rig().record())) << row.what;
    EXPECT_EQ(later.b().tube_length, lengths) << row.what;
    row.meanwhile(later.rig());
    ASSERT_TRUE(later.awaitTuning()) << row.what;
    row.meanwhile(at_once.rig());
    if (row.tuned) brass_tune_instrument(at_once.b());
    Brass& a = later.b();
    Brass& b = at_once.b();
    EXPECT_EQ(a.tube_length, b.tube_length) << row.what;
    EXPECT_EQ(a.tube_delay, b.tube_delay) << row.what;
    EXPECT_EQ(a.int_table(note_corresp_table), b.int_table(note_corresp_table)) << row.what;
    EXPECT_EQ(a.float_table(baU_pitch), b.float_table(baU_pitch)) << row.what;
    EXPECT_EQ(std::memcmp(a.level_table(zeta_tuning).data(), b.level_table(zeta_tuning).data(),
                          kNotes * sizeof(t_note_vel_control)),
              0)
        << row.what;
    for (BrassPlayer* p : {&later, &at_once}) {
      p->note(48, 0.4);
      p->note(72, 0.4);
    }
    ASSERT_EQ(later.sound(), at_once.sound()) << row.what;
    if (row.tuned) {
      EXPECT_NE(a.tube_length, lengths) << row.what;
    }
  }
}

// A phrase with a resonance tuning command after its first tenth of a second, rendered in blocks
// of `block` frames with a rest of `pauseMs` before each.
std::vector<float> tuned_phrase(bool command, int block, int pauseMs) {
  BrassPlayer p;
  p.pace(block, pauseMs);
  p.rig().setInt(kBrassStrongReedId, 0);
  p.note(60, 0.1);
  if (command) p.rig().setInt(kBrassTuneInstrumentId, 1);
  p.note(60, 0.9);
  p.note(48, 0.5);
  p.note(72, 0.5);
  return p.sound();
}

size_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

// The search's result lands a fixed time after the command whatever the pace of the render: at
// full speed the block there waits for the search, slowed (as at real-time pace) the search has
// long ended, and in blocks of another size it lands on the same frame. Until then the phrase
// plays as without the command.
TEST(BrassTuning, TheResultLandsAFixedTimeAfterTheCommandAtAnyPace) {
  const size_t landing = 4410 + static_cast<size_t>(kTuningLandsAfterSeconds * 44100);
  const std::vector<float> untuned = tuned_phrase(false, BrassPlayer::kBlock, 0);
  const std::vector<float> full = tuned_phrase(true, BrassPlayer::kBlock, 0);
  ASSERT_EQ(full.size(), untuned.size());
  ASSERT_GT(full.size(), landing + 4410);
  const size_t changed = first_difference(full, untuned);
  EXPECT_GE(changed, landing);
  EXPECT_LT(changed, landing + 64);
  const struct {
    int block, pauseMs;
  } paces[] = {{BrassPlayer::kBlock, 1}, {100, 0}, {1024, 3}};
  for (const auto& pace : paces)
    EXPECT_EQ(first_difference(tuned_phrase(true, pace.block, pace.pauseMs), full), full.size())
        << pace.block << " frames a block, " << pace.pauseMs << " ms between blocks";
}

// A search that reads a NaN ends like any other: the same NaN is no change of its inputs.
TEST(BrassTuning, ASearchThatReadsANaNEnds) {
  BrassPlayer p;
  p.rig().setInt(kBrassStrongReedId, 0);
  p.b().tube_theta = std::nan("");
  p.rig().setInt(kBrassTuneInstrumentId, 1);
  p.rest(3 * kTuningLandsAfterSeconds);
  EXPECT_FALSE(brass_tuning_pending(p.rig().record()));
}

// Without a worker the command is refused: the update searches nothing (on the audio thread it
// would stall the block), the instrument keeps its tuning and the switch shows it off.
TEST(BrassTuning, WithoutAWorkerTheTuneCommandIsRefused) {
  thread_start_fail_next(1);
  BrassPlayer p;
  p.rig().setInt(kBrassStrongReedId, 0);
  p.note(60, 0.2);
  const std::vector<double> lengths = p.b().tube_length;
  p.rig().setInt(kBrassTuneInstrumentId, 1);
  EXPECT_EQ(p.b().tube_length, lengths);
  EXPECT_FALSE(brass_tuning_pending(p.rig().record()));
  p.note(60, 2 * kTuningLandsAfterSeconds);
  EXPECT_EQ(p.b().tube_length, lengths);
  EXPECT_EQ(p.b().int_value(tune_instrument), 0);
}

}  // namespace
