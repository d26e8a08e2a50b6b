// Phrases played on the plug-in.
#include "tests/vst/played_phrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tests/support/signal.h"

namespace {

constexpr int32_t kPhraseBlock = 512;
// The settings glide to their values, the volume's over 4000 samples: the
// phrases start after.
constexpr double kPhraseLeadIn = 0.2;

}  // namespace

Played key_down(double at, int note, int velocity) {
  return {at, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
Played key_up(double at, int note) { return {at, 0x80, static_cast<uint8_t>(note), 0}; }
// MIDI sends the low seven bits first: the rest position 8192 becomes 0 and 64, full up 16383
// becomes 127 and 127. Values outside 0 to 16383 do not fit the two data bytes.
Played wheel_at(double at, int value) {
  return {at, 0xE0, static_cast<uint8_t>(value & 127), static_cast<uint8_t>(value >> 7)};
}
Played sustain_pedal(double at, bool down) {
  return {at, 0xB0, 64, static_cast<uint8_t>(down ? 127 : 0)};
}
Played mod_wheel_at(double at, int value) { return {at, 0xB0, 1, static_cast<uint8_t>(value)}; }

Tracks played_tracks(const std::string &supportFolder, double rate,
                     const std::vector<Played> &phrase, double seconds,
                     const std::vector<std::pair<int, float>> &settings) {
  return played_in_turn(supportFolder, rate, phrase, seconds, 1, settings)[0];
}

std::vector<Tracks> played_in_turn(const std::string &supportFolder, double rate,
                                   const std::vector<Played> &phrase, double seconds,
                                   int instances,
                                   const std::vector<std::pair<int, float>> &settings) {
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  std::vector<std::unique_ptr<PluginUnderTest>> plugins;
  for (int k = 0; k < instances; ++k) {
    plugins.push_back(std::make_unique<PluginUnderTest>(supportFolder));
    EXPECT_TRUE(plugins.back()->created()) << supportFolder;
    // EXPECT_TRUE records the failure but does not return, so silent stereo tracks of the full
    // length go back and callers can still index them.
    if (!plugins.back()->created())
      return std::vector<Tracks>(instances, Tracks(2, std::vector<float>(frames)));
    VstTestHost &host = plugins.back()->host;
    host.start(rate, kPhraseBlock);
    for (auto [index, normalized] : settings) host.setParameter(index, normalized);
  }
  std::vector<Tracks> tracks(instances);
  // Time is the outer loop, so the instances alternate block by block and state shared between
  // them would show in the sound. The last block is cut to what remains.
  const auto render_in_turn = [&](int64_t length, bool kept) {
    for (int64_t done = 0; done < length; done += kPhraseBlock)
      for (int k = 0; k < instances; ++k) {
        const Tracks block =
            plugins[k]->host.render(std::min<int64_t>(kPhraseBlock, length - done), kPhraseBlock);
        if (!kept) continue;
        // Sets the channel count on the first kept block; later blocks leave the samples gathered
        // so far.
        tracks[k].resize(block.size());
        for (size_t c = 0; c < block.size(); ++c)
          tracks[k][c].insert(tracks[k][c].end(), block[c].begin(), block[c].end());
      }
  };
  // At 44100 this drops 8820 frames, past the 4000 of the volume's glide; a rate below 20000 would
  // make it too short.
  render_in_turn(static_cast<int64_t>(kPhraseLeadIn * rate), false);
  // Queued only now, so that time 0 of the phrase falls on the first kept frame.
  for (auto &plugin : plugins)
    for (const Played &m : phrase)
      plugin->host.midi(plugin->host.position() + static_cast<int64_t>(m.at * rate), m.status,
                        m.data1, m.data2);
  render_in_turn(frames, true);
  return tracks;
}

// The floor keeps silence finite: a level of 0 gives -600 dB, not minus infinity.
double level_db(double level) { return 20 * std::log10(std::max(level, 1e-30)); }

double rms_db(const std::vector<float>& track, double rate, double from, double to) {
  return level_db(rms(track, static_cast<int>(from * rate), static_cast<int>(to * rate)));
}
