// The first note an instance plays, after it opens or after a state is restored, at the first
// frame of the host's first call, sounds as loud as the same note struck again, in calls of 32,
// 256 and 1,024 frames: on every example, and on every exciter the catalogue lists striking
// every resonator that takes a force, wired as a new user wires them (a noisy exciter's first
// strike against the same strike in calls of 32 frames).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/graph_folder.h"
#include "tests/vst/played_phrase.h"

namespace first_note {

using example_instruments::folder_of;
using example_instruments::Instrument;
using example_instruments::kInstruments;

constexpr double kRate = 48000;
constexpr int32_t kCalls[] = {32, 256, 1024};
// Each note is held this long; the second starts this long after the first, once the first has
// died away.
constexpr double kHeld = 0.5, kApart = 2.0;
// Before a restore the instance plays this long in silence.
constexpr double kBeforeRestore = 0.1;
constexpr double kMostDb = 0.5;

// A note's level: its peak, and its RMS while the key is held (dB).
struct Level {
  double peakDb, rmsDb;
};

struct TwoNotes {
  Level first, second;
};

Level level_of(const std::vector<float> &track, size_t from) {
  const std::vector<float> note(track.begin() + from,
                                track.begin() + from + static_cast<size_t>(kHeld * kRate));
  return {level_db(peak_level(note)), rms_db(note, kRate, 0, kHeld)};
}

// The key struck at the first frame of the first call after the instance opens (or after its
// own state is restored), and again kApart later.
TwoNotes two_notes(const std::string &folder, int key, int32_t call, bool restored) {
  PluginUnderTest plugin(folder);
  EXPECT_TRUE(plugin.created()) << folder;
  if (!plugin.created()) return {};
  VstTestHost &host = plugin.host;
  host.start(kRate, call);
  if (restored) {
    host.render(static_cast<int64_t>(kBeforeRestore * kRate), call);
    const std::vector<uint8_t> state = host.getChunk();
    EXPECT_EQ(host.setChunk(state), static_cast<intptr_t>(state.size()));
  }
  const int64_t start = host.position(), apart = static_cast<int64_t>(kApart * kRate);
  for (int64_t at : {start, start + apart}) {
    host.noteOn(at, key, 100);
    host.noteOff(at + static_cast<int64_t>(kHeld * kRate), key);
  }
  const std::vector<float> track = host.render(2 * apart, call)[0];
  return {level_of(track, 0), level_of(track, static_cast<size_t>(apart))};
}

// A note within kMostDb of another, by its peak where `byPeak`, always by its RMS.
void expect_alike(const Level &note, const Level &other, bool byPeak, const std::string &what) {
  char figures[160];
  std::snprintf(figures, sizeof figures,
                "first: peak %.2f dBFS, RMS %.2f dB; against: peak %.2f dBFS, RMS %.2f dB",
                note.peakDb, note.rmsDb, other.peakDb, other.rmsDb);
  if (byPeak) {
    EXPECT_NEAR(note.peakDb, other.peakDb, kMostDb) << what << ": " << figures;
  }
  EXPECT_NEAR(note.rmsDb, other.rmsDb, kMostDb) << what << ": " << figures;
  EXPECT_GT(other.rmsDb, -90) << what << " is silent: " << figures;
}

std::string call_text(int32_t call, bool restored) {
  return std::string(restored ? "after a restore" : "after opening") + ", in calls of " +
         std::to_string(call);
}

class FirstNoteOfExample : public testing::TestWithParam<Instrument> {};

TEST_P(FirstNoteOfExample, SoundsAsLoudAsTheNext) {
  const Instrument &instrument = GetParam();
  // A strummed key names its chord.
  const int key = instrument.strumKeys ? 52 : 60;
  for (int32_t call : kCalls)
    for (bool restored : {false, true}) {
      const TwoNotes notes = two_notes(folder_of(instrument), key, call, restored);
      expect_alike(notes.first, notes.second, !instrument.sustains, call_text(call, restored));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, FirstNoteOfExample, testing::ValuesIn(kInstruments),
                         [](const testing::TestParamInfo<Instrument> &info) {
                           return std::string(info.param.folder);
                         });

// An exciter: its force on output 1, the key's gate on input 1.
struct Exciter {
  const char *key;
  const char *creation;
  // Noise of its own makes each strike another: its first note is measured against the same
  // strike, the same noise, rendered in calls of 32 frames, instead of against the next.
  bool noisy;
};
// The mallet noise source seeds its noise from the calendar clock, so no two of its strikes
// sound alike: it is left out.
const Exciter kExciters[] = {{"mallet", "", false},      {"plectre", "500 0.1", false},
                             {"noise_mallet", "", true}, {"noise_damper", "", true},
                             {"mv_mallet", "", true},    {"zub_mallet", "", true}};

// A resonator: the Lua that wires the struck voice after 'pick' and 'voice' are added.
struct Resonator {
  const char *key;
  const char *wiring;
};
#define FORCE_ON_2 "gate('voice', 1) g.connect('pick', 1, 'voice', 2) pitch('voice', 3)"
const Resonator kResonators[] = {
    {"string", FORCE_ON_2},
    {"beam", FORCE_ON_2},
    {"marimba", FORCE_ON_2},
    {"membrane", FORCE_ON_2},
    {"plate", FORCE_ON_2},
    {"fork", FORCE_ON_2},
    // The mv resonators take their pitch in MIDI steps of frequency_mod, a velocity on input 6.
    {"mv_resonator", FORCE_ON_2 " gate('voice', 6) g.setOldSchoolValue('voice', 'frequency_mod', 64)"},
    {"mv_reso_ks", FORCE_ON_2 " gate('voice', 6) g.setOldSchoolValue('voice', 'frequency_mod', 64)"},
    {"zub_resonator", FORCE_ON_2 " pitch('voice', 6) velocity('voice', 5) velocity('voice', 8)"},
    {"tube", "g.connect('pick', 1, 'voice', 1)"},
    {"tube4", "g.connect('pick', 1, 'voice', 1)"},
};
// The level the pairs are heard at, out of the output's soft clip.
constexpr double kPairVolumeDb = -30;

void PrintTo(const Resonator &r, std::ostream *out) { *out << r.key; }

class FirstNoteOfPair : public testing::TestWithParam<Resonator> {};

TEST_P(FirstNoteOfPair, SoundsAtItsOwnLevel) {
  const Resonator &r = GetParam();
  for (const Exciter &e : kExciters) {
    const std::string lua = std::string("g.addPoly('pick', '") + e.key + "', '" + e.creation +
                            "') g.addPoly('voice', '" + r.key + "') gate('pick', 1) " + r.wiring;
    const std::string folder =
        graph_support_folder(std::string("first-note-") + e.key + "-" + r.key, lua, kPairVolumeDb);
    // A noisy exciter's strike in calls of 32 frames after opening: the first case played.
    Level alone{};
    for (int32_t call : kCalls)
      for (bool restored : {false, true}) {
        const TwoNotes notes = two_notes(folder, 60, call, restored);
        if (call == kCalls[0] && !restored) alone = notes.first;
        expect_alike(notes.first, e.noisy ? alone : notes.second, true,
                     std::string(e.key) + " on " + r.key + " " + call_text(call, restored));
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FirstNoteOfPair, testing::ValuesIn(kResonators),
                         [](const testing::TestParamInfo<Resonator> &info) {
                           return std::string(info.param.key);
                         });

}  // namespace first_note
