// Our layer against VST 2 plug-ins written by others (Debian's dpf-plugins-vst): the test host
// loads them by their "main" entry, reads their surface through our opcode numbers and records,
// plays a synth by MIDI events and runs an effect on a sine, measuring the sound.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "tests/support/signal.h"
#include "tests/support/peers.h"
#include "tests/support/vst2/test_host.h"

namespace {

constexpr double kRate = 48000;
constexpr int32_t kMaxBlock = 512;
const std::string kSynth = peer_path("/usr/lib/vst/Kars-vst.so");
const std::string kEffect = peer_path("/usr/lib/vst/3BandEQ-vst.so");

double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

std::vector<float> sine(double frequency, double level, int64_t frames) {
  std::vector<float> signal(static_cast<size_t>(frames));
  for (size_t i = 0; i < signal.size(); ++i) {
    signal[i] = static_cast<float>(level * std::sin(kTwoPi * frequency * i / kRate));
  }
  return signal;
}

double rms_db(const std::vector<float>& signal, int begin, int end) {
  return 20 * std::log10(std::max(rms(signal, begin, end), 1e-12));
}

class RealPlugin : public ::testing::Test {
protected:
  // Loads and starts the plug-in, or skips when the package is not installed.
  void load(const std::string& path) {
    library = std::make_unique<VstLibrary>(path.c_str());
    if (!library->entry()) GTEST_SKIP() << path << ": " << library->error();
    ASSERT_TRUE(host.create(library->entry()));
    host.start(kRate, kMaxBlock);
  }

  std::unique_ptr<VstLibrary> library;
  VstTestHost host;
};

TEST_F(RealPlugin, SynthShowsItsSurface) {
  load(kSynth);
  if (IsSkipped()) return;
  const t_vst_effect* effect = host.effect();
  EXPECT_EQ(effect->num_inputs, 0);
  EXPECT_EQ(effect->num_outputs, 1);
  EXPECT_EQ(effect->num_params, 3);
  EXPECT_TRUE(effect->flags & kVstFlagIsSynth);
  EXPECT_TRUE(effect->flags & kVstFlagCanReplace);
  EXPECT_EQ(host.dispatch(kPluginGetPlugCategory), kVstCategorySynth);
  EXPECT_EQ(host.dispatch(kPluginGetVstVersion), 2400);
  EXPECT_EQ(host.text(kPluginGetEffectName), "Kars");
  EXPECT_EQ(host.text(kPluginGetProductString), "Kars");
  EXPECT_EQ(host.text(kPluginGetParameterName, 2), "Volume");
  EXPECT_EQ(host.text(kPluginGetParameterLabel, 2), "%");
  EXPECT_EQ(host.canDo("receiveVstMidiEvent"), kVstCanDoYes);
  EXPECT_EQ(host.canDo("sendVstEvents"), kVstCanDoNo);
  EXPECT_EQ(host.requests(kHostVersion), 1);
  EXPECT_EQ(host.requests(kHostWantMidi), 1);
}

TEST_F(RealPlugin, SynthPlaysTheNotesItIsSent) {
  load(kSynth);
  if (IsSkipped()) return;
  for (int note : {57, 69, 76}) {
    const int64_t at = host.position() + 300;
    host.noteOn(at, note, 110);
    host.noteOff(at + 24000, note);
    const std::vector<float> out = host.render(36000, 256)[0];
    ASSERT_TRUE(all_finite(out));
    EXPECT_LT(peak_level(std::vector<float>(out.begin(), out.begin() + 300)), 1e-6) << note;
    EXPECT_GT(rms_db(out, 300, 12300), -30.0) << note;
    const std::vector<float> held(out.begin() + 1000, out.begin() + 13000);
    // A plucked string: the fundamental is strong (within the string's tuning, a quarter tone),
    // and nothing strong lies below it.
    const double fundamental = note_frequency(note);
    const auto peaks = spectral_peaks(held, kRate, 12, -30);
    const SpectralPeak* nearest = nearest_peak(peaks, fundamental);
    ASSERT_NE(nearest, nullptr) << note;
    EXPECT_NEAR(cents_between(nearest->frequency, fundamental), 0.0, 50.0) << note;
    EXPECT_GT(nearest->level, -20.0) << note;
    for (const SpectralPeak& p : peaks) EXPECT_GT(p.frequency, fundamental * 0.9) << note;
  }
}

TEST_F(RealPlugin, EffectShowsItsSurfaceAndRunsOnItsInputs) {
  load(kEffect);
  if (IsSkipped()) return;
  const t_vst_effect* effect = host.effect();
  EXPECT_EQ(effect->num_inputs, 2);
  EXPECT_EQ(effect->num_outputs, 2);
  EXPECT_FALSE(effect->flags & kVstFlagIsSynth);
  EXPECT_TRUE(effect->flags & kVstFlagCanReplace);
  EXPECT_NE(host.dispatch(kPluginGetPlugCategory), kVstCategorySynth);
  EXPECT_EQ(host.text(kPluginGetEffectName), "3 Band EQ");
  EXPECT_EQ(host.text(kPluginGetParameterName, 0), "Low");
  EXPECT_EQ(host.text(kPluginGetParameterLabel, 0), "dB");
  EXPECT_EQ(host.canDo("receiveVstMidiEvent"), kVstCanDoNo);
  EXPECT_EQ(host.requests(kHostWantMidi), 0);

  // Flat by default: a low sine passes at its level; the low band turned fully down cuts it.
  const std::vector<std::vector<float>> input = {sine(50, 0.5, 24000), sine(50, 0.5, 24000)};
  std::vector<float> flat = host.render(24000, 300, &input)[1];
  EXPECT_NEAR(rms_db(flat, 4000, 24000), rms_db(input[1], 4000, 24000), 1.0);
  host.setParameter(0, 0.0f);
  EXPECT_EQ(host.getParameter(0), 0.0f);
  EXPECT_NE(host.text(kPluginGetParameterDisplay, 0), "0.000000");
  std::vector<float> cut = host.render(24000, 300, &input)[1];
  EXPECT_LT(rms_db(cut, 4000, 24000), rms_db(input[1], 4000, 24000) - 6.0);
}

}  // namespace
