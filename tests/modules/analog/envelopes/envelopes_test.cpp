// The adsr and adar envelopes as heard: every stage at the frame its time gives, on both curves,
// the retrigger without a jump, the lamps, the messages and their read-back, the state text and
// settings from damaged texts that must not make the output NaN or denormal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/envelopes/envelopes.h"
#include "platform/random15.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace envelopes_test {
namespace {

constexpr int kRate = 44100;

// The envelope of a gate function, rendered in blocks; answers output 1.
std::vector<float> play(RecordRig& rig, int frames, const std::function<bool(int)>& gate,
                        int block = 256) {
  rig.clearTracks();
  rig.render(frames, block, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = gate(offset + i) ? 1.0f : 0.0f;
  });
  return rig.track(1);
}

std::function<bool(int)> held_until(int release) {
  return [release](int frame) { return frame < release; };
}

void send_int(ModuleRecord* record, int id, int value) {
  t_parameter_message message{};
  message.kind = kMessageMidiInt;
  message.parameter_id = id;
  message.value.as_int = value;
  record->set_parameter(record, &message);
}

// attack 10 ms (441 frames), decay 50 ms (2205), sustain 0.5, release 100 ms (4410).
ModuleRecord* standard_adsr(bool linear = false) {
  ModuleRecord* record = create_adsr("44100 1024 0.01 0.05 0.5 0.1 env");
  send_int(record, kEnvelopeCurveId, linear ? 1 : 0);
  return record;
}

// The gate rises at frame 0 and falls at frame 10000.
constexpr int kAttackEnd = 442;    // 441 steps after the frame that starts the attack
constexpr int kDecayEnd = 2648;    // 2205 steps after the attack's last frame, then sustain
constexpr int kReleaseStart = 10000;
constexpr int kReleaseEnd = 14411;  // 4410 steps

TEST(Adsr, ExponentialStagesEndAtTheFramesTheirTimesGive) {
  RecordRig rig(standard_adsr());
  const std::vector<float> out = play(rig, 16000, held_until(kReleaseStart));
  EXPECT_EQ(out[0], 0.0f);  // the frame that starts a segment does not step
  // The approach covers all but e^(-2 pi) of the way, then snaps onto the peak.
  EXPECT_NEAR(out[kAttackEnd - 1], 1.0f - std::exp(-6.2831853f), 2e-4);
  EXPECT_EQ(out[kAttackEnd], 1.0f);
  EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), kAttackEnd);
  // Half of the way an exponential segment goes takes ln 2 / 2 pi of its time.
  const int half_attack = static_cast<int>(441 * std::log(2.0) / 6.2831853);
  EXPECT_NEAR(out[half_attack], 0.5f, 0.01f);
  const int half_decay = kAttackEnd + static_cast<int>(2205 * std::log(2.0) / 6.2831853);
  EXPECT_NEAR(out[half_decay], 0.75f, 0.002f);
  EXPECT_GT(out[kDecayEnd - 1], 0.5f);
  EXPECT_EQ(out[kDecayEnd], 0.5f);
  for (int i = kDecayEnd; i <= kReleaseStart; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  EXPECT_GT(out[kReleaseEnd - 1], 0.0f);
  EXPECT_LT(out[kReleaseEnd - 1], 0.5f * 0.002f);
  for (int i = kReleaseEnd; i < 16000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// The fours the approach is computed in follow the approach (value -> k aim + value (1 - k), its
// k in single precision) worked out in double at every frame of every stage, closer than single
// precision steps frame by frame come (they drift up to 1.2e-5 over these stages).
TEST(Adsr, ExponentialStagesFollowTheApproachFrameByFrame) {
  RecordRig rig(standard_adsr());
  const std::vector<float> out = play(rig, 16000, held_until(kReleaseStart));
  std::vector<double> expected(out.size(), 0.0);
  double value = 0;
  const auto approach = [&](int first, int steps, float to) {
    const float k = kTwoPiF / static_cast<float>(steps), c = k - 1.0f;
    for (int t = 1; t <= steps; ++t) expected[first + t] = value = double(to * k) - value * c;
    value = to;
  };
  approach(0, 441, 1.0f);
  approach(kAttackEnd, 2205, 0.5f);
  std::fill(expected.begin() + kDecayEnd, expected.begin() + kReleaseStart + 1, 0.5);
  approach(kReleaseStart, 4410, 0.0f);
  expected[kAttackEnd] = 1.0;
  expected[kDecayEnd] = 0.5;
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 3e-6) << i;
}

TEST(Adsr, LinearStagesAreStraightLinesOfTheirTimes) {
  RecordRig rig(standard_adsr(true));
  const std::vector<float> out = play(rig, 16000, held_until(kReleaseStart));
  // Lines in single precision: each step carries its rounding, and no snap ends a line.
  for (int t : {1, 100, 220, 441}) EXPECT_NEAR(out[t], t / 441.0f, 1e-5f) << t;
  // The decay starts on the frame after the attack's last step, from the peak it reached.
  EXPECT_NEAR(out[kAttackEnd], 1.0f, 1e-5f);
  for (int t : {1, 1000, 2205})
    EXPECT_NEAR(out[kAttackEnd + t], 1.0f - 0.5f * t / 2205.0f, 1e-4f) << t;
  for (int i = kDecayEnd; i <= kReleaseStart; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  for (int t : {1, 2205, 4410})
    EXPECT_NEAR(out[kReleaseStart + t], 0.5f - 0.5f * t / 4410.0f, 1e-4f) << t;
  for (int i = kReleaseEnd; i < 16000; ++i) ASSERT_EQ(out[i], out[kReleaseEnd - 1]) << i;
}

TEST(Adsr, ARetriggerDuringTheReleaseRisesFromWhereItStands) {
  for (bool linear : {false, true}) {
    RecordRig rig(standard_adsr(linear));
    const auto gate = [](int frame) { return frame < 3000 || frame >= 3600; };
    const std::vector<float> out = play(rig, 12000, gate);
    EXPECT_GT(out[3600], 0.2f) << linear;
    float largest_step = 0;
    for (size_t i = 1; i < out.size(); ++i)
      largest_step = std::max(largest_step, std::fabs(out[i] - out[i - 1]));
    // The steepest stage: a 441-frame attack covering at most the whole way.
    EXPECT_LT(largest_step, 0.02f) << linear;
    EXPECT_NEAR(*std::max_element(out.begin() + 3600, out.end()), 1.0f, 1e-5f) << linear;
  }
}

TEST(Adsr, AZeroAttackOutputsThePeakAtOnce) {
  RecordRig rig(create_adsr("44100 1024 0 0.05 0.5 0.1 env"));
  const std::vector<float> out = play(rig, 10, held_until(10));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_LT(out[2], 1.0f);
}

TEST(Adsr, AOneFrameExponentialStepOvershootsThenSnaps) {
  // 2^-15 s at 32768 Hz: exactly one frame.
  RecordRig rig(create_adsr("32768 1024 0.000030517578125 0.05 0.5 0.1 env"));
  const std::vector<float> out = play(rig, 4, held_until(4));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[1], kTwoPiF, 1e-5f);
  EXPECT_EQ(out[2], 1.0f);
}

TEST(Adsr, FullSustainMakesTheDecayFlat) {
  RecordRig rig(create_adsr("44100 1024 0.01 0.05 1 0.1 env"));
  const std::vector<float> out = play(rig, 5000, held_until(5000));
  for (int i = kAttackEnd; i < 5000; ++i) ASSERT_NEAR(out[i], 1.0f, 1e-6f) << i;
}

TEST(Adsr, AChangedSustainShowsOnTheNextFrame) {
  RecordRig rig(standard_adsr());
  play(rig, 4000, held_until(4000));
  rig.setInt(kEnvelopeSustainId, 127);
  const std::vector<float> out = play(rig, 2, held_until(2));
  EXPECT_EQ(out[0], 1.0f);
}

TEST(Adsr, SilentWithoutAGate) {
  for (bool linear : {false, true}) {
    RecordRig rig(standard_adsr(linear));
    const std::vector<float> out = play(rig, 4096, [](int) { return false; });
    EXPECT_EQ(peak_level(out), 0.0) << linear;
  }
}

uint32_t bits_of(float x) {
  uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The block callback runs steady stretches in tight loops; frame by frame every rule runs. The
// two agree to the bit (the sign of a zero included), for ordinary times, times of a few frames
// whose approach overshoots and swings below 0, and times of none.
TEST(Envelopes, TheFrameCallbackPlaysWhatTheBlockCallbackPlays) {
  const float levels[] = {0.0f, 0.1f, 0.2f, 1.0f};
  Random15 random(3);
  std::vector<float> gate;
  while (gate.size() < 40000)
    gate.insert(gate.end(), random.next() % 3000, levels[random.next() % 4]);
  const int frames = static_cast<int>(gate.size());
  struct Times { const char* adsr; const char* adar; };
  const Times times[] = {{"0.01 0.05 0.5 0.02", "0.01 0.02"},
                         {"0.0001 0.00005 0.3 0.0001", "0.0001 0.00012"},
                         {"0 0 0 0", "0 0"},
                         {"0.03 0.1 0.001 0.2", "0.03 0.2"}};
  // adsr, adar in AD mode, adar in AR mode; each on both curves.
  for (const Times& t : times)
    for (int type = 0; type < 3; ++type)
      for (int linear = 0; linear < 2; ++linear) {
        const auto create = [&] {
          const std::string text =
              std::string("44100 1024 ") + (type == 0 ? t.adsr : t.adar) + " env";
          ModuleRecord* record =
              type == 0 ? create_adsr(text.c_str()) : create_adar(text.c_str());
          send_int(record, kEnvelopeCurveId, linear);
          if (type == 2) send_int(record, kEnvelopeModeId, 0);
          return record;
        };
        RecordRig blocks(create()), single(create());
        blocks.render(frames, 256, [&](int offset, int count) {
          std::copy(gate.begin() + offset, gate.begin() + offset + count, blocks.input(1));
        });
        ModuleRecord* record = single.record();
        for (int i = 0; i < frames; ++i) {
          single.input(1)[0] = gate[i];
          record->tick(record);
          ASSERT_EQ(bits_of(single.output(1)[0]), bits_of(blocks.track(1)[i]))
              << i << " " << t.adsr << " " << type << linear;
        }
        EXPECT_GT(peak_level(blocks.track(1)), 0.9) << t.adsr << " " << type << linear;
      }
}

// FNV-1a over the bits of a render.
uint64_t bits_digest(const std::vector<float>& signal) {
  uint64_t digest = 14695981039346656037ull;
  for (float x : signal) {
    const uint32_t bits = bits_of(x);
    for (int shift = 0; shift < 32; shift += 8) {
      digest ^= (bits >> shift) & 0xffu;
      digest *= 1099511628211ull;
    }
  }
  return digest;
}

struct DigestRow {
  const char* creation;
  bool adsr;
  int linear;
  int hold;  // adar: 1 holds the peak (message 20 sends 0)
  int block;
  uint64_t digest;
};

// Long renders under random gates (notes long enough for every stage to finish, and retriggers
// that cut releases short) keep the bits they had when these digests were taken: a faster path
// through the recursions may not change a sample. (The exponential rows were taken again when
// the approach moved to steps in fours.)
TEST(Envelopes, LongRendersKeepTheirBits) {
  const float levels[] = {0.0f, 0.1f, 0.05f, 1.0f, 0.7f};
  Random15 random(11);
  std::vector<float> gate;
  while (gate.size() < 400000)
    gate.insert(gate.end(), random.next() % 30000 + random.next() % 50, levels[random.next() % 5]);
  const int frames = static_cast<int>(gate.size());
  const DigestRow rows[] = {
      {"44100 1024 0.005 0.2 0.6 0.3 env", true, 0, 0, 256, 0x86807fa38b11f5a9ull},
      {"44100 1024 0.005 0.2 0.6 0.3 env", true, 1, 0, 256, 0x2b30750317c2c3efull},
      {"44100 1024 0.01 0.05 0 0.02 env", true, 0, 0, 100, 0x475965899b4a8581ull},
      {"44100 1024 0.0001 0.00005 0.3 0.0001 env", true, 0, 0, 7, 0x869da12d043257e9ull},
      {"44100 1024 0.3 0.4 0.2 0.5 env", true, 1, 0, 1024, 0x2a54a430048e56fbull},
      {"44100 1024 0.01 0.2 env", false, 0, 0, 256, 0x61c6a3a86090ae35ull},
      {"44100 1024 0.01 0.2 env", false, 0, 1, 333, 0x196b2cd4cd2eca5bull},
      {"44100 1024 0.02 0.3 env", false, 1, 1, 64, 0x08a959255e3ca572ull},
  };
  for (const DigestRow& row : rows) {
    RecordRig rig(row.adsr ? create_adsr(row.creation) : create_adar(row.creation));
    send_int(rig.record(), kEnvelopeCurveId, row.linear);
    if (row.hold) send_int(rig.record(), kEnvelopeModeId, 0);
    rig.render(frames, row.block, [&](int offset, int count) {
      std::copy(gate.begin() + offset, gate.begin() + offset + count, rig.input(1));
    });
    EXPECT_EQ(bits_digest(rig.track(1)), row.digest)
        << row.creation << " linear " << row.linear << " hold " << row.hold;
  }
}

TEST(Adsr, LampsFollowTheStages) {
  RecordRig rig(standard_adsr());
  RecordingWriter writer;
  rig.observe(&writer);
  module_set_saved(rig.record(), 1);
  play(rig, 16000, held_until(kReleaseStart), 16);
  std::vector<std::pair<int, int>> lamps;
  for (const auto& m : writer.reports) lamps.push_back({m.parameterId, static_cast<int>(m.number)});
  const int attack = envelope_lamp_id(kEnvelopeAttack), decay = envelope_lamp_id(kEnvelopeDecay);
  const int hold = envelope_lamp_id(kEnvelopeHold), release = envelope_lamp_id(kEnvelopeRelease);
  const std::vector<std::pair<int, int>> expected = {{release, 0}, {attack, 1}, {attack, 0},
                                                     {decay, 1},   {decay, 0},  {hold, 1},
                                                     {hold, 0},    {release, 1}};
  EXPECT_EQ(lamps, expected);
  // Nothing reaches the observer while the record is not saved.
  writer.reports.clear();
  module_set_saved(rig.record(), 0);
  play(rig, 3000, held_until(1000));
  EXPECT_TRUE(writer.reports.empty());
}

TEST(Adar, AdModeDecaysAtOnceAndWaitsForTheGateToFall) {
  RecordRig rig(create_adar("44100 1024 0.01 0.1 env"));
  // A gate already high at creation starts nothing until it has been low.
  std::vector<float> out = play(rig, 1000, [](int) { return true; });
  EXPECT_EQ(peak_level(out), 0.0);
  const auto gate = [](int frame) { return frame >= 10 && frame < 20000; };
  out = play(rig, 30000, gate);
  EXPECT_EQ(out[10 + 442], 1.0f);
  EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 10 + 442);
  // The decay is the release: 4410 steps, then nothing while the gate stays high.
  EXPECT_GT(out[10 + 442 + 4410], 0.0f);
  for (int i = 10 + 442 + 4411; i < 30000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(Adar, ArModeHoldsThePeakUntilTheGateFalls) {
  RecordRig rig(create_adar("44100 1024 0.01 0.1 env"));
  RecordingWriter writer;
  rig.observe(&writer);
  module_set_saved(rig.record(), 1);
  rig.setInt(kEnvelopeModeId, 0);
  EXPECT_EQ(rig.get(kEnvelopeModeId).value.as_int, 0);
  const auto gate = [](int frame) { return frame >= 10 && frame < 8000; };
  const std::vector<float> out = play(rig, 16000, gate, 1);
  for (int i = 10 + 442; i < 8000; ++i) ASSERT_EQ(out[i], 1.0f) << i;
  EXPECT_EQ(out[8000], 1.0f);
  EXPECT_NEAR(out[8000 + 4410], 0.002f, 0.001f);
  EXPECT_EQ(out[8000 + 4411], 0.0f);
  // One lamp: dark once idle, lit on entering the attack, the hold and the release.
  std::vector<std::pair<int, int>> lamps;
  for (const auto& m : writer.reports) lamps.push_back({m.parameterId, static_cast<int>(m.number)});
  const int lamp = envelope_lamp_id(kEnvelopeAttack);
  const std::vector<std::pair<int, int>> expected = {
      {lamp, 0}, {lamp, 1}, {lamp, 1}, {lamp, 1}, {lamp, 0}};
  EXPECT_EQ(lamps, expected);
}

struct MessageRow {
  const char* key;
  int id;
  int value;
  int answer;
};

TEST(EnvelopeMessages, SettersAndGettersAreInverseOnTheMidiScale) {
  const MessageRow rows[] = {
      {"adsr", kEnvelopeAttackId, 64, 64},
      {"adsr", kEnvelopeDecayId, 10, 10},
      {"adsr", kEnvelopeSustainId, 100, 100},
      {"adsr", kEnvelopeReleaseId, 127, 127},
      {"adsr", kEnvelopeCurveId, 1, 1},
      {"adsr", kEnvelopeCurveId, 0, 0},
      {"adsr", kEnvelopeAttackId, 200, 127},
      {"adar", kEnvelopeAttackId, 32, 32},
      {"adar", kEnvelopeReleaseId, 3, 3},
      {"adar", kEnvelopeModeId, 0, 0},
      {"adar", kEnvelopeModeId, 1, 1},
      {"adar", kEnvelopeCurveId, 9, 1},
  };
  for (const MessageRow& row : rows) {
    RecordRig rig(std::string(row.key) == "adsr" ? create_adsr("44100 1024 a")
                                                 : create_adar("44100 1024 a"));
    rig.setInt(row.id, row.value);
    int result = -1;
    const t_parameter_message answer = rig.get(row.id, &result);
    EXPECT_EQ(result, 0) << row.key << " " << row.id;
    EXPECT_EQ(answer.kind, kMessageMidiInt);
    EXPECT_EQ(answer.value.as_int, row.answer) << row.key << " " << row.id << " " << row.value;
    rig.setFloat(row.id, static_cast<float>(row.value));
    EXPECT_EQ(rig.get(row.id).value.as_int, row.answer) << row.key << " " << row.id;
  }
  RecordRig rig(create_adsr("44100 1024 a"));
  int result = 0;
  EXPECT_EQ(rig.get(kEnvelopeModeId, &result).value.as_int, 0);
  EXPECT_EQ(result, 1);
}

TEST(EnvelopeMessages, ATimeOf64IsFourSeconds) {
  RecordRig rig(create_adsr("8000 1024 a"));
  rig.setInt(kEnvelopeAttackId, 64);
  const std::vector<float> out = play(rig, 33000, held_until(33000));
  // 4 s at 8000 Hz: the peak at frame 32001.
  EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 32001);
}

TEST(EnvelopeMessages, GetThenSetChangesNothing) {
  for (bool adsr : {true, false}) {
    RecordRig rig(adsr ? create_adsr("44100 1024 0.1 0.37 0.3 1.3 a")
                       : create_adar("44100 1024 0.1 2.2 a"));
    const std::string before = rig.saveState();
    for (int id : {kEnvelopeAttackId, kEnvelopeDecayId, kEnvelopeSustainId, kEnvelopeReleaseId,
                   kEnvelopeCurveId, kEnvelopeModeId}) {
      t_parameter_message message = rig.get(id);
      rig.record()->set_parameter(rig.record(), &message);
    }
    EXPECT_EQ(rig.saveState(), before) << adsr;
  }
}

TEST(EnvelopeState, WritesItsLinesAndReadsThemBack) {
  RecordRig rig(create_adsr("44100 1024 0.25 0.5 0.75 1.5 a"));
  rig.setInt(kEnvelopeCurveId, 1);
  const std::string text = rig.saveState();
  EXPECT_EQ(text,
            "   attack     0.25\n   decay      0.5\n   sustain    0.75\n   release    1.5\n"
            "   linear     1\n");
  RecordRig copy(create_adsr("44100 1024 a"));
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  std::vector<int> read_back;
  for (const auto& m : writer.reports) read_back.push_back(m.parameterId);
  EXPECT_EQ(read_back, (std::vector<int>{kEnvelopeAttackId, kEnvelopeDecayId, kEnvelopeSustainId,
                                          kEnvelopeReleaseId, kEnvelopeCurveId}));
  EXPECT_EQ(play(copy, 30000, held_until(20000)), play(rig, 30000, held_until(20000)));

  RecordRig adar(create_adar("44100 1024 0.2 0.3 a"));
  adar.setInt(kEnvelopeModeId, 0);
  const std::string adar_text = adar.saveState();
  EXPECT_EQ(adar_text, "   attack     0.2\n   release    0.3\n   mode       1\n   linear     0\n");
  RecordRig adar_copy(create_adar("44100 1024 a"));
  EXPECT_EQ(adar_copy.loadState("mode 1 colour red " + adar_text + "}"), 0);
  EXPECT_EQ(adar_copy.saveState(), adar_text);
}

TEST(EnvelopeState, ALinearLineInstallsTheLinearCurve) {
  RecordRig rig(create_adsr("44100 1024 0.01 0.05 0.5 0.1 a"));
  EXPECT_EQ(rig.loadState(" linear 1 }"), 0);
  EXPECT_EQ(rig.get(kEnvelopeCurveId).value.as_int, 1);
  const std::vector<float> out = play(rig, 300, held_until(300));
  EXPECT_NEAR(out[220], 220 / 441.0f, 1e-5f);
}

TEST(EnvelopeState, ATextCutShortFails) {
  RecordRig rig(create_adsr("44100 1024 a"));
  EXPECT_EQ(rig.loadState(" attack 0.5 decay"), -1);
  EXPECT_EQ(rig.loadState(" attack"), -1);
}

// Whatever a damaged text or a wild message sets, the envelope stays a number and never
// decays into denormals, even under one-frame triggers that keep cutting its release short.
TEST(EnvelopeFaults, OutputStaysFiniteAndNormalForAnySetting) {
  const char* states[] = {" attack nan decay inf sustain 1e30 release -5 }",
                          " attack 1e30 decay 1e-30 sustain -1e30 release 1e38 }",
                          " attack -0 decay 0 sustain 1e-40 release 0.0000001 }",
                          " attack 3e38 mode 7 linear 1e20 release 3e38 }"};
  const float messages[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 1e-40f};
  const auto triggers = [](int frame) { return frame % 4409 == 0 || (frame / 20000) % 2 == 1; };
  for (bool adsr : {true, false})
    for (bool linear : {false, true}) {
      for (const char* state : states) {
        RecordRig rig(adsr ? create_adsr("44100 1024 a") : create_adar("44100 1024 a"));
        rig.setInt(kEnvelopeCurveId, linear ? 1 : 0);
        rig.loadState(state);
        const std::vector<float> out = play(rig, 120000, triggers);
        EXPECT_TRUE(all_finite(out)) << state;
        EXPECT_EQ(count_denormals(out), 0) << state;
      }
      for (float value : messages) {
        RecordRig rig(adsr ? create_adsr("44100 1024 a") : create_adar("44100 1024 a"));
        rig.setInt(kEnvelopeCurveId, linear ? 1 : 0);
        for (int id : {kEnvelopeAttackId, kEnvelopeDecayId, kEnvelopeSustainId,
                       kEnvelopeReleaseId, kEnvelopeModeId})
          rig.setFloat(id, value);

        const std::vector<float> out = play(rig, 120000, triggers);
        EXPECT_TRUE(all_finite(out)) << value;
        EXPECT_EQ(count_denormals(out), 0) << value;
      }
    }
}

TEST(EnvelopeFaults, ACreationTextWithANumberThatIsNotFiniteGivesNoRecord) {
  EXPECT_EQ(create_adsr("44100 1024 0.1 nan 1 0.1 a"), nullptr);
  EXPECT_EQ(create_adar("44100 1024 inf 0.1 a"), nullptr);
  EXPECT_EQ(create_adsr("x 1024 a"), nullptr);
  // Fields left out keep their defaults; the name is the first word that is not a number.
  RecordRig rig(create_adsr("44100 1024 0.2 named"));
  EXPECT_STREQ(rig.record()->name, "named");
  EXPECT_EQ(rig.saveState(),
            "   attack     0.2\n   decay      0.1\n   sustain    1\n   release    0.1\n"
            "   linear     0\n");
}

TEST(EnvelopeReset, SilencesAndRestartsFromIdle) {
  RecordRig rig(standard_adsr());
  play(rig, 3000, held_until(3000));
  rig.record()->reset(rig.record());
  EXPECT_EQ(peak_level(play(rig, 100, [](int) { return false; })), 0.0);
  rig.record()->set_sampling_rate(rig.record(), 22050);
  const std::vector<float> out = play(rig, 1000, held_until(1000));
  EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 221);
}

TEST(EnvelopeAllocation, ProcessingAllocatesNothing) {
  for (bool adsr : {true, false}) {
    RecordRig rig(adsr ? create_adsr("44100 1024 a") : create_adar("44100 1024 a"));
    for (int i = 0; i < 1024; ++i) rig.input(1)[i] = i % 300 < 150 ? 1.0f : 0.0f;
    ModuleRecord* record = rig.record();
    AllocationCounter counter;
    for (int block = 0; block < 50; ++block) record->process(record, 1024);
    record->tick(record);
    EXPECT_EQ(counter.count(), 0u);
  }
}

}  // namespace

}  // namespace envelopes_test
