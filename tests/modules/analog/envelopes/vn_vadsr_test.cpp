// The vn_vadsr as heard: stages that land on their targets, the fading sustain, the 1 ms fade
// before a retrigger or none with legato, legato gaps, free run, the loops, the latched level,
// on/off with and without pass-through, can-stop-voice and the parameter state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modules/analog/envelopes/vn_vadsr.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// attack 10 ms (441 frames), decay 50 ms (2205), sustain 0.5, release 100 ms (4410).
ModuleRecord* standard(const char* extra = "") {
  return create_vn_vadsr((std::string("44100 1024 0.01 0.05 0.5 0.1 ") + extra + " env").c_str());
}

std::vector<float> play(RecordRig& rig, int frames, const std::function<bool(int)>& gate,
                        float modulation = 0.5f) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = gate(offset + i) ? 1.0f : 0.0f;
      rig.input(2)[i] = modulation;
    }
  });
  return rig.track(1);
}

std::function<bool(int)> vn_vadsr_held_until(int release) {
  return [release](int frame) { return frame < release; };
}

bool can_stop(RecordRig& rig) {
  return rig.record()->supports_request(rig.record(), kCapabilityCanStopVoice) == 1;
}

TEST(VnVadsr, ExponentialStagesLandOnTheirTargets) {
  RecordRig rig(standard());
  const std::vector<float> out = play(rig, 16000, vn_vadsr_held_until(10000));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[441], 1.0f, 1e-3f);
  EXPECT_EQ(out[442], 1.0f);
  EXPECT_LT(*std::max_element(out.begin(), out.end()), 1.001f);
  EXPECT_NEAR(out[442 + 2205], 0.5f, 1e-3f);
  // The sustain fades over its time (1000 s by default): still at the level much later.
  EXPECT_NEAR(out[9999], 0.5f, 1e-3f);
  EXPECT_NEAR(out[10000 + 4410], 0.0f, 1e-3f);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
  // The release has ended and the record says so from the next block on.
  play(rig, 256, vn_vadsr_held_until(0));
  EXPECT_TRUE(can_stop(rig));
}

TEST(VnVadsr, LinearStagesAreLines) {
  RecordRig rig(standard());
  rig.setInt(kVnVadsrLinExpId, 0);
  const std::vector<float> out = play(rig, 3000, vn_vadsr_held_until(3000));
  for (int t : {1, 220, 441}) EXPECT_NEAR(out[t], t / 441.0f, 1e-5f) << t;
  EXPECT_NEAR(out[442 + 1102], 0.75f, 1e-3f);
}

TEST(VnVadsr, TheSustainFadesOverItsTime) {
  RecordRig rig(standard());
  rig.setPhysical(kVnVadsrSustainTimeId, 0.1f);  // 4410 frames
  const std::vector<float> out = play(rig, 12000, vn_vadsr_held_until(12000));
  EXPECT_NEAR(out[2647 + 4410], 0.0f, 1e-3f);
  EXPECT_FALSE(can_stop(rig));  // the gate is still high
}

TEST(VnVadsr, ARetriggerFadesOneMillisecondUnlessLegato) {
  for (int legato : {0, 1}) {
    RecordRig rig(standard());
    rig.setInt(kVnVadsrLegatoId, legato);
    // Released at 3000, struck again at 4000 during the release.
    const std::vector<float> out = play(rig, 6000, [](int f) { return f < 3000 || f >= 4000; });
    const float before = out[3999];
    ASSERT_GT(before, 0.01f);
    if (legato) {
      // Legato bridges the first 44 frames of the gap, so the release began 44 frames late.
      EXPECT_GT(out[4001], before);
    } else {
      EXPECT_LT(out[4001], before);
      EXPECT_NEAR(out[4044], 0.0f, 1e-3f);
      EXPECT_GT(out[4046 + 441], 0.99f);
    }
  }
}

TEST(VnVadsr, LegatoBridgesShortGaps) {
  RecordRig rig(standard());
  rig.setInt(kVnVadsrLegatoId, 1);
  const std::vector<float> out = play(rig, 6000, [](int f) { return f < 3000 || f >= 3040; });
  for (int i = 3000; i < 3100; ++i) ASSERT_NEAR(out[i], 0.5f, 1e-3f) << i;
}

TEST(VnVadsr, FreeRunFinishesAttackAndDecayAfterAOneFrameGate) {
  RecordRig rig(standard());
  rig.setInt(kVnVadsrFreeRunId, 1);
  const std::vector<float> out = play(rig, 8000, vn_vadsr_held_until(1));
  // The frame the gate falls on only moves to the free attack.
  EXPECT_EQ(out[443], 1.0f);
  EXPECT_NEAR(out[443 + 2205], 0.5f, 1e-3f);
  EXPECT_NEAR(out[443 + 2205 + 4411], 0.0f, 1e-3f);
}

TEST(VnVadsr, LoopOneCyclesWhileTheGateIsHeld) {
  RecordRig rig(standard());
  rig.setInt(kVnVadsrLoopId, 1);
  const std::vector<float> out = play(rig, 12000, vn_vadsr_held_until(12000));
  int peaks = 0;
  for (size_t i = 1; i + 1 < out.size(); ++i)
    if (out[i] > 0.99f && out[i - 1] <= 0.99f) ++peaks;
  EXPECT_GE(peaks, 4);
  EXPECT_GT(*std::min_element(out.begin() + 1000, out.end()), 0.49f);
}

// The loops and free run as heard: (frame, value) points on the standard envelope, whose attack
// peaks at 441, decay reaches the sustain at 2647 (2648 when free run costs the gate's frame)
// and release lands at 0 after 4410 frames.
TEST(VnVadsr, LoopsAndFreeRunCycleAsTheirModesSay) {
  struct Point {
    int frame;
    float value;
  };
  struct Case {
    const char* what;
    int loop, free_run, gate_frames;
    std::vector<Point> points;
    bool stops;  // can the voice stop at the end
  } cases[] = {
      {"loop 2 runs attack, decay and release while held, then releases",
       2, 0, 8000, {{441, 1}, {2647, 0.5f}, {7058, 0}, {7500, 1}, {12420, 0}}, true},
      {"loop 3 rises to the peak again when the gate falls, then releases",
       3, 0, 5000, {{4999, 0.5f}, {5441, 1}, {9852, 0}}, true},
      {"free run with loop 1 cycles between peak and sustain after a one-frame gate",
       1, 1, 1, {{442, 1}, {2648, 0.5f}, {3090, 1}, {5296, 0.5f}, {19000, -1}}, false},
      {"free run with loop 2 cycles down to 0 and up again after a one-frame gate",
       2, 1, 1, {{442, 1}, {2648, 0.5f}, {7059, 0}, {7501, 1}}, false},
  };
  for (const Case& c : cases) {
    RecordRig rig(standard());
    rig.setInt(kVnVadsrLoopId, c.loop);
    rig.setInt(kVnVadsrFreeRunId, c.free_run);
    const std::vector<float> out = play(rig, 20000, vn_vadsr_held_until(c.gate_frames));
    for (const Point& p : c.points) {
      if (p.value < 0) {
        // Still cycling: the last 3000 frames reach the peak and stay above the sustain.
        EXPECT_GT(*std::max_element(out.end() - 3000, out.end()), 0.99f) << c.what;
        EXPECT_GT(*std::min_element(out.end() - 3000, out.end()), 0.49f) << c.what;
        continue;
      }
      EXPECT_NEAR(out[p.frame], p.value, 2e-3f) << c.what << " at " << p.frame;
    }
    EXPECT_TRUE(all_finite(out)) << c.what;
    EXPECT_EQ(can_stop(rig), c.stops) << c.what;
  }
}

TEST(VnVadsr, TheModulationInputScalesTheLatchedLevel) {
  RecordRig rig(standard());
  rig.setPhysical(kVnVadsrAmpModId, 2.0f);  // amp_mod 2: input 1.0 doubles the level
  const std::vector<float> out = play(rig, 3000, vn_vadsr_held_until(3000), 1.0f);
  EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 2.0f, 2e-3f);
  EXPECT_NEAR(out.back(), 1.0f, 2e-3f);
}

TEST(VnVadsr, OffIsSilentOrPassesTheGate) {
  RecordRig rig(standard());
  rig.setInt(kOnOffParameterId, 0);
  const std::vector<float> out = play(rig, 1000, vn_vadsr_held_until(500));
  for (float x : out) ASSERT_EQ(x, 0.0f);
  EXPECT_TRUE(can_stop(rig));
  RecordRig pass(standard("1"));
  pass.setInt(kOnOffParameterId, 0);
  const std::vector<float> passed = play(pass, 512, vn_vadsr_held_until(300));
  EXPECT_EQ(passed[10], 1.0f);
  EXPECT_FALSE(can_stop(pass));
  play(pass, 256, vn_vadsr_held_until(0));
  EXPECT_TRUE(can_stop(pass));
}

TEST(VnVadsr, StateTextRoundTripsAndGetThenSetChangesNothing) {
  RecordRig rig(standard());
  rig.setInt(kVnVadsrLoopId, 2);
  rig.setPhysical(kVnVadsrAmpModId, 1.5f);
  EXPECT_EQ(expect_parameters_round_trip(rig, create_vn_vadsr("44100 1024 1 1 1 1 0 env")),
            "   attack 0.01\n   decay 0.05\n   sustain 0.5\n   release 0.1\n"
            "   sustain_time 1000\n   amp_mod 1.5\n   attack_mod 0\n   lin_exp 1\n"
            "   legato 0\n   free_run 0\n   loop 2\n   on_off 1\n");
  EXPECT_STREQ(rig.record()->type_key, "vn_vadsr");
}

TEST(VnVadsr, WildInputsAndSettingsStayFinite) {
  for (float level : {NAN, INFINITY, -1e30f, 1e30f}) {
    RecordRig rig(standard());
    rig.setInt(kVnVadsrAmpModId, 127);
    rig.setInt(kVnVadsrAttackModId, 127);
    rig.clearTracks();
    rig.render(6000, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = (offset + i) % 2000 < 1000 ? level : 0.0f;
        rig.input(2)[i] = level;
      }
    });
    EXPECT_TRUE(all_finite(rig.track(1))) << level;
  }
}

}  // namespace
