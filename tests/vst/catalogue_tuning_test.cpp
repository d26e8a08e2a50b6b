// Every pitched type of the catalogue in tune, as a new user builds it from the guide: the
// plucked example with its voice swapped for the type (its parameters at their defaults, wired
// as its reference entry says) and without the soundboard, whose own modes ring on where a short
// note has died. Every key of the type's range is played in turn on one instance, each going
// down at its own frame of the host's 256-frame block, at 44.1, 48 and 96 kHz, with the voices in
// the time saver and without. The fundamental itself, the strongest peak within half a semitone
// of the key's pitch, from 0.4 s to 1 s after the key (0.05 s to 0.35 s for a note that has died
// by then), lies within 10 cents of equal temperament and no more than 40 dB under the spectrum's
// strongest peak; or the key is one of the reasoned exceptions below. Every key of 31 types at
// three rates, twice, through the plug-in takes about five minutes of CPU: a case is a type at a
// rate with or without the time saver (each under 20 s), so ctest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/told_figures.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/graph_folder.h"
#include "tests/vst/played_phrase.h"
#include "tests/vst/plugin_under_test.h"

namespace catalogue_tuning {

namespace fs = std::filesystem;

constexpr int32_t kHostBlock = 256;
// Each key holds for a second and leaves a third of one before the next; keys and lead-in start
// on a block's first frame, then each key moves on by kOffsetStep frames of the block.
constexpr double kHeld = 1.0, kGap = 0.3, kLeadIn = 0.25;
constexpr int kOffsetStep = 73;
constexpr double kFrom = 0.4, kDiedFrom = 0.05, kDiedTo = 0.35;
// A note whose late window is this far under its early one has died away.
constexpr double kDiedDb = 20;
constexpr double kMostCents = 10, kSpanCents = 50, kWeakestDb = -40;

// A type as the sweep plays it: its keys and the Lua that adds and wires its voice, whose last
// module is `voice` (in the graph, `gate(m, i)`, `pitch(m, i)` and `velocity(m, i)` wire the
// keyboard's voice k into input i of voice k of m).
struct Voice {
  const char *label;
  int lowest, highest;
  const char *lua;
};

// A struck or plucked body: the plucked example's plectrum, the gate on the damper.
#define STRUCK(type, creation)                                                    \
  "g.addPoly('pick', 'plectre', '500 0.1') g.addPoly('voice', '" type "', '" creation \
  "') gate('pick', 1) gate('voice', 1) g.connect('pick', 1, 'voice', 2) pitch('voice', 3)"
// A marimba struck by a mallet of the type, its gate on input 1.
#define MALLET(type)                                                                      \
  "g.addPoly('pick', '" type "') g.addPoly('voice', 'marimba') gate('pick', 1) "         \
  "gate('voice', 1) g.connect('pick', 1, 'voice', 2) pitch('voice', 3)"
// The bowed example's bow and settings: speed from an envelope and the velocity, force from the
// speed and the pitch, lighter on high notes; the body as the example damps it (decay 2).
#define BOWED(type, creation)                                                                          \
  "g.addPoly('bow', 'adsr', '0.08 0.2 1 0.25') g.addPoly('spv', 'mixer_with_gain_3') "      \
  "g.setInternalValue('spv', 'Gain1', 0.4) g.setInternalValue('spv', 'Gain2', 0.6) "        \
  "g.addPoly('speed', 'vca') g.addPoly('fps', 'scaler_module', '-2.4 -0.2') "               \
  "g.addPoly('force', 'vca') g.addPoly('voice', '" type "', '" creation "') gate('bow', 1) "                \
  "g.connectMonoToPoly('one', 1, 0, 'spv', 1) velocity('spv', 2) g.connect('bow', 1, "      \
  "'speed', 1) g.connect('spv', 1, 'speed', 2) pitch('fps', 1) g.connect('speed', 1, "      \
  "'force', 1) g.connect('fps', 1, 'force', 2) g.connect('speed', 1, 'voice', 1) "          \
  "g.connect('force', 1, 'voice', 2) pitch('voice', 3) g.setOldSchoolValue('voice', 7, 127) g.setOldSchoolValue('voice', 8, 22) g.setOldSchoolValue('voice', 1, 107)"
// An oscillator on the key's pitch (after the Lua that sets it up), through a gate.
#define GATED(setup) setup " g.addPoly('voice', 'vca') g.connect('osc', 1, 'voice', 1) gate('voice', 2)"
// A mallet for the mv resonators, which take their pitch in MIDI steps of frequency_mod.
#define MV(type)                                                                             \
  "g.addPoly('pick', 'mv_mallet') g.addPoly('voice', '" type "') "                         \
  "g.setOldSchoolValue('voice', 'frequency_mod', 64) gate('pick', 1) gate('voice', 1) "     \
  "gate('voice', 6) g.connect('pick', 1, 'voice', 2) pitch('voice', 3)"
// A guitar string on the low E, palm and finger open while the key is held, plucked by it.
#define GUITAR(type)                                                                          \
  "g.addPoly('voice', '" type "', '-20') g.setInternalValue('voice', 'mode_coupling', 0.1) " \
  "gate('voice', 1) gate('voice', 2) gate('voice', 3) pitch('voice', 5)"

const Voice kVoices[] = {
    {"string", 36, 96, STRUCK("string", "")},
    {"beam", 36, 96, STRUCK("beam", "")},
    {"marimba", 36, 96, STRUCK("marimba", "")},
    {"membrane", 36, 96, STRUCK("membrane", "")},
    {"plate", 36, 96, STRUCK("plate", "")},
    {"fork", 36, 96, STRUCK("fork", "")},
    {"marimba_mallet", 36, 96, MALLET("mallet")},
    {"marimba_noise_mallet", 36, 96, MALLET("noise_mallet")},
    {"marimba_zub_mallet", 36, 96, MALLET("zub_mallet")},
    {"marimba_mv_mallet", 36, 96, MALLET("mv_mallet")},
    {"bowed_string", 36, 96, BOWED("bowed_string", "1 261.62 2 0 11 0.2 0.2")},
    {"bowed_beam", 36, 96, BOWED("bowed_beam", "1 261.62 2 11 0.2 0.2")},
    {"bowed_marimba", 36, 96, BOWED("bowed_marimba", "1 261.62 2 11 0.2 0.2")},
    {"bowed_membrane", 48, 79, BOWED("bowed_membrane", "1.2 1 261.62 2 25 0.3 0.25 0.3 0.25")},
    {"bowed_plate", 48, 79, BOWED("bowed_plate", "1.2 1 261.62 2 25 0.3 0.25 0.3 0.25")},
    {"zub_resonator", 36, 96,
     "g.addPoly('pick', 'zub_mallet') g.addPoly('voice', 'zub_resonator') gate('pick', 1) "
     "gate('voice', 1) g.connect('pick', 1, 'voice', 2) pitch('voice', 3) pitch('voice', 6) "
     "velocity('voice', 5) velocity('voice', 8)"},
    {"mv_resonator", 36, 96, MV("mv_resonator")},
    {"mv_reso_ks", 36, 96, MV("mv_reso_ks")},
    {"flute_resonator", 60, 91,
     "g.addPoly('voice', 'flute_resonator') gate('voice', 1) gate('voice', 2) pitch('voice', 3)"},
    {"organ", 36, 96,
     "g.addPoly('wind', 'vca') g.addPoly('voice', 'organ') gate('wind', 1) "
     "g.connectMonoToPoly('breath', 1, 0, 'wind', 2) gate('voice', 1) g.connect('wind', 1, "
     "'voice', 2) pitch('voice', 3)"},
    {"brass", 36, 84,
     "g.addPoly('voice', 'brass') g.setInternalValue('voice', 'correct_pitch', 1) "
     "g.setInternalValue('voice', 'pitchtrack_wait', 4) pitch('voice', 1) "
     "g.connectMonoToPoly('loud', 1, 0, 'voice', 2) gate('voice', 3)"},
    {"vco", 36, 96, GATED("g.addPoly('osc', 'vco') g.setOldSchoolValue('osc', 5, 64) pitch('osc', 1)")},
    {"vcs", 36, 96,
     GATED("g.addPoly('osc', 'vcs') g.setOldSchoolValue('osc', 1, 64) g.setOldSchoolValue('osc', "
           "5, 64) pitch('osc', 1)")},
    {"vn_vco", 36, 96,
     GATED("g.addPoly('osc', 'vn_vco') g.setOldSchoolValue('osc', 5, 64) gate('osc', 1) "
           "pitch('osc', 2)")},
    {"tone_wheel", 36, 96, "g.addPoly('voice', 'tone_wheel') gate('voice', 1) pitch('voice', 2)"},
    {"comb", 36, 96,
     "g.addPoly('pick', 'plectre', '500 0.1') g.addPoly('voice', 'comb') "
     "g.setOldSchoolValue('voice', 1, 64) g.setOldSchoolValue('voice', 5, 64) "
     "g.setOldSchoolValue('voice', 7, 120) gate('pick', 1) g.connect('pick', 1, 'voice', 1) "
     "pitch('voice', 2)"},
    {"electric_piano", 36, 96,
     "g.addPoly('voice', 'electric_piano') gate('voice', 1) pitch('voice', 2) velocity('voice', 3)"},
    {"string_machine", 36, 96,
     "g.addPoly('voice', 'string_machine') gate('voice', 1) velocity('voice', 2) "
     "pitch('voice', 3) pitch('voice', 4)"},
    {"guitar_string", 40, 64, GUITAR("guitar_string")},
    {"guitar_string_tx3", 40, 64, GUITAR("guitar_string_tx3")},
    {"electric_guitar_string", 40, 64, GUITAR("electric_guitar_string")},
};

// Keys a type plays off its pitch for a reason of its own, which its reference entry gives.
struct Exception {
  const char *label;
  int lowest, highest;
  const char *reason;
};

const Exception kExceptions[] = {
    // Its noise resonator rings at 367.3 Hz (noise_pitch 0) in every note, over the keys near
    // it, and the key's own pitch lies 27 to 90 dB under it on MIDI 72 to 87, more than 95 dB
    // above.
    {"fork", 36, 96, "a fixed 367.3 Hz resonance in every note"},
    // Bowed, these bodies speak on an upper mode (the membrane 1.5 to 3 times the key's pitch,
    // the plate 8.9 to 9 times), as a drum head or a cymbal does under a bow.
    {"bowed_membrane", 48, 79, "speaks on an upper mode"},
    {"bowed_plate", 48, 79, "speaks on an upper mode"},
    // Its voicing's two cross fingerings, at every rate: MIDI 85 18 to 20 cents sharp, 89 11 to
    // 13 flat.
    {"flute_resonator", 85, 85, "the voicing's cross fingering, +18 to +20 cents"},
    {"flute_resonator", 89, 89, "the voicing's cross fingering, -11 to -13 cents"},
    // Wolf notes: keys 43 and 54 sit on the body's peaks (97 and 187 Hz), which take up to
    // 1 dB a period from the note and push its fundamental off: 43 by +20 cents (tx3 +29), 54
    // by -35 (tx3 -29.5).
    {"guitar_string", 43, 43, "a wolf note on the body's lower peak"},
    {"guitar_string", 54, 54, "a wolf note on the body's upper peak"},
    {"guitar_string_tx3", 43, 43, "a wolf note on the body's lower peak"},
    {"guitar_string_tx3", 54, 54, "a wolf note on the body's upper peak"},
    {"electric_guitar_string", 40, 40, "open: the open low E is silent at 96 kHz"},
    // The bowed example's bow, set for MIDI 48 to 79, makes the top keys speak 44 dB or more
    // under a partial, or hardly at all: the beam and marimba keys peak at -61 to -64 dBFS on
    // MIDI 87, -89 to -92 dBFS on 88 and under -105 dBFS on 89 to 95, where MIDI 84 to 86 peak
    // near -34 dBFS.
    {"bowed_string", 88, 96, "the example's bow does not make the top keys speak"},
    {"bowed_beam", 88, 96, "the example's bow does not make the top keys speak"},
    {"bowed_marimba", 88, 96, "the example's bow does not make the top keys speak"},
    // The example's bow, heavier on low notes, flattens the lowest bowed beam and marimba notes
    // as a heavy bow does (6 to 9 cents at 44.1 and 48 kHz, 10 to 12 at 96 kHz; half the force
    // flattens them 2 to 8 cents); struck, they are in tune.
    {"bowed_beam", 36, 38, "10 to 12 cents flat at 96 kHz"},
    {"bowed_marimba", 36, 36, "10 cents flat at 96 kHz"},
    // Its top keys sound their fundamental 36 dB or more under a stronger partial.
    {"string_machine", 86, 96, "the fundamental weak on the top keys"},
};

// Figures the module reference prints for a type (docs/modules.md, made from the code), each
// measured here as the reference says it was: the phrase stands in the type's entry (and in
// kPlayedFigures), and the key at that rate plays the cents its one figure prints, sharp or flat
// of its tempered pitch as the word after the figure says, within `tolerance` of the figure or
// of the range "A to B" it gives. The figures of several keys give the count of the type's keys
// in tune at a rate.
struct ToldCents {
  const char *label;
  int note;
  double rate;
  double tolerance;
  const char *told;
};
const ToldCents kToldCents[] = {
    {"guitar_string", 43, 44100, 0.5, "at 44.1 kHz MIDI 43 plays 20 cents sharp"},
    {"guitar_string", 54, 44100, 0, "54 35 to 36 cents flat"},
    {"guitar_string_tx3", 43, 44100, 0.5, "at 44.1 kHz, MIDI 43 plays 29 cents sharp"},
    {"guitar_string_tx3", 54, 44100, 0.5, "54 29.5 cents flat"},
};
// The counts of a type's keys in tune at a rate its reference entry prints: the figure (a
// range of counts) within the phrase.
struct ToldInTune {
  const char *label;
  double rate;
  const char *told;
  const char *figure;
};
// Both bodies' counts hold at every rate alike.
constexpr const char *kMembraneInTune =
    "5 to 7 of its 32 keys sound the key itself within 10 cents, at 44.1, 48 and 96 kHz alike";
constexpr const char *kPlateInTune =
    "none of its 32 keys sounds the key itself within 10 cents, at 44.1, 48 and 96 kHz alike";
const ToldInTune kToldInTune[] = {
    {"bowed_membrane", 44100, kMembraneInTune, "5 to 7 of its 32 keys"},
    {"bowed_membrane", 48000, kMembraneInTune, "5 to 7 of its 32 keys"},
    {"bowed_membrane", 96000, kMembraneInTune, "5 to 7 of its 32 keys"},
    {"bowed_plate", 44100, kPlateInTune, "none of its 32 keys"},
    {"bowed_plate", 48000, kPlateInTune, "none of its 32 keys"},
    {"bowed_plate", 96000, kPlateInTune, "none of its 32 keys"},
};

// The pitch of one key's note: cents from its tempered pitch, and its level under the strongest
// peak.
struct Heard {
  double cents = 1e9, level = -1e9;
};

// How a key played: its fundamental, the peak of the whole note in dBFS, and its strongest
// partial as a ratio to the key's pitch.
struct KeyHeard {
  Heard heard;
  double peakDbfs;
  double strongestRatio;
};
double off_cents(const KeyHeard &k) { return std::fabs(k.heard.cents); }
double flat_cents(const KeyHeard &k) { return -k.heard.cents; }
double peak_dbfs(const KeyHeard &k) { return k.peakDbfs; }
double strongest_ratio(const KeyHeard &k) { return k.strongestRatio; }

// A figure the reference prints of some of a type's keys (their pitch or their level), the
// figure within its phrase, measured on the keys and at the rate the phrase names (0: at every
// rate); `tolerance` says how precisely it is told.
struct ToldKeys {
  const char *label;
  double rate;
  int lowest, highest;
  double (*measure)(const KeyHeard &);
  const char *told;
  const char *figure;
  double tolerance;
};
constexpr const char *kStringInTune =
    "every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1, 48 and 96 kHz";
constexpr const char *kStruckInTune =
    "every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1 and 48 kHz";
constexpr const char *kStruckPeaks =
    "MIDI 87 peaks at -59 to -64 dBFS, 88 at -88 to -92 dBFS and 89 to 95 under -105 dBFS, where "
    "84 to 86 peak near -34 dBFS (through the plucked example's output at Volume -17 dB)";
constexpr const char *kBeamFlat =
    "MIDI 36 to 38 play 6 to 9 cents flat at 44.1 and 48 kHz, 10 to 12 at 96 kHz";
constexpr const char *kMembraneSpeaks =
    "the strongest partial lies 1.5 to 3 times above the key's pitch";
constexpr const char *kPlateSpeaks = "the strongest partial lies 8.9 to 9 times above the key's pitch";
constexpr const char *kMarimbaFlat =
    "MIDI 36 plays about 10 cents flat at 96 kHz, under 10 at 44.1 and 48 kHz";
#define BOWED_STRUCK_KEYS(type)                                                \
  {type, 44100, 36, 87, off_cents, kStruckInTune, "within 10 cents", 0},      \
      {type, 48000, 36, 87, off_cents, kStruckInTune, "within 10 cents", 0},  \
      {type, 0, 84, 86, peak_dbfs, kStruckPeaks, "-34 dBFS", 1},              \
      {type, 0, 87, 87, peak_dbfs, kStruckPeaks, "-59 to -64 dBFS", 0.5},     \
      {type, 0, 88, 88, peak_dbfs, kStruckPeaks, "-88 to -92 dBFS", 0.5},     \
      {type, 0, 89, 95, peak_dbfs, kStruckPeaks, "under -105 dBFS", 0}
const ToldKeys kToldKeys[] = {
    {"bowed_string", 0, 36, 87, off_cents, kStringInTune, "within 10 cents", 0},
    BOWED_STRUCK_KEYS("bowed_beam"),
    {"bowed_beam", 44100, 36, 38, flat_cents, kBeamFlat, "6 to 9 cents", 0.5},
    {"bowed_beam", 48000, 36, 38, flat_cents, kBeamFlat, "6 to 9 cents", 0.5},
    {"bowed_beam", 96000, 36, 38, flat_cents, kBeamFlat, "10 to 12 at 96 kHz", 0.5},
    BOWED_STRUCK_KEYS("bowed_marimba"),
    {"bowed_marimba", 96000, 36, 36, flat_cents, kMarimbaFlat, "10 cents", 1},
    {"bowed_marimba", 44100, 36, 36, flat_cents, kMarimbaFlat, "under 10", 0},
    {"bowed_marimba", 48000, 36, 36, flat_cents, kMarimbaFlat, "under 10", 0},
    {"bowed_membrane", 0, 48, 79, strongest_ratio, kMembraneSpeaks, "1.5 to 3 times", 0.05},
    {"bowed_plate", 0, 48, 79, strongest_ratio, kPlateSpeaks, "8.9 to 9 times", 0.05},
};
// The level the examined keys are heard at: the plucked example's output at this Volume (dB).
constexpr double kVolumeDb = -17;

// Keys a type's reference entry says do not speak: from its first number's key up, more than
// half of them lie under its second (dBFS) or sound their fundamental its third (dB) or more
// under a partial, or not at all.
struct ToldQuiet {
  const char *label;
  const char *told;
};
const ToldQuiet kToldQuiet[] = {
    {"bowed_string", "from MIDI 88 up most keys do not speak (under -100 dBFS, or the fundamental "
                     "45 dB or more under a partial)"},
};

// The cents a told phrase's figure gives, signed: its least and most, the tolerance added, or
// nothing when the phrase holds other than one figure followed by "sharp" or "flat".
struct CentsRange {
  bool told = false;
  double least = 0, most = 0;
};

CentsRange told_range(const ToldCents &told) {
  const std::string text = told.told;
  // The phrase's one figure in cents; a rate beside it is its condition.
  std::vector<FigureSpan> figures;
  for (const FigureSpan &f : figures_of_sound(text))
    if (text.compare(f.at + f.length - 5, 5, "cents") == 0) figures.push_back(f);
  if (figures.size() != 1) return {};
  const std::string after = text.substr(figures[0].at + figures[0].length);
  const bool sharp = after.rfind(" sharp", 0) == 0, flat = after.rfind(" flat", 0) == 0;
  if (!sharp && !flat) return {};
  const std::vector<double> n = told_numbers(text.substr(figures[0].at, figures[0].length));
  const double sign = sharp ? 1 : -1;
  const double a = sign * n.front(), b = sign * n.back();
  return {true, std::min(a, b) - told.tolerance, std::max(a, b) + told.tolerance};
}

// A told phrase of a type, as kPlayedFigures names the figures measured here.
struct Told {
  const char *label, *told;
};

// The windows a type's figures of cents are heard in, as its reference entry names them: its
// numbers are kFrom to kHeld, then kDiedFrom to kDiedTo for a note died by then.
const Told kToldWindows[] = {
    {"guitar_string", "the strongest peak near the key from 0.4 to 1 s after it, or from 0.05 to "
                      "0.35 s for a note died by then"},
};

std::vector<Told> every_told() {
  std::vector<Told> all;
  for (const ToldCents &t : kToldCents) all.push_back({t.label, t.told});
  for (const ToldInTune &t : kToldInTune) all.push_back({t.label, t.told});
  for (const ToldKeys &t : kToldKeys) all.push_back({t.label, t.told});
  for (const ToldQuiet &t : kToldQuiet) all.push_back({t.label, t.told});
  for (const Told &t : kToldWindows) all.push_back(t);
  return all;
}

// kPlayedFigures lists what this program measures, no more and no less: each told phrase here
// lies in one of its type's played phrases, and each figure of sound a played phrase prints
// lies in a told phrase here, so the list cannot claim a figure nobody plays.
TEST(CatalogueFigures, AreThePlayedFiguresAndNoOthers) {
  for (const ToldCents &told : kToldCents)
    EXPECT_TRUE(told_range(told).told) << told.label << ": \"" << told.told
                                       << "\" is not one figure of cents, sharp or flat";
  const std::vector<Told> rows = every_told();
  for (const Told &row : rows) {
    bool listed = false;
    for (size_t p = 0; p < kPlayedFigureCount; ++p)
      listed = listed || (kPlayedFigures[p].key == std::string(row.label) &&
                          std::strstr(kPlayedFigures[p].phrase, row.told) != nullptr);
    EXPECT_TRUE(listed) << row.label << ": \"" << row.told << "\" is not in kPlayedFigures";
  }
  for (size_t p = 0; p < kPlayedFigureCount; ++p) {
    const std::string phrase = kPlayedFigures[p].phrase;
    for (const FigureSpan &figure : figures_of_sound(phrase)) {
      bool measured = false;
      for (const Told &row : rows) {
        const size_t at = phrase.find(row.told);
        measured = measured || (kPlayedFigures[p].key == std::string(row.label) &&
                                at != std::string::npos && at <= figure.at &&
                                figure.at + figure.length <= at + std::string(row.told).size());
      }
      EXPECT_TRUE(measured) << kPlayedFigures[p].key << ": \""
                            << phrase.substr(figure.at, figure.length) << "\" in \"" << phrase
                            << "\" is measured by no row here";
    }
  }
}

// A type's entry in the module reference (its heading to the next), or empty.
std::string reference_entry(const std::string &key) {
  std::ifstream file(fs::path(example_support_folder()) / ".." / ".." / "docs" / "modules.md");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t at = text.find("### `" + key + "`:");
  if (at == std::string::npos) return {};
  return text.substr(at, text.find("\n### ", at + 1) - at);
}

// The reference's line breaks and blanks are one blank here, so a phrase may cross them.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

TEST(CatalogueFigures, AreHeardInTheWindowsTheirNoteNames) {
  for (const Told &told : kToldWindows) {
    EXPECT_NE(one_line(reference_entry(told.label)).find(told.told), std::string::npos)
        << told.label << ": the reference no longer says \"" << told.told << "\"";
    EXPECT_EQ(told_numbers(told.told), (std::vector<double>{kFrom, kHeld, kDiedFrom, kDiedTo}))
        << told.label << ": " << told.told;
  }
}

// The exception a key of the type falls under, or null.
const Exception *exception_of(const Voice &voice, int note) {
  for (const Exception &e : kExceptions)
    if (voice.label == std::string(e.label) && note >= e.lowest && note <= e.highest) return &e;
  return nullptr;
}

struct Case {
  const Voice *voice;
  double rate;
  bool timeSaver;
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << c.voice->label << " at " << c.rate << " Hz" << (c.timeSaver ? ", time saver" : "");
}

std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const Voice &voice : kVoices)
    for (double rate : example_instruments::kHostRates)
      for (bool timeSaver : {false, true}) cases.push_back({&voice, rate, timeSaver});
  return cases;
}

// The plucked example's folder with the case's graph and a Volume row alone.
std::string support_folder_of(const Case &c) {
  return graph_support_folder("tuning-" + std::string(c.voice->label) + "-" +
                                  std::to_string(static_cast<int>(c.rate)) +
                                  (c.timeSaver ? "-ts" : ""),
                              c.voice->lua, kVolumeDb, c.timeSaver);
}

int64_t frames_of(double seconds, double rate, int32_t block) {
  return static_cast<int64_t>(std::ceil(seconds * rate / block)) * block;
}

// The part of a note its pitch is heard in: from kFrom on, or early for a note died by then.
std::vector<float> heard_window(const std::vector<float> &note, double rate) {
  const std::vector<float> late = excerpt(note, rate, kFrom, kHeld);
  const std::vector<float> early = excerpt(note, rate, kDiedFrom, kDiedTo);
  return level_db(rms(late, 0, static_cast<int>(late.size()))) <
                 level_db(rms(early, 0, static_cast<int>(early.size()))) - kDiedDb
             ? early
             : late;
}

// The strongest peak of the heard part over the key's frequency.
double strongest_ratio(const std::vector<float> &note, double rate, double frequency) {
  const auto peaks = spectral_peaks(heard_window(note, rate), rate, 60, -80);
  const auto strongest = std::max_element(
      peaks.begin(), peaks.end(),
      [](const SpectralPeak &a, const SpectralPeak &b) { return a.level < b.level; });
  return strongest == peaks.end() ? 0 : strongest->frequency / frequency;
}

Heard heard(const std::vector<float> &note, double rate, double frequency) {
  Heard h;
  const auto peaks = spectral_peaks(heard_window(note, rate), rate, 60, -80);
  for (const SpectralPeak &p : peaks) {
    const double cents = cents_between(p.frequency, frequency);
    if (std::fabs(cents) <= kSpanCents && p.level > h.level) h = {cents, p.level};
  }
  return h;
}

// The phrase stands in the type's reference entry, and the figure in the phrase.
void expect_told(const char *label, const std::string &told, const std::string &figure) {
  EXPECT_NE(one_line(reference_entry(label)).find(told), std::string::npos)
      << label << ": the reference no longer says \"" << told << "\"";
  EXPECT_NE(told.find(figure), std::string::npos) << told;
}

// The told figures of the case's keys (`heardKeys` from its lowest key up), each as it plays.
void expect_keys_as_told(const Case &c, const std::vector<KeyHeard> &heardKeys) {
  const Voice &voice = *c.voice;
  for (const ToldKeys &told : kToldKeys) {
    if (voice.label != std::string(told.label) || (told.rate && c.rate != told.rate)) continue;
    expect_told(told.label, told.told, told.figure);
    const std::string said(told.told);
    if (said.find("Volume ") != std::string::npos) {
      EXPECT_EQ(told_numbers(said.substr(said.find("Volume "))).at(0), kVolumeDb) << said;
    }
    const ToldSpan span = told_span(told.figure, told.tolerance);
    for (int note = told.lowest; note <= told.highest; ++note) {
      const double value = told.measure(heardKeys.at(note - voice.lowest));
      EXPECT_GE(value, span.least) << told.label << " MIDI " << note << ": " << told.told;
      EXPECT_LE(value, span.most) << told.label << " MIDI " << note << ": " << told.told;
    }
  }
  for (const ToldQuiet &told : kToldQuiet) {
    if (voice.label != std::string(told.label)) continue;
    expect_told(told.label, told.told, "");
    const std::vector<double> figures = told_numbers(told.told);
    int quiet = 0, from = static_cast<int>(figures.at(0));
    for (int note = from; note <= voice.highest; ++note) {
      const KeyHeard &k = heardKeys.at(note - voice.lowest);
      quiet += k.peakDbfs < figures.at(1) || k.heard.level <= -figures.at(2);
    }
    EXPECT_GT(2 * quiet, voice.highest - from + 1) << told.label << ": " << told.told;
  }
}

class CatalogueKeys : public testing::TestWithParam<Case> {};

TEST_P(CatalogueKeys, AreInTune) {
  const Case &c = GetParam();
  const Voice &voice = *c.voice;
  PluginUnderTest plugin(support_folder_of(c));
  ASSERT_TRUE(plugin.created());
  VstTestHost &host = plugin.host;
  host.start(c.rate, kHostBlock);
  host.render(frames_of(kLeadIn, c.rate, kHostBlock), kHostBlock);
  const int64_t spacing = frames_of(kHeld + kGap, c.rate, kHostBlock);
  const int keys = voice.highest - voice.lowest + 1;
  std::vector<int64_t> starts;
  for (int k = 0; k < keys; ++k) {
    const int64_t at = host.position() + k * spacing + (k * kOffsetStep) % kHostBlock;
    const int note = voice.lowest + k;
    host.midi(at, 0x90, static_cast<uint8_t>(note), 100);
    host.midi(at + static_cast<int64_t>(kHeld * c.rate), 0x80, static_cast<uint8_t>(note), 0);
    starts.push_back(at - host.position());
  }
  const auto track = host.render(keys * spacing, kHostBlock)[0];
  int inTune = 0;
  std::ostringstream off, known;
  std::vector<KeyHeard> heardKeys;
  for (int k = 0; k < keys; ++k) {
    const int note = voice.lowest + k;
    const std::vector<float> played(track.begin() + starts[k],
                                    track.begin() + starts[k] + static_cast<int64_t>(kHeld * c.rate));
    const double frequency = example_instruments::frequency_of(note);
    const Heard h = heard(played, c.rate, frequency);
    heardKeys.push_back(
        {h, level_db(peak_level(played)), strongest_ratio(played, c.rate, frequency)});
    for (const ToldCents &told : kToldCents) {
      if (voice.label != std::string(told.label) || note != told.note || c.rate != told.rate)
        continue;
      expect_told(told.label, told.told, "");
      const CentsRange range = told_range(told);
      ASSERT_TRUE(range.told) << told.label << ": " << told.told;
      EXPECT_GE(h.cents, range.least) << told.label << " MIDI " << note << ": " << told.told;
      EXPECT_LE(h.cents, range.most) << told.label << " MIDI " << note << ": " << told.told;
    }
    if (std::fabs(h.cents) < kMostCents && h.level > kWeakestDb) {
      ++inTune;
      continue;
    }
    const Exception *e = exception_of(voice, note);
    (e ? known : off) << " " << note << " (" << h.cents << " cents, " << h.level << " dB"
                      << (e ? std::string(": ") + e->reason : std::string()) << ")";
  }
  EXPECT_EQ(off.str(), "") << inTune << "/" << keys << " in tune";
  for (const ToldInTune &told : kToldInTune) {
    if (voice.label != std::string(told.label) || c.rate != told.rate) continue;
    expect_told(told.label, told.told, told.figure);
    const ToldSpan span = told_span(told.figure, 0);
    EXPECT_GE(inTune, span.least) << told.label << " at " << c.rate << " Hz: " << told.told;
    EXPECT_LE(inTune, span.most) << told.label << " at " << c.rate << " Hz: " << told.told;
  }
  expect_keys_as_told(c, heardKeys);
  std::printf("%d/%d in tune; excepted:%s\n", inTune, keys, known.str().c_str());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueKeys, testing::ValuesIn(every_case()),
                         [](const testing::TestParamInfo<Case> &info) {
                           const Case &c = info.param;
                           return std::string(c.voice->label) + "_" +
                                  std::to_string(static_cast<int>(c.rate)) +
                                  (c.timeSaver ? "_time_saver" : "");
                         });

}  // namespace catalogue_tuning
