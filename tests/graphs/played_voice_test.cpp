// The first playable voice end to end: MIDI notes into a four-voice polyvkey, each voice's gate
// through an adsr, its velocity and envelope through two vcas onto a test tone, the voices mixed
// into stereo_audio_out; voice 0's pitch output goes to the right channel. What the host buffers
// receive shows the pitch scale, the velocity curve, a stolen voice's gate gap, the wheel's ramp
// and the envelope's stages at their frame counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "tests/graphs/played_graph.h"
#include "tests/support/signal.h"

namespace played_voice_test {
namespace {

constexpr int kRate = 44100;
constexpr int kVoices = 4;
// The keyboard's gate stays 0 for this many frames after a note-on.
constexpr int kGateGap = 16;

struct VoiceSetup {
  std::string envelope;  // the adsr's attack, decay, sustain and release
  double toneBase;       // Hz at pitch 0, or 0 for a steady tone
};

class VoiceGraph {
public:
  explicit VoiceGraph(const VoiceSetup& setup)
      : graph(kRate, [this, setup](PlayedGraph& g) { return build(g, setup); }) {}

  bool build(PlayedGraph& g, const VoiceSetup& setup) {
    keyboard = g.create("polyvkey", "1 1 0 4 keys");
    bool ok = keyboard != nullptr;
    std::vector<ModuleRecord*> voices;
    for (int k = 0; k < kVoices && ok; ++k) {
      const std::string n = std::to_string(k);
      ModuleRecord* envelope = g.create("adsr", "1024 " + setup.envelope + " env" + n);
      ModuleRecord* level = g.create("vca", "1024 level" + n);
      ModuleRecord* tone = g.add(create_pitched_tone(setup.toneBase, kRate));
      ModuleRecord* amp = g.create("vca", "1024 amp" + n);
      envelopes.push_back(envelope);
      voices.push_back(amp);
      ok = wired(keyboard, 3 * k + 1, envelope, 1) && wired(envelope, 1, level, 1) &&
           wired(keyboard, 3 * k + 3, level, 2) && wired(keyboard, 3 * k + 2, tone, 1) &&
           wired(level, 1, amp, 1) && wired(tone, 1, amp, 2);
    }
    if (!ok) return false;
    ModuleRecord* mix = g.addMix(voices);
    ModuleRecord* out = g.create("stereo_audio_out", "1024 out");
    return wired(mix, 1, out, 1) && wired(keyboard, 2, out, 2);
  }
  void setKeyboard(int id, int value) {
    t_parameter_message message{};
    message.kind = kMessageMidiInt;
    message.parameter_id = id;
    message.value.as_int = value;
    keyboard->set_parameter(keyboard, &message);
  }
  // The host output over [from, to) is `level` to within the tolerance.
  void expectLevel(int from, int to, double level, double tolerance, const char* what) const {
    for (int i = from; i < to; ++i)
      ASSERT_NEAR(graph.left[i], level, tolerance) << what << " at frame " << i;
  }

  ModuleRecord* keyboard = nullptr;
  std::vector<ModuleRecord*> envelopes;
  PlayedGraph graph;
};

void expect_clean(const std::vector<float>& track) {
  EXPECT_TRUE(all_finite(track));
  EXPECT_EQ(count_denormals(track), 0);
}

float velocity_level(int velocity, float curve) {
  return std::pow(static_cast<float>(velocity) / 128.0f, curve);
}

// The frames of a segment of `seconds` at the rate: the integer part of their float product.
int segment_frames(float seconds) {
  return static_cast<int>(seconds * static_cast<float>(kRate));
}

TEST(PlayedVoice, NotesSoundOnTheKeyboardsPitchScale) {
  VoiceGraph voice({"0.005 0.05 0.8 0.05", kMiddleCHz});
  ASSERT_TRUE(voice.graph.ready()) << voice.graph.error();
  const int notes[] = {48, 60, 67, 72, 84};
  const int hold = kRate, step = kRate * 6 / 5;
  std::vector<MidiInput> events;
  for (int i = 0; i < 5; ++i) {
    events.push_back(note_on(i * step, notes[i], 100));
    events.push_back(note_off(i * step + hold, notes[i]));
  }
  voice.graph.play(events, 5 * step);
  expect_clean(voice.graph.left);
  for (int i = 0; i < 5; ++i) {
    const int start = i * step + kRate / 10;
    const std::vector<float> held(voice.graph.left.begin() + start,
                                  voice.graph.left.begin() + i * step + hold);
    const auto peaks = spectral_peaks(held, kRate, 3, -40);
    ASSERT_FALSE(peaks.empty()) << notes[i];
    // Note 60 at pitch 0, one octave per 1.0: the tone sounds at C4 times 2^((note - 60)/12).
    const double expected = kMiddleCHz * std::pow(2.0, (notes[i] - 60) / 12.0);
    EXPECT_NEAR(cents_between(peaks.front().frequency, expected), 0, 1) << notes[i];
  }
}

TEST(PlayedVoice, VelocityShapesTheLevelThroughTheCurve) {
  struct Row { int curveMidi; float exponent; };
  for (const Row row : {Row{64, 1.0f}, Row{127, 1.984375f}, Row{32, 0.5f}}) {
    SCOPED_TRACE(row.curveMidi);
    VoiceGraph voice({"0.001 0.01 0.5 0.001", 0});
    ASSERT_TRUE(voice.graph.ready()) << voice.graph.error();
    voice.setKeyboard(4, row.curveMidi);
    const int velocities[] = {127, 100, 64, 16, 1};
    const int step = kRate / 5;
    std::vector<MidiInput> events;
    for (int i = 0; i < 5; ++i) {
      events.push_back(note_on(i * step, 60, velocities[i]));
      events.push_back(note_off(i * step + step / 2, 60));
    }
    voice.graph.play(events, 5 * step);
    expect_clean(voice.graph.left);
    for (int i = 0; i < 5; ++i) {
      // Sustain 0.5 times the velocity's level, held exactly once the decay has ended.
      const double level = 0.5 * velocity_level(velocities[i], row.exponent);
      voice.expectLevel(i * step + step / 4, i * step + step / 2, level, 1e-6 * level + 1e-9,
                        "sustain");
    }
  }
}

// Four notes hold the four voices; a fifth steals one. The steady tone and flat envelope (no
// attack or release time, sustain 1) make each voice add its velocity's level to the output, so
// the stolen voice's gate gap shows as a step down of exactly its level for exactly 16 frames.
TEST(PlayedVoice, AStolenVoiceFallsSilentForTheGateGapAndReturnsWithTheNewNote) {
  VoiceGraph voice({"0 0.05 1 0", 0});
  ASSERT_TRUE(voice.graph.ready()) << voice.graph.error();
  const int velocities[] = {127, 96, 64, 32};
  const int steal = 2000;
  std::vector<MidiInput> events;
  for (int k = 0; k < kVoices; ++k)
    events.push_back(note_on(0, 60 + 4 * k, velocities[k]));
  events.push_back(note_on(steal, 79, 16));
  voice.graph.play(events, steal + 1000);
  expect_clean(voice.graph.left);

  double all = 0;
  for (int v : velocities) all += velocity_level(v, 1.0f);
  voice.expectLevel(kGateGap + 2, steal, all, 1e-5, "four notes");
  const double stolen = all - voice.graph.left[steal];
  int matches = 0;
  for (int v : velocities) matches += std::fabs(stolen - velocity_level(v, 1.0f)) < 1e-5;
  EXPECT_EQ(matches, 1) << "the step down is one voice's level: " << stolen;
  voice.expectLevel(steal, steal + kGateGap, all - stolen, 1e-5, "gate gap");
  voice.expectLevel(steal + kGateGap, steal + 1000, all - stolen + velocity_level(16, 1.0f), 1e-5,
                    "new note");
}

// The wheel to 16383 with a range of 1 octave heads the pitch for +8191/8192 octave. A call of
// 800 frames or more ramps it linearly over 800 frames; shorter calls restart the 800-frame ramp
// from where it stands, so each covers its share of the distance that is left.
TEST(PlayedVoice, PitchWheelRampsThePitchAndTheTone) {
  const float target = 8191.0f / 8192.0f;
  for (const int call : {1024, 256}) {
    SCOPED_TRACE(call);
    VoiceGraph voice({"0.005 0.05 0.8 0.05", kMiddleCHz});
    ASSERT_TRUE(voice.graph.ready()) << voice.graph.error();
    const int bend = 4 * call, back = 100 * call;
    voice.graph.play({note_on(0, 72), wheel(bend, 16383), wheel(back, 8192)}, back + 100 * call,
                     call);
    const std::vector<float>& pitch = voice.graph.right;
    expect_clean(pitch);
    EXPECT_EQ(pitch[bend - 1], 1.0f);  // voice 0 plays the only note
    if (call >= 800) {
      for (int t = 0; t < 800; ++t)
        ASSERT_NEAR(pitch[bend + t], 1.0 + target * t / 800.0, 1e-5) << t;
      EXPECT_EQ(pitch[bend + 800], 1.0f + target);
    } else {
      for (int j = 0; j < 12; ++j) {
        const double left = std::pow(1.0 - call / 800.0, j);
        // Float steps: the rounding of a few hundred additions a block.
        ASSERT_NEAR(pitch[bend + j * call], 1.0 + target * (1.0 - left), 1e-4) << j;
      }
    }
    // Bent up an octave, the tone sounds two octaves above middle C.
    const std::vector<float> bent(voice.graph.left.begin() + back - kRate / 2,
                                  voice.graph.left.begin() + back);
    const double expected = 4 * kMiddleCHz * std::exp2(target - 1.0);
    EXPECT_NEAR(
        cents_between(spectral_peaks(bent, kRate, 1).front().frequency, expected), 0, 1);
    // Back at the centre the offset returns to 0 and the pass stops.
    EXPECT_EQ(pitch.back(), 1.0f);
  }
}

// Attack 10 ms, decay 50 ms to 0.5, release 100 ms, on both curves: the gate gap, the frame that
// starts the attack, the halfway points of each segment, the peak, the exact sustain and the end
// of the release fall on the frames the segment times give at 44.1 kHz.
TEST(PlayedVoice, EnvelopeStagesRunAtTheirTimes) {
  struct Curve {
    const char* name;
    int linearMidi;
    double half;      // how far a segment has gone at its halfway step
    double endGap;    // how far short of its aim it ends, before a snap
    bool snaps;       // the approach lands on its aim one frame after its last step
  };
  const Curve curves[] = {{"exponential", 0, 1 - std::exp(-kPi), std::exp(-kTwoPi), true},
                          {"linear", 1, 0.5, 0, false}};
  for (const Curve& curve : curves) {
    SCOPED_TRACE(curve.name);
    VoiceGraph voice({"0.01 0.05 0.5 0.1", 0});
    ASSERT_TRUE(voice.graph.ready()) << voice.graph.error();
    for (ModuleRecord* envelope : voice.envelopes) {
      t_parameter_message message{};
      message.kind = kMessageMidiInt;
      message.parameter_id = 5;
      message.value.as_int = curve.linearMidi;
      envelope->set_parameter(envelope, &message);
    }
    const int on = 1000, off = 20000;
    voice.graph.play({note_on(on, 60, 127), note_off(off, 60)}, 30000);
    expect_clean(voice.graph.left);
    const std::vector<float>& out = voice.graph.left;
    const double v = velocity_level(127, 1.0f);
    const double tolerance = 3e-3;
    const int attack = segment_frames(0.01f), decay = segment_frames(0.05f),
              release = segment_frames(0.1f);
    ASSERT_EQ(attack, 441);
    const int rise = on + kGateGap;  // the gate opens; this frame starts the attack
    voice.expectLevel(0, rise + 1, 0, 1e-12, "before the attack");
    EXPECT_NEAR(out[rise + attack / 2] / v, curve.half, tolerance);
    EXPECT_NEAR(out[rise + attack] / v, 1 - curve.endGap, tolerance);
    const int peak = rise + attack + 1;  // the attack ends, the decay starts from the peak
    EXPECT_NEAR(out[peak] / v, 1.0, curve.snaps ? 1e-7 : tolerance);
    EXPECT_NEAR(out[peak + decay / 2] / v, 1 - 0.5 * curve.half, tolerance);
    voice.expectLevel(peak + decay + 1, off + 1, 0.5 * v, 1e-7, "sustain");
    EXPECT_NEAR(out[off + release / 2] / v, 0.5 * (1 - curve.half), tolerance);
    // A line stays where its last float step left it.
    voice.expectLevel(off + release + 1, 30000, 0, curve.snaps ? 1e-12 : 1e-4, "after release");
  }
}

}  // namespace

}  // namespace played_voice_test
