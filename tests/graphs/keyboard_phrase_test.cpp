// A phrase played on the keyboard through the modal voice: four polyvkey voices, each a
// zub_mallet striking a zub_resonator whose output an adsr shapes through a vca, mixed into
// stereo_audio_out. Judged by ear's proxies (no clipping, no NaN, the pitches played) and written
// under the build tree to listen to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "tests/graphs/played_graph.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace {

constexpr int kRate = 44100;
constexpr int kVoices = 4;
// The resonator's fundamental at pitch 0.
constexpr double kResonatorBase = kMiddleCHzTwoPlaces;

// Keyboard voice k: gate 3k+1, pitch 3k+2, velocity 3k+3. Resonator inputs: 1 damper, 2 force,
// 3 and 6 the pitches of its two bodies, 5 and 8 their velocities.
bool build_modal_voices(PlayedGraph& g) {
  ModuleRecord* keyboard = g.create("polyvkey", "1 1 0 4 keys");
  bool ok = keyboard != nullptr;
  std::vector<ModuleRecord*> voices;
  for (int k = 0; k < kVoices && ok; ++k) {
    const std::string n = std::to_string(k);
    ModuleRecord* mallet = g.create("zub_mallet", "1024 mallet" + n);
    ModuleRecord* body = g.create("zub_resonator", "1024 body" + n);
    ModuleRecord* envelope = g.create("adsr", "1024 0.002 0.4 0.6 0.25 env" + n);
    ModuleRecord* amp = g.create("vca", "1024 amp" + n);
    voices.push_back(amp);
    const int gate = 3 * k + 1, pitch = 3 * k + 2, velocity = 3 * k + 3;
    ok = wired(keyboard, gate, mallet, 1) && wired(keyboard, gate, body, 1) &&
         wired(mallet, 1, body, 2) && wired(keyboard, pitch, body, 3) &&
         wired(keyboard, pitch, body, 6) && wired(keyboard, velocity, body, 5) &&
         wired(keyboard, velocity, body, 8) && wired(keyboard, gate, envelope, 1) &&
         wired(body, 1, amp, 1) && wired(envelope, 1, amp, 2);
  }
  if (!ok) return false;
  ModuleRecord* mix = g.addMix(voices);
  ModuleRecord* out = g.create("stereo_audio_out", "1024 out");
  return wired(mix, 1, out, 1) && wired(mix, 1, out, 2);
}

double frequency_of(int note) { return kResonatorBase * std::pow(2.0, (note - 60) / 12.0); }

// The peak nearest the note's fundamental lies on it and stands out of the spectrum.
void expect_sounds(const std::vector<float>& signal, int note) {
  const auto peaks = spectral_peaks(signal, kRate, 30, -40);
  const SpectralPeak* peak = nearest_peak(peaks, frequency_of(note));
  ASSERT_NE(peak, nullptr) << note;
  EXPECT_NEAR(cents_between(peak->frequency, frequency_of(note)), 0, 5) << note;
  EXPECT_GT(peak->level, -30) << note;
}

TEST(KeyboardPhrase, PlaysItsNotesCleanlyAndWritesAWavFile) {
  PlayedGraph graph(kRate, build_modal_voices);
  ASSERT_TRUE(graph.ready()) << graph.error();
  // A rising arpeggio, one note at a time, then a chord of all four voices.
  const int melody[] = {60, 64, 67, 72, 76};
  const int step = kRate * 2 / 5, chord = 5 * step, end = chord + 2 * kRate;
  std::vector<MidiInput> events;
  for (int i = 0; i < 5; ++i) {
    events.push_back(note_on(i * step, melody[i], 70 + 10 * i));
    events.push_back(note_off(i * step + step * 3 / 4, melody[i]));
  }
  const int chordNotes[] = {55, 60, 64, 67};
  for (int k = 0; k < kVoices; ++k) {  // rolled, 40 ms from string to string
    events.push_back(note_on(chord + k * kRate / 25, chordNotes[k], 50));
    events.push_back(note_off(chord + kRate * 3 / 2, chordNotes[k]));
  }
  graph.play(events, end);

  ASSERT_TRUE(all_finite(graph.left));
  EXPECT_EQ(count_denormals(graph.left), 0);
  EXPECT_EQ(graph.left, graph.right);
  EXPECT_LT(peak_level(graph.left), 1.0);   // no clipping
  EXPECT_GT(peak_level(graph.left), 0.05);  // and not inaudible
  for (int i = 0; i < 5; ++i) {
    const std::vector<float> note(graph.left.begin() + i * step + kRate / 20,
                                  graph.left.begin() + i * step + step * 3 / 4);
    expect_sounds(note, melody[i]);
  }
  const std::vector<float> held(graph.left.begin() + chord + kRate / 20,
                                graph.left.begin() + chord + kRate * 3 / 2);
  for (int note : chordNotes) expect_sounds(held, note);
  // After the release only silence is left.
  EXPECT_LT(peak_level({graph.left.end() - kRate / 10, graph.left.end()}), 1e-4);

  std::vector<float> stereo;
  for (size_t i = 0; i < graph.left.size(); ++i) {
    stereo.push_back(graph.left[i]);
    stereo.push_back(graph.right[i]);
  }
  EXPECT_TRUE(write_wav(test_output_path("keyboard_phrase.wav"), stereo, kRate, 2));
}

}  // namespace
