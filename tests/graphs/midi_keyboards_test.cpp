// The MIDI keyboards heard through a test tone: a monophonic keyboard gliding through the
// portamento from C4 to G4, and the VN keyboard's arpeggio alternating a held C4 with its octave.
// The pitch is read from the spectrum of what the host buffers receive.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/midi_io/portamento.h"
#include "modules/midi_io/vn_polyvkey.h"
#include "tests/graphs/played_graph.h"
#include "tests/support/signal.h"

namespace midi_keyboards_test {
namespace {

constexpr int kRate = 44100;

void set(ModuleRecord* record, int id, int kind, float value) {
  t_parameter_message message{};
  message.kind = kind;
  message.parameter_id = id;
  if (kind == kMessageMidiInt) message.value.as_int = static_cast<int>(value);
  else message.value.as_float = value;
  record->set_parameter(record, &message);
}

// The strongest frequency of the left track over [from, to) seconds.
double pitch_between(const std::vector<float>& track, double from, double to) {
  const std::vector<float> part(track.begin() + static_cast<long>(from * kRate),
                                track.begin() + static_cast<long>(to * kRate));
  const auto peaks = spectral_peaks(part, kRate, 1, -40);
  return peaks.empty() ? 0 : peaks.front().frequency;
}

TEST(MidiKeyboards, AMonoKeyboardGlidesThroughThePortamento) {
  PlayedGraph graph(kRate, [](PlayedGraph& g) {
    ModuleRecord* keyboard = g.create("keyboard", "1 1 0 mono");
    ModuleRecord* glide = g.create("portamento", "1024 0.5 glide");
    ModuleRecord* tone = g.add(create_pitched_tone(kMiddleCHz, kRate));
    ModuleRecord* out = g.create("stereo_audio_out", "1024 out");
    if (!glide) return false;
    set(glide, kPortamentoOnOffId, kMessageMidiInt, 1);
    return wired(keyboard, 2, glide, 2) && wired(keyboard, 1, glide, 3) && wired(glide, 1, tone, 1) &&
           wired(tone, 1, out, 1);
  });
  ASSERT_TRUE(graph.ready()) << graph.error();
  graph.play({note_on(0, 60), note_on(kRate / 2, 67)}, 3 * kRate);
  EXPECT_TRUE(all_finite(graph.left));
  const double g4 = kMiddleCHz * std::pow(2.0, 7.0 / 12);
  EXPECT_NEAR(cents_between(pitch_between(graph.left, 0.1, 0.5), kMiddleCHz), 0, 1);
  // Early in the glide the tone is well on its way but not there.
  const double gliding = pitch_between(graph.left, 0.5, 0.6);
  EXPECT_GT(cents_between(gliding, kMiddleCHz), 50);
  EXPECT_LT(cents_between(gliding, g4), -100);
  EXPECT_NEAR(cents_between(pitch_between(graph.left, 2.0, 3.0), g4), 0, 1);
}

TEST(MidiKeyboards, TheVnArpeggioAlternatesANoteAndItsOctave) {
  ModuleRecord* keyboard = nullptr;
  PlayedGraph graph(kRate, [&keyboard](PlayedGraph& g) {
    keyboard = g.create("vn_polyvkey", "1 1 0 2 arp");
    std::vector<ModuleRecord*> voices;
    bool ok = keyboard != nullptr;
    for (int k = 0; k < 2 && ok; ++k) {
      ModuleRecord* tone = g.add(create_pitched_tone(kMiddleCHz, kRate));
      ModuleRecord* amp = g.create("vca", "1024 amp" + std::to_string(k));
      voices.push_back(amp);
      ok = wired(keyboard, 3 * k + 2, tone, 1) && wired(keyboard, 3 * k + 1, amp, 1) &&
           wired(tone, 1, amp, 2);
    }
    ModuleRecord* out = g.create("stereo_audio_out", "1024 out");
    return ok && wired(g.addMix(voices), 1, out, 1);
  });
  ASSERT_TRUE(graph.ready()) << graph.error();
  set(keyboard, kVnArpActiveId, kMessageMidiInt, 1);
  set(keyboard, kVnArpSyncId, kMessageMidiInt, 0);
  set(keyboard, kVnArpOctaveRangeId, kMessageMidiInt, 1);
  set(keyboard, kVnArpRateId, kMessagePhysical, 4.0f);
  // The first block takes the switch; a step lasts a quarter of a second.
  graph.play({note_on(1024, 60)}, 2 * kRate);
  EXPECT_TRUE(all_finite(graph.left));
  const double step = 0.25;
  for (int i = 0; i < 6; ++i) {
    const double start = 1024.0 / kRate + i * step;
    const double expected = i % 2 == 0 ? kMiddleCHz : 2 * kMiddleCHz;
    EXPECT_NEAR(cents_between(pitch_between(graph.left, start + 0.05, start + 0.2), expected), 0, 5)
        << "step " << i;
  }
}

}  // namespace

}  // namespace midi_keyboards_test
