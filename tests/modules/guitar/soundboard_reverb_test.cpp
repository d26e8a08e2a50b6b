// The soundboard reverb record: line lengths read from impulse responses per size class, the
// dry level, the width, the on/off fade and bypass copy, the ten-line state text, and what
// damaged state text and reads cannot do to the tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "modules/guitar/soundboard_reverb.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

std::string creation(int rate = kRate) { return std::to_string(rate) + " 1024 reverb"; }

// Renders an impulse (or `signal`) into input 1; answers both outputs.
struct Stereo {
  std::vector<float> left, right;
};

Stereo render(RecordRig& rig, int frames, const std::function<float(int)>& signal = nullptr) {
  rig.clearTracks();
  rig.render(frames, 64, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      rig.input(1)[i] = signal ? signal(offset + i) : (offset + i == 0 ? 1.0f : 0.0f);
  });
  return {rig.track(1), rig.track(2)};
}

// Frames where an echo starts: runs of steps far above the smooth tail around them, with the
// diffusion and damping at their least so each line returns the impulse whole.
std::set<int> echo_onsets(const std::vector<float>& out, int before) {
  std::vector<float> steps(before, 0.0f);
  for (int n = 2; n < before; ++n) steps[n] = std::fabs(out[n] - out[n - 1]);
  const float threshold = 0.3f * *std::max_element(steps.begin(), steps.end());
  std::set<int> onsets;
  for (int n = 2; n < before; ++n)
    if (steps[n] > threshold && steps[n - 1] <= threshold) onsets.insert(n);
  return onsets;
}

RecordRig* clear_lines(RecordRig& rig) {
  rig.setInt(kSoundboardReverbDiffusionId, 0);  // diffusion -0.01
  rig.setInt(kSoundboardReverbCutoffId, 0);     // the brightest damping
  return &rig;
}

TEST(SoundboardReverb, ANewRecordHasItsLengthsAndDryLevel) {
  RecordRig rig(create_soundboard(creation().c_str()));
  const Stereo out = render(*clear_lines(rig), 300);
  EXPECT_FLOAT_EQ(out.left[0], 0.70710677f);
  EXPECT_EQ(echo_onsets(out.left, 300), (std::set<int>{167, 199, 233, 283}));
  EXPECT_EQ(rig.get(kSoundboardReverbSizeId).value.as_int, 1);
  EXPECT_NEAR(state_value(rig.saveState(), "size"), 48.0 / 127, 1e-5);
}

TEST(SoundboardReverb, SizeClassFourDoublesTheLines) {
  RecordRig rig(create_soundboard(creation().c_str()));
  rig.setInt(kSoundboardReverbSizeId, 4);
  EXPECT_EQ(rig.get(kSoundboardReverbSizeId).value.as_int, 4);
  const std::string text = rig.saveState();
  EXPECT_NEAR(state_value(text, "size"), 144.0 / 127, 1e-5);
  EXPECT_EQ(state_value(text, "size_ratio"), 2);
  const Stereo out = render(*clear_lines(rig), 840);
  EXPECT_EQ(echo_onsets(out.left, 840), (std::set<int>{467, 571, 661, 823}));
}

TEST(SoundboardReverb, PresetsChooseTheirLines) {
  RecordRig rig(create_soundboard(creation().c_str()));
  rig.setInt(kSoundboardReverbSizeId, 2);  // ratio 1
  rig.setInt(kSoundboardReverbPresetId, 2);
  const Stereo out = render(*clear_lines(rig), 155);
  EXPECT_EQ(echo_onsets(out.left, 155), (std::set<int>{53, 79, 107, 151}));
}

// What must not cut a ringing tail: a size within the class, reading every parameter (the
// preset's reply among them), a state text of unknown names.
TEST(SoundboardReverb, TheTailSurvivesWhatChangesNoLine) {
  struct Case {
    const char* what;
    std::function<void(RecordRig&)> act;
  };
  const std::vector<Case> cases = {
      {"size in its class", [](RecordRig& r) { r.setFloat(kSoundboardReverbSizeId, 1.2f); }},
      {"reads",
       [](RecordRig& r) {
         for (int id = kSoundboardReverbSizeId; id <= kSoundboardReverbStereoId; ++id) r.get(id);
       }},
      {"unknown names", [](RecordRig& r) { r.loadState("colour 3 flavour 4 }\n"); }},
  };
  for (const Case& c : cases) {
    RecordRig acted(create_soundboard(creation().c_str()));
    RecordRig control(create_soundboard(creation().c_str()));
    render(acted, 2000);
    render(control, 2000);
    c.act(acted);
    const Stereo a = render(acted, 2000, [](int) { return 0.0f; });
    const Stereo b = render(control, 2000, [](int) { return 0.0f; });
    EXPECT_EQ(a.left, b.left) << c.what;
    EXPECT_GT(rms(a.left, 0, 2000), 1e-4) << c.what;
  }
}

TEST(SoundboardReverb, WidthSplitsTheLinesBetweenTheOutputs) {
  RecordRig narrow(create_soundboard(creation().c_str()));
  const Stereo same = render(narrow, 4000);
  EXPECT_EQ(same.left, same.right);
  RecordRig wide(create_soundboard(creation().c_str()));
  clear_lines(wide);
  ASSERT_EQ(wide.loadState(wide.saveState() + " stereo 1 }\n"), 0);
  const Stereo split = render(wide, 300);
  EXPECT_EQ(echo_onsets(split.left, 300), (std::set<int>{167, 233}));
  EXPECT_EQ(echo_onsets(split.right, 300), (std::set<int>{199, 283}));
}

TEST(SoundboardReverb, SwitchingOffFadesAndThenCopiesTheInput) {
  RecordRig rig(create_soundboard(creation().c_str()));
  const auto sine = [](int n) { return static_cast<float>(std::sin(0.05 * n)); };
  render(rig, 1000, sine);
  rig.setInt(kSoundboardReverbOnOffId, 0);
  EXPECT_EQ(rig.get(kSoundboardReverbOnOffId).value.as_int, 0);
  const Stereo out = render(rig, 2000, sine);
  // 441 samples of fade, the rest of that block at silence, then the input itself.
  EXPECT_GT(std::fabs(out.left[100]), 0.0f);
  EXPECT_EQ(out.left[445], 0.0f);
  for (int n = 448; n < 2000; ++n) {
    ASSERT_EQ(out.left[n], sine(n)) << n;
    ASSERT_EQ(out.right[n], sine(n)) << n;
  }
  rig.setInt(kSoundboardReverbOnOffId, 1);
  const Stereo back = render(rig, 1000, sine);
  EXPECT_EQ(back.left[0], 0.0f) << "fades in from silence";
  EXPECT_NE(back.left[999], sine(999));
}

TEST(SoundboardReverb, LoadedBypassFadesOutAndAStateWithoutItIsHeard) {
  RecordRig rig(create_soundboard(creation().c_str()));
  ASSERT_EQ(rig.loadState("bypass 1 }\n"), 0);
  EXPECT_EQ(rig.get(kSoundboardReverbOnOffId).value.as_int, 0);
  const auto sine = [](int n) { return static_cast<float>(std::sin(0.05 * n)); };
  const Stereo off = render(rig, 1000, sine);
  EXPECT_EQ(off.left[999], sine(999));
  // Mended: a state without the switch must not leave the module silent.
  ASSERT_EQ(rig.loadState("decay 0.3 }\n"), 0);
  EXPECT_EQ(rig.get(kSoundboardReverbOnOffId).value.as_int, 1);
  const Stereo on = render(rig, 2000, sine);
  EXPECT_GT(rms(on.left, 1000, 2000), 0.1);
  EXPECT_NE(on.left[1999], sine(1999));
}

TEST(SoundboardReverb, StateTextHasItsTenLinesAndRoundTrips) {
  RecordRig rig(create_soundboard(creation().c_str()));
  rig.setInt(kSoundboardReverbDecayId, 90);
  rig.setInt(kSoundboardReverbMixId, 30);
  rig.setInt(kSoundboardReverbPresetId, 3);
  rig.setInt(kSoundboardReverbStereoId, 100);
  const std::string text = rig.saveState();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 10u);
  std::string stereoField = " stereo";
  stereoField.resize(19, ' ');
  EXPECT_EQ(lines[8].substr(2, 19), stereoField);
  std::string bypassField = " bypass";
  bypassField.resize(18, ' ');
  EXPECT_EQ(lines[9], "  " + bypassField + "0");
  RecordRig copy(create_soundboard(creation().c_str()));
  ASSERT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
}

// Mended: a state's size ratio is held to those of the classes, every value to its range.
TEST(SoundboardReverb, DamagedStateAndMessagesStayFinite) {
  for (const char* state : {"size_ratio 1000 }\n", "size_ratio -64 decay 1e-30 }\n",
                            "size_ratio nan cutoff 1e9 low_freq_cutoff -4 }\n",
                            "size 1e9 type 77 diffusion -40 }\n"}) {
    RecordRig rig(create_soundboard(creation().c_str()));
    ASSERT_EQ(rig.loadState(state), 0) << state;
    const double ratio = state_value(rig.saveState(), "size_ratio");
    EXPECT_GE(ratio, 0.3) << state;
    EXPECT_LE(ratio, 2.0) << state;
    const Stereo out = render(rig, kRate);
    EXPECT_TRUE(all_finite(out.left) && all_finite(out.right)) << state;
    EXPECT_EQ(count_denormals(out.left), 0) << state;
  }
  RecordRig rig(create_soundboard(creation().c_str()));
  rig.setInt(kSoundboardReverbSizeId, 4);
  rig.setInt(kSoundboardReverbDiffusionId, 127);  // the strongest diffusion at the largest ratio
  rig.setPhysical(kSoundboardReverbDecayId, -5);
  rig.setPhysical(kSoundboardReverbCutoffId, 1e30f);
  rig.setPhysical(kSoundboardReverbMixId, std::nanf(""));
  const Stereo out = render(rig, kRate * 2);
  EXPECT_TRUE(all_finite(out.left));
  EXPECT_LT(peak_level(out.left), 10);
}

// At low rates the loop stays stable with the brightest damping and the longest decay; the tail
// dies away without denormals.
TEST(SoundboardReverb, TheTailDecaysAtEveryRate) {
  for (int rate : {8000, 22050, 44100, 96000, 192000}) {
    RecordRig rig(create_soundboard(creation(rate).c_str()));
    rig.setInt(kSoundboardReverbCutoffId, 0);
    rig.setInt(kSoundboardReverbDecayId, 127);
    const Stereo out = render(rig, rate * 6);
    EXPECT_TRUE(all_finite(out.left)) << rate;
    EXPECT_EQ(count_denormals(out.left), 0) << rate;
    EXPECT_LT(rms(out.left, rate * 5, rate * 6), 1e-6) << rate;
    EXPECT_LT(peak_level(out.left), 4) << rate;
  }
}

}  // namespace
