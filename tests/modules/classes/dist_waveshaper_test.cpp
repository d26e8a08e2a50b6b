// The waveshaping distortion: bypass as an exact copy, "Nothing" as the DC-blocked gained input
// at every oversampling, the DC blocker's decay, the curve text as printed, the gain glides and
// their end at a reset, a block that does not allocate, and the state text round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/creator_table.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_tree.h"
#include "modules/classes/dist_waveshaper.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Feeds generated signals to the distortion through a RecordRig and compares the recorded output
// with exact copies or worked levels. Most tests build a module with distortion(), set parameters
// by message and render with play(), while module_of() reaches the object for its curve text. The
// module keeps its filter and glide state from one play() to the next, so tests of glides depend
// on the order of renders and settings, and tests that need a clean start build a new rig.
constexpr int kRate = 44100;
using Module = DistWaveshaperModule;

std::unique_ptr<RecordRig> distortion() {
  return std::make_unique<RecordRig>(create_dist_waveshaper("44100 1024 dist"));
}

Module& module_of(RecordRig& rig) { return *StandardModuleBridge<Module>::object(rig.record()); }

// The index given to x restarts at 0 on each call though the module runs on, so a signal continues
// smoothly across calls only if the frame count is a whole number of its periods.
std::vector<float> play(RecordRig& rig, int frames, const std::function<float(int)>& x) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = x(offset + i);
  });
  return rig.track(1);
}

// 0.0427 radians a sample at 44100 Hz is about 300 Hz, with a period near 147 samples.
float sine(int n) { return static_cast<float>(0.8 * std::sin(0.0427 * n)); }

TEST(DistWaveshaper, IsCreatedByKeyFromTheClassTable) {
  const ClassCreatorRow* row = class_creator_table().find("dist_waveshaper");
  ASSERT_NE(row, nullptr);
  ModuleRecord* record = row->creator("44100 1024 d");
  ASSERT_NE(record, nullptr);
  // No rig takes over this record, so the test frees it.
  module_free(record);
}

TEST(DistWaveshaper, OffIsAnExactCopy) {
  auto rig = distortion();
  rig->setInt(Module::Shape, 4);
  rig->setInt(Module::OnOff, 0);
  const std::vector<float> out = play(*rig, 2000, sine);
  // Compared from sample 0: a module switched off before its first block may not fade into the
  // copy.
  for (int n = 0; n < 2000; ++n) ASSERT_EQ(out[n], sine(n)) << n;
}

TEST(DistWaveshaper, NothingIsTheBlockedInputAtEveryOversampling) {
  std::vector<float> first;
  for (int o = 0; o < 4; ++o) {
    // A new rig for each setting starts the blocker from the same state, which the exact
    // comparison needs.
    auto rig = distortion();
    rig->setInt(Module::Oversampling, o);
    const std::vector<float> out = play(*rig, 2000, sine);
    if (o == 0) first = out;
    EXPECT_EQ(out, first) << o;
  }
  // The 20 Hz high-pass alone: a 300 Hz sine passes nearly whole.
  EXPECT_NEAR(rms(first, 1000, 2000), 0.8 / std::sqrt(2.0), 0.01);
}

TEST(DistWaveshaper, AConstantInputDecaysThroughTheBlocker) {
  for (int shape : {0, 2, 7}) {
    auto rig = distortion();
    rig->setInt(Module::Shape, shape);
    rig->setInt(Module::Bias, 100);
    const std::vector<float> out = play(*rig, kRate, [](int) { return 0.5f; });
    // The step itself must come through first, or the decay check would pass on silence. Ten time
    // constants leave e^-10, about 4.5e-5 of it, under the 1e-4 allowed.
    EXPECT_GT(std::fabs(out[0]), 0.1f) << shape;
    // Time constant 1 / (2 pi 20 Hz): about 351 samples.
    EXPECT_LT(std::fabs(out[351 * 10]), 1e-4f * std::fabs(out[0]) + 1e-6f) << shape;
    EXPECT_TRUE(all_finite(out));
    // One second is some 125 time constants, long enough for an unflushed decay to sink through
    // the denormal range of a float.
    EXPECT_EQ(count_denormals(out), 0) << shape;
  }
}

TEST(DistWaveshaper, TheCurveTextIsPrintedAsDrawn) {
  auto rig = distortion();
  // This is a reference into the module, so both checks on it come before the shape changes.
  const std::string& text = module_of(*rig).curveText();
  // After the two axis lines the curve starts at -4 and moves in steps of 0.08; the default shape
  // maps each x to itself.
  const std::string head = "a -4 2 4 -2 m -4 0 l 4 0 m 0 2 l 0 -2 m -4 -4 l -3.92 -3.92 ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with("l 4 4  e")) << text.substr(text.size() - 20);
  rig->setInt(Module::Shape, 7);
  const std::string tube = module_of(*rig).curveText();
  // Shape 7 is flat at both ends but not symmetric: -0.875 up to x = -1.04 and 0.5 from x = 1.04.
  EXPECT_NE(tube.find("m -4 -0.875 "), std::string::npos);
  EXPECT_NE(tube.find("l -1.04 -0.875 "), std::string::npos);
  EXPECT_NE(tube.find("l 1.04 0.5 "), std::string::npos);
  EXPECT_TRUE(tube.ends_with("l 4 0.5  e"));
}

// At half the rate the blocker passes the signal whole, so the output follows the post gain.
TEST(DistWaveshaper, GainsGlideOverTenMillisecondsAndAResetEndsTheGlide) {
  auto rig = distortion();
  // The sign flips every sample, so the even frame counts below keep the alternation unbroken
  // between calls.
  const auto top = [](int n) { return n % 2 ? -0.25f : 0.25f; };
  play(*rig, 512, top);
  rig->setPhysical(Module::PostGain, 0.5f);
  const std::vector<float> out = play(*rig, 1024, top);
  // The glide lasts 441 samples; at 220 the gain is half way from 1 to 0.5, and by 600 it has
  // arrived.
  EXPECT_NEAR(std::fabs(out[220]) / 0.25f, 0.75f, 0.01f);
  EXPECT_NEAR(std::fabs(out[600]) / 0.25f, 0.5f, 1e-3f);
  rig->setPhysical(Module::PostGain, 2.0f);
  // Stops less than a quarter of the way through the glide, so a gain of 2 right after the reset
  // can only come from ending it.
  play(*rig, 100, top);
  rig->record()->reset(rig->record());
  const std::vector<float> after = play(*rig, 4, top);
  EXPECT_NEAR(std::fabs(after[3]) / 0.25f, 2.0f, 0.01f);
}

TEST(DistWaveshaper, EveryShapeAndOversamplingStaysFiniteAndAllocatesNothing) {
  auto rig = distortion();
  rig->setPhysical(Module::PreGain, 4096);
  for (int shape = 0; shape < 8; ++shape)
    for (int o = 0; o < 4; ++o) {
      rig->setInt(Module::Shape, shape);
      rig->setInt(Module::Oversampling, o);
      const std::vector<float> out = play(*rig, 1024, sine);
      // Counting starts after play(), whose vectors allocate, and covers a single block processed
      // on the inputs already in place.
      AllocationCounter counter;
      rig->process(1024);
      EXPECT_EQ(counter.count(), 0u) << shape << " " << o;
      EXPECT_TRUE(all_finite(out)) << shape << " " << o;
      EXPECT_EQ(count_denormals(out), 0);
    }
}

TEST(DistWaveshaper, StateTextRoundTripsWithoutTheCurveText) {
  auto rig = distortion();
  rig->setInt(Module::Shape, 3);
  rig->setInt(Module::Oversampling, 2);
  rig->setInt(Module::PreGain, 90);
  rig->setInt(Module::Bias, 20);
  const std::string text = rig->saveState();
  // The curve text begins with "a -4", so finding none shows it was left out; the copy must redraw
  // its curve from the loaded shape.
  EXPECT_EQ(text.find("a -4"), std::string::npos);
  auto copy = distortion();
  ASSERT_EQ(copy->loadState(text + "}\n"), 0);
  EXPECT_EQ(copy->saveState(), text);
  EXPECT_EQ(module_of(*copy).curveText(), module_of(*rig).curveText());
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
}

}  // namespace
