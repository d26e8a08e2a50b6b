// The flute, organ and brass phrases and the whole-network modules' renders, reduced to a
// digest of their sample bits, at several rates, through every fingering the flute has, the
// organ's pipes, messages and state loads in the middle of a phrase and the brass model's
// switches: a digest changes when any one sample does, so a rework of a sample loop meant to
// leave the sound alone must leave every digest as recorded here. A change of sound that is
// meant records them again from the failure message. The digests hold for the C library they
// were recorded with (Debian 12's, amd64 and i386): the tables and the brass lip call its tanh,
// tan, atan and sin, which the 32-bit library rounds otherwise, and another library may.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/network_module.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/resonator.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/tube.h"
#include "platform/random15.h"
#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// The 32-bit build's digests are those of its own C library.
#if defined(__i386__)
constexpr bool kI386 = true;
#else
constexpr bool kI386 = false;
#endif

// FNV-1a over the bits of every sample of every output.
class Digest {
public:
  void add(const std::vector<float>& samples) {
    for (float s : samples) {
      uint32_t bits;
      std::memcpy(&bits, &s, sizeof bits);
      for (int byte = 0; byte < 4; ++byte) {
        hash_ ^= (bits >> (8 * byte)) & 0xffu;
        hash_ *= 0x100000001b3ull;
      }
    }
  }
  uint64_t value() const { return hash_; }

private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::string hex(uint64_t x) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(x));
  return text;
}

// Renders a phrase step by step, each step with its own block size, keeping every output.
class Phrase {
public:
  Phrase(ModuleRecord* record, double rate) : rig_(record), rate_(rate) {}
  RecordRig& rig() { return rig_; }
  int frames(double seconds) const { return static_cast<int>(seconds * rate_); }
  // Holds the inputs set by fill(frame within the step, slot values) for the step's frames.
  void play(double seconds, int block, const std::function<void(int, float*)>& fill) {
    const int slots = rig_.record()->input_count;
    std::vector<float> values(slots);
    rig_.render(frames(seconds), block, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        fill(offset + i, values.data());
        for (int s = 0; s < slots; ++s) rig_.input(s + 1)[i] = values[s];
      }
    });
  }
  uint64_t digest() const {
    Digest d;
    for (int o = 1; o <= rig_.record()->output_count; ++o) d.add(rig_.track(o));
    return d.value();
  }

private:
  RecordRig rig_;
  double rate_;
};

float pitch_of(int note) { return (note - 60) / 12.0f; }

// Gate, driving pressure (a straight line from p0 to p1 over the step) and the note's pitch.
void blow(Phrase& phrase, double seconds, int note, float p0, float p1, int block = 256) {
  const int n = std::max(1, phrase.frames(seconds));
  phrase.play(seconds, block, [&](int t, float* in) {
    const float p = p0 + (p1 - p0) * static_cast<float>(t) / static_cast<float>(n);
    in[0] = p > 0 ? 1.0f : 0.0f;
    in[1] = p;
    in[2] = pitch_of(note);
  });
}

void blow(Phrase& phrase, double seconds, int note, int block = 256) {
  blow(phrase, seconds, note, 1.0f, 1.0f, block);
}

void send(RecordRig& rig, std::initializer_list<std::pair<int, int>> messages) {
  for (const auto& [id, value] : messages) rig.setInt(id, value);
}

// What the flute and the organ share: breaths, a swell, fast runs, every message and a state
// load in the middle of the phrase.
void flue_middle(Phrase& p, const std::vector<int>& run, int low, int high) {
  for (int note : run) blow(p, 0.004, note, 100);
  blow(p, 0.05, high, 0.0f, 0.0f);
  blow(p, 0.3, low + 7, 0.2f, 1.6f, 333);
  blow(p, 0.2, low + 7, 1.6f, 0.4f, 1024);
  send(p.rig(), {{1, 100}, {2, 40}, {4, 80}, {7, 20}});
  blow(p, 0.15, low + 5);
  send(p.rig(), {{9, 90}, {12, 20}, {3, 70}, {11, 90}});
  blow(p, 0.15, high - 3, 64);
  EXPECT_EQ(p.rig().loadState("b_constant 0.5\nconvection_factor 0.45\ncanal_height 0.0012\n"
                              "jet_width 0.011\nflue_labium_dist 0.005\n}\n"),
            0);
  blow(p, 0.2, low + 2);
}

// A flue instrument's phrase: every note from first to last held in turn, a fast run, the
// middle of flue_middle between low and high, and notes outside the instrument's range.
struct FlueScore {
  ModuleRecord* (*create)(const char* text);
  const char* name;
  int first, last;
  double hold;
  std::vector<int> run;
  int low, high;
  std::vector<int> outside;
};

// Every fingering held past its whole transition, then changed in the middle of transitions.
const FlueScore kFluteScore{create_flute_resonator, "flute", 60, 91, 0.06,
                            {60, 72, 61, 73, 85, 90, 91, 87, 60, 84, 86, 88, 89}, 60, 91,
                            {59, 92, 0, 60}};
// Every pipe, and notes beyond them that sound the end pipes silently.
const FlueScore kOrganScore{create_organ, "organ", 36, 96, 0.03, {60, 61, 48, 72, 36, 96},
                            48, 84, {20, 120, 0, 60}};

uint64_t flue_digest(const FlueScore& score, double rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%g 1024 %s", rate, score.name);
  Phrase p(score.create(text), rate);
  for (int note = score.first; note <= score.last; ++note) blow(p, score.hold, note);
  flue_middle(p, score.run, score.low, score.high);
  for (int note : score.outside) blow(p, 0.05, note);
  blow(p, 0.1, 60, 0.0f, 0.0f);
  EXPECT_TRUE(all_finite(p.rig().track(1)));
  EXPECT_GT(peak_level(p.rig().track(1)), 0.01);
  return p.digest();
}

// The whole-network modules: an impulse, then noise, the damping changed between them, on
// every input.
uint64_t network_digest(const char* geometry, ModuleRecord* (*create)(const char*),
                        double rate) {
  char text[128];
  std::snprintf(text, sizeof text, "%g 1024 %s", rate, geometry);
  ModuleRecord* record = create(text);
  EXPECT_NE(record, nullptr) << text;
  if (!record) return 0;
  Phrase p(record, rate);
  Random15 random(5);
  const int inputs = p.rig().record()->input_count;
  p.play(0.1, 256, [&](int t, float* in) {
    for (int i = 0; i < inputs; ++i) in[i] = t == i ? 1.0f : 0.0f;
  });
  p.rig().setInt(kNetworkDecayId, 100);
  p.play(0.1, 333, [&](int, float* in) {
    for (int i = 0; i < inputs; ++i) in[i] = random.next() / 16384.0f - 1.0f;
  });
  p.rig().setInt(kNetworkDecayId, 20);
  p.play(0.1, 64, [&](int t, float* in) {
    for (int i = 0; i < inputs; ++i) in[i] = t < 100 ? random.next() / 16384.0f - 1.0f : 0.0f;
  });
  for (int o = 1; o <= p.rig().record()->output_count; ++o) {
    EXPECT_TRUE(all_finite(p.rig().track(o)));
    EXPECT_GT(peak_level(p.rig().track(o)), 1e-4);
  }
  return p.digest();
}

// The brass inputs: pitch, velocity, gate, vibrato, wheel, breath, bend.
struct Blown {
  int note = 60;
  float velocity = 0.8f, gate = 1;
  float vibrato = 0, wheel = 0, breath = 0, bend = 0;
};

void play(Phrase& p, double seconds, const Blown& in, int block = 256) {
  p.play(seconds, block, [&](int, float* v) {
    const float values[7] = {pitch_of(in.note), in.velocity, in.gate, in.vibrato,
                             in.wheel,          in.breath,   in.bend};
    std::copy(values, values + 7, v);
  });
}

void note(Phrase& p, int midi, double seconds, double gap, float velocity = 0.8f) {
  Blown in;
  in.note = midi;
  in.velocity = velocity;
  play(p, seconds, in);
  in.gate = 0;
  play(p, gap, in, 100);
}

// Three notes, one above the overblow note, one a legato jump down.
void brass_motif(Phrase& p) {
  note(p, 60, 0.25, 0.05);
  note(p, 72, 0.25, 0.0002);
  note(p, 64, 0.25, 0.1);
}

uint64_t brass_digest(double rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%g 1024 horn", rate);
  Phrase p(create_brass(text), rate);
  RecordRig& rig = p.rig();
  rig.setInt(kBrassCorrectPitchId, 1);
  for (const BrassPhraseNote& n : kBrassPhrase) note(p, n.midi, n.seconds, n.gap, n.velocity);
  // A swell on the wheel, vibrato and a bend.
  rig.setInt(kBrassModWheelId, 1);
  Blown held;
  held.note = 67;
  held.velocity = 0.3f;
  for (int i = 0; i <= 20; ++i) {
    held.wheel = 0.3f + 0.6f * i / 20;
    held.vibrato = 0.05f * std::sin(i * 0.9f);
    held.bend = 0.002f * i;
    play(p, 0.02, held, 128);
  }
  rig.setInt(kBrassModWheelId, 0);
  note(p, 67, 0.01, 0.2);
  // Each switch and setting of the lip, the bore and the radiation, played and set back.
  const struct {
    int id;
    float value, back;
  } settings[] = {{kBrassHoleClosingTimeId, 0, 10},    {kBrassLossEmbouchureRadId, 0.5f, 1},
                  {kBrassEmbouchureLengthId, 0.02f, 0}, {kBrassBurgerCoefId, 2, 0},
                  {kBrassTubeThetaId, 1, 0},            {kBrassModeId, 0, 1},
                  {kBrassChocId, 1, 0},                 {kBrassTransientFilterId, 1, 0},
                  {kBrassReedPhaseLagId, 0, 100},       {kBrassReedFlowInertiaId, 0.3f, 0},
                  {kBrassOverblowNoteId, 62, 69},       {kBrassRegisterHoleId, 0.3f, 0.86f}};
  for (const auto& s : settings) {
    rig.setPhysical(s.id, s.value);
    brass_motif(p);
    rig.setPhysical(s.id, s.back);
  }
  // Breath control, the breath rising and falling under a bend.
  rig.setInt(kBrassBreathId, 1);
  Blown breath;
  breath.note = 62;
  for (int i = 0; i <= 30; ++i) {
    breath.breath = i <= 15 ? i / 15.0f : (30 - i) / 15.0f;
    breath.bend = 0.1f * std::sin(i * 0.5f);
    play(p, 0.02, breath, 200);
  }
  rig.setInt(kBrassBreathId, 0);
  // A resonance tuning landing in the middle of a block while a note sounds.
  rig.setInt(kBrassStrongReedId, 0);
  rig.setInt(kBrassTuneInstrumentId, 1);
  rig.setInt(kBrassTuneInstrumentId, 0);
  note(p, 60, 1.3, 0.1);
  brass_motif(p);
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_TRUE(all_finite(rig.track(2)));
  EXPECT_GT(peak_level(rig.track(1)), 0.01);
  return p.digest();
}

TEST(WaveguideRenders, AreTheSameSampleForSample) {
  const auto flute = [](double rate) { return flue_digest(kFluteScore, rate); };
  const auto organ = [](double rate) { return flue_digest(kOrganScore, rate); };
  const auto closed_tube = [](double r) { return network_digest("0.01 1 0 t", create_tube, r); };
  const auto open_tube = [](double r) { return network_digest("0.02 0.7 1 t", create_tube, r); };
  const auto tube4 = [](double r) {
    return network_digest("0.01 0.2 0.02 0.02 0.01 0.05 0.03 0.3 1 t", create_tube4, r);
  };
  const auto reverb = [](double r) {
    return network_digest("0.01 3 0.01 5 0.01 7 room", create_reverb, r);
  };
  const auto resonator = [](double r) { return network_digest("3 2 inner", create_resonator, r); };
  const struct {
    const char* instrument;
    double rate;
    std::function<uint64_t(double)> render;
    uint64_t digest, digest_i386;
  } rows[] = {
      {"flute", 44100, flute, 0xde7ac00d6ac3502cull, 0x4611cc4eb2c1cda6ull},
      {"flute", 96000, flute, 0x4b01332342e66dfdull, 0x551c136736813425ull},
      // Below about 17 kHz the shortest bore sections are two-cell lines.
      {"flute", 8000, flute, 0xb5cd7259c3906bd9ull, 0x7510e634ce62c2c4ull},
      {"organ", 44100, organ, 0x46e2cb6e0865c994ull, 0x967da2b871902aeeull},
      {"organ", 96000, organ, 0x105ee8f4516163c7ull, 0xb339eeb33a2935b3ull},
      {"brass", 44100, brass_digest, 0xa0652fc3d2770ec1ull, 0x7c9609709684447dull},
      {"brass", 96000, brass_digest, 0x225b3030bc0fa6f8ull, 0x90e7dbcdda2e2d85ull},
      {"closed tube", 44100, closed_tube, 0x018fc203e83b72a1ull, 0x018fc203e83b72a1ull},
      {"open tube", 96000, open_tube, 0x80478fa5173edf2eull, 0x80478fa5173edf2eull},
      // Sections shorter than one sample's travel: two-cell lines.
      {"tube4", 8000, tube4, 0x26af4eb5e5b3a274ull, 0x26af4eb5e5b3a274ull},
      {"tube4", 44100, tube4, 0xb0d39e7f09019434ull, 0xb0d39e7f09019434ull},
      {"reverb", 44100, reverb, 0x273f2ca389f78a95ull, 0x273f2ca389f78a95ull},
      {"resonator", 44100, resonator, 0xe92479478282bb64ull, 0xe92479478282bb64ull},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.instrument << " at " << row.rate);
    const uint64_t digest = row.render(row.rate);
    EXPECT_EQ(digest, kI386 ? row.digest_i386 : row.digest) << hex(digest);
  }
}

}  // namespace
