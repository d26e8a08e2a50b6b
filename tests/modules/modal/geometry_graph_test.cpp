// The modal resonators inside a synth graph, struck by their exciters or bowed from a source:
// a held note at its pitch, and a short phrase per family written for listening.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/wires.h"
#include "modules/modal/electric_piano.h"
#include "modules/modal/fork.h"
#include "modules/modal/mallet.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/mv_resonator.h"
#include "modules/modal/stiff_mallet.h"
#include "tests/support/graph_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace geometry_graph_test {
namespace {

constexpr int kRate = 44100;
// 13230 frames, 0.3 s. The gate is high for the first 11025 of them and low for the other 2205,
// which leaves the damper 50 ms.
constexpr int kNote = kRate * 3 / 10;
// Pitches of the phrase in octaves: a rising arpeggio and back.
constexpr float kPhrase[] = {0, 4 / 12.0f, 7 / 12.0f, 1, 7 / 12.0f, 0};
constexpr int kNotes = sizeof kPhrase / sizeof kPhrase[0];

float gate_at(long frame) { return frame % kNote < kNote * 5 / 6 ? 1.0f : 0.0f; }
// Frame 40000 / 13230 is 3, the fourth note, at pitch 1. Frames past the phrase keep the last
// pitch instead of reading beyond the array.
float pitch_at(long frame) { return kPhrase[std::min<long>(frame / kNote, kNotes - 1)]; }

// Source outputs 1 gate (each note held for five sixths of its length), 2 pitch.
ModuleRecord* phrase_source() {
  return create_test_source(2, [](long frame, int output) {
    return output == 1 ? gate_at(frame) : pitch_at(frame);
  });
}

std::vector<float> struck_phrase(ModuleCreator body, const char* geometry,
                                 ModuleCreator exciter = create_zub_mallet,
                                 const char* exciterText = "44100 1024 mallet") {
  // Declared before the graph, whose tap is given its address, so that it is destroyed after the
  // graph.
  std::vector<float> track;
  GraphRig graph([&](GraphRig& g) {
    ModuleRecord* source = g.add(phrase_source());
    ModuleRecord* mallet = g.add(exciter(exciterText));
    ModuleRecord* resonator =
        g.add(body((std::string("44100 1024 ") + geometry + " body").c_str()));
    ModuleRecord* tap = g.add(create_test_tap(&track));
    // A null record ends the chain before module_connect is given it. The same gate drives the
    // exciter and the resonator, so the strike and the lifting of the damper stay together.
    return source && mallet && resonator && tap && module_connect(source, 1, mallet, 1) == 1 &&
           module_connect(source, 1, resonator, 1) == 1 &&
           module_connect(source, 2, resonator, 3) == 1 &&
           module_connect(mallet, 1, resonator, 2) == 1 &&
           module_connect(resonator, 1, tap, 1) == 1;
  });
  // The ASSERT macros need a function returning void, so a failed start answers an empty track
  // instead; the callers catch it by comparing the size with 79380 frames.
  if (!graph.initialize(kRate, nullptr, nullptr, nullptr, nullptr)) return {};
  graph.run(kNote * kNotes);
  return track;
}

struct StruckBody {
  const char* key;
  ModuleCreator create;
  const char* geometry;
};

// Each text carries the fundamental 261.62, so one expected pitch, 523.24 Hz for the octave,
// serves all five bodies.
const StruckBody kStruck[] = {
    {"string", create_string, "1 261.62 3 0.002 11 0.2 0.2"},
    {"beam", create_beam, "1.2 261.62 3 25 0.3 0.3"},
    {"marimba", create_marimba, "1 261.62 3 11 0.3 0.3"},
    {"membrane", create_membrane, "1.2 1 261.62 3 25 0.3 0.25 0.3 0.25"},
    {"plate", create_plate, "1.2 1 261.62 3 25 0.3 0.25 0.3 0.25"},
};

TEST(GeometryGraph, EveryStruckBodyPlaysThePhraseAtItsPitches) {
  std::vector<float> wav;
  for (const StruckBody& body : kStruck) {
    const std::vector<float> track = struck_phrase(body.create, body.geometry);
    ASSERT_EQ(track.size(), static_cast<size_t>(kNote * kNotes)) << body.key;
    ASSERT_TRUE(all_finite(track)) << body.key;
    EXPECT_EQ(count_denormals(track), 0) << body.key;
    // The fourth note, an octave up, rings at twice the fundamental.
    const std::vector<float> note(track.begin() + 3 * kNote, track.begin() + 3 * kNote + kNote * 5 / 6);
    // The slice is the part of the fourth note with the gate up, a quarter of a second from frame
    // 39690. Spectral lines of that length lie 4 Hz apart, while 5 cents at 523.24 is about 1.5
    // Hz.
    const auto peaks = spectral_peaks(note, kRate, 30, -60);
    EXPECT_NEAR(cents_between(nearest_peak(peaks, 523.24)->frequency, 523.24), 0, 5) << body.key;
    // The damper takes each note down before the next.
    EXPECT_LT(rms(track, kNote - 200, kNote), 0.05 * rms(track, kNote / 10, kNote / 5)) << body.key;
    const double level = peak_level(track);
    EXPECT_GT(level, 1e-4) << body.key;
    // Scaled per body to a peak of 0.5, so a faint body is heard as well as a loud one. The five
    // phrases of 1.8 s follow one another in one file of 9 s.
    for (float x : track) wav.push_back(static_cast<float>(0.5 * x / level));
  }
  EXPECT_TRUE(
      write_wav(test_output_path("struck_geometry_phrase.wav"), wav, kRate, 1));
}

// Divides by the peak, so the track must not be silent; the callers assert a peak above 1e-5
// first.
std::vector<float> normalized(const std::vector<float>& track) {
  const double level = peak_level(track);
  std::vector<float> wav;
  for (float x : track) wav.push_back(static_cast<float>(0.5 * x / level));
  return wav;
}

// The fork struck by the plain mallet, and the electric piano playing with its own hammer.
TEST(GeometryGraph, ForkAndElectricPianoPlayThePhraseAtTheirPitches) {
  // The fork takes gate, force and pitch on inputs 1, 2 and 3 like the struck bodies, so the same
  // wiring serves with another exciter and its text.
  std::vector<float> fork =
      struck_phrase(create_fork, "", create_mallet, "44100 1024 3000 1 mallet");
  ASSERT_EQ(fork.size(), static_cast<size_t>(kNote * kNotes));
  std::vector<float> piano;
  GraphRig graph([&](GraphRig& g) {
    ModuleRecord* source = g.add(phrase_source());
    ModuleRecord* ep = g.add(create_electric_piano("44100 1024 ep"));
    ModuleRecord* tap = g.add(create_test_tap(&piano));
    // No mallet here, and the pitch goes to input 2 rather than 3.
    return source && ep && tap && module_connect(source, 1, ep, 1) == 1 &&
           module_connect(source, 2, ep, 2) == 1 && module_connect(ep, 1, tap, 1) == 1;
  });
  ASSERT_TRUE(graph.initialize(kRate, nullptr, nullptr, nullptr, nullptr));
  graph.run(kNote * kNotes);
  for (const std::vector<float>* track : {&fork, &piano}) {
    ASSERT_TRUE(all_finite(*track));
    ASSERT_GT(peak_level(*track), 1e-5);
    // The fourth note, an octave up: its tone bar at twice 261.62 Hz.
    const std::vector<float> note(track->begin() + 3 * kNote, track->begin() + 3 * kNote + kNote * 5 / 6);
    const auto peaks = spectral_peaks(note, kRate, 30, -60);
    EXPECT_NEAR(cents_between(nearest_peak(peaks, 523.24)->frequency, 523.24), 0, 5);
  }
  EXPECT_TRUE(
      write_wav(test_output_path("fork_phrase.wav"), normalized(fork), kRate, 1));
  EXPECT_TRUE(write_wav(test_output_path("electric_piano_phrase.wav"), normalized(piano),
                        kRate, 1));
}

// The partner resonator struck by the plain mallet: its strike follows the gate input.
TEST(GeometryGraph, PartnerResonatorPlaysThePhrase) {
  std::vector<float> track;
  // Kept outside the lambda because the parameter message goes to this record after the graph has
  // been initialized.
  ModuleRecord* mv = nullptr;
  GraphRig graph([&](GraphRig& g) {
    ModuleRecord* source = g.add(phrase_source());
    ModuleRecord* mallet = g.add(create_mallet("44100 1024 3000 1 mallet"));
    mv = g.add(create_mv_resonator("44100 1024 0 mv"));
    ModuleRecord* tap = g.add(create_test_tap(&track));
    // The gate reaches the resonator twice, on inputs 1 and 6; force and pitch arrive on 2 and 3
    // as for the struck bodies.
    return source && mallet && mv && tap && module_connect(source, 1, mallet, 1) == 1 &&
           module_connect(source, 1, mv, 1) == 1 && module_connect(source, 1, mv, 6) == 1 &&
           module_connect(source, 2, mv, 3) == 1 && module_connect(mallet, 1, mv, 2) == 1 &&
           module_connect(mv, 1, tap, 1) == 1;
  });
  ASSERT_TRUE(graph.initialize(kRate, nullptr, nullptr, nullptr, nullptr));
  t_parameter_message octave{};  // frequency_mod 1: the pitch input in octaves
  octave.kind = 1;
  octave.parameter_id = kMvFrequencyModId;
  octave.value.as_int = 64;
  mv->set_parameter(mv, &octave);
  graph.run(kNote * kNotes);
  ASSERT_TRUE(all_finite(track));
  ASSERT_GT(peak_level(track), 1e-5);
  const std::vector<float> note(track.begin() + 3 * kNote, track.begin() + 3 * kNote + kNote * 5 / 6);
  const auto peaks = spectral_peaks(note, kRate, 30, -60);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, 523.24)->frequency, 523.24), 0, 5);
  EXPECT_TRUE(write_wav(test_output_path("partner_resonator_phrase.wav"), normalized(track),
                        kRate, 1));
}

// The bow: velocity and force from the source while the gate is high.
TEST(GeometryGraph, BowedStringPlaysThePhrase) {
  std::vector<float> track;
  ModuleRecord* bowed = nullptr;
  GraphRig graph([&](GraphRig& g) {
    ModuleRecord* source = g.add(phrase_source());
    bowed = g.add(create_bowed_string("44100 1024 1 261.62 1 0 11 0.13 0.13 bow"));
    ModuleRecord* tap = g.add(create_test_tap(&track));
    // The gate itself feeds inputs 1 and 2, so both are 1 for the first 11025 frames of a note and
    // 0 for the rest.
    return source && bowed && tap && module_connect(source, 1, bowed, 1) == 1 &&
           module_connect(source, 1, bowed, 2) == 1 &&
           module_connect(source, 2, bowed, 3) == 1 && module_connect(bowed, 1, tap, 1) == 1;
  });
  ASSERT_TRUE(graph.initialize(kRate, nullptr, nullptr, nullptr, nullptr));
  // The first entry names std::pair and the braces after it take their type from it, so it has to
  // keep the full spelling.
  for (const auto& [id, value] : {std::pair{kMultiModeDampFreqId, 32}, {kBowedForceId, 64},
                                  {kBowedVelocityId, 64}}) {
    t_parameter_message message{};
    message.kind = 1;
    message.parameter_id = id;
    message.value.as_int = value;
    bowed->set_parameter(bowed, &message);
  }
  graph.run(kNote * kNotes);
  ASSERT_TRUE(all_finite(track));
  const double level = peak_level(track);
  ASSERT_GT(level, 1e-5);
  // Taken from the first note, from 60 ms in until the gate falls, which leaves the bow's onset
  // out of the spectrum. The pitch expected is therefore the fundamental and not the octave; 10
  // cents there is about 1.5 Hz, as wide as 5 cents at 523.24.
  const std::vector<float> note(track.begin() + kNote / 5, track.begin() + kNote * 5 / 6);
  const auto peaks = spectral_peaks(note, kRate, 30, -60);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, kMiddleCHzTwoPlaces)->frequency, kMiddleCHzTwoPlaces), 0, 10);
  std::vector<float> wav;
  for (float x : track) wav.push_back(static_cast<float>(0.5 * x / level));
  EXPECT_TRUE(write_wav(test_output_path("bowed_geometry_phrase.wav"), wav, kRate, 1));
}

}  // namespace

}  // namespace geometry_graph_test
