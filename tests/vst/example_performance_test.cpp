// Every example played as a busy musician and a careless host play it: a seeded random
// performance (KESTREL_PERFORM_SEED=n for another) over every key 0 to 127 at velocities 1 to
// 127, the wheel thrown to its ends, the mod wheel, the sustain pedal and sostenuto, in calls of
// 32, 256, 1024 or any number of frames, with All Sound Off, All Notes Off, a suspend and
// resume and a state round trip on the way. It stays below full scale, falls silent after the
// panic buttons and a release of everything, sounds at other rates as at 44.1 kHz, sounds after
// the state round trip as a fresh instance given the state, and a second instance playing
// alongside gives the same samples. Its first stretch plays with the standard output on a full
// pipe nobody reads, as some hosts run. A case an example and a rate, so they run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/full_output.h"
#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace example_performance {

using example_instruments::Instrument;
using example_instruments::test_name_of;

constexpr uint32_t kDefaultSeed = 63;
constexpr double kLeadIn = 0.2;
constexpr int32_t kLargestCall = 1024;
// The performance, seconds from its start: a busy stretch in the instrument's range, All Sound
// Off, a busy stretch over every key with the state round trip in its middle, All Notes Off,
// the suspend and resume, a last busy stretch over every key, then everything let go.
constexpr double kFirstStretch = 3.0, kSoundOff = 3.0, kSecondStretch = 3.5, kRoundTrip = 5.0;
constexpr double kNotesOff = 6.5, kSuspend = 7.5, kReleaseAll = 10.5, kEnd = 12.0;
// A restored instance against a fresh one, over the stretch after the round trip.
constexpr double kMostRoundTripDb = 0.5;
constexpr double kSilent = -70, kLoudest = -1;

uint32_t performance_seed() {
  const char* text = std::getenv("KESTREL_PERFORM_SEED");
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

Played controller(double at, int channel, int number, int value) {
  return {at, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number),
          static_cast<uint8_t>(value)};
}

// What a busy musician plays from `from` to `to`: a key down or up, a wheel, the mod wheel, a
// pedal, about every 60 ms, on a channel of the sixteen now and then.
class Musician {
public:
  explicit Musician(uint32_t seed) : random_(seed) {}

  // Keys from `lowest` to `highest`.
  std::vector<Played> play(double from, double to, int lowest = 0, int highest = 127) {
    std::vector<Played> played;
    for (double at = from; at < to; at += 0.01 + pick(100) / 1000.0) {
      const int channel = pick(8) == 0 ? pick(16) : 0;
      const int what = pick(100);
      if (what < 40) {
        const int note = lowest + pick(highest - lowest + 1);
        played.push_back({at, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note),
                          static_cast<uint8_t>(1 + pick(127))});
        held_.insert({channel, note});
      } else if (what < 70 && !held_.empty()) {
        auto key = std::next(held_.begin(), pick(static_cast<int>(held_.size())));
        played.push_back({at, static_cast<uint8_t>(0x80 | key->first),
                          static_cast<uint8_t>(key->second), 0});
        held_.erase(key);
      } else if (what < 82) {
        const int ends[] = {0, 16383, 8192, pick(16384)};
        played.push_back(wheel_at(at, ends[pick(4)]));
      } else if (what < 90) {
        played.push_back(controller(at, channel, 1, pick(128)));
      } else if (what < 96) {
        played.push_back(controller(at, channel, 64, pick(2) * 127));
      } else {
        played.push_back(controller(at, channel, 66, pick(2) * 127));
      }
    }
    return played;
  }

  // Every key held let go, both pedals up, the wheels at rest.
  std::vector<Played> releaseAll(double at) {
    std::vector<Played> played;
    for (auto [channel, note] : held_)
      played.push_back({at, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0});
    held_.clear();
    for (int channel = 0; channel < 16; ++channel)
      for (int number : {64, 66, 1}) played.push_back(controller(at, channel, number, 0));
    played.push_back(wheel_at(at, 8192));
    return played;
  }

  void forgetKeys() { held_.clear(); }
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

private:
  std::mt19937 random_;
  std::set<std::pair<int, int>> held_;
};

std::vector<Played> performance(const Instrument& instrument, uint32_t seed) {
  Musician musician(seed);
  std::vector<Played> played = musician.play(0, kFirstStretch, instrument.lowest,
                                             instrument.highest);
  played.push_back(controller(kSoundOff, musician.pick(16), 120, 0));
  // All Sound Off leaves no key down for the engine: a later note-off of one would be a no-op.
  musician.forgetKeys();
  for (const Played& p : musician.play(kSecondStretch, kNotesOff)) played.push_back(p);
  played.push_back(controller(kNotesOff, 0, 123, 0));
  musician.forgetKeys();
  for (const Played& p : musician.play(kSuspend, kReleaseAll)) played.push_back(p);
  for (const Played& p : musician.releaseAll(kReleaseAll)) played.push_back(p);
  return played;
}

// A host bouncing offline, which runs the instance's idle work after each block: the blocks
// after a state round trip play at once, as in every run.
VstHostSettings offline() {
  VstHostSettings settings;
  settings.processLevel = kVstProcessLevelOffline;
  return settings;
}

// An instance that has had its lead-in, taking the performance's events from `from` on.
struct Player {
  PluginUnderTest plugin;
  Tracks tracks{2};

  Player(const Instrument& instrument, double rate)
      : plugin(example_instruments::folder_of(instrument), offline()) {
    plugin.host.start(rate, kLargestCall);
    plugin.host.render(static_cast<int64_t>(kLeadIn * rate), kLargestCall);
  }

  void schedule(const std::vector<Played>& played, double from) {
    VstTestHost& host = plugin.host;
    const int64_t start = host.position();
    const auto frame = [&host](double at) { return static_cast<int64_t>(at * host.rate()); };
    for (const Played& p : played)
      if (p.at >= from)
        host.midi(start + frame(p.at) - frame(from), p.status, p.data1, p.data2);
  }

  void play(int32_t frames) {
    const Tracks block = plugin.host.render(frames, frames);
    for (int c = 0; c < 2; ++c) tracks[c].insert(tracks[c].end(), block[c].begin(), block[c].end());
  }
};

// The calls of a careless host: 32, 256 or 1024 frames, or any number up to 1024.
class Calls {
public:
  explicit Calls(uint32_t seed) : random_(seed) {}
  int32_t next() {
    const int32_t sizes[] = {32, 256, kLargestCall, 1 + static_cast<int32_t>(random_() % 1024)};
    return sizes[random_() % 4];
  }

private:
  std::mt19937 random_;
};

// Plays the players in step, each call to all, until `until` seconds of the first's tracks.
void play_until(std::vector<Player*> players, Calls& calls, double until) {
  const double rate = players[0]->plugin.host.rate();
  const auto frames = static_cast<int64_t>(until * rate);
  while (static_cast<int64_t>(players[0]->tracks[0].size()) < frames) {
    const auto left = frames - static_cast<int64_t>(players[0]->tracks[0].size());
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(calls.next(), left));
    for (Player* player : players) player->play(n);
  }
}

double level(const Tracks& tracks, double rate, double from, double to) {
  return std::max(rms_db(tracks[0], rate, from, to), rms_db(tracks[1], rate, from, to));
}

class Performance : public testing::TestWithParam<std::tuple<Instrument, double>> {};

// The tracks of a player from `from` seconds of them on.
Tracks from_on(const Player& player, double from) {
  const auto start = static_cast<long>(from * player.plugin.host.rate());
  return {std::vector<float>(player.tracks[0].begin() + start, player.tracks[0].end()),
          std::vector<float>(player.tracks[1].begin() + start, player.tracks[1].end())};
}

TEST_P(Performance, StaysBoundedFallsSilentAndRendersAlike) {
  const auto& [instrument, rate] = GetParam();
  const uint32_t seed = performance_seed();
  const std::vector<Played> played = performance(instrument, seed);
  Calls calls(seed);
  Player first(instrument, rate), second(instrument, rate);
  ASSERT_TRUE(first.plugin.created() && second.plugin.created());
  first.schedule(played, 0);
  second.schedule(played, 0);
  {
    // A host whose standard output is a pipe nobody reads: no block may wait for it.
    const FullOutput output;
    play_until({&first, &second}, calls, kSecondStretch);
    EXPECT_FALSE(output.stuck()) << "a block waited for the full standard output, seed " << seed;
  }
  for (int c = 0; c < 2; ++c)
    EXPECT_EQ(first.tracks[c], second.tracks[c]) << "a second instance, channel " << c;

  play_until({&first}, calls, kRoundTrip);

  const std::vector<uint8_t> chunk = first.plugin.host.getChunk();
  ASSERT_FALSE(chunk.empty());
  first.plugin.host.setChunk(chunk);
  Player restored(instrument, rate);
  ASSERT_TRUE(restored.plugin.created());
  restored.plugin.host.setChunk(chunk);
  restored.schedule(played, kRoundTrip);
  play_until({&first, &restored}, calls, kSuspend);
  EXPECT_NEAR(level(from_on(first, kRoundTrip), rate, 0, kNotesOff - kRoundTrip),
              level(restored.tracks, rate, 0, kNotesOff - kRoundTrip), kMostRoundTripDb)
      << "restored into a played instance against a fresh one, seed " << seed;

  first.plugin.host.stop();
  first.plugin.host.dispatch(kPluginMainsChanged, 0, 1);
  play_until({&first}, calls, kEnd);
  const Tracks& tracks = first.tracks;
  for (int c = 0; c < 2; ++c)
    EXPECT_LT(level_db(peak_level(tracks[c])), kLoudest) << "channel " << c << ", seed " << seed;
  EXPECT_LT(level(tracks, rate, kSoundOff + 0.05, kSecondStretch), kSilent)
      << "after All Sound Off, seed " << seed;
  EXPECT_LT(level(tracks, rate, kNotesOff + 0.5, kSuspend), kSilent)
      << "after All Notes Off, seed " << seed;
  EXPECT_LT(level(tracks, rate, kReleaseAll + 1, kEnd), kSilent)
      << "after everything was let go, seed " << seed;

  if (rate == example_instruments::kHostRates[0]) return;
  Player reference(instrument, example_instruments::kHostRates[0]);
  Calls referenceCalls(seed);
  reference.schedule(played, 0);
  play_until({&reference}, referenceCalls, kFirstStretch);
  EXPECT_NEAR(level(tracks, rate, 0, kFirstStretch),
              level(reference.tracks, example_instruments::kHostRates[0], 0, kFirstStretch), 1.5)
      << "against 44.1 kHz, seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Performance,
    testing::Combine(testing::ValuesIn(example_instruments::kInstruments),
                     testing::ValuesIn(example_instruments::kHostRates)),
    [](const testing::TestParamInfo<std::tuple<Instrument, double>>& info) {
      return test_name_of(std::get<0>(info.param)) + "_" +
             std::to_string(static_cast<int>(std::get<1>(info.param)));
    });

}  // namespace example_performance
