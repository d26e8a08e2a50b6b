// The organ and the flute: notes at their pitches, notes started and stopped by the driving
// pressure, the organ's pipe per note, the flute's fingering transitions, the transcribed
// tables, the 15-line state and the messages, and what bad input cannot do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/organ_pipes.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/modules/wave_guide/read_back.h"
#include "platform/random15.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace {

// The flue's messages that set a value.
constexpr int kFlueSettingIds[] = {kFlueVortexId,       kFlueNoiseId,   kFlueCanalLengthId,
                                   kFlueLabiumId,       kFlueDeltaDId,  kFlueJetWidthId,
                                   kFlueJetAmplitudeId, kFlueDistanceId};

constexpr double kRate = 44100;

enum Instrument { kOrgan, kFlute };

ModuleRecord* create(Instrument instrument) {
  return instrument == kOrgan ? create_organ("44100 1024 organ")
                              : create_flute_resonator("44100 1024 flute");
}

float pitch_of(int note) { return (note - 60) / 12.0f; }

double flue_note_frequency(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

// Gate, driving pressure and pitch for every frame.
struct Blowing {
  std::function<float(int)> pressure;
  std::function<int(int)> note;
};

std::vector<float> play(RecordRig& rig, int frames, const Blowing& blowing, int block = 512) {
  rig.clearTracks();
  rig.render(frames, block, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const float p = blowing.pressure(offset + i);
      rig.input(1)[i] = p > 0 ? 1.0f : 0.0f;
      rig.input(2)[i] = p;
      rig.input(3)[i] = pitch_of(blowing.note(offset + i));
    }
  });
  return rig.track(1);
}

std::vector<float> hold_note(RecordRig& rig, int note, int frames) {
  return play(rig, frames, {[](int) { return 1.0f; }, [note](int) { return note; }});
}

t_flute& flute(RecordRig& rig) { return *flute_of(rig.record()); }

// The lowest strong partial near the note: the fundamental.
double fundamental(const std::vector<float>& signal, double expected) {
  const std::vector<SpectralPeak> peaks = spectral_peaks(signal, kRate, 40, -25);
  double best = 0;
  for (const SpectralPeak& p : peaks)
    if (std::fabs(cents_between(p.frequency, expected)) < 100 &&
        (best == 0 || std::fabs(p.frequency - expected) < std::fabs(best - expected)))
      best = p.frequency;
  return best;
}

TEST(FlueInstruments, PlayTheirNotesAtTheVoicingsTuning) {
  // The voicing tables tune each pipe through its mouth end correction: across their ranges
  // the organ lies within -13.4..+1.1 cents of equal temperament (its upper pipes a little
  // flat), the flute within -10.8..+18.2, most notes within 6. The cross fingerings of 85 and
  // 89 are the flute's least true.
  const struct {
    Instrument instrument;
    int note;
    double cents;
  } rows[] = {{kOrgan, 36, 13}, {kOrgan, 41, 14}, {kOrgan, 48, 13}, {kOrgan, 60, 13},
              {kOrgan, 67, 13}, {kOrgan, 72, 13}, {kOrgan, 84, 13}, {kOrgan, 96, 13},
              {kFlute, 60, 6},  {kFlute, 65, 6},  {kFlute, 67, 6},  {kFlute, 72, 6},
              {kFlute, 79, 6},  {kFlute, 84, 6},  {kFlute, 85, 19}, {kFlute, 88, 6},
              {kFlute, 89, 11}, {kFlute, 91, 6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.instrument == kOrgan ? "organ " : "flute ") << row.note);
    RecordRig rig(create(row.instrument));
    const std::vector<float> out = hold_note(rig, row.note, 66150);
    ASSERT_TRUE(all_finite(out));
    const std::vector<float> steady(out.begin() + 22050, out.end());
    const double f0 = fundamental(steady, flue_note_frequency(row.note));
    ASSERT_GT(f0, 0);
    EXPECT_LT(std::fabs(cents_between(f0, flue_note_frequency(row.note))), row.cents) << f0;
    EXPECT_GT(rms(steady, 0, static_cast<int>(steady.size())), 0.05);
    EXPECT_EQ(count_denormals(out), 0);
  }
}

TEST(FlueInstruments, SoundOnlyWhileBlownAndDieAwayAfter) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    SCOPED_TRACE(instrument == kOrgan ? "organ" : "flute");
    RecordRig rig(create(instrument));
    const std::vector<float> out =
        play(rig, 3 * 22050,
             {[](int t) { return t >= 22050 && t < 44100 ? 1.0f : 0.0f; }, [](int) { return 67; }});
    ASSERT_TRUE(all_finite(out));
    const double before = rms(out, 0, 22050);
    const double blown = rms(out, 33075, 44100);
    const double after = rms(out, 55125, 66150);
    EXPECT_LT(before, 1e-6);
    EXPECT_GT(blown, 0.05);
    EXPECT_LT(after, 1e-3 * blown);
    // The flow decays by its own drag and is held at 0, never negative.
    EXPECT_GE(flute(rig).V, 0.0f);
  }
}

TEST(FlueInstruments, NotesOutsideTheirRangeAreSilent) {
  const struct {
    Instrument instrument;
    int note;
  } rows[] = {{kOrgan, 20}, {kOrgan, 0}, {kOrgan, 127}, {kFlute, 59}, {kFlute, 92},
              {kFlute, 0},  {kFlute, -12}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    RecordRig rig(create(row.instrument));
    const std::vector<float> out = hold_note(rig, row.note, 22050);
    ASSERT_TRUE(all_finite(out));
    EXPECT_LT(rms(out, 0, 22050), 1e-6);
    EXPECT_GE(flute(rig).network->current_note, 1);
  }
}

TEST(FlueInstruments, WildDrivingPressureStaysFinite) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    RecordRig rig(create(instrument));
    // A mean jet speed far beyond the last jet filter row.
    const std::vector<float> out =
        play(rig, 22050, {[](int) { return 1000.0f; }, [](int) { return 72; }});
    EXPECT_TRUE(all_finite(out));
    EXPECT_LT(flute(rig).current_row, kJetTableRows);
  }
}

// At the high rates the mouth's inertance grows with the square of the rate: stepping down
// through the wide pipes, blown or not, every note stays finite.
TEST(Organ, WidePipesStayStableAtTheHighRates) {
  for (int rate : {96000, 192000}) {
    for (float pressure : {0.0f, 1.0f}) {
      RecordRig rig(create_organ((std::to_string(rate) + " 1024 organ").c_str()));
      const int step = rate * 3 / 100;  // 30 ms a note
      const std::vector<float> out =
          play(rig, 25 * step, {[=](int) { return pressure; }, [=](int i) { return 60 - i / step; }});
      const std::string at = std::to_string(rate) + " Hz, pressure " + std::to_string(pressure);
      EXPECT_TRUE(all_finite(out)) << at;
      EXPECT_LT(peak_level(out), 100.0) << at;
    }
  }
}

TEST(Organ, EachNoteSoundsItsPipe) {
  RecordRig rig(create(kOrgan));
  const t_resonator& network = *flute(rig).network;
  ASSERT_EQ(network.elements.size(), 61u);
  const t_note_config& c4 = network.note_table[59];
  EXPECT_EQ(c4.name, "tube_60");
  EXPECT_FLOAT_EQ(c4.element->length, 0.59f);
  EXPECT_FLOAT_EQ(c4.element->left_radius, 0.00877f);
  EXPECT_EQ(network.note_table[19].element, network.note_table[35].element);
  EXPECT_EQ(network.note_table[127].name, "tube_96");
  EXPECT_EQ(flute(rig).controls[19].pressure_gain, 0.0f);
  EXPECT_EQ(flute(rig).controls[35].pressure_gain, 5.0f);
}

TEST(Organ, NoteChangeRestartsTheNewPipeAndTheJetFromSilence) {
  RecordRig rig(create(kOrgan));
  hold_note(rig, 60, 8192);
  const t_resonator& network = *flute(rig).network;
  const t_chained_list_float* pipe = network.note_table[66].element->line.get();
  std::fill(rig.input(3), rig.input(3) + 1, pitch_of(67));
  rig.process(1);
  EXPECT_EQ(network.current_note, 67);
  int live = 0;
  for (int i = 0; i < pipe->count; ++i) live += pipe->cells[i].value != 0.0f;
  // What the mouth and the far end wrote in that one sample.
  EXPECT_LE(live, 2);
  const t_chained_list_float* jet = flute(rig).jet_line.get();
  int jet_live = 0;
  for (int i = 0; i < jet->count; ++i) jet_live += jet->cells[i].value != 0.0f;
  EXPECT_LE(jet_live, 1);
  // The whole jet line is in use again, one cell shortened toward the note's delay.
  EXPECT_EQ(flute(rig).jet_delay, jet->count - 1);
}

TEST(Organ, TablesHoldThePartsRows) {
  const struct {
    int pipe;
    OrganPipe row;
  } rows[] = {
      {36, {2.45f, 0.024f, 5.0f, 0.15f, 0.028024f, 0.00585f, 0.008504f}},
      {52, {0.95f, 0.0094f, 16.26f, 0.0148f, 0.01052f, 0.003835f, 0.005669f}},
      {59, {0.63f, 0.00875f, 33.0f, 0.00704f, 0.013591f, 0.003835f, 0.005827f}},
      {60, {0.59f, 0.00877f, 34.67f, 0.01f, 0.013591f, 0.004024f, 0.004f}},
      {84, {0.12f, 0.007f, 396.0f, 0.001175f, 0.013591f, 0.00289f, 0.00378f}},
      {96, {0.06f, 0.0063f, 1613.0f, 0.000357f, 0.016968f, 0.003457f, 0.003858f}},
  };
  RecordRig rig(create(kOrgan));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pipe);
    const OrganPipe& p = kOrganPipes[r.pipe - kOrganLowestPipe];
    EXPECT_EQ(p.length, r.row.length);
    EXPECT_EQ(p.radius, r.row.radius);
    const t_flute_control& c = flute(rig).controls[r.pipe - 1];
    EXPECT_EQ(c.pressure_gain, r.row.pressure_gain);
    EXPECT_EQ(c.output_gain, r.row.output_gain);
    EXPECT_EQ(c.jet_width, r.row.jet_width);
    EXPECT_EQ(c.distance, r.row.distance);
    EXPECT_EQ(c.delta_d, r.row.delta_d);
  }
  // Notes beyond the pipes: the end pipe with the outside voicing.
  const t_flute_control& high = flute(rig).controls[110];
  EXPECT_EQ(high.output_gain, 0.004f);
  EXPECT_EQ(high.jet_width, 0.013f);
}

TEST(FlueTables, JetFilterAndTanhRowsFollowTheirFormulas) {
  RecordRig rig(create(kFlute));
  const t_flute& f = flute(rig);
  const auto expected_row = [&](float d, double e, int j) {
    const double p = 0.1327693 - 4.4934888 * d + 7136.104 * d * d - 1193635.5 * std::pow(d, 3) +
                     89756848.0 * std::pow(d, 4) - 3251015424.0 * std::pow(d, 5) +
                     45987020800.0 * std::pow(d, 6);
    const double omega = p / (0.001 * 0.4) * (j + 1);
    const double h = 2 * std::tan(omega / (2 * kRate));
    const double D = 1 / (h * h + 2 * h + 4);
    return t_jet_row{static_cast<float>(std::fabs(1 - e) / omega * D * 2 * h),
                     static_cast<float>((2 * h * h - 8) * D),
                     static_cast<float>((h * h + 4 - 2 * h) * D)};
  };
  const struct {
    int table, row;
    float d;
    double e;
  } rows[] = {{0, 0, 0.001f, 4.429069391124061}, {0, 99, 0.001f, 4.429069391124061},
              {1, 0, 0.0041f, 5.643305508502295}, {80, 57, 0.0041f, 5.643305508502295}};
  for (const auto& r : rows) {
    const t_jet_row& got = f.jet_tables[r.table * kJetTableRows + r.row];
    const t_jet_row want = expected_row(r.d, r.e, r.row);
    EXPECT_NEAR(got.b0, want.b0, 1e-4 * std::fabs(want.b0));
    EXPECT_NEAR(got.a1, want.a1, 1e-4);
    EXPECT_NEAR(got.a2, want.a2, 1e-4);
  }
  EXPECT_EQ(f.tanh_table.size(), static_cast<size_t>(10.0f * 1999.9999f + 1));
  for (int k : {0, 5000, 10000, 19999})
    // The argument steps by 0.001 in single precision, drifting a little on the way.
    EXPECT_NEAR(f.tanh_table[k], std::tanh(-10.0 + 0.001 * k), 1e-3) << k;
  EXPECT_EQ(jet_table_index(0.003961f), 29);
  EXPECT_EQ(jet_table_index(0.5f), kJetTableCount - 1);
}

// The closed surface of each hole of the bore, 0 (open) to 1 (closed).
std::vector<float> closure(RecordRig& rig) {
  std::vector<float> holes;
  for (const t_node& n : flute(rig).network->nodes)
    holes.push_back(n.closed_surface / n.chimney_surface);
  return holes;
}

// Runs the flute frame by frame on a note, silently.
void finger(RecordRig& rig, int note, int frames) {
  play(rig, frames, {[](int) { return 0.0f; }, [note](int) { return note; }});
}

TEST(Flute, FingeringTableClosesTheListedHoles) {
  const struct {
    int note;
    std::vector<int> closed;
  } rows[] = {{60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
              {71, {1}},
              {72, {}},
              {73, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
              {83, {1}},
              {84, {}},
              {87, {1, 2, 3, 4, 6}},
              {90, {1, 3, 4, 5, 6, 7, 8, 10, 11}},
              {91, {4, 5, 6, 7, 8, 10, 11}},
              {100, {}}};
  RecordRig rig(create(kFlute));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    finger(rig, row.note, 2048);
    std::vector<float> want(12, 0.0f);
    for (int g : row.closed) want[g - 1] = 1.0f;
    const std::vector<float> got = closure(rig);
    for (int g = 0; g < 12; ++g) EXPECT_NEAR(got[g], want[g], 1.0 / 128) << g + 1;
  }
  const t_flute& f = flute(rig);
  EXPECT_EQ(f.controls[60].pressure_gain, 27.0f);
  EXPECT_EQ(f.controls[72].pressure_gain, 79.5f);
  EXPECT_EQ(f.controls[90].pressure_gain, 491.0f);
  EXPECT_EQ(f.controls[59].delta_d, 0.004f);
  EXPECT_EQ(f.controls[86].delta_d, 0.002992f);
  EXPECT_EQ(f.network->note_table[60].nodes, f.network->note_table[72].nodes);
}

TEST(Flute, HolesMoveTogetherOneStepEveryFourSamples) {
  RecordRig rig(create(kFlute));
  finger(rig, 72, 1024);
  std::vector<float> trace;
  for (int t = 0; t < 600; ++t) {
    finger(rig, 60, 1);
    const std::vector<float> holes = closure(rig);
    for (float h : holes) ASSERT_NEAR(h, holes[0], 1e-5) << t;
    trace.push_back(holes[0]);
  }
  // The first step at the very sample of the change, then one every 4 samples.
  EXPECT_NEAR(trace[0], 1.0f / 128, 1e-6);
  EXPECT_NEAR(trace[3], 1.0f / 128, 1e-6);
  EXPECT_NEAR(trace[4], 2.0f / 128, 1e-6);
  EXPECT_NEAR(trace[400], 101.0f / 128, 1e-5);
  EXPECT_EQ(trace[520], 1.0f);
  EXPECT_FALSE(flute(rig).network->transition_active);
  const int done = static_cast<int>(std::find(trace.begin(), trace.end(), 1.0f) - trace.begin());
  EXPECT_NEAR(done, 508, 4);
}

TEST(Flute, NoteChangesMoveOnlyTheHolesThatDiffer) {
  RecordRig rig(create(kFlute));
  t_resonator& network = *flute(rig).network;
  finger(rig, 60, 1024);
  EXPECT_EQ(network.closed_count, 12);
  // The same note again starts nothing.
  select_note_chimneys(network, 60);
  EXPECT_EQ(network.to_open_count + network.to_close_count, 0);
  EXPECT_FALSE(network.transition_active);
  // Chimneys 1 to 12, then 1 to 11: chimney 12 opens alone.
  finger(rig, 61, 1);
  ASSERT_EQ(network.to_open_count, 1);
  EXPECT_EQ(network.to_open[0]->name, "chimney_12");
  EXPECT_EQ(network.to_close_count, 0);
  finger(rig, 61, 1024);
  const std::vector<float> settled = closure(rig);
  finger(rig, 61, 256);
  EXPECT_EQ(closure(rig), settled);
  // Half-way back down, the way up starts from the surface reached.
  finger(rig, 72, 200);
  const float reached = closure(rig)[0];
  EXPECT_GT(reached, 0.5f);
  EXPECT_LT(reached, 0.7f);
  finger(rig, 60, 1);
  EXPECT_NEAR(closure(rig)[0], reached + 1.0f / 128, 1e-5);
  EXPECT_NEAR(closure(rig)[11], 1.0f / 128, 1e-5);
  // Holes on their way that keep their target under the next note go on to it while the one
  // that differs moves back.
  finger(rig, 60, 99);
  finger(rig, 61, 1024);
  const std::vector<float> held = closure(rig);
  for (int g = 0; g < 11; ++g) EXPECT_EQ(held[g], 1.0f) << g + 1;
  EXPECT_EQ(held[11], 0.0f);
  EXPECT_FALSE(network.transition_active);
}

// A note that comes early in another's transition (a voice woken by a key inside a block first
// fingers the keyboard's last pitch, MIDI 60, for the frames before it) plays at its own pitch:
// its holes no longer stay where the first fingering left them (it played up to 80 cents sharp).
TEST(Flute, ANoteChangedEarlyInATransitionPlaysInTune) {
  for (int note : {65, 67, 72, 77}) {
    RecordRig rig(create(kFlute));
    const std::vector<float> out =
        play(rig, 66150, {[](int) { return 1.0f; }, [note](int t) { return t < 100 ? 60 : note; }});
    const std::vector<float> steady(out.begin() + 22050, out.end());
    const double f0 = fundamental(steady, flue_note_frequency(note));
    ASSERT_GT(f0, 0) << note;
    EXPECT_LT(std::fabs(cents_between(f0, flue_note_frequency(note))), 10) << note << ": " << f0;
  }
}

TEST(FlueState, FifteenLinesRoundTripAndReportTheMessages) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    SCOPED_TRACE(instrument == kOrgan ? "organ" : "flute");
    RecordRig rig(create(instrument));
    rig.setInt(kFlueVortexId, 100);
    rig.setInt(kFlueNoiseId, 30);
    rig.setInt(kFlueCanalLengthId, 50);
    rig.setInt(kFlueLabiumId, 70);
    rig.setInt(kFlueDeltaDId, 40);
    rig.setInt(kFlueJetWidthId, 60);
    rig.setInt(kFlueJetAmplitudeId, 80);
    rig.setInt(kFlueDistanceId, 20);
    const std::string saved = rig.saveState();
    const char* names[] = {"canal_length", "canal_height", "delta_d", "flue_labium_dist",
                           "jet_width", "constriction_end_correction", "mouth_end_correction",
                           "labium_position", "convection_factor", "jet_ampli_cst", "b_constant",
                           "vortex_ampli", "noise_ampli", "St_max_noise", "delta_jet_filter"};
    std::size_t at = 0;
    for (const char* name : names) {
      const std::string head = std::string("   ") + name + " ";
      ASSERT_EQ(saved.compare(at, head.size(), head), 0) << name;
      at = saved.find('\n', at) + 1;
    }
    EXPECT_EQ(at, saved.size());
    RecordRig copy(create(instrument));
    EXPECT_EQ(load_and_report(copy, saved),
              (std::vector<int>{kFlueVortexId, kFlueNoiseId, kFlueCanalLengthId, kFlueLabiumId,
                                kFlueDeltaDId, kFlueJetAmplitudeId, kFlueSpare13Id, kFlueSpare14Id,
                                kFlueDistanceId, kFlueJetWidthId}));
    // Six significant digits lie far inside a step: the copy answers what the messages set.
    for (int id : kFlueSettingIds)
      EXPECT_EQ(copy.get(id).value.as_int, rig.get(id).value.as_int) << id;
    // Both play the same from here: the loaded copy recomputed what the messages set.
    const t_flute& a = flute(rig);
    const t_flute& b = flute(copy);
    for (auto field : {&t_flute::w, &t_flute::A, &t_flute::K, &t_flute::vortex_coefficient,
                       &t_flute::noise_gain, &t_flute::jet_delay_factor})
      EXPECT_NEAR(b.*field, a.*field, 1e-5 * std::fabs(a.*field));
    EXPECT_EQ(a.jet_delay_target, b.jet_delay_target);
  }
}

TEST(FlueState, MessagesMapAsTheirScalesGive) {
  RecordRig rig(create(kFlute));
  rig.setInt(kFlueLabiumId, 64);
  EXPECT_EQ(flute(rig).labium_position, 0.0f);
  EXPECT_EQ(rig.get(kFlueLabiumId).value.as_int, 64);
  rig.setInt(kFlueDistanceId, 127);
  EXPECT_NEAR(flute(rig).flue_labium_dist, 0.009f, 1e-5);
  int result = 0;
  EXPECT_EQ(rig.get(kFlueSpare13Id, &result).value.as_int, 0);
  EXPECT_EQ(result, 0);
  rig.get(5, &result);
  EXPECT_EQ(result, 1);
  rig.setInt(kFlueJetWidthId, 0);
  EXPECT_EQ(flute(rig).jet_width, 0.012961f);
}

// Every message id of the flue: how its get answers a set.
const struct {
  int id;
  ReadBack rule;
} kFlueReadBacks[] = {
    {kFlueVortexId, ReadBack::kValue},       {kFlueNoiseId, ReadBack::kValue},
    {kFlueCanalLengthId, ReadBack::kValue},  {kFlueLabiumId, ReadBack::kValue},
    {kFlueDeltaDId, ReadBack::kValue},       {kFlueJetWidthId, ReadBack::kKeptOnZero},
    {kFlueJetAmplitudeId, ReadBack::kValue}, {kFlueDistanceId, ReadBack::kValue},
    {kFlueSpare13Id, ReadBack::kAlwaysZero}, {kFlueSpare14Id, ReadBack::kAlwaysZero},
};

TEST(FlueMessages, EveryValueReadsBackAndSendingItBackChangesNothing) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    for (const auto& row : kFlueReadBacks) {
      SCOPED_TRACE(instrument == kOrgan ? "organ" : "flute");
      RecordRig rig(create(instrument));
      // The voicing's own values lie between steps.
      expect_resend_settles<t_flute>(rig, row.id);
      expect_reads_back<t_flute>(rig, row.id, row.rule);
      // A note takes its own voicing into the organ's jet width and distance.
      hold_note(rig, 66, 1024);
      expect_resend_settles<t_flute>(rig, row.id);
    }
  }
}

TEST(FlueMessages, LoadedValuesAnswerTheirNearestStepWithinTheScale) {
  const struct {
    const char* line;
    int id, answer;
  } rows[] = {
      {"vortex_ampli 5.1", kFlueVortexId, 127},  // beyond the message's reach
      {"delta_d 5e-05", kFlueDeltaDId, 0},       // below the step of 0
      {"labium_position 0.002", kFlueLabiumId, 127},
      {"labium_position -0.002", kFlueLabiumId, 0},
      {"labium_position 0.0003", kFlueLabiumId, 83},
      {"jet_width 0.02", kFlueJetWidthId, 49},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    RecordRig rig(create(kFlute));
    ASSERT_EQ(rig.loadState(std::string(row.line) + "\n}\n"), 0);
    EXPECT_EQ(rig.get(row.id).value.as_int, row.answer);
    expect_resend_settles<t_flute>(rig, row.id);
  }
}

TEST(FlueMessages, ResendingAnAnswerLeavesTheSoundAsItWas) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    for (const auto& row : kFlueReadBacks) {
      SCOPED_TRACE(row.id);
      RecordRig sent(create(instrument)), resent(create(instrument));
      sent.setInt(row.id, 90);
      resent.setInt(row.id, 90);
      resent.setInt(row.id, resent.get(row.id).value.as_int);
      const std::vector<float> once = hold_note(sent, 72, 4096);
      const std::vector<float> twice = hold_note(resent, 72, 4096);
      EXPECT_GT(peak_level(once), 1e-4);
      EXPECT_EQ(once, twice);
    }
  }
}

TEST(FlueState, BadValuesCannotBreakTheSound) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    RecordRig rig(create(instrument));
    for (float v : {std::nanf(""), INFINITY, -1e30f, 1e30f})
      for (int id = 0; id <= 14; ++id) rig.setFloat(id, v);
    EXPECT_EQ(flute(rig).fs, 44100.0f);
    EXPECT_EQ(rig.loadState("canal_height 1e-30\nb_constant 1e30\nconvection_factor 1e-20\n"
                            "flue_labium_dist 5\njet_width -3\ncanal_length 0.0000001\n"
                            "labium_position 1e20\nvortex_ampli nan\n}\n"),
              0);
    const t_flute& f = flute(rig);
    EXPECT_GE(f.canal_height, 0.0002f);
    EXPECT_LE(f.b_constant, 4.0f);
    EXPECT_LE(f.flue_labium_dist, 0.009f);
    EXPECT_GT(f.jet_width, 0.0f);
    EXPECT_LT(f.tanh_table.size(), 10000000u);
    EXPECT_EQ(rig.loadState("canal_length"), -1);
    const std::vector<float> out = hold_note(rig, 72, 22050);
    EXPECT_TRUE(all_finite(out));
    EXPECT_EQ(count_denormals(out), 0);
  }
}

// A note on a record, then the same note on a second record made alike in the same process
// (a project bounced twice): the same samples, the turbulence noise included. The difference,
// when there is one, in dB below the note.
double difference_db(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return 20 * std::log10(rms(d, 0, static_cast<int>(d.size())) /
                         rms(a, 0, static_cast<int>(a.size())));
}

TEST(FlueInstruments, RecordsMadeAlikePlayTheSameSamplesInOneProcess) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    SCOPED_TRACE(instrument == kOrgan ? "organ" : "flute");
    RecordRig first(create(instrument));
    const std::vector<float> once = hold_note(first, 72, 22050);
    RecordRig second(create(instrument));
    const std::vector<float> again = hold_note(second, 72, 22050);
    EXPECT_GT(peak_level(once), 1e-4);
    EXPECT_TRUE(once == again) << difference_db(once, again) << " dB";
  }
}

TEST(FlueInstruments, BadCreationTextsGiveNoRecord) {
  for (const char* text : {"", "44100", "nan 1024 o", "1e9 1024 o", "44100 1024 {o}"}) {
    EXPECT_EQ(create_organ(text), nullptr) << text;
    EXPECT_EQ(create_flute_resonator(text), nullptr) << text;
  }
}

std::vector<float> normalized(std::vector<float> signal) {
  const float peak = static_cast<float>(peak_level(signal));
  if (peak > 0)
    for (float& s : signal) s *= 0.8f / peak;
  return signal;
}

TEST(FlueInstruments, PhrasesForListening) {
  const int notes[] = {60, 62, 64, 65, 67, 69, 71, 72, 67, 64, 60};
  constexpr int kNoteFrames = 11025;
  for (Instrument instrument : {kOrgan, kFlute}) {
    RecordRig rig(create(instrument));
    // Each note blown for most of its length, with a short breath between notes.
    const std::vector<float> out = play(
        rig, kNoteFrames * 11,
        {[](int t) { return t % kNoteFrames < kNoteFrames - 1500 ? 1.0f : 0.0f; },
         [&](int t) { return notes[t / kNoteFrames]; }});
    ASSERT_TRUE(all_finite(out));
    const char* file = instrument == kOrgan ? "organ_phrase.wav" : "flute_phrase.wav";
    EXPECT_TRUE(write_wav(test_output_path(file), normalized(out), static_cast<int>(kRate), 1));
  }
}

}  // namespace

namespace {

TEST(FlueInstruments, BlocksWithNoteChangesNeitherAllocateNorFree) {
  for (Instrument instrument : {kOrgan, kFlute}) {
    RecordRig rig(create(instrument));
    const auto block = [&](int note) {
      std::fill(rig.input(1), rig.input(1) + 512, 1.0f);
      std::fill(rig.input(2), rig.input(2) + 512, 1.0f);
      std::fill(rig.input(3), rig.input(3) + 512, pitch_of(note));
      rig.process(512);
    };
    block(60);
    AllocationCounter counter;
    for (int note : {72, 60, 61, 91, 0, 67}) block(note);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
  }
}

}  // namespace

namespace {

// Loaded lines at random within and at the ends of what the loader keeps, then random messages,
// then a note blown at a random pressure: the mouth must stay stable.
TEST(FlueState, AnyStateAndMessagesKeepTheMouthStable) {
  const struct {
    const char* name;
    double low, high;
  } lines[] = {{"canal_length", 0.01, 0.2},          {"canal_height", 0.0005, 0.004},
               {"delta_d", 5e-5, 0.012},             {"flue_labium_dist", 0.001, 0.009},
               {"jet_width", 0.001, 0.05},           {"constriction_end_correction", 0.004, 0.02},
               {"mouth_end_correction", 0.003, 0.015}, {"labium_position", -0.002, 0.002},
               {"convection_factor", 0.2, 0.8},      {"jet_ampli_cst", 1e-3, 10.1},
               {"b_constant", 0.2, 0.9},             {"vortex_ampli", 1e-3, 5.1},
               {"noise_ampli", 1e-3, 121},           {"St_max_noise", 0.01, 1}};
  Random15 random(5);
  const auto uniform = [&] { return random.next() / 32767.0; };
  for (int trial = 0; trial < 200; ++trial) {
    const Instrument instrument = trial % 2 ? kFlute : kOrgan;
    RecordRig rig(create(instrument));
    std::string text;
    for (const auto& line : lines) {
      if (random.next() % 3 != 0) continue;
      double v = line.low < 0 ? line.low + uniform() * (line.high - line.low)
                              : line.low * std::pow(line.high / line.low, uniform());
      if (random.next() % 4 == 0) v = random.next() % 2 ? line.low : line.high;
      text += std::string(line.name) + " " + std::to_string(v) + "\n";
    }
    ASSERT_EQ(rig.loadState(text + "}\n"), 0);
    if (trial % 4 < 2)
      for (int id : kFlueSettingIds)
        if (random.next() % 2) rig.setInt(id, random.next() % 128);
    const int note = 30 + random.next() % 70;
    const float pressure = (random.next() % 200) / 25.0f;
    const std::vector<float> out =
        play(rig, 8192, {[pressure](int) { return pressure; }, [note](int) { return note; }});
    ASSERT_TRUE(all_finite(out)) << note << " " << pressure << "\n" << text;
    ASSERT_LT(peak_level(out), 1e4) << note << " " << pressure << "\n" << text;
    ASSERT_EQ(count_denormals(out), 0);
  }
}

}  // namespace
