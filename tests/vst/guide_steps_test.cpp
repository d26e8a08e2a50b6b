// The first steps docs/guide.md walks a script author through, each made on a copy of the
// example instrument exactly as the guide writes it and played through the plug-in: a marimba in
// place of the resonator (its warnings first, then the mended parameter table), a new knob,
// sixteen voices, the strummed guitar strummed by its keys alone, and the horn swelled by its
// mod wheel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/test_environment.h"
#include "tests/vst/played_phrase.h"
#include "tests/vst/plugin_under_test.h"

namespace guide_steps {
namespace {

namespace fs = std::filesystem;

struct Edit {
  const char* file;
  const char* from;  // the text the step replaces, found once in the file
  const char* to;
};

const Edit kMarimbaGraph[] = {
    {"kestrelmoor_graph.lua",
     "  g.addPoly('body', 'zub_resonator')\n"
     "  g.setInternalValue('body', 'decay0_damped_a', kDamped)\n"
     "  g.setInternalValue('body', 'decay0_damped_b', kDamped)\n",
     "  g.addPoly('body', 'marimba', '1 261.62 1.2 11 0.3 0.3')\n"},
    {"kestrelmoor_graph.lua",
     "  for _, input in ipairs { 3, 6 } do g.connectMonoToPoly('keys', 2, 3, 'body', input) end\n"
     "  g.connect('bend', 1, 'body', 4)\n"
     "  for _, input in ipairs { 5, 8 } do g.connectMonoToPoly('keys', 3, 3, 'body', input) end\n",
     "  g.connectMonoToPoly('keys', 2, 3, 'body', 3)\n"},
};

const Edit kMarimbaTable[] = {
    {"kestrelmoor_params.lua",
     "      { module = 'body', parameter = 'tone_a', scale = 'physical', value = resonatorTone "
     "},\n"
     "      { module = 'body', parameter = 'tone_b', scale = 'physical', value = resonatorTone "
     "},\n",
     ""},
    {"kestrelmoor_params.lua",
     "  {\n"
     "    name = 'Decay', vstName = 'Decay at middle C', shortName = 'Decay', group = 'Voice',\n"
     "    vstGroup = 'Voice', unit = 's', min = 0.1, max = 10, default = 1.2, curve = 'log',\n"
     "    digits = 2,\n"
     "    -- The resonator's decay is the time its fundamental takes to fall by 60 dB at middle C\n"
     "    -- (MIDI note 60); higher notes ring shorter, lower notes longer, as struck bars do.\n"
     "    targets = {\n"
     "      { module = 'body', parameter = 'decay_a', scale = 'physical' },\n"
     "      { module = 'body', parameter = 'decay_b', scale = 'physical' },\n"
     "    },\n"
     "  },\n",
     ""},
};

const Edit kPositionKnob[] = {
    {"kestrelmoor_params.lua",
     "  instrument.volumeControl(-14),\n",
     "  instrument.volumeControl(-14),\n"
     "  {\n"
     "    name = 'Position', vstName = 'Position', shortName = 'Pos', group = 'Voice',\n"
     "    vstGroup = 'Voice', unit = '', min = 0.03, max = 0.5, default = 0.29, curve = 'linear',\n"
     "    digits = 2,\n"
     "    targets = {\n"
     "      { module = 'body', parameter = 'exci_x_a', scale = 'physical' },\n"
     "      { module = 'body', parameter = 'exci_x_b', scale = 'physical' },\n"
     "    },\n"
     "  },\n"},
};

const Edit kSixteenVoices[] = {
    {"instrument.lua", "instrument.voices = 8\n", "instrument.voices = 16\n"},
};

const Edit kSwellOnTheModWheel[] = {
    {"kestrelmoor_graph.lua", "  g.connect('noteVelocity', 1, 'gain', 1)\n",
     "  g.connectMonoToPoly('breath', 1, 0, 'gain', 1)\n"},
};

const Edit kStrumKeysOnly[] = {
    {"kestrelmoor_graph.lua", "  g.setInternalValue('chords', 'auto_strum', 1)\n", ""},
};

// The copies go when the program ends, once every test has run and its instances have closed.
const fs::path& copies_root() {
  static const TemporaryFolder copies;
  return copies.path();
}

// A copy of an example instrument (by default the support folder's) with the steps' edits made,
// in a folder of the test's own; the files it shares by links are copied as files.
std::string edited_example(const std::string& name, const std::vector<std::vector<Edit>>& steps,
                           const std::string& example = example_support_folder()) {
  const fs::path folder = copies_root() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(example))
    fs::copy_file(entry.path(), folder / entry.path().filename());
  for (const std::vector<Edit>& edits : steps)
    for (const Edit& edit : edits) {
      const fs::path path = folder / edit.file;
      std::string text = file_text(path);
      const size_t at = text.find(edit.from);
      EXPECT_NE(at, std::string::npos) << "the guide's step no longer fits " << edit.file << ":\n"
                                       << edit.from;
      if (at == std::string::npos) continue;
      EXPECT_EQ(text.find(edit.from, at + 1), std::string::npos) << edit.from;
      text.replace(at, std::strlen(edit.from), edit.to);
      std::ofstream(path) << text;
    }
  return folder.string();
}

struct Played {
  std::string report;  // the standard error while the instance was made
  int parameters = 0;
  std::vector<float> left;
};

// An instance of the folder plays the notes at velocity 100 together, for the seconds, after
// the host set the parameters (index, normalized value).
Played play(const std::string& folder, const std::vector<int>& notes, double seconds,
            const std::vector<std::pair<int, float>>& settings = {}) {
  Played played;
  testing::internal::CaptureStderr();
  PluginUnderTest plugin(folder);
  played.report = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(plugin.created());
  if (!plugin.created()) return played;
  played.parameters = plugin.effect()->num_params;
  plugin.host.start(44100, 512);
  for (auto [index, normalized] : settings) plugin.host.setParameter(index, normalized);
  plugin.host.render(512, 512);
  for (size_t k = 0; k < notes.size(); ++k)
    plugin.host.noteOn(static_cast<int64_t>(k), notes[k], 100);
  played.left = plugin.host.render(static_cast<int64_t>(seconds * 44100), 512)[0];
  return played;
}

constexpr double kA4 = 440.0;
// A note played at the default volume peaks well above this.
constexpr double kSounds = 1e-3;

TEST(GuideSteps, TheMarimbaFirstTellsTheTableTargetsItLacksThenPlaysInTune) {
  const Played wired = play(edited_example("marimba_wired", {{std::begin(kMarimbaGraph),
                                                               std::end(kMarimbaGraph)}}),
                            {69}, 0.5);
  for (const char* told : {"parameter Tone: module body has no parameter tone_a",
                           "parameter Decay: module body has no parameter decay_a"})
    EXPECT_NE(wired.report.find(told), std::string::npos) << wired.report;
  EXPECT_GT(peak_level(wired.left), kSounds);

  const Played mended =
      play(edited_example("marimba", {{std::begin(kMarimbaGraph), std::end(kMarimbaGraph)},
                                      {std::begin(kMarimbaTable), std::end(kMarimbaTable)}}),
           {69}, 1.0);
  EXPECT_EQ(mended.report, "");
  EXPECT_EQ(mended.parameters, 2);
  EXPECT_GT(peak_level(mended.left), kSounds);
  EXPECT_LT(std::fabs(cents_of_peak_near(mended.left, 44100, kA4)), 5.0);
}

TEST(GuideSteps, APositionKnobIsAFourthParameterThatMovesTheStrike) {
  const std::string folder =
      edited_example("position", {{std::begin(kPositionKnob), std::end(kPositionKnob)}});
  const Played edge = play(folder, {60}, 0.5, {{3, 0.0f}});
  const Played middle = play(folder, {60}, 0.5, {{3, 1.0f}});
  EXPECT_EQ(edge.report, "");
  EXPECT_EQ(edge.parameters, 4);
  EXPECT_GT(peak_level(edge.left), kSounds);
  // A strike at another point of the bodies excites other partials: the spectrum moves.
  const double edgeCentroid = spectral_centroid(edge.left, 44100, -60);
  const double middleCentroid = spectral_centroid(middle.left, 44100, -60);
  EXPECT_GT(std::fabs(edgeCentroid / middleCentroid - 1), 0.05)
      << edgeCentroid << " Hz against " << middleCentroid << " Hz";
  PluginUnderTest plugin(folder);
  EXPECT_EQ(plugin.host.text(kPluginGetParameterName, 3), "Voice: Position");
}

// With sixteen voices the first of sixteen held notes still sounds; with the example's eight it
// was taken for the ninth.
TEST(GuideSteps, SixteenVoicesHoldSixteenNotes) {
  std::vector<int> notes;
  for (int k = 0; k < 16; ++k) notes.push_back(72 + k);
  const double first = example_frequency(72);
  auto level_of_first = [&](const std::string& folder) {
    const Played played = play(folder, notes, 0.6);
    EXPECT_EQ(played.report, "");
    const std::vector<float> late = excerpt(played.left, 44100, 0.3, 0.6);
    const auto peaks = spectral_peaks(late, 44100, 40, -80);
    const SpectralPeak* peak = nearest_peak(peaks, first);
    return peak && std::fabs(cents_between(peak->frequency, first)) < 20 ? peak->level : -200.0;
  };
  const double sixteen = level_of_first(
      edited_example("sixteen", {{std::begin(kSixteenVoices), std::end(kSixteenVoices)}}));
  const double eight = level_of_first(example_support_folder());
  EXPECT_GT(sixteen, -30.0);
  EXPECT_GT(sixteen, eight + 20.0) << "eight voices: " << eight << " dB";
}

// Without auto strum a held chord only voices the strings: it sounds once a strum key strums it.
TEST(GuideSteps, WithoutAutoStrumAChordWaitsForAStrumKey) {
  const std::string folder =
      edited_example("strum_keys", {{std::begin(kStrumKeysOnly), std::end(kStrumKeysOnly)}},
                     example_support_folder() + "/../strummed");
  const std::vector<int> eMajor = {40, 47, 52, 56, 59, 64};
  const Played held = play(folder, eMajor, 0.5);
  EXPECT_EQ(held.report, "");
  EXPECT_LT(peak_level(held.left), kSounds);
  std::vector<int> strummed = eMajor;
  strummed.push_back(72);
  const Played struck = play(folder, strummed, 1.0);
  EXPECT_GT(peak_level(struck.left), kSounds);
  const std::vector<float> ringing = excerpt(struck.left, 44100, 0.3, 1.0);
  for (int note : {52, 59, 64})
    EXPECT_LT(std::fabs(cents_of_peak_near(ringing, 44100, example_frequency(note))), 5.0) << note;
}

// A held C3 (MIDI 60) swells as the mod wheel goes up and stays in tune; on the example horn the
// same wheel only breathes a little more into the lips.
TEST(GuideSteps, TheModWheelSwellsAHeldHornNote) {
  const std::string horn = example_support_folder() + "/../horn";
  const std::string folder =
      edited_example("swell", {{std::begin(kSwellOnTheModWheel), std::end(kSwellOnTheModWheel)}},
                     horn);
  const Played quiet = play(folder, {60}, 0.5);
  EXPECT_EQ(quiet.report, "");
  EXPECT_GT(peak_level(quiet.left), kSounds);
  constexpr double kRate = 44100, kRaise = 0.6, kRaised = 0.8, kEnd = 1.8;
  std::vector<::Played> phrase = {key_down(0, 60, 100), key_up(kEnd, 60)};
  for (int step = 0; step <= 16; ++step)
    phrase.push_back(mod_wheel_at(kRaise + (kRaised - kRaise) * step / 16, 127 * step / 16));
  auto swell = [&](const std::string& instrument, double* cents = nullptr) {
    const auto track = played_tracks(instrument, kRate, phrase, kEnd)[0];
    if (cents)
      *cents = cents_of_strongest_peak_near(excerpt(track, kRate, kRaised + 0.4, kEnd), kRate,
                                            example_frequency(60));
    return rms_db(track, kRate, kRaised + 0.4, kEnd) - rms_db(track, kRate, 0.3, kRaise);
  };
  double cents = 0;
  const double swelled = swell(folder, &cents), example = swell(horn);
  EXPECT_GT(swelled, 10) << "the example horn: " << example << " dB";
  EXPECT_LT(example, 6);
  EXPECT_LT(std::fabs(cents), 5.0);
}

}  // namespace
}  // namespace guide_steps
