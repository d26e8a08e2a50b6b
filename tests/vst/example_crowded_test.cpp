// Every example instrument played through the plug-in where a player's notes meet a crowd: a
// block crowded with thousands of note-offs still ends the notes held, in calls large and small,
// and keys the instrument does not play take none of the voices of a chord held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/vst2/test_host.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace crowded_examples {

using example_instruments::folder_of;
using example_instruments::Instrument;
using example_instruments::kInstruments;

constexpr double kRate = 44100;
constexpr double kLeadIn = 0.2;
// A chord every example plays, C4 E4 G4 (the strummed guitar hears its keys as C major).
constexpr int kChord[] = {60, 64, 67};

using Messages = std::vector<Played>;

// The left track of `held` (messages at their times from the start, in seconds) played on a fresh
// instance in calls of `call` frames, after a lead-in that lets the controls settle, with the
// `crowd` handed over in one list before the call that holds `crowdAt`, as a host hands a
// block's events however many they are.
std::vector<float> played_in_calls(const Instrument &instrument, const Messages &held,
                                   double crowdAt, const Messages &crowd, double seconds,
                                   int32_t call) {
  PluginUnderTest plugin(folder_of(instrument));
  EXPECT_TRUE(plugin.created());
  if (!plugin.created()) return {};
  VstTestHost &host = plugin.host;
  host.start(kRate, call);
  host.render(static_cast<int64_t>(kLeadIn * kRate), call);
  for (const Played &m : held)
    host.midi(host.position() + static_cast<int64_t>(m.at * kRate), m.status, m.data1, m.data2);
  const int64_t crowdFrames = static_cast<int64_t>(crowdAt * kRate) / call * call;
  std::vector<float> track = host.render(crowdFrames, call)[0];
  std::vector<t_vst_midi_event> events;
  for (const Played &m : crowd) events.push_back(vst_midi_event(0, m.status, m.data1, m.data2));
  std::vector<intptr_t> list(2 + events.size(), 0);
  list[0] = static_cast<intptr_t>(events.size());
  for (size_t i = 0; i < events.size(); ++i) list[2 + i] = reinterpret_cast<intptr_t>(&events[i]);
  if (!events.empty()) host.dispatch(kPluginProcessEvents, 0, 0, list.data());
  const auto rest = host.render(static_cast<int64_t>(seconds * kRate) - crowdFrames, call)[0];
  track.insert(track.end(), rest.begin(), rest.end());
  return track;
}

Messages chord_down(double at, int velocity) {
  Messages messages;
  for (int note : kChord) messages.push_back(key_down(at, note, velocity));
  return messages;
}

bool in_chord(int key) {
  for (int note : kChord)
    if (note == key) return true;
  return false;
}

void add_note_off(Messages &messages, double at, int channel, int key) {
  messages.push_back({at, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0});
}

// The ways a block crowds the chord's release: the chord's own offs after 1,024 offs of keys not
// held, or a host's panic of all 2,048 note-offs key by key; beside the chord's offs alone.
struct Crowd {
  const char *what;
  std::function<void(Messages &, double)> offs;
};

const Crowd kCrowds[] = {
    {"the chord's offs alone",
     [](Messages &m, double at) {
       for (int note : kChord) add_note_off(m, at, 0, note);
     }},
    {"1,024 offs of keys not held, then the chord's",
     [](Messages &m, double at) {
       int sent = 0;
       for (int key = 0; key < 128; ++key)
         for (int channel = 0; channel < 16 && !in_chord(key) && sent < 1024; ++channel, ++sent)
           add_note_off(m, at, channel, key);
       for (int note : kChord) add_note_off(m, at, 0, note);
     }},
    {"a panic of 2,048 offs key by key",
     [](Messages &m, double at) {
       for (int key = 0; key < 128; ++key)
         for (int channel = 0; channel < 16; ++channel) add_note_off(m, at, channel, key);
     }},
};

class CrowdedExamples : public testing::TestWithParam<Instrument> {};

// The chord held, then released in one block among a crowd: a second later it has fallen as far
// as the same chord released alone (within 3 dB, or below -90 dBFS), in calls of 64 and 512.
TEST_P(CrowdedExamples, ACrowdedBlockEndsEveryNoteHeld) {
  const Instrument &instrument = GetParam();
  constexpr double kRelease = 0.5, kFrom = kRelease + 0.3, kTo = kRelease + 0.6;
  for (int32_t call : {64, 512}) {
    double alone = 0;
    for (const Crowd &crowd : kCrowds) {
      Messages offs;
      crowd.offs(offs, 0);
      const auto track = played_in_calls(instrument, chord_down(0, 100), kRelease, offs, kTo, call);
      const double level = rms_db(track, kRate, kFrom, kTo);
      if (&crowd == &kCrowds[0]) {
        alone = level;
        EXPECT_GT(rms_db(track, kRate, kRelease - 0.2, kRelease), alone + 20) << call;
        continue;
      }
      EXPECT_LT(level, std::max(alone + 3, -90.0))
          << crowd.what << " in calls of " << call << "; alone " << alone << " dBFS";
    }
  }
}

// The examples whose keys beyond their range stay silent (the organ has no pipe there; the others
// sound every key, or take the keys beyond their chords as keyswitches and strum commands), with
// eight keys above and eight below, each more than an octave from the range's edge.
struct SilentKeys {
  const char *folder;
  int above, below;  // the lowest of the eight above, the highest of the eight below
};

const SilentKeys kSilentKeys[] = {{"blown", 109, 23}, {"bowed", 92, 35}, {"horn", 97, 23}};

// A chord held and eight keys out of range struck while it sounds: the chord keeps its voices
// and its level (within 1.5 dB of the chord alone) for as long as the keys are down.
TEST(ExamplesOutOfRange, KeysOutOfRangeTakeNoVoiceFromAChordHeld) {
  constexpr int32_t kCall = 256;
  constexpr double kStrike = 0.5, kFrom = kStrike + 0.1, kTo = kStrike + 0.6;
  for (const SilentKeys &silent : kSilentKeys) {
    const Instrument *instrument = nullptr;
    for (const Instrument &i : kInstruments)
      if (std::string(i.folder) == silent.folder) instrument = &i;
    ASSERT_NE(instrument, nullptr) << silent.folder;
    ASSERT_GT(silent.above, instrument->highest + 12);
    ASSERT_LT(silent.below, instrument->lowest - 12);
    const auto alone = played_in_calls(*instrument, chord_down(0, 100), kTo, {}, kTo, kCall);
    for (int first : {silent.above, silent.below - 7}) {
      Messages messages = chord_down(0, 100);
      for (int key = first; key < first + 8; ++key) messages.push_back(key_down(kStrike, key, 100));
      const auto track = played_in_calls(*instrument, messages, kTo, {}, kTo, kCall);
      EXPECT_NEAR(rms_db(track, kRate, kFrom, kTo), rms_db(alone, kRate, kFrom, kTo), 1.5)
          << silent.folder << ", keys " << first << " to " << first + 7;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, CrowdedExamples, testing::ValuesIn(kInstruments),
                         [](const testing::TestParamInfo<Instrument> &info) {
                           return std::string(info.param.folder);
                         });

}  // namespace crowded_examples
