// The multi-effect as a host plays it: each of its 25 effects chosen and heard, the presets its
// slots start from, the generic controls and the tempo division carried onto the chosen effect,
// the labels, the bypass, the saved state and the delay lines sized from the rate.
#include "script/synth/graph/multi_effect_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/parameter.h"
#include "modular/sync_ports.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

enum Kind {
  kChorusMono = 0, kPingPong = 5, kDigitalDelay = 6, kTapeDelay = 7, kPhaser = 8, kAutoWah = 9,
  kWahWah = 10, kNotch = 11, kDistortion = 12, kTremoloMono = 13, kTremoloStereo = 14,
  kAutoWah2 = 15, kWahWah2 = 16, kAutoWah3 = 17, kEq = 18, kDistortion2 = 19, kDistortion4 = 21,
  kClubReverb = 22, kHallReverb = 23, kLargeHallReverb = 24
};

using Signal = std::function<float(int frame, int channel)>;

float noise(int frame, int channel) {
  uint32_t x = static_cast<uint32_t>(frame) * 2654435761u ^ static_cast<uint32_t>(channel + 1) * 40503u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
}

float sine(double hz, int frame) {
  return static_cast<float>(std::sin(2 * kPi * hz * frame / kRate));
}

// A different tone on each side over a little noise.
float probe(int frame, int channel) {
  return 0.3f * sine(channel == 0 ? 330.0 : 550.0, frame) + 0.1f * noise(frame, channel);
}

float impulse(int frame, int) { return frame == 100 ? 1.0f : 0.0f; }

struct Played {
  std::vector<float> in[2];
  std::vector<float> out[2];
};

class Fx {
public:
  explicit Fx(int rate = kRate) {
    const std::string text = std::to_string(rate) + " 1024 fx";
    ModuleRecord* record = create_multi_effect(text.c_str());
    if (!record) throw std::runtime_error("no multi-effect from \"" + text + "\"");
    rig_ = std::make_unique<RecordRig>(record, kBlock);
    module_ = StandardModuleBridge<MultiEffectModuleBase>::object(record);
  }

  RecordRig& rig() { return *rig_; }
  MultiEffectModuleBase& module() { return *module_; }
  MultiEffectImp& imp() { return *module_->imp(); }

  void choose(int kind) { rig_->setInt(MultiEffectModuleBase::Effect, kind); }
  // Param n (1..3) on its MIDI scale: 0 is -1, 64 is 0, 127 is +1.
  void control(int n, float midi) { rig_->setFloat(MultiEffectModuleBase::Param1 + n - 1, midi); }
  std::string label(int n) const {
    return *module_find_parameter(rig_->record(), MultiEffectModuleBase::Label1 + n - 1)->getText();
  }
  // The chosen effect's parameter, MIDI scale.
  float inner(int kind, int id) { return module_get_parameter_float(imp().effectModule(kind), id); }

  Played play(double seconds, const Signal& signal) {
    Played played;
    rig_->clearTracks();
    rig_->render(static_cast<int>(seconds * kRate), kBlock, [&](int offset, int frames) {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
          rig_->input(c + 1)[i] = signal(offset + i, c);
          played.in[c].push_back(rig_->input(c + 1)[i]);
        }
    });
    for (int c = 0; c < 2; ++c) played.out[c] = rig_->track(c + 1);
    return played;
  }

private:
  std::unique_ptr<RecordRig> rig_;
  MultiEffectModuleBase* module_ = nullptr;
};

double difference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return rms(d, 0, static_cast<int>(d.size()));
}

double level(const std::vector<float>& x) { return rms(x, 0, static_cast<int>(x.size())); }

void expect_clean(const std::vector<float>& track, double bound = 8.0) {
  EXPECT_TRUE(all_finite(track));
  EXPECT_EQ(count_denormals(track), 0);
  EXPECT_LT(peak_level(track), bound);
}

TEST(MultiEffect, EveryEffectIsChosenAndSoundsCleanAndItsOwn) {
  std::vector<std::vector<float>> heard;
  for (int kind = 0; kind < MultiEffectModuleBase::kEffectCount; ++kind) {
    Fx fx;
    SCOPED_TRACE(fx.module().effectTable()[kind].name);
    fx.choose(kind);
    EXPECT_EQ(fx.imp().selectedSlot(), kind);
    // The equaliser's defaults are flat: a cut shows it working.
    if (kind == kEq) fx.control(1, 0);
    const Played p = fx.play(1.0, probe);
    double change = 0;
    for (int c = 0; c < 2; ++c) {
      expect_clean(p.out[c]);
      EXPECT_GT(level(p.out[c]), 0.2 * level(p.in[c]));
      change = std::max(change, difference(p.out[c], p.in[c]) / level(p.in[c]));
    }
    EXPECT_GT(change, 0.05) << "sounds like the dry input";
    heard.push_back(p.out[0]);
    heard.back().insert(heard.back().end(), p.out[1].begin(), p.out[1].end());
  }
  for (size_t a = 0; a < heard.size(); ++a)
    for (size_t b = a + 1; b < heard.size(); ++b)
      EXPECT_GT(difference(heard[a], heard[b]), 1e-4) << "kinds " << a << " and " << b << " sound alike";
}

TEST(MultiEffect, DelaysEchoHalfASecondLater) {
  for (int kind : {kPingPong, kDigitalDelay, kTapeDelay}) {
    SCOPED_TRACE(kind);
    Fx fx;
    fx.choose(kind);
    const Played p = fx.play(1.0, impulse);
    const std::vector<float>& left = p.out[0];
    // Nothing between the dry click and the echo at 100 + 22050 frames.
    EXPECT_LT(rms(left, 2000, 21500), 1e-5);
    EXPECT_GT(rms(left, 21900, 23500), 1e-4);
  }
}

// The tail's level from 1.5 to 2.5 s after a click, against its first half second.
TEST(MultiEffect, LargerReverbRoomsRingLonger) {
  double previous = 0;
  for (int kind : {kClubReverb, kHallReverb, kLargeHallReverb}) {
    SCOPED_TRACE(kind);
    Fx fx;
    fx.choose(kind);
    const Played p = fx.play(2.5, impulse);
    const double early = rms(p.out[0], 200, kRate / 2);
    const double late = rms(p.out[0], 3 * kRate / 2, 5 * kRate / 2);
    EXPECT_GT(early, 1e-3);
    EXPECT_GT(late / early, previous);
    previous = late / early;
  }
  EXPECT_GT(previous, 0.01);
}

TEST(MultiEffect, DistortionsAddHarmonics) {
  for (int kind : {kDistortion, kDistortion2, kDistortion4}) {
    SCOPED_TRACE(kind);
    Fx fx;
    fx.choose(kind);
    fx.control(1, 127);  // the most drive
    const Played p = fx.play(1.0, [](int frame, int) { return 0.5f * sine(220.0, frame); });
    const std::vector<float> settled(p.out[0].begin() + kRate / 4, p.out[0].end());
    const auto peaks = spectral_peaks(settled, kRate, 20, -50.0);
    int harmonics = 0;
    for (int n = 2; n <= 6; ++n)
      if (const SpectralPeak* peak = nearest_peak(peaks, 220.0 * n))
        harmonics += std::fabs(peak->frequency - 220.0 * n) < 5.0 && peak->level > -40.0;
    EXPECT_GE(harmonics, 1);
  }
}

// A steady tone swells and fades at the tremolo's rate, on both sides together or in turn.
TEST(MultiEffect, TremolosSwellMonoTogetherStereoInTurn) {
  for (int kind : {kTremoloMono, kTremoloStereo}) {
    SCOPED_TRACE(kind);
    Fx fx;
    fx.choose(kind);
    const Played p = fx.play(1.5, [](int frame, int) { return 0.5f * sine(1000.0, frame); });
    std::vector<double> envelope[2];
    for (int c = 0; c < 2; ++c) {
      const std::vector<float> settled(p.out[c].begin() + kRate / 2, p.out[c].end());
      envelope[c] = rms_windows(settled, kRate / 100);
      const auto [low, high] = std::minmax_element(envelope[c].begin(), envelope[c].end());
      EXPECT_GT(*high, 1.5 * *low);
    }
    double together = 0;
    double meanL = 0, meanR = 0;
    for (size_t i = 0; i < envelope[0].size(); ++i) meanL += envelope[0][i], meanR += envelope[1][i];
    meanL /= envelope[0].size();
    meanR /= envelope[1].size();
    for (size_t i = 0; i < envelope[0].size(); ++i)
      together += (envelope[0][i] - meanL) * (envelope[1][i] - meanR);
    if (kind == kTremoloMono) EXPECT_GT(together, 0);
    else EXPECT_LT(together, 0);
  }
}

// The swells of a steady tone through the tremolo: upward crossings of its envelope's mean.
int swells(const std::vector<float>& track) {
  const std::vector<float> settled(track.begin() + kRate, track.end());
  const std::vector<double> envelope = rms_windows(settled, kRate / 100);
  double mean = 0;
  for (double x : envelope) mean += x / static_cast<double>(envelope.size());
  int count = 0;
  for (size_t i = 1; i < envelope.size(); ++i) count += envelope[i - 1] < mean && envelope[i] >= mean;
  return count;
}

// With a division chosen, the clocked effects run on the host clock the outer synth hands over:
// the tremolo swells half as often at 60 beats per minute as at 120.
TEST(MultiEffect, ClockedEffectsFollowTheHostsTempo) {
  int counts[2] = {};
  const float tempos[] = {120.0f, 60.0f};
  for (int t = 0; t < 2; ++t) {
    Fx fx;
    ZubSyncInputPort host;  // a host's clock, not one that free-runs
    host.current = host.next = SyncInfo{true, tempos[t], 0.0};
    ModuleRecord* record = fx.rig().record();
    record->special_request(record, kCapabilityHostSync, &host);
    fx.choose(kTremoloMono);
    fx.rig().setInt(MultiEffectModuleBase::Sync, 14);  // "1": one swell per beat
    counts[t] = swells(fx.play(5.0, [](int frame, int) { return 0.5f * sine(1000.0, frame); }).out[0]);
  }
  EXPECT_NEAR(counts[0], 8, 1);
  EXPECT_NEAR(counts[1], 4, 1);
}

// Each slot starts from its own preset: the auto-wahs' and wahs' filters, the distortion's type,
// the tremolos' stereo switch.
TEST(MultiEffect, SlotsStartFromTheirPresets) {
  struct Row {
    int kind, id;
    float value;
  };
  const Row rows[] = {{kAutoWah, 5, 0},   {kAutoWah2, 5, 5}, {kAutoWah3, 5, 6},
                      {kWahWah, 6, 0},    {kNotch, 6, 4},    {kWahWah2, 6, 5},
                      {kDistortion, 4, 6}, {kTremoloMono, 5, 0}, {kTremoloStereo, 5, 1}};
  Fx fx;
  for (const Row& row : rows)
    EXPECT_EQ(fx.inner(row.kind, row.id), row.value) << "kind " << row.kind << " id " << row.id;
  fx.choose(kAutoWah2);
  EXPECT_EQ(fx.imp().selectedSlot(), kAutoWah2);
  EXPECT_STREQ(fx.imp().effectModule(kAutoWah2)->name, "AutoWah2");
}

// -1 sends 0, +1 sends 127 and 0 gives back the preset value, for every control of an effect of
// each family.
TEST(MultiEffect, ControlsSpanTheChosenEffectsParametersAroundThePreset) {
  struct Row {
    int kind;
    int targets[3];
  };
  const Row rows[] = {{kChorusMono, {17, 20, 10}}, {kPingPong, {10, 6, 5}}, {kPhaser, {4, 2, 8}},
                      {kWahWah, {1, 3, 5}}, {kTremoloMono, {4, 2, 9}}, {kDistortion2, {3, 100, 4}},
                      {kClubReverb, {6, 2, 4}}};
  for (const Row& row : rows) {
    Fx fx;
    fx.choose(row.kind);
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("kind " + std::to_string(row.kind) + " Param" + std::to_string(n));
      const int id = row.targets[n - 1];
      const float preset = fx.inner(row.kind, id);
      fx.control(n, 0);
      EXPECT_NEAR(fx.inner(row.kind, id), 0.0f, 0.5f);
      fx.control(n, 127);
      EXPECT_NEAR(fx.inner(row.kind, id), 127.0f, 0.5f);
      fx.control(n, 64);
      EXPECT_NEAR(fx.inner(row.kind, id), preset, 0.5f);
    }
  }
}

// The division goes to the chosen effect's sync parameter; effects without one are untouched.
TEST(MultiEffect, SyncReachesOnlyEffectsWithADivision) {
  struct Row {
    int kind;
    int syncId;  // 0: none
  };
  const Row rows[] = {{kChorusMono, 4}, {kDigitalDelay, 1}, {kPhaser, 7}, {kWahWah, 4},
                      {kTremoloStereo, 10}, {kAutoWah, 0}, {kDistortion, 0}, {kEq, 0},
                      {kDistortion2, 0}, {kHallReverb, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    Fx fx;
    fx.choose(row.kind);
    const int id = fx.imp().effectModule(row.kind)->module_id;
    const std::string before = fx.imp().saveModulePreset(id);
    fx.rig().setInt(MultiEffectModuleBase::Sync, 9);
    if (row.syncId > 0) EXPECT_EQ(fx.inner(row.kind, row.syncId), 9.0f);
    else EXPECT_EQ(fx.imp().saveModulePreset(id), before);
  }
}

TEST(MultiEffect, SwitchedOffItPassesTheInputUnchanged) {
  Fx fx;
  fx.choose(kLargeHallReverb);
  fx.rig().setInt(kOnOffParameterId, 0);
  const Played p = fx.play(0.5, probe);
  EXPECT_EQ(p.out[0], p.in[0]);
  EXPECT_EQ(p.out[1], p.in[1]);
}

TEST(MultiEffect, LabelsNameTheControlsOfTheChosenEffect) {
  Fx fx;
  EXPECT_EQ(fx.label(1), "param 1");
  EXPECT_EQ(fx.label(3), "param 3");
  struct Row {
    int kind;
    const char* labels[3];
  };
  // The equaliser keeps the distortion's names before it.
  const Row rows[] = {{kPingPong, {"wet", "feedback", "time"}}, {kAutoWah3, {"freq", "depth", "rate"}},
                      {kDistortion, {"pre", "tone", "post"}}, {kEq, {"pre", "tone", "post"}},
                      {kTremoloMono, {"unused", "depth", "rate"}}, {kPhaser, {"mix", "depth", "rate"}}};
  for (const Row& row : rows) {
    fx.choose(row.kind);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(fx.label(n), row.labels[n - 1]) << "kind " << row.kind;
  }
  EXPECT_EQ(fx.rig().saveState().find("param"), std::string::npos);
}

// A module loaded from another's saved text saves the same text and plays the same: the same
// samples, or, for an effect whose clock locks anew, the same level. Sending every reported value
// back changes neither the text nor the sound.
TEST(MultiEffect, SavedStateLoadsBackToTheSameSound) {
  struct Row {
    int kind;
    int sync;
    bool sameSamples;
  };
  for (const Row& row : {Row{kClubReverb, 0, true}, Row{kWahWah, 3, false}}) {
    SCOPED_TRACE(row.kind);
    Fx first;
    first.choose(kPingPong);
    first.rig().setInt(MultiEffectModuleBase::Sync, row.sync);
    first.control(2, 96);
    first.control(3, 48);
    first.choose(row.kind);
    const std::string saved = first.rig().saveState();
    first.rig().echoEveryParameter();
    EXPECT_EQ(first.rig().saveState(), saved);
    Fx second;
    ASSERT_EQ(second.rig().loadState(saved + "}"), 0);
    EXPECT_EQ(second.rig().saveState(), saved);
    EXPECT_EQ(second.imp().selectedSlot(), row.kind);
    const Played a = first.play(1.0, probe);
    const Played b = second.play(1.0, probe);
    for (int c = 0; c < 2; ++c) {
      if (row.sameSamples) EXPECT_EQ(a.out[c], b.out[c]);
      else EXPECT_NEAR(level(a.out[c]), level(b.out[c]), 0.05 * level(a.out[c]));
    }
  }
}

// Whatever number a message carries, each effect plays finite, bounded sound.
TEST(MultiEffect, ValuesFromOutsideNeverReachTheSoundUnbounded) {
  const float values[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 300.0f};
  for (int kind : {kChorusMono, kPingPong, kPhaser, kWahWah, kDistortion2, kLargeHallReverb}) {
    SCOPED_TRACE(kind);
    Fx fx;
    fx.choose(kind);
    for (float value : values)
      for (int id : {int{kOnOffParameterId}, 1, 2, 3, 4, 5}) {
        if (id == MultiEffectModuleBase::Effect) continue;
        fx.rig().setPhysical(id, value);
        fx.rig().setFloat(id, value);
      }
    fx.rig().setInt(kOnOffParameterId, 1);
    EXPECT_EQ(fx.imp().selectedSlot(), kind);
    const Played p = fx.play(0.5, probe);
    // The controls may stand at their ends: a waveshaper's gains at their highest are loud.
    for (int c = 0; c < 2; ++c) expect_clean(p.out[c], 100.0);
  }
}

// Choosing effects, moving the controls and the division, and playing them all happen on the
// audio thread: none of it takes or frees memory.
TEST(MultiEffect, ChoosingControllingAndPlayingNeitherAllocateNorFree) {
  Fx fx;
  fx.rig().process(kBlock);
  AllocationCounter counter;
  for (int kind = 0; kind < MultiEffectModuleBase::kEffectCount; ++kind) {
    fx.choose(kind);
    fx.rig().setInt(MultiEffectModuleBase::Sync, kind % 7);
    for (int n = 1; n <= 3; ++n) fx.control(n, static_cast<float>(20 * n + kind));
    fx.rig().process(kBlock);
  }
  fx.rig().record()->reset(fx.rig().record());
  fx.rig().process(kBlock);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}

// The delays' shared lines hold their longest delay (40 s) at the rate and no more than the
// next power of two.
TEST(MultiEffect, DelayLinesAreSizedFromTheRate) {
  struct Row {
    int rate;
    int length;
  };
  const Row rows[] = {{8000, 1 << 19}, {44100, 1 << 21}, {48000, 1 << 21}, {96000, 1 << 22},
                      {192000, 1 << 23}, {384000, 1 << 24}};
  for (const Row& row : rows) {
    Fx fx(row.rate);
    EXPECT_EQ(fx.imp().delayLineLength(), row.length) << row.rate << " Hz";
  }
}

}  // namespace
