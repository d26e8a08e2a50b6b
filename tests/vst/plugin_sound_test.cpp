// The example instrument played through the plug-in as a host plays it: notes at their pitch,
// host automation heard through the conversion scripts, long host blocks cut into pieces, and
// every rate a host may run at.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/wav.h"
#include "tests/vst/example_pitch.h"
#include "tests/vst/plugin_under_test.h"

namespace {

constexpr double kRate = 44100;

TEST(PluginSound, NotesSoundAtTheirPitchAndStopAfterTheirRelease) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  host.start(kRate, 512);
  const int notes[] = {48, 60, 67, 72};
  for (int i = 0; i < 4; ++i) {
    host.noteOn(static_cast<int64_t>(i * kRate), notes[i], 100);
    host.noteOff(static_cast<int64_t>(i * kRate + 0.6 * kRate), notes[i]);
  }
  const Tracks out = host.render(static_cast<int64_t>(5 * kRate), 512);
  ASSERT_TRUE(all_finite(out[0]));
  EXPECT_EQ(count_denormals(out[0]), 0);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_LT(peak_level(out[0]), 1.0);
  EXPECT_GT(peak_level(out[0]), 0.05);
  for (int i = 0; i < 4; ++i)
    expect_example_pitch(excerpt(out[0], kRate, i + 0.05, i + 0.55), kRate, notes[i]);
  EXPECT_LT(peak_level(excerpt(out[0], kRate, 4.5, 5.0)), 1e-4);
  EXPECT_TRUE(write_wav(test_output_path("plugin_notes.wav"), out[0], static_cast<int>(kRate), 1));
}

// One note held for the run, after the parameters got the host's normalized values.
Tracks held_note(const std::vector<std::pair<int, float>>& settings, double seconds,
                 double rate = kRate, int32_t block = 512) {
  PluginUnderTest plugin;
  EXPECT_TRUE(plugin.created());
  if (!plugin.created()) return {};
  VstTestHost& host = plugin.host;
  host.start(rate, block);
  for (auto [index, normalized] : settings) host.setParameter(index, normalized);
  host.noteOn(0, 60, 100);
  return host.render(static_cast<int64_t>(seconds * rate), block);
}

double decibels(double level) { return 20 * std::log10(level); }

TEST(PluginSound, HostAutomationReachesTheEngineThroughTheConversionScripts) {
  constexpr int kVolume = 2, kDecay = 1;
  const Tracks loud = held_note({{kVolume, 1.0f}}, 1);
  const Tracks soft = held_note({{kVolume, 0.0f}}, 1);
  ASSERT_FALSE(loud.empty());
  ASSERT_FALSE(soft.empty());
  // +6 dB against -40 dB, the gain's ramp long over.
  EXPECT_NEAR(decibels(rms(loud[0], 22050, 44100)) - decibels(rms(soft[0], 22050, 44100)), 46,
              0.5);
  const Tracks shortDecay = held_note({{kDecay, 0.0f}}, 2);
  const Tracks longDecay = held_note({{kDecay, 1.0f}}, 2);
  // A 0.1 s decay has died away within the held note; a 10 s one still rings, against its level
  // once the strike's first 0.1 s are past (the volume is at its value from the first block).
  EXPECT_LT(decibels(rms(shortDecay[0], 66150, 88200)), decibels(rms(shortDecay[0], 0, 4410)) - 60);
  EXPECT_GT(decibels(rms(longDecay[0], 66150, 88200)), decibels(rms(longDecay[0], 4410, 8820)) - 12);
}

// Three notes, one in each piece of a 2500-frame block, played in host blocks of the given
// lengths. On a thread of its own: the modules' random source is per thread and starts afresh.
std::vector<float> played_in_blocks(int32_t maxBlock, const std::vector<int32_t>& pattern) {
  std::vector<float> left;
  std::thread player([&] {
    PluginUnderTest plugin;
    if (!plugin.created()) return;
    plugin.host.start(kRate, maxBlock);
    plugin.host.noteOn(10, 60, 100);
    plugin.host.noteOn(1100, 64, 90);
    plugin.host.noteOn(2300, 67, 80);
    for (int round = 0; round < 8; ++round)
      for (int32_t n : pattern) {
        const Tracks part = plugin.host.render(n, n);
        left.insert(left.end(), part[0].begin(), part[0].end());
      }
  });
  player.join();
  return left;
}

TEST(PluginSound, ALoudChordIsBentBelowFullScale) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  host.start(kRate, 256);
  host.setParameter(2, 1.0f);  // +6 dB
  for (int k = 0; k < 8; ++k) host.noteOn(k, 48 + 4 * k, 127);
  const Tracks out = host.render(static_cast<int64_t>(kRate), 256);
  EXPECT_GT(peak_level(out[0]), 0.7);  // past the clipper's knee
  EXPECT_LT(peak_level(out[0]), 1.0);
}

TEST(PluginSound, LongHostBlocksPlayAsTheirPieces) {
  const std::vector<float> whole = played_in_blocks(2500, {2500});
  const std::vector<float> pieces = played_in_blocks(1024, {1024, 1024, 452});
  ASSERT_EQ(whole.size(), 8u * 2500);
  EXPECT_GT(peak_level(whole), 0.05);
  EXPECT_EQ(whole, pieces);
}

// Offline (an export) and without the host's time: the controller's idle work runs after each
// block on the audio thread, and the engine keeps its own clock.
TEST(PluginSound, PlaysOfflineAndWithoutHostTime) {
  VstHostSettings offline;
  offline.processLevel = kVstProcessLevelOffline;
  offline.answersTime = false;
  PluginUnderTest plugin(example_support_folder(), offline);
  ASSERT_TRUE(plugin.created());
  plugin.host.start(kRate, 1024);
  plugin.host.noteOn(0, 67, 100);
  const Tracks out = plugin.host.render(static_cast<int64_t>(0.6 * kRate), 1024);
  ASSERT_TRUE(all_finite(out[0]));
  expect_example_pitch(excerpt(out[0], kRate, 0.05, 0.55), kRate, 67);
}

TEST(PluginSound, PlaysInTuneAtEveryRateAHostMayRun) {
  for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    const Tracks out = held_note({}, 0.6, rate);
    ASSERT_FALSE(out.empty()) << rate;
    ASSERT_TRUE(all_finite(out[0])) << rate;
    expect_example_pitch(excerpt(out[0], rate, 0.05, 0.55), rate, 60);
  }
}

}  // namespace
