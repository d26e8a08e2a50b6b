// The noise of the records that play noise of their own (noise_mallet, noise_damper and the
// brass's breath), in script-built patches: two voices, or two sub-synths built alike, play
// unrelated noise, and the same patch plays the same noise wherever it is made: in a second
// instance open beside the first, built again, reloaded from its state, and after a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script/synth/lua_synth_module.h"
#include "script/synth/zub_dsp_interface.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kFrames = ScriptSynthRig::kRate / 2;
constexpr const char* kNoiseSources[] = {"noise_mallet", "noise_damper", "brass"};

// Two notes struck together every 1000 frames, each held for 200.
std::vector<MidiInput> two_note_train() {
  std::vector<MidiInput> events;
  for (unsigned t = 0; t < kFrames; t += 1000)
    events.insert(events.end(),
                  {note_on(t, 60), note_on(t, 64), note_off(t + 200, 60), note_off(t + 200, 64)});
  return events;
}

struct Played {
  std::vector<float> left, right;
  bool operator==(const Played&) const = default;
};

// The fixture graph of one noise source (or its two sub-synths), ready to play.
struct NoisePatch {
  explicit NoisePatch(const char* source, const char* graph = "createLuaSynth") {
    register_lua_synth_module_type(rig.engine);
    rig.run(std::string("NOISE_SOURCE = '") + source + "'");
    EXPECT_TRUE(rig.bind(std::string("return require('noise_voices').") + graph));
    EXPECT_TRUE(rig.engine.prepare(ScriptSynthRig::kRate));
  }
  Played play() {
    rig.left.clear();
    rig.right.clear();
    rig.play(two_note_train(), kFrames);
    return {rig.left, rig.right};
  }
  std::string state() {
    std::vector<char> buffer(1 << 20);
    uint64_t capacity = buffer.size();
    rig.engine.specialRequest(special_request::kSaveState, buffer.data(), &capacity);
    return buffer.data();
  }
  ScriptSynthRig rig;
};

// The exciters' noise is compared in what it adds sample to sample; the horns play the same
// note and differ only by their breath.
void expect_unrelated(const Played& p, const char* source) {
  ASSERT_GT(rms(p.left, 0, kFrames), 1e-5) << source;
  ASSERT_GT(rms(p.right, 0, kFrames), 1e-5) << source;
  if (std::string(source) == "brass") {
    EXPECT_NE(p.left, p.right) << source;
  } else {
    EXPECT_LT(std::fabs(correlation(roughness(p.left), roughness(p.right))), 0.1) << source;
  }
}

TEST(GraphNoise, TwoVoicesAndTwoSubSynthsBuiltAlikePlayUnrelatedNoise) {
  for (const char* source : kNoiseSources) expect_unrelated(NoisePatch(source).play(), source);
  expect_unrelated(NoisePatch("brass", "subSynths").play(), "brass");
}

TEST(GraphNoise, TheSamePatchPlaysTheSameNoiseWhereverItIsMade) {
  for (const char* source : kNoiseSources) {
    NoisePatch first(source);
    const std::string state = first.state();
    const Played played = first.play();
    NoisePatch beside(source);
    EXPECT_TRUE(beside.play() == played) << source << ": a second instance";
    NoisePatch reloaded(source);
    ASSERT_EQ(reloaded.rig.engine.specialRequest(special_request::kLoadState,
                                                 const_cast<char*>(state.c_str()), nullptr),
              0);
    EXPECT_TRUE(reloaded.play() == played) << source << ": reloaded";
    if (std::string(source) == "brass") continue;  // a held horn rings on through a reset
    first.rig.engine.reset(ScriptSynthRig::kRate);
    EXPECT_TRUE(first.play() == played) << source << ": after a reset";
  }
  NoisePatch nested("brass", "subSynths");
  const Played played = nested.play();
  EXPECT_TRUE(NoisePatch("brass", "subSynths").play() == played) << "sub-synths";
}

}  // namespace
