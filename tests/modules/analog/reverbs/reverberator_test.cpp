// The reverberator measured from rendered signals: the early taps and the prime line lengths at
// two rates, the decay time and its one law for messages and loads, the room sizes, the faded
// on/off switch, the multi-effect's settings, the limits on outside settings and the state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "modules/analog/reverbs/reverberator.h"
#include "tests/modules/analog/effect_round_trip.h"
#include "tests/modules/analog/line_memory.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

ModuleRecord* reverb(int rate = 44100) {
  return create_reverberator((std::to_string(rate) + " 1024 room").c_str());
}

// Renders `frames` with an impulse at frame 0 on the left input (and the right when asked).
void impulse(RecordRig& rig, int frames, bool right = false) {
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = offset + i == 0 ? 1.0f : 0.0f;
      rig.input(2)[i] = right && offset + i == 0 ? 1.0f : 0.0f;
    }
  });
}

// Frames where the signal rises above the threshold after three quiet frames.
std::vector<int> onsets(const std::vector<float>& x, float threshold) {
  std::vector<int> at;
  for (size_t n = 3; n < x.size(); ++n)
    if (std::fabs(x[n]) > threshold && std::fabs(x[n - 1]) <= threshold &&
        std::fabs(x[n - 2]) <= threshold && std::fabs(x[n - 3]) <= threshold)
      at.push_back(static_cast<int>(n));
  return at;
}

TEST(Reverberator, EarlyTapsAndPrimeLineLengthsAtEachRate) {
  struct Case { int rate; std::vector<int> lengths; };
  for (const Case& c : {Case{44100, {1327, 1867, 2579, 3061, 3643, 4337}},
                        Case{48000, {1439, 2029, 2803, 3331, 3967, 4703}}}) {
    RecordRig rig(reverb(c.rate));
    rig.setInt(kReverbDiffusionId, 0);  // the least diffusion: the allpass echoes stay faint
    impulse(rig, 5000);
    const std::vector<int> at = onsets(rig.track(1), 0.01f);
    ASSERT_GE(at.size(), 2u) << c.rate;
    EXPECT_EQ(at[0], c.lengths[0]) << c.rate;  // early tap 1
    EXPECT_EQ(at[1], c.lengths[1]) << c.rate;  // early tap 2
    for (size_t i = 2; i < c.lengths.size(); ++i)  // each network line
      EXPECT_NE(std::find(at.begin(), at.end(), c.lengths[i]), at.end()) << c.rate << " " << i;
    EXPECT_FLOAT_EQ(rig.track(1)[0], std::cos(0.7853982f));  // the dry path
  }
}

TEST(Reverberator, AFreshModuleAndTheRoomSizes) {
  RecordRig rig(reverb());
  EXPECT_EQ(rig.get(kReverbSizeId).value.as_int, 1);
  EXPECT_EQ(rig.saveState(),
            "   decay            1\n   cutoff           0.25\n   diffusion        -0.4\n"
            "   size             0.377953\n   size_ratio       1\n   low_freq_cutoff  50\n"
            "   mix              0.785398\n   bypass           0\n");
  const char* ratios[] = {"0.65", "1", "1.5", "2"};
  for (int v = 0; v < 4; ++v) {
    rig.setInt(kReverbSizeId, v);
    EXPECT_EQ(rig.get(kReverbSizeId).value.as_int, v);
    EXPECT_NE(rig.saveState().find(std::string("size_ratio       ") + ratios[v] + "\n"),
              std::string::npos) << v;
  }
}

TEST(Reverberator, DecayTimeFollowsTheControlAndTheRoom) {
  struct Case { int size; int decay; double t60; };
  // T60 = decay x K^1.5: 0.4 x 10.5^(v/127) s in a room of ratio K.
  for (const Case c : {Case{1, 0, 0.4}, Case{1, 64, 0.4 * std::pow(10.5, 64 / 127.0)},
                       Case{3, 0, 0.4 * std::pow(2.0, 1.5)}}) {
    RecordRig rig(reverb());
    rig.setInt(kReverbSizeId, c.size);
    rig.setInt(kReverbDecayId, c.decay);
    rig.setInt(kReverbHighDampId, 0);  // the least high damping
    rig.setInt(kReverbLowDampId, 0);
    impulse(rig, static_cast<int>(44100 * c.t60 * 1.5));
    std::vector<float> tail(rig.track(1).begin() + 5000, rig.track(1).end());
    EXPECT_NEAR(decay_time_t60(tail, 44100, 30), c.t60, c.t60 * 0.3) << c.size << " " << c.decay;
  }
}

TEST(Reverberator, AReloadedSettingSoundsAsItWasSet) {
  // A decay set by message in the largest room and the same setting loaded: one decay law.
  RecordRig set(reverb());
  set.setInt(kReverbSizeId, 3);
  set.setInt(kReverbDecayId, 100);
  RecordRig loaded(reverb());
  ASSERT_EQ(loaded.loadState(set.saveState() + "}"), 0);
  impulse(set, 30000, true);
  impulse(loaded, 30000, true);
  // The saved decay has six digits: the two differ by its rounding only.
  for (int output = 1; output <= 2; ++output) {
    double difference = 0;
    for (size_t n = 0; n < set.track(output).size(); ++n)
      difference = std::max(difference, std::fabs(double(set.track(output)[n]) - loaded.track(output)[n]));
    EXPECT_LT(difference, 1e-4 * peak_level(set.track(output))) << output;
  }
}

// The mix, the one listed parameter, takes its physical angle (g.setInternalValue) as its message
// takes a MIDI step: 0 all dry, pi/2 all wet.
TEST(Reverberator, ThePhysicalMixActsAsItsMessage) {
  for (const auto& [angle, step] : {std::pair{0.0f, 0}, std::pair{1.5707964f, 127}}) {
    RecordRig physical(reverb());
    RecordRig midi(reverb());
    physical.setPhysical(kReverbMixId, angle);
    midi.setInt(kReverbMixId, step);
    EXPECT_EQ(physical.saveState(), midi.saveState()) << angle;
    impulse(physical, 8000);
    impulse(midi, 8000);
    EXPECT_EQ(physical.track(1), midi.track(1)) << angle;
  }
}

TEST(Reverberator, SwitchingOffFadesThenCopiesAndOnFadesInFromDry) {
  RecordRig rig(reverb());
  rig.setInt(kReverbOnId, 0);
  EXPECT_EQ(rig.get(kReverbOnId).value.as_int, 0);
  rig.render(8192, 512, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, 0.5f); });
  const std::vector<float>& y = rig.track(1);
  EXPECT_NE(y[2000], 0.5f);  // still fading: the network runs
  EXPECT_FLOAT_EQ(y[8000], 0.5f);  // after 4410 samples and the block's end: a copy
  rig.clearTracks();
  rig.setInt(kReverbOnId, 1);
  impulse(rig, 1000);
  EXPECT_NEAR(rig.track(1)[0], 1.0f, 1e-3);  // dry only at first
  EXPECT_EQ(onsets(rig.track(1), 1e-6f), std::vector<int>{});  // the lines were cleared
  RecordRig ticked(reverb());
  ticked.output(1)[0] = 3.0f;
  ticked.record()->tick(ticked.record());
  EXPECT_EQ(ticked.output(1)[0], 3.0f);
}

TEST(Reverberator, TheMultiEffectSettingsLoadAsListed) {
  for (const char* text :
       {"   decay            1.60371\n   cutoff           0.187834\n   diffusion        -0.390787\n"
        "   size             0.377953\n   size_ratio       1\n   low_freq_cutoff  61.0036\n"
        "   mix              0.346317\n   bypass           0\n",
        "   decay            1.75926\n   cutoff           0.17789\n   diffusion        -0.512835\n"
        "   size             0.629921\n   size_ratio       1.5\n   low_freq_cutoff  69.2457\n"
        "   mix              0.346317\n   bypass           0\n",
        "   decay            2.7948\n   cutoff           0.135532\n   diffusion        -0.493307\n"
        "   size             0.88189\n   size_ratio       2\n   low_freq_cutoff  74.7162\n"
        "   mix              0.346317\n   bypass           0\n"}) {
    RecordRig rig(reverb());
    ASSERT_EQ(rig.loadState(std::string(text) + "}"), 0);
    EXPECT_EQ(rig.saveState(), text);
    impulse(rig, 44100);
    EXPECT_TRUE(all_finite(rig.track(1)));
    EXPECT_FLOAT_EQ(rig.track(1)[0], std::cos(0.346317f));
  }
}

// A reverberator, what it plays and what its delay memory holds.
struct HeardRoom {
  explicit HeardRoom(int rate) : rig(reverb(rate)) {}
  uint64_t memory() const {
    ModuleRecord* r = rig.record();
    return fingerprint({reverberator_line(r, 0), reverberator_line(r, 1), reverberator_line(r, 2),
                        reverberator_line(r, 3), reverberator_line(r, 4)});
  }
  void zero() {
    for (int line = 0; line <= 4; ++line) {
      const std::span<float> x = reverberator_line(rig.record(), line);
      std::fill(x.begin(), x.end(), 0.0f);
    }
  }
  void play(const std::vector<float>& noise, int from, int frames, int block) {
    rig.render(frames, block, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = noise[(from + offset + i) % noise.size()];
        rig.input(2)[i] = noise[(from + offset + i + 4099) % noise.size()];
      }
    });
  }
  RecordRig rig;
};

// A change of room leaves the old echoes in memory and zeroes only what each block's pointers
// reach: the message writes nothing, yet what is heard after any message is what a twin plays
// whose memory the test zeroes where the structure changes.
TEST(Reverberator, AStructureChangeWritesNothingYetPlaysAsIfTheLinesWereZeroed) {
  const struct Event {
    const char* what;
    std::function<void(RecordRig&)> send;
    bool clears;
  } events[] = {
      {"a larger room", [](RecordRig& r) { r.setInt(kReverbSizeId, 3); }, true},
      {"a decay", [](RecordRig& r) { r.setInt(kReverbDecayId, 100); }, false},
      {"the same room", [](RecordRig& r) { r.setInt(kReverbSizeId, 3); }, false},
      {"the smallest room", [](RecordRig& r) { r.setInt(kReverbSizeId, 0); }, true},
      {"a reset", [](RecordRig& r) { r.record()->reset(r.record()); }, true},
      {"a load", [](RecordRig& r) { r.loadState("  size 0.6\n  size_ratio 1.5\n}"); }, true},
      {"off", [](RecordRig& r) { r.setInt(kReverbOnId, 0); }, false},
      {"on", [](RecordRig& r) { r.setInt(kReverbOnId, 1); }, true},
  };
  const std::vector<float> noise = noise_stretch(11);
  for (const int rate : {44100, 192000}) {
    for (const int block : {64, 1024}) {
      HeardRoom plain(rate), zeroed(rate);
      // Room 2 of 4 holds echoes far along every line.
      plain.rig.setInt(kReverbSizeId, 2);
      zeroed.rig.setInt(kReverbSizeId, 2);
      int frame = 0;
      plain.play(noise, frame, rate, block);
      zeroed.play(noise, frame, rate, block);
      frame += rate;
      for (const Event& event : events) {
        const uint64_t before = plain.memory();
        event.send(plain.rig);
        event.send(zeroed.rig);
        EXPECT_EQ(plain.memory(), before) << event.what << " at " << rate;
        if (event.clears) zeroed.zero();
        plain.rig.clearTracks();
        zeroed.rig.clearTracks();
        plain.play(noise, frame, rate / 2, block);
        zeroed.play(noise, frame, rate / 2, block);
        frame += rate / 2;
        ASSERT_EQ(plain.rig.track(1), zeroed.rig.track(1)) << event.what << " at " << rate;
        ASSERT_EQ(plain.rig.track(2), zeroed.rig.track(2)) << event.what << " at " << rate;
      }
    }
  }
}

TEST(Reverberator, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  RecordRig rig(reverb());
  for (const float v : {1e30f, -1e30f, 5e9f})
    for (int id = kReverbSizeId; id <= kReverbMixId; ++id) rig.setFloat(id, v);
  ASSERT_EQ(rig.loadState("decay 0 cutoff 0 low_freq_cutoff -3 diffusion 9 size nan size_ratio 0 "
                          "mix 1e30 }"), 0);
  impulse(rig, 44100, true);
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_TRUE(all_finite(rig.track(2)));
  EXPECT_EQ(count_denormals(rig.track(1)), 0);
  RecordRig other(reverb());
  other.setInt(kReverbSizeId, 2);
  other.setInt(kReverbDecayId, 90);
  other.setInt(kReverbHighDampId, 30);
  other.setInt(kReverbLowDampId, 70);
  other.setInt(kReverbDiffusionId, 20);
  other.setInt(kReverbMixId, 100);
  expect_ids_round_trip(other, {1, 2, 3, 4, 5, 6, 7}, reverb());
}

}  // namespace
