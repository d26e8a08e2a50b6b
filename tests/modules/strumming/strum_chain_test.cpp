// The strumming chain offline: a chord played on the keyboard goes through the chord detector,
// the strummer and the string MIDI-to-CV module into six guitar strings. The strum is heard
// (rendered to build/test_output/strummed_chord.wav) and each string sounds its chord note.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/strumming/chord_detector.h"
#include "modules/strumming/string_channels.h"
#include "modules/strumming/string_midi_to_cv.h"
#include "modules/strumming/strummer.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace {

constexpr int kRate = 44100;
constexpr unsigned kBlock = 256;

// Events in absolute frames between two modules; each block takes those of its span.
struct Wire {
  Events pending;
  void take(const MidiEventBuffer& out, unsigned start) {
    for (const auto& [t, s, d1, d2] : events_of(out)) pending.emplace_back(t + start, s, d1, d2);
  }
  void feed(MidiEventBuffer& in, unsigned start) {
    Events now, later;
    for (const Event& e : pending) {
      const unsigned t = std::get<0>(e);
      if (t < start + kBlock) now.emplace_back(t < start ? 0 : t - start, std::get<1>(e),
                                               std::get<2>(e), std::get<3>(e));
      else later.push_back(e);
    }
    std::stable_sort(now.begin(), now.end(),
                     [](const Event& a, const Event& b) { return std::get<0>(a) < std::get<0>(b); });
    fill(in, now);
    pending = later;
  }
};

TEST(StrumChain, AStrummedChordSoundsOnSixStrings) {
  RecordRig detector(StandardModuleBridge<DrevikChordDetectorModule>::create("44100 1024 d"));
  RecordRig strummer(StandardModuleBridge<DrevikStrummerModule>::create("44100 1024 s"));
  RecordRig cv(StandardModuleBridge<DrevikMidiToCvModule>::create("44100 1024 c"));
  detector.setInt(DrevikChordDetectorModule::kAutoStrumId, 1);
  std::vector<std::unique_ptr<RecordRig>> strings;
  for (int s = 0; s < strings::kStringCount; ++s) {
    const std::string text = "44100 1024 " + std::to_string(strings::kOpenNote[s] - 60) + " g";
    strings.push_back(std::make_unique<RecordRig>(create_guitar_string(text.c_str())));
    for (int n = 1; n <= 7; ++n) strings.back()->connect(n, cv.output(s * 7 + n));
  }
  Wire keys, chord, plucks;
  // E major in open position, struck at 0.1 s.
  for (int note : {40, 47, 52, 56}) keys.pending.emplace_back(4410, 0x90, note, 100);
  const int frames = 3 * kRate;
  std::vector<float> mix;
  std::vector<float> gateOpen(strings::kStringCount, 0.0f);
  std::vector<float> loudest(strings::kStringCount, 0.0f);
  for (unsigned start = 0; start < static_cast<unsigned>(frames); start += kBlock) {
    keys.feed(detector.inputEvents(1), start);
    detector.clearOutputs();
    detector.process(kBlock);
    chord.take(detector.outputEvents(1), start);
    chord.feed(strummer.inputEvents(1), start);
    strummer.clearOutputs();
    strummer.process(kBlock);
    plucks.take(strummer.outputEvents(1), start);
    plucks.feed(cv.inputEvents(1), start);
    cv.process(kBlock);
    std::vector<float> block(kBlock, 0.0f);
    for (int s = 0; s < strings::kStringCount; ++s) {
      strings[s]->process(kBlock);
      gateOpen[s] = std::max(gateOpen[s], cv.output(s * 7 + 2)[kBlock - 1]);
      for (unsigned i = 0; i < kBlock; ++i) {
        block[i] += 0.3f * strings[s]->output(1)[i];
        loudest[s] = std::max(loudest[s], std::fabs(strings[s]->output(1)[i]));
      }
    }
    mix.insert(mix.end(), block.begin(), block.end());
  }
  write_wav(test_output_path("strummed_chord.wav"), mix, kRate, 1);
  ASSERT_TRUE(all_finite(mix));
  EXPECT_EQ(count_denormals(mix), 0);
  EXPECT_LT(peak_level(std::vector<float>(mix.begin(), mix.begin() + 4400)), 1e-4);
  EXPECT_GT(peak_level(mix), 0.02);
  for (int s = 0; s < strings::kStringCount; ++s) {
    EXPECT_EQ(gateOpen[s], 1.0f) << s;
    EXPECT_GT(loudest[s], 0.01f) << s;
  }
  // Each string's pitch signal is its note with the fret's intonation (fret 1: 7 cents, fret 2:
  // 4 cents); the strings of open E major sound their notes in the mix but the G string's G
  // sharp: at 208 Hz it lies on the flank of the string model's second body peak (about 187 Hz,
  // inside the string's loop), which pulls it some 23 cents sharp and drains it within half a
  // second. With the body peaks flat it rings at its pitch (guitar strings' own tests).
  constexpr int kChordNotes[strings::kStringCount] = {64, 59, 56, 52, 47, 40};
  constexpr double kIntonationCents[3] = {0.0, 7.0, 4.0};
  for (int s = 0; s < strings::kStringCount; ++s) {
    const int fret = kChordNotes[s] - strings::kOpenNote[s];
    const double pitch = (kChordNotes[s] - 60) / 12.0 + kIntonationCents[fret] / 1200.0;
    EXPECT_NEAR(cv.output(s * 7 + 5)[kBlock - 1], pitch, 1e-6) << s;
  }
  const std::vector<SpectralPeak> peaks =
      spectral_peaks(std::vector<float>(mix.begin() + kRate / 2, mix.end()), kRate, 60);
  for (int note : {40, 47, 52, 59, 64}) {
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const SpectralPeak* peak = nearest_peak(peaks, hz);
    ASSERT_NE(peak, nullptr) << note;
    EXPECT_NEAR(cents_between(peak->frequency, hz), 0.0, 15.0) << note;
  }
}

}  // namespace
