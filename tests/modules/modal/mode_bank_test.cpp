// The mode loops' AVX2 build against the baseline build: the same bits from every loop on banks
// that reach the clamps and signed zeros, and from long played renders of every object, topology
// and quality; the coupled passes over both banks against the separate loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/dual_resonator.h"
#include "modules/modal/mode_bank.h"

namespace {

using namespace dual;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Each case runs once on the baseline and once on AVX2; the loops go back to the start-up choice.
class ModeLoopBuilds : public ::testing::Test {
protected:
  void SetUp() override {
    mode_bank_use_portable(false);
    if (!mode_bank_runs_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  }
  void TearDown() override { mode_bank_use_portable(false); }

  template <class Run>
  static auto on_both(Run run) {
    mode_bank_use_portable(true);
    auto baseline = run();
    mode_bank_use_portable(false);
    return std::make_pair(baseline, run());
  }
};

// Coefficients around the clamp limits (inside, beyond either side, zero limits of silent lanes)
// and states of both signs, so every branch of the clamps and every zero sign is met.
void fill_bank(ModeBank& b, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < kLanes; ++k) {
    const bool silent = k % 7 == 6;
    for (auto* lane : {&b.gain, &b.a1s, &b.a2, &b.b1s, &b.b2, &b.d, &b.drive, &b.w1, &b.w2})
      (*lane)[k] = silent ? 0.0 : unit(random);
    b.a1[k] = silent ? (k % 2 ? -0.0 : 0.0) : 2 * unit(random);
    b.b1[k] = silent ? 0.0 : unit(random);
    b.l1[k] = silent ? 0.0 : 1.5 + 0.5 * unit(random);
    b.l2[k] = silent ? 0.0 : 0.5 + 0.5 * unit(random);
  }
}

struct LoopResults {
  std::vector<double> values;

  void add(double v) { values.push_back(v); }
  void add(const ModeBank& b) {
    values.insert(values.end(), b.w1.begin(), b.w1.end());
    values.insert(values.end(), b.w2.begin(), b.w2.end());
  }
};

TEST_F(ModeLoopBuilds, EveryLoopGivesTheSameBitsOnBanksThatReachTheClamps) {
  const auto [baseline, avx2] = on_both([] {
    std::mt19937 random(12);
    auto a = std::make_unique<ModeBank>(), b = std::make_unique<ModeBank>();
    fill_bank(*a, random);
    fill_bank(*b, random);
    LoopResults out;
    for (int lanes : {4, 8, 36, 72, kLanes})
      for (double modA : {0.0, -0.0, 0.4, -0.7, 3.0, -3.0}) {
        out.add(coupling_a(*a, lanes, modA));
        out.add(return_b(*b, lanes));
        out.add(run_a(*a, lanes, 0.3, -0.2, modA));
        advance_a(*a, lanes, -0.1, 0.25, modA);
        run_b(*b, lanes, 0.6);
        const CoupledSums sums = coupled_sums(*a, lanes, *b, kLanes - lanes + 4, modA);
        out.add(sums.couplingA);
        out.add(sums.returnB);
        coupled_step(*a, lanes, 0.2, 0.15, modA, *b, kLanes - lanes + 4, -0.4);
        retune_a(*a, lanes, modA, 0.1 - 0.5 * modA);
        out.add(*a);
        out.add(*b);
      }
    return out.values;
  });
  ASSERT_EQ(baseline.size(), avx2.size());
  for (size_t i = 0; i < baseline.size(); ++i)
    ASSERT_TRUE(same_bits(baseline[i], avx2[i])) << i << ": " << baseline[i] << " " << avx2[i];
}

bool same_states(const ModeBank& a, const ModeBank& b) {
  return std::memcmp(a.w1.data(), b.w1.data(), sizeof a.w1) == 0 &&
         std::memcmp(a.w2.data(), b.w2.data(), sizeof a.w2) == 0;
}

// Passing both banks at once must leave every sum and state as the separate loops do, whichever
// bank has more modes, and must not touch the modes beyond either bank's lanes.
TEST(CoupledPasses, GiveEachBankTheBitsOfItsOwnLoopsOnEitherBuild) {
  struct Lanes { int a, b; };
  for (bool portable : {true, false}) {
    mode_bank_use_portable(portable);
    for (Lanes lanes : {Lanes{4, 72}, Lanes{72, 8}, Lanes{36, 36}, Lanes{kLanes, 4}})
      for (double modA : {0.0, -0.7, 3.0}) {
        std::mt19937 random(5);
        auto a = std::make_unique<ModeBank>(), b = std::make_unique<ModeBank>();
        fill_bank(*a, random);
        fill_bank(*b, random);
        auto aAlone = std::make_unique<ModeBank>(*a), bAlone = std::make_unique<ModeBank>(*b);
        for (int sample = 0; sample < 3; ++sample) {
          const CoupledSums sums = coupled_sums(*a, lanes.a, *b, lanes.b, modA);
          EXPECT_TRUE(same_bits(sums.couplingA, coupling_a(*aAlone, lanes.a, modA)));
          EXPECT_TRUE(same_bits(sums.returnB, return_b(*bAlone, lanes.b)));
          coupled_step(*a, lanes.a, 0.3, -0.2, modA, *b, lanes.b, 0.6);
          advance_a(*aAlone, lanes.a, 0.3, -0.2, modA);
          run_b(*bAlone, lanes.b, 0.6);
          EXPECT_TRUE(same_states(*a, *aAlone) && same_states(*b, *bAlone))
              << portable << " " << lanes.a << " " << lanes.b << " " << modA;
        }
      }
  }
  mode_bank_use_portable(false);
}

constexpr int kRate = 44100;
constexpr int kSeconds = 3;
constexpr int kBlock = 256;
constexpr int kStrikeEvery = kRate * 2 / 5;
constexpr int kKinds = 9;

// a is object `kind`, b the next one, so each object plays in either body.
Settings played_settings(int topology, int kind, int quality) {
  Settings s;
  s.topology = topology;
  for (int r = 0; r < 2; ++r) {
    ResonatorSettings& res = s.resonator[r];
    // In ramp order: tuning, tracking, impedance, its slope and tracking, decay, damped factor,
    // decay tracking, tone, manual ratios.
    res.ramped = {0.2f * r, 1, 0.5f, 0.4f, 0.3f, 1.5f - 0.7f * r, 0.2f,
                  0.3f, -1, 1, 2.3f, 3.1f, 4.7f};
    res.excitation = {0.29 + 0.1 * r, 0.05, 0.3, 0.2};
    res.quality = quality;
  }
  s.resonator[0].type = 50 + kind;
  s.resonator[1].type = 250 + (kind + 1) % kKinds;
  return s;
}

// Three seconds played: a strike every 0.4 s with the damper lifted for two thirds of it, new
// pitches and velocities per strike, vibrato on a, and ramps of tuning, impedance and tone.
std::vector<float> render_played(int topology, int kind, int quality) {
  auto dsp = std::make_unique<DualResonator>();
  dsp->init(kRate);
  Settings s = played_settings(topology, kind, quality);
  dsp->takeSettings(s, true);
  const float pitches[] = {0, 0.5f, -0.3f, 1.2f, -1.1f, 0.8f, 2.1f, -0.6f};
  std::vector<float> in[7], left(kBlock), right(kBlock), out;
  for (auto& v : in) v.resize(kBlock);
  for (int start = 0; start < kSeconds * kRate; start += kBlock) {
    if (start == kRate) {
      for (ResonatorSettings& res : s.resonator) {
        res.ramped[kFrequency] += 0.7f;
        res.ramped[kImpedance] -= 1.0f;
        res.ramped[kTone] = -0.4f;
      }
      dsp->takeSettings(s, false);
    }
    for (int i = 0; i < kBlock; ++i) {
      const int n = start + i, strike = n / kStrikeEvery, since = n % kStrikeEvery;
      in[0][i] = since < kStrikeEvery * 2 / 3 ? 1.0f : 0.0f;
      in[1][i] = since < 4 ? 0.5f * (4 - since) : 0.0f;
      in[2][i] = pitches[strike % 8];
      in[3][i] = static_cast<float>(0.03 * std::sin(kTwoPi * 5.5 * n / kRate));
      in[4][i] = 0.3f + 0.1f * (strike % 7);
      in[5][i] = pitches[(strike + 3) % 8];
      in[6][i] = 0.9f - 0.1f * (strike % 5);
    }
    const Inputs inputs = {in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                           in[4].data(), in[5].data(), in[6].data()};
    dsp->process(inputs, left.data(), right.data(), kBlock);
    out.insert(out.end(), left.begin(), left.end());
  }
  return out;
}

struct Played {
  int topology, kind;
};

void PrintTo(const Played& p, std::ostream* os) { *os << p.topology << " kind " << p.kind; }

class PlayedVoice : public ModeLoopBuilds, public ::testing::WithParamInterface<Played> {};

TEST_P(PlayedVoice, RendersTheSameBitsOnEitherBuildAtEveryQuality) {
  for (int quality = 0; quality <= 3; ++quality) {
    const auto [baseline, avx2] =
        on_both([&] { return render_played(GetParam().topology, GetParam().kind, quality); });
    double peak = 0;
    for (float v : baseline) peak = std::fmax(peak, std::fabs(v));
    EXPECT_TRUE(std::isfinite(peak) && peak > 0.01) << "quality " << quality << ": " << peak;
    EXPECT_TRUE(same_bits(baseline, avx2)) << "quality " << quality;
  }
}

std::vector<Played> every_topology_and_kind() {
  std::vector<Played> cases;
  for (int topology : {kAlone, kBAlone, kParallel, kCoupled})
    for (int kind = 0; kind < kKinds; ++kind) cases.push_back({topology, kind});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryObject, PlayedVoice, ::testing::ValuesIn(every_topology_and_kind()),
                         [](const auto& info) {
                           return "topology" + std::to_string(info.param.topology) + "_kind" +
                                  std::to_string(info.param.kind);
                         });

}  // namespace
