// The brass played hard: pitch correction over the keyboard and the dynamics, notes on stolen
// voices and after a runaway, the bend input at its extremes and a dense performance of eight
// voices, each bounded and silent once released; every key of its range at its pitch at the
// usual rates, at its level at each rate up to 192 kHz, and the low keys at their peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_record.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

using namespace brass;

double key_frequency(int midi) { return 440 * std::exp2((midi - 69) / 12.0); }
double decibels(double x) { return 20 * std::log10(x + 1e-30); }

// Full scale: the loudest played notes (the top ones) peak near 0.5, a runaway far above.
constexpr double kLoudest = 1.0;
// Silence, 0.5 s after a release.
constexpr double kSilent = 1e-4;

struct Keys {
  float pitch = 0, velocity = 0.8f, gate = 0, wheel = 0, bend = 0;
};

// One brass voice at a rate, played by held inputs.
class Voice {
public:
  explicit Voice(int rate, const char* name = "horn")
      : rig_(create_brass((std::to_string(rate) + " 1024 " + name).c_str())), rate_(rate) {}
  RecordRig& rig() { return rig_; }
  Brass& b() { return brass_of(rig_.record()); }
  int rate() const { return rate_; }
  void hold(const Keys& k, double seconds) { hold(k, static_cast<int>(seconds * rate_)); }
  void hold(const Keys& k, int frames) {
    rig_.render(frames, 256, [&](int, int n) {
      const float values[7] = {k.pitch, k.velocity, k.gate, 0, k.wheel, 0, k.bend};
      for (int slot = 0; slot < 7; ++slot)
        for (int i = 0; i < n; ++i) rig_.input(slot + 1)[i] = values[slot];
    });
  }
  void note(int midi, float velocity, double seconds, float bend = 0) {
    Keys k;
    k.pitch = (midi - 60) / 12.0f;
    k.velocity = velocity;
    k.gate = 1;
    k.bend = bend;
    hold(k, seconds);
  }
  void rest(double seconds, float bend = 0) {
    Keys k;
    k.bend = bend;
    hold(k, seconds);
  }
  std::vector<float> last(double seconds) const {
    const std::vector<float>& t = rig_.track(1);
    const size_t n = std::min(t.size(), static_cast<size_t>(seconds * rate_));
    return {t.end() - n, t.end()};
  }
  double level(double seconds) const {
    const std::vector<float> t = last(seconds);
    return rms(t, 0, static_cast<int>(t.size()));
  }

private:
  RecordRig rig_;
  int rate_;
};

// The horn's range, four octaves from C2.
constexpr int kLowestKey = 36, kHighestKey = 84;

class BrassAtRate : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Rates, BrassAtRate, testing::Values(44100, 48000, 96000));

// The keys of the range more than 10 cents from their pitch, with the pitch correction on, and
// how far off (cents).
std::string keys_off_pitch(Voice& v) {
  const int rate = v.rate();
  v.rig().setInt(kBrassCorrectPitchId, 1);
  v.rig().setPhysical(kBrassSustainTimeAutoId, 5000);
  std::string off;
  for (int midi = kLowestKey; midi <= kHighestKey; ++midi) {
    v.rig().clearTracks();
    v.note(midi, 0.8f, 1.5);
    const std::vector<SpectralPeak> peaks = spectral_peaks(v.last(0.25), rate, 3);
    const SpectralPeak* f0 = nearest_peak(peaks, key_frequency(midi));
    const double cents = f0 ? cents_between(f0->frequency, key_frequency(midi)) : 1e4;
    char at[32];
    std::snprintf(at, sizeof at, " %d:%+.0f", midi, cents);
    if (!(std::fabs(cents) < 10)) off += at;
    v.rest(0.2);
  }
  return off;
}

TEST_P(BrassAtRate, EveryKeyOfTheRangeSoundsAtItsPitch) {
  Voice v(GetParam());
  EXPECT_EQ(keys_off_pitch(v), "") << "at " << GetParam();
}

// So it does after either automatic tuning, whatever the voice played before it: each note is
// tuned with its own lip, and each plays a bore that sounds it.
TEST_P(BrassAtRate, EveryKeyOfTheRangeSoundsAtItsPitchAfterTheAutomaticTuning) {
  const struct {
    const char* tuning;
    int strong_reed;
    int played_before;  // a note played before the tuning, or 0
  } rows[] = {{"resonance", 0, 0}, {"resonance after a high note", 0, 84}, {"pistons", 1, 0}};
  for (const auto& row : rows) {
    Voice v(GetParam());
    if (row.played_before) {
      v.note(row.played_before, 0.8f, 0.3);
      v.rest(0.2);
    }
    v.rig().setInt(kBrassStrongReedId, row.strong_reed);
    v.rig().setInt(kBrassTuneInstrumentId, 1);
    for (int search = 0; search < 10 && brass_tuning_pending(v.rig().record()); ++search)
      brass_take_tuning(v.rig().record());
    ASSERT_FALSE(brass_tuning_pending(v.rig().record())) << row.tuning;
    v.rig().setInt(kBrassTuneInstrumentId, 0);
    EXPECT_EQ(keys_off_pitch(v), "") << row.tuning << " at " << GetParam();
  }
}

// A record loaded from a saved text (as a host's instance is, and a graph rebuilt at another
// rate) corrects its pitch as the record it was saved from.
TEST_P(BrassAtRate, ALoadedRecordCorrectsItsPitch) {
  Voice saved(44100);
  saved.rig().setInt(kBrassCorrectPitchId, 1);
  const std::string text = saved.rig().saveState();
  Voice v(GetParam());
  ASSERT_EQ(v.rig().loadState(text + "}"), 0);
  EXPECT_EQ(keys_off_pitch(v), "") << "at " << GetParam();
}

// Every key of the range at three velocities, one after another on one voice, corrected: each
// stays below full scale and the voice is silent half a second after each release.
TEST_P(BrassAtRate, CorrectedNotesStayBoundedAndEndInSilence) {
  const int rate = GetParam();
  Voice v(rate);
  v.rig().setInt(kBrassCorrectPitchId, 1);
  std::string loud, ringing;
  for (int midi = kLowestKey; midi <= kHighestKey; ++midi)
    for (float velocity : {0.3f, 0.6f, 0.9f}) {
      v.rig().clearTracks();
      v.note(midi, velocity, 1.2);
      const double peak = peak_level(v.rig().track(1));
      v.rest(0.5);
      const double after = peak_level(v.last(0.05));
      char at[48];
      std::snprintf(at, sizeof at, " %d/%.1f:%.3g", midi, velocity, peak);
      if (!(peak < kLoudest)) loud += at;
      std::snprintf(at, sizeof at, " %d/%.1f:%.3g", midi, velocity, after);
      if (!(after < kSilent)) ringing += at;
    }
  EXPECT_EQ(loud, "") << "notes past full scale at " << rate;
  EXPECT_EQ(ringing, "") << "notes still sounding 0.5 s after release at " << rate;
}

// Every note 0 to 127, corrected, under a bend as a wheel gives it (times 2 to the pitch, as the
// horn scales it: from its centre and its ends), struck for 0.1 s: a note of the range stays
// below full scale and is silent 0.5 s after its release; a note beyond it does not start.
TEST_P(BrassAtRate, AnyNoteUnderAnyBendIsBoundedAndComesToRest) {
  const int rate = GetParam();
  std::string loud, ringing, beyond;
  for (float wheel : {-1.0f, 0.0f, 1.0f}) {
    Voice v(rate);
    v.rig().setInt(kBrassCorrectPitchId, 1);
    v.rig().setPhysical(kBrassSustainTimeAutoId, 5000);
    for (int midi = 0; midi < kNotes; ++midi) {
      const float bend = wheel * 0.25f * std::exp2((midi - 60) / 12.0f);
      v.rig().clearTracks();
      v.note(midi, 0.88f, 0.1, bend);
      const double peak = peak_level(v.rig().track(1));
      v.rest(0.5, bend);
      const double after = peak_level(v.last(0.05));
      char at[48];
      std::snprintf(at, sizeof at, " %d/%+.0f:%.3g", midi, wheel, peak);
      const bool played = midi >= kLowestKey && midi <= kHighestKey;
      if (!(peak < kLoudest)) loud += at;
      if (!played && !(peak < kSilent)) beyond += at;
      std::snprintf(at, sizeof at, " %d/%+.0f:%.3g", midi, wheel, after);
      if (!(after < kSilent)) ringing += at;
    }
  }
  EXPECT_EQ(loud, "") << "notes past full scale at " << rate;
  EXPECT_EQ(beyond, "") << "notes beyond the range sounding at " << rate;
  EXPECT_EQ(ringing, "") << "notes still sounding 0.5 s after release at " << rate;
}

// A fresh note's level, after `before` has played on the same voice.
double level_after(int rate, int midi, const std::function<void(Voice&)>& before) {
  Voice v(rate);
  v.rig().setInt(kBrassCorrectPitchId, 1);
  before(v);
  v.rig().clearTracks();
  v.note(midi, 0.6f, 0.5);
  return decibels(v.level(0.5));
}

// A note on a stolen voice (its gate closed for 400 frames while the old note sounds) and a note
// after a runaway sound as loud as the same note on a fresh voice.
TEST(BrassPlayed, ANoteDoesNotDependOnWhatTheVoicePlayedBefore) {
  const int rate = 44100;
  const struct {
    const char* what;
    std::function<void(Voice&)> before;
  } histories[] = {
      {"a stolen voice", [](Voice& v) { v.note(67, 0.9f, 1.0); v.rest(400.0 / 44100); }},
      {"a stolen voice, bent", [](Voice& v) { v.note(50, 0.9f, 1.0, -1); v.rest(400.0 / 44100); }},
      {"after a runaway", [](Voice& v) {
         v.note(48, 0.9f, 1.0, -1);
         v.rest(0.3, -1);
       }},
      {"a stolen voice after a runaway", [](Voice& v) {
         v.note(48, 0.9f, 1.0, -1);
         v.rest(400.0 / 44100);
       }},
  };
  for (int midi : {55, 60, 64}) {
    const double fresh = level_after(rate, midi, [](Voice&) {});
    for (const auto& h : histories)
      EXPECT_NEAR(level_after(rate, midi, h.before), fresh, 3) << h.what << ", note " << midi;
  }
}

// A key let go while a fall of notes is being restruck (released before its new attack) stays
// let go: the attack does not bring the note back.
TEST(BrassPlayed, AKeyLetGoDuringARestrikeStaysSilent) {
  Voice v(44100);
  v.note(72, 0.8f, 0.5);
  v.rest(9.0 / 44100);  // a legato gap
  v.note(60, 0.8f, 0.005);
  v.rest(0.5);
  EXPECT_LT(peak_level(v.last(0.05)), kSilent);
}

// The bend input from end to end bends the note and never runs away; a released voice is silent.
TEST(BrassPlayed, TheBendAtItsExtremesStaysBounded) {
  for (int midi : {36, 48, 60, 72})
    for (float bend : {-5.0f, -1.0f, -0.75f, -0.4f, 1.0f, 5.0f}) {
      Voice v(44100);
      v.note(midi, 0.9f, 1.0, bend);
      EXPECT_LT(peak_level(v.rig().track(1)), kLoudest) << midi << " bent " << bend;
      v.rest(0.5, bend);
      EXPECT_LT(peak_level(v.last(0.05)), kSilent) << midi << " bent " << bend;
    }
}

// Knobs a patch gives the player, over the ranges it gives them.
struct Knob {
  int id;
  float low, high;
};
constexpr Knob kKnobs[] = {{kBrassAttack1TimeId, 1, 200},       {kBrassReleaseTimeId, 1, 300},
                           {kBrassNoiseGainId, 0, 10},          {kBrassInterpolationTimeId, 1, 100},
                           {kBrassVibratoGainGammaId, 0, 2},    {kBrassTubeLossesGainId, 0.7f, 1.5f},
                           {kBrassReedGainId, 0.8f, 1.2f}};

// Eight voices, corrected, played by a dense random performance: notes with stealing, the pitch
// wheel on the bend, the mod wheel, the sustain pedal and knobs; never at full scale, silent
// after all notes are off.
TEST(BrassPlayed, ADenseRandomPerformanceStaysBoundedAndEndsInSilence) {
  constexpr int kVoices = 8, kRate = 44100, kBlock = 256, kStealGap = 400;
  for (const uint32_t performance : {11u, 29u, 53u}) {
    uint32_t seed = performance;
    // 0..1
    const auto uniform = [&seed] { return 0.5f * (lcg_uniform(seed) + 1); };
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<Keys> keys(kVoices);
    std::vector<int> closed(kVoices, 0), held_note(kVoices, -1), sustained(kVoices, 0);
    for (int i = 0; i < kVoices; ++i) {
      voices.push_back(std::make_unique<Voice>(kRate, ("v" + std::to_string(i)).c_str()));
      voices.back()->rig().setInt(kBrassCorrectPitchId, 1);
    }
    float wheel = 0, bend = 0;
    bool pedal = false;
    int next = 0;
    double loudest = 0;
    const int blocks = 12 * kRate / kBlock;
    for (int block = 0; block < blocks; ++block) {
      const float r = uniform();
      if (r < 0.25f) {  // a note-on, stealing the next voice round
        const int i = next++ % kVoices;
        keys[i].pitch = (40 + static_cast<int>(uniform() * 45) - 60) / 12.0f;
        keys[i].velocity = 0.1f + 0.9f * uniform();
        closed[i] = keys[i].gate > 0 ? kStealGap : 0;
        keys[i].gate = 1;
        held_note[i] = 1;
        sustained[i] = 0;
      } else if (r < 0.45f) {  // a note-off, held by the pedal
        const int i = static_cast<int>(uniform() * kVoices) % kVoices;
        if (pedal)
          sustained[i] = 1;
        else
          keys[i].gate = 0;
        held_note[i] = -1;
      } else if (r < 0.55f) {
        pedal = !pedal;
        if (!pedal)
          for (int i = 0; i < kVoices; ++i)
            if (sustained[i]) keys[i].gate = 0, sustained[i] = 0;
      }
      wheel = std::clamp(wheel + 0.2f * (uniform() - 0.5f), 0.0f, 1.0f);
      bend = std::clamp(bend + 0.3f * (uniform() - 0.5f), -1.0f, 1.0f);
      if (uniform() < 0.05f) {  // a knob moves, on every voice
        const Knob& knob = kKnobs[static_cast<int>(uniform() * std::size(kKnobs)) % std::size(kKnobs)];
        const float value = knob.low + (knob.high - knob.low) * uniform();
        for (auto& v : voices) v->rig().setPhysical(knob.id, value);
      }
      for (int i = 0; i < kVoices; ++i) {
        keys[i].wheel = wheel;
        keys[i].bend = bend;
        Voice& v = *voices[i];
        if (closed[i] > 0) {
          Keys gap = keys[i];
          gap.gate = 0;
          v.hold(gap, std::min(closed[i], kBlock));
          v.hold(keys[i], kBlock - std::min(closed[i], kBlock));
          closed[i] = std::max(0, closed[i] - kBlock);
        } else {
          v.hold(keys[i], kBlock);
        }
      }
    }
    Keys off;
    for (auto& v : voices) {
      loudest = std::max(loudest, peak_level(v->rig().track(1)));
      v->hold(off, 0.5);
    }
    double after = 0;
    for (auto& v : voices) after = std::max(after, peak_level(v->last(0.05)));
    EXPECT_LT(loudest, kLoudest) << "performance " << performance;
    EXPECT_LT(after, kSilent) << "performance " << performance;
  }
}

}  // namespace

namespace {

// A held note's level once its pitch correction has settled (dB RMS from 1.9 to 2.5 s of it) at
// MIDI 36 to 84, the top notes each, at a rate and a velocity.
std::vector<std::pair<int, double>> levels_at(int rate, float velocity) {
  Voice v(rate);
  v.rig().setInt(kBrassCorrectPitchId, 1);
  v.rig().setPhysical(kBrassSustainTimeAutoId, 5000);
  std::vector<std::pair<int, double>> levels;
  for (int midi = kLowestKey; midi <= kHighestKey; midi += midi >= 76 ? 1 : 4) {
    v.rig().clearTracks();
    v.note(midi, velocity, 2.5);
    levels.push_back({midi, decibels(v.level(0.6))});
    v.rest(0.3);
  }
  return levels;
}

// A note sounds at its level at 44.1 kHz within 1 dB at 48, 96 and 192 kHz over the whole
// range, softly and hard, the top notes too.
TEST(BrassPlayed, ANoteSoundsAtItsLevelAtEveryRate) {
  std::string report;
  for (float velocity : {0.6f, 0.85f}) {
    const std::vector<std::pair<int, double>> at44 = levels_at(44100, velocity);
    for (int rate : {48000, 96000, 192000}) {
      const std::vector<std::pair<int, double>> levels = levels_at(rate, velocity);
      for (size_t i = 0; i < levels.size(); ++i) {
        const auto [midi, level] = levels[i];
        const double off = level - at44[i].second, allowed = 1.0;
        char text[80];
        std::snprintf(text, sizeof text, "\nMIDI %d at %d Hz, velocity %.2f: %+.1f dB", midi,
                      rate, velocity, off);
        if (!(std::fabs(off) <= allowed)) report += text;
      }
    }
  }
  EXPECT_EQ(report, "");
}

}  // namespace

namespace {

// The keys below the overblown register (from A4, MIDI 69), where a note's peaks are the breath
// noise's.
constexpr int kOverblownKey = 69;

struct Struck {
  double peak, level;  // dB: a note's loudest sample, its RMS over its last 0.6 s
};

// Each of those keys blown for 1.5 s at velocity 100 with the pitch correction on, as the horn
// example plays them.
std::vector<Struck> low_keys_struck(int rate) {
  Voice v(rate);
  v.rig().setInt(kBrassCorrectPitchId, 1);
  v.rig().setPhysical(kBrassSustainTimeAutoId, 5000);
  std::vector<Struck> struck;
  for (int midi = kLowestKey; midi < kOverblownKey; ++midi) {
    v.rig().clearTracks();
    v.note(midi, 100.0f / 127, 1.5);
    const std::vector<float> t = v.last(1.5);
    const int n = static_cast<int>(t.size());
    const int settled = n - static_cast<int>(0.6 * rate);
    struck.push_back({decibels(peak_level(t)), decibels(rms(t, settled, n))});
    v.rest(0.3);
  }
  return struck;
}

// Above the design rate the breath noise moves the lip as it does at 44.1 kHz: each low key
// peaks within 1.5 dB of its peak there at 48, 96 and 192 kHz and sounds within 1 dB of its
// level (summed into the lip once a sample, the noise drove the low keys' peaks up to 5.1 dB
// higher at 192 kHz and 2.4 dB at 96 kHz).
TEST(BrassPlayed, EachLowKeyPeaksAndSoundsAtEveryRateAsAt44k) {
  const std::vector<Struck> at44 = low_keys_struck(44100);
  std::string report;
  for (int rate : {48000, 96000, 192000}) {
    const std::vector<Struck> keys = low_keys_struck(rate);
    for (size_t i = 0; i < keys.size(); ++i) {
      const double peak = keys[i].peak - at44[i].peak, level = keys[i].level - at44[i].level;
      char text[80];
      std::snprintf(text, sizeof text, "\nMIDI %d at %d Hz: peak %+.1f dB, level %+.1f dB",
                    kLowestKey + static_cast<int>(i), rate, peak, level);
      if (!(std::fabs(peak) <= 1.5 && std::fabs(level) <= 1.0)) report += text;
    }
  }
  EXPECT_EQ(report, "");
}

}  // namespace
