// Phrases played on the plug-in.
#include "tests/vst/played_phrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/signal.h"

namespace {

constexpr int32_t kPhraseBlock = 512;
// The volume gain glides up from silence over its first 4000 samples: the
// phrases start after.
constexpr double kPhraseLeadIn = 0.2;

}  // namespace

Played key_down(double at, int note, int velocity) {
  return {at, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
Played key_up(double at, int note) { return {at, 0x80, static_cast<uint8_t>(note), 0}; }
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
  PluginUnderTest plugin(supportFolder);
  EXPECT_TRUE(plugin.created()) << supportFolder;
  if (!plugin.created()) return Tracks(2, std::vector<float>(static_cast<size_t>(seconds * rate)));
  VstTestHost &host = plugin.host;
  host.start(rate, kPhraseBlock);
  for (auto [index, normalized] : settings) host.setParameter(index, normalized);
  host.render(static_cast<int64_t>(kPhraseLeadIn * rate), kPhraseBlock);
  for (const Played &m : phrase)
    host.midi(host.position() + static_cast<int64_t>(m.at * rate), m.status, m.data1, m.data2);
  return host.render(static_cast<int64_t>(seconds * rate), kPhraseBlock);
}

double level_db(double level) { return 20 * std::log10(std::max(level, 1e-30)); }

double rms_db(const std::vector<float>& track, double rate, double from, double to) {
  return level_db(rms(track, static_cast<int>(from * rate), static_cast<int>(to * rate)));
}
