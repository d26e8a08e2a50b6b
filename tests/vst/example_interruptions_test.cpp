// Every example interrupted while it sounds, as hosts interrupt it: turned off and on after any
// pause, a state loaded in the middle of a chord, a key struck inside a stream of one controller
// at every frame (a host turning a drawn curve into MIDI). What sounded falls away instead of
// stopping dead, the same calls render the same samples however long the host took between
// them, and the key sounds whatever else comes with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace example_interruptions {

using example_instruments::folder_of;
using example_instruments::Instrument;
using example_instruments::test_name_of;
using example_instruments::kInstruments;

constexpr double kRate = 48000;
constexpr double kSilent = -70;
// The chord sounds from 0.2 s; the interruption comes at 0.5 s.
constexpr double kChordAt = 0.2, kInterruptAt = 0.5;

std::vector<int> chord_of(const Instrument &instrument) {
  return instrument.strumKeys ? std::vector<int>{52} : std::vector<int>{60, 64, 67};
}

// The largest step between two neighbouring samples of a stretch.
double largest_step(const std::vector<float> &track, size_t from, size_t to) {
  double largest = 0;
  for (size_t i = from + 1; i < to; ++i)
    largest = std::max(largest, static_cast<double>(std::fabs(track[i] - track[i - 1])));
  return largest;
}

// How many samples of two renders differ.
int samples_apart(const Tracks &one, const Tracks &other) {
  int apart = 0;
  for (size_t c = 0; c < one.size(); ++c)
    for (size_t i = 0; i < one[c].size(); ++i) apart += one[c][i] != other[c][i];
  return apart;
}

// A held chord's tracks up to the interruption, on a started instance.
Tracks held_chord(const Instrument &instrument, VstTestHost &host, int32_t call) {
  for (int note : chord_of(instrument)) host.noteOn(static_cast<int64_t>(kChordAt * kRate), note, 100);
  return host.render(static_cast<int64_t>(kInterruptAt * kRate), call);
}

// What sounded before falls away from the last sample: no step into the first sample after
// larger than twice the chord's own largest over its last 2048 samples; then silence.
void expect_falls_away(const Tracks &before, const Tracks &after, const std::string &what) {
  constexpr size_t kOwnStretch = 2048;
  for (int c = 0; c < 2; ++c) {
    const double joint = std::fabs(after[c][0] - before[c].back());
    const double own = largest_step(before[c], before[c].size() - kOwnStretch, before[c].size());
    EXPECT_LT(joint, 2 * own) << what << ", channel " << c << ", the chord at "
                              << before[c].back() << ", then " << after[c][0];
    EXPECT_LT(rms_db(after[c], kRate, 0.02, 0.1), kSilent) << what << ", channel " << c;
  }
}

class Interruptions : public testing::TestWithParam<Instrument> {};

// A chord held in 256-frame calls, then the host turns the instance off and on, at once or after
// a pause: the sound falls away alike, the same samples whatever the pause.
TEST_P(Interruptions, ASuspendAndResumeFallAwayAlikeAfterAnyPause) {
  const Instrument &instrument = GetParam();
  constexpr int32_t kCall = 256;
  Tracks first;
  for (int pause : {0, 3, 10, 50}) {
    PluginUnderTest plugin(folder_of(instrument));
    ASSERT_TRUE(plugin.created());
    VstTestHost &host = plugin.host;
    host.start(kRate, kCall);
    const Tracks before = held_chord(instrument, host, kCall);
    host.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    host.dispatch(kPluginMainsChanged, 0, 1);
    const Tracks after = host.render(static_cast<int64_t>(0.1 * kRate), kCall);
    const std::string what = "a resume " + std::to_string(pause) + " ms after the suspend";
    expect_falls_away(before, after, what);
    if (first.empty()) first = after;
    EXPECT_EQ(samples_apart(after, first), 0) << what << " against one at once";
  }
}

// A state (the instance's own first one, as a bank and as a program) loaded in the middle of a
// chord, in calls of 32, 256 and 1024 frames: the chord falls away, then the instance is at rest
// and plays a new key.
TEST_P(Interruptions, AStateLoadedWhileAChordSoundsFallsAwayThenPlaysFromRest) {
  const Instrument &instrument = GetParam();
  for (int32_t call : {32, 256, 1024})
    for (bool program : {false, true}) {
      PluginUnderTest plugin(folder_of(instrument));
      ASSERT_TRUE(plugin.created());
      VstTestHost &host = plugin.host;
      host.start(kRate, call);
      const std::vector<uint8_t> state = host.getChunk(program);
      const Tracks before = held_chord(instrument, host, call);
      const std::string what = std::string(program ? "a program" : "a bank") + " loaded in calls of " +
                               std::to_string(call);
      ASSERT_EQ(host.setChunk(state, program), static_cast<intptr_t>(state.size())) << what;
      expect_falls_away(before, host.render(static_cast<int64_t>(0.1 * kRate), call), what);
      host.noteOn(host.position(), chord_of(instrument)[0], 100);
      EXPECT_GT(level_db(peak_level(host.render(static_cast<int64_t>(0.5 * kRate), call)[0])), -50)
          << what;
    }
}

// A chord struck 32 ms to 300 ms before the host turns the instance off and on, restores its
// state or sends All Sound Off half way into a 256-frame call (the strummed guitar's strum
// under way, or just let go by its chord chain, 25 ms after the key): over the 5 ms the sound
// falls away in, no channel peaks above its peak over the 5 ms before, so nothing of what
// sounded, and no string the strum had still to pluck, is heard again inside the fall.
TEST_P(Interruptions, TheFallNeverRisesAboveWhatSoundedBefore) {
  const Instrument &instrument = GetParam();
  constexpr int32_t kCall = 256;
  constexpr double kFall = 0.005;
  const size_t fall = static_cast<size_t>(kFall * kRate);
  enum class Way { kResume, kRestore, kSoundOff };
  const char *const names[] = {"a resume", "a restored state", "All Sound Off"};
  for (Way way : {Way::kResume, Way::kRestore, Way::kSoundOff})
    for (double struck : {0.032, 0.04, 0.06, 0.1, 0.3}) {
      PluginUnderTest plugin(folder_of(instrument));
      ASSERT_TRUE(plugin.created());
      VstTestHost &host = plugin.host;
      host.start(kRate, kCall);
      const std::vector<uint8_t> state = host.getChunk();
      const int64_t at = static_cast<int64_t>(kInterruptAt * kRate) + kCall / 2;
      for (int note : chord_of(instrument))
        host.noteOn(at - static_cast<int64_t>(struck * kRate), note, 100);
      if (way == Way::kSoundOff)
        for (int channel = 0; channel < 16; ++channel)
          host.midi(at, static_cast<uint8_t>(0xB0 | channel), 120, 0);
      const Tracks before = host.render(at, kCall);
      if (way == Way::kResume) {
        host.stop();
        host.dispatch(kPluginMainsChanged, 0, 1);
      } else if (way == Way::kRestore) {
        ASSERT_EQ(host.setChunk(state), static_cast<intptr_t>(state.size()));
      }
      const Tracks after = host.render(static_cast<int64_t>(fall), kCall);
      for (int c = 0; c < 2; ++c) {
        const std::vector<float> last(before[c].end() - static_cast<int64_t>(fall),
                                      before[c].end());
        EXPECT_LE(level_db(peak_level(after[c])), level_db(peak_level(last)))
            << names[static_cast<int>(way)] << ", the chord struck " << struck
            << " s before, channel " << c;
      }
    }
}

// A key struck at 0.1 s with one controller message at every frame from the same frame for
// 0.3 s (a centre bend, channel pressure, the mod wheel), at 44.1 and 96 kHz: the key sounds
// within 3 dB of the same key given the controller's value once, both while the stream runs and
// after it.
TEST_P(Interruptions, AKeyStruckInsideADenseControllerStreamSounds) {
  const Instrument &instrument = GetParam();
  constexpr double kStruck = 0.1, kStream = 0.3, kUp = 1.0;
  const int key = chord_of(instrument)[0];
  struct Stream {
    const char *name;
    uint8_t status, data1, data2;
  };
  for (double rate : {44100.0, 96000.0})
    for (const Stream &stream : {Stream{"a centre bend", 0xE0, 0, 64},
                                 Stream{"channel pressure", 0xD0, 0, 0},
                                 Stream{"the mod wheel", 0xB0, 1, 0}}) {
      const Played value{kStruck, stream.status, stream.data1, stream.data2};
      const std::vector<Played> once = {key_down(kStruck, key, 100), value, key_up(kUp, key)};
      std::vector<Played> dense = once;
      for (int frame = 1; frame < static_cast<int>(kStream * rate); ++frame)
        dense.push_back({kStruck + frame / rate, stream.status, stream.data1, stream.data2});
      const auto alone = played_tracks(folder_of(instrument), rate, once, kUp)[0];
      const auto crowded = played_tracks(folder_of(instrument), rate, dense, kUp)[0];
      for (auto [from, to] : {std::pair{kStruck + 0.1, kStruck + kStream},
                              std::pair{kStruck + kStream, kUp}})
        EXPECT_NEAR(rms_db(crowded, rate, from, to), rms_db(alone, rate, from, to), 3)
            << stream.name << " at every frame, at " << rate << " Hz, from " << from << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Interruptions, testing::ValuesIn(kInstruments),
                         [](const testing::TestParamInfo<Instrument> &info) {
                           return test_name_of(info.param);
                         });

}  // namespace example_interruptions
