// The fixed filters: magnitude responses against their designs, the one-pole limit, the glide of
// the pole pairs over 100 refreshes, answers, state texts at other rates, and wild input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/filters/fixed_filters.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/support/signal.h"

namespace {

// Sets fixed filter records against transfer functions worked out here from the same design
// formulas. pole_pair and expected_transfer give the coefficients, transfer_db their level in dB,
// and the parameterised test compares that with the spectrum of a measured impulse response. The
// pole-pair tests then follow cutoff changes as they glide: the coefficients move every 12 frames
// and arrive after 100 moves, so 1200 frames of silence is the wait before a new setting can be
// measured. The remaining tests cover answers, state text and extreme input.
struct Transfer {
  std::vector<double> b, a;
};

// The pole pair of angle w and damping d as the designs give it, low-pass or band-pass, its
// coefficients in single precision as the records hold them.
Transfer pole_pair(float w, float d, bool lowpass) {
  // The poles have radius exp(-d * w) and angle w * sqrt(1 - d * d), with w in radians per sample.
  // The damping d must not exceed 1, or the square root has no real value.
  const float decay = std::exp(-d * w), theta = w * std::sqrt(1 - d * d);
  const float a1 = -2 * decay * std::cos(theta), a2 = std::exp(-2 * d * w);
  // The numerator is the denominator's value at 0 Hz, so the low-pass has a gain of exactly 1
  // there; its leading 0 is one sample of delay.
  if (lowpass) return {{0, 1 + a1 + a2}, {1, a1, a2}};
  const float g = decay * std::sin(theta);
  // The two numerator terms cancel at 0 Hz, so the band-pass blocks a constant.
  return {{g, -g}, {1, a1, a2}};
}

// Turns a creation text's resonance into damping, less of it for a higher value: 1 gives 0.97032,
// the figure in the state lines below, and 50 gives 0.00012, a pair that hardly decays.
double creation_damping(double r) { return ((0.001 - r) * 0.02 + 1) * 0.99 + 0.0001; }

// Writes the creation arguments in the order rate, 1024, cutoff, resonance and name. The one-pole
// filters are given the resonance as well.
std::string creation_text(double rate, double hz, double resonance) {
  std::ostringstream text;
  text << rate << " 1024 " << hz << ' ' << resonance << " f";
  return text.str();
}

struct ResponseCase {
  const char* key;
  ModuleRecord* (*create)(const char*);
  double rate, hz, resonance;
  int sections;  // the band-pass runs its section twice
};

Transfer expected_transfer(const ResponseCase& c) {
  const float w = static_cast<float>(2 * kPi * c.hz / c.rate);
  const std::string key = c.key;
  if (key == "lowpass1") {
    // The corner is capped at 1 radian per sample. There the feedback term a - 1 becomes 0 and the
    // filter passes its input unchanged.
    const float a = std::min(w, 1.0f);
    return {{a}, {1, a - 1}};
  }
  if (key == "highpass1") {
    // The gain is 0 for a constant and exactly 1 at the Nyquist frequency, where 2g / (1 - g(k -
    // 1)) comes to 1.
    const float k = w / 2, g = 1 / (k + 1);
    return {{g, -g}, {1, g * (k - 1)}};
  }
  // Both band-pass keys share one formula; what differs between them is the section count held in
  // the case.
  return pole_pair(w, static_cast<float>(creation_damping(c.resonance)), key == "lowpass2");
}

class FilterResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(FilterResponse, MatchesItsDesignAcrossTheBand) {
  const ResponseCase& c = GetParam();
  RecordRig rig(c.create(creation_text(c.rate, c.hz, c.resonance).c_str()));
  const std::vector<float> h = impulse_response(rig, 1 << 16);
  const Transfer t = expected_transfer(c);
  std::vector<double> frequencies;
  // Steps by a constant ratio, so low and high octaves get equally many points, and stops at 45
  // percent of the rate. The cutoff is added by itself because a resonant peak could fall between
  // two steps.
  for (double f = 30; f < c.rate * 0.45; f *= 1.37) frequencies.push_back(f);
  frequencies.push_back(c.hz);
  const std::vector<double> measured = response_db(h, c.rate, frequencies);
  for (size_t i = 0; i < frequencies.size(); ++i) {
    // Running a section twice squares its magnitude, which doubles the level in dB.
    const double expected = c.sections * transfer_db(t.b, t.a, 2 * kPi * frequencies[i] / c.rate);
    if (expected < -90) continue;  // below single precision's floor
    // The tolerance widens with depth: 0.05 dB near 0 dB, but 0.15 dB at -50 dB.
    EXPECT_NEAR(measured[i], expected, 0.05 + std::fabs(expected) * 0.002)
        << c.key << " at " << frequencies[i] << " Hz";
  }
  EXPECT_EQ(count_denormals(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Designs, FilterResponse,
    ::testing::Values(ResponseCase{"lowpass1", create_lowpass1, 44100, 500, 0, 1},
                      ResponseCase{"lowpass1", create_lowpass1, 96000, 3000, 0, 1},
                      ResponseCase{"highpass1", create_highpass1, 44100, 200, 0, 1},
                      ResponseCase{"highpass1", create_highpass1, 48000, 5000, 0, 1},
                      ResponseCase{"lowpass2", create_lowpass2, 44100, 500, 1, 1},
                      ResponseCase{"lowpass2", create_lowpass2, 44100, 2000, 40, 1},
                      ResponseCase{"lowpass2", create_lowpass2, 96000, 8000, 20, 1},
                      ResponseCase{"bandpass2", create_bandpass2, 44100, 1000, 30, 2},
                      ResponseCase{"bandpass2", create_bandpass2, 48000, 300, 20, 2},
                      ResponseCase{"sbandpass2", create_sbandpass2, 44100, 700, 45, 1},
                      ResponseCase{"sbandpass2", create_sbandpass2, 96000, 4000, 10, 1}));

TEST(OnePoleFilters, ALowpassCornerAboveRateOverTwoPiPassesTheInput) {
  // 44100 / (2 pi) is about 7019 Hz, so 8000 Hz reaches the cap. At 96000 Hz the limit is about
  // 15279 Hz and the same corner still filters, which is why the second rig's next sample is not
  // zero.
  RecordRig high(create_lowpass1("44100 1024 8000 f"));
  const std::vector<float> h = impulse_response(high, 64);
  EXPECT_EQ(h[0], 1.0f);
  EXPECT_EQ(h[1], 0.0f);
  RecordRig lowered(create_lowpass1("96000 1024 8000 f"));
  EXPECT_NE(impulse_response(lowered, 4)[1], 0.0f);
  // Lowering the rate has to work the coefficient out again from the kept 8000 Hz, which then
  // lands on the cap.
  lowered.record()->set_sampling_rate(lowered.record(), 44100);
  lowered.clearTracks();
  // All 64 frames go through as one block, so i is both the index in the block and the frame
  // number.
  lowered.render(64, 64, [&](int, int count) {
    for (int i = 0; i < count; ++i) lowered.input(1)[i] = std::sin(i * 0.3f);
  });
  // With the corner at the cap nothing of the earlier output is carried on, so the match is exact
  // from the first frame.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(lowered.track(1)[i], std::sin(i * 0.3f)) << i;
}

TEST(OnePoleFilters, AConstantDiesInTheHighpassAndPassesTheLowpasses) {
  RecordRig high(create_highpass1("44100 1024 100 f"));
  EXPECT_LT(std::fabs(held_input(high, 44100, 0.7f).back()), 1e-6f);
  for (auto create : {create_lowpass1, create_lowpass2}) {
    RecordRig low(create("44100 1024 100 1 f"));
    // One text serves both low-passes: the 1 before the name is the pole pair's resonance.
    EXPECT_NEAR(held_input(low, 44100, 0.7f).back(), 0.7f, 1e-5f);
  }
}

// A reset (a restored state, a resume) leaves nothing of what came before: silence in gives
// silence out from the first frame, as from a new record.
TEST(OnePoleFilters, AResetBringsThemToRest) {
  for (auto create : {create_lowpass1, create_highpass1}) {
    RecordRig rig(create("44100 1024 30 f"));
    // At 30 Hz the one-pole low-pass takes some 230 frames to fall to a third, so 2000 frames at
    // 0.7 leave a memory that would be plain to see in the next 16 if the reset kept it.
    held_input(rig, 2000, 0.7f);
    rig.record()->reset(rig.record());
    const std::vector<float> after = held_input(rig, 16, 0.0f);
    EXPECT_EQ(after, std::vector<float>(16, 0.0f)) << rig.record()->type_key;
  }
}

TEST(OnePoleFilters, CutoffAnswersRoundOrTruncateAndOtherIdsAreNotAnswered) {
  // 500 Hz is MIDI step 64.555.
  RecordRig low(create_lowpass1("44100 1024 500 f"));
  RecordRig high(create_highpass1("44100 1024 500 f"));
  EXPECT_EQ(low.get(kFilterCutoffId).value.as_int, 65);
  EXPECT_EQ(high.get(kFilterCutoffId).value.as_int, 64);
  low.setInt(kFilterCutoffId, 0);
  // Step 0 is 16 Hz, the bottom of the scale 16 * 2^(step / 12.7). The whole text is compared, so
  // the padding counts too: three leading spaces here and two for the high-pass.
  EXPECT_EQ(low.saveState(), "   cutoff       16\n");
  high.setInt(kFilterCutoffId, 127);
  EXPECT_EQ(high.get(kFilterCutoffId).value.as_int, 127);
  EXPECT_EQ(high.saveState(), "  cutoff     13962.1\n");
  for (RecordRig* rig : {&low, &high}) {
    // Starts at 0 so that the 1 checked below has to come from get, for an id the filter does not
    // have.
    int result = 0;
    rig->get(2, &result);
    EXPECT_EQ(result, 1);
  }
}

// Impulse responses of a rig after `frames` silent frames; the pole pairs hold no memory then.
std::vector<float> response_after(RecordRig& rig, int frames) {
  rig.clearTracks();
  rig.render(frames + 4096, 128, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    // Places the impulse at a frame counted from the start of the render, in whichever block holds
    // it. For 1188 frames and blocks of 128 that is index 36 of the block starting at 1152.
    if (offset <= frames && frames < offset + count) rig.input(1)[frames - offset] = 1.0f;
  });
  return std::vector<float>(rig.track(1).begin() + frames, rig.track(1).end());
}

TEST(PolePairFilters, AGlideStartsAtTheNextRefreshAndArrivesAtTheHundredth) {
  // The number of frames between two coefficient updates; a whole glide is 100 of them, or 1200
  // frames.
  const int refresh = 12;
  for (auto create : {create_lowpass2, create_bandpass2}) {
    // 16384 is 16 * 2^10, the exact frequency of step 127, so this rig starts out with the very
    // coefficients the gliding one should reach.
    RecordRig target(create("44100 1024 16384 1 f"));  // MIDI 127 exactly
    const std::vector<float> arrived = response_after(target, 0);
    // One refresh short of the end, at 1188 frames, the responses must still differ; at 1200 they
    // must agree.
    for (int frames : {99 * refresh, 100 * refresh}) {
      RecordRig gliding(create("44100 1024 500 1 f"));
      gliding.setInt(kFilterCutoffId, 127);
      // The answer names the target at once, although the glide towards it has only been
      // requested.
      EXPECT_EQ(gliding.get(kFilterCutoffId).value.as_int, 127);
      const std::vector<float> h = response_after(gliding, frames);
      // Compares bit for bit from the twelfth sample on, so the glide must end on the target
      // values themselves and not merely close to them.
      const bool same = std::equal(arrived.begin() + refresh, arrived.end(), h.begin() + refresh);
      EXPECT_EQ(same, frames == 100 * refresh) << frames;
    }
    // Before the first refresh the old coefficients still hold.
    RecordRig still(create("44100 1024 500 1 f"));
    RecordRig moved(create("44100 1024 500 1 f"));
    moved.setInt(kFilterCutoffId, 127);
    const std::vector<float> a = impulse_response(still, 64), b = impulse_response(moved, 64);
    // Ends as the index of the first sample that differs, or 64 if none does. The bounds below ask
    // for a difference no later than one refresh interval after the first sample.
    int first = 0;
    while (first < 64 && a[first] == b[first]) ++first;
    EXPECT_GE(first, 1);
    EXPECT_LE(first, refresh + 1);
  }
}

// Lets a glide move on without exciting the filter. The frames are added to the rig's track, which
// response_after clears before it measures.
void silence(RecordRig& rig, int frames) {
  rig.render(frames, 100, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, 0.0f); });
}

TEST(PolePairFilters, ASecondMessageRestartsTheGlideFromWhereItStands) {
  RecordRig target(create_lowpass2("44100 1024 16384 1 f"));
  const std::vector<float> arrived = response_after(target, 0);
  // The second message comes after 600 frames, 50 refreshes into the first glide. If it kept the
  // first glide's clock, the target would be reached 600 frames later and the case of 1100 would
  // match; only a full new count of 100 refreshes makes 1100 fail and 1200 succeed.
  for (int frames : {1100, 1200}) {
    RecordRig gliding(create_lowpass2("44100 1024 500 1 f"));
    gliding.setInt(kFilterCutoffId, 30);
    silence(gliding, 600);
    gliding.setInt(kFilterCutoffId, 127);
    const std::vector<float> h = response_after(gliding, frames);
    EXPECT_EQ(std::equal(arrived.begin(), arrived.end(), h.begin()), frames == 1200) << frames;
  }
}

TEST(PolePairFilters, AResonantLowpassRingsAtItsCutoff) {
  RecordRig rig(create_lowpass2("44100 1024 500 1 f"));
  rig.setInt(kFilterCutoffId, 64);  // 16 * 2^(64 / 12.7) = 526.2 Hz
  rig.setInt(kFilterResonanceId, 120);
  // Waits out the whole glide, as the two messages above do not take effect at once.
  const std::vector<float> h = response_after(rig, 1200);
  const std::vector<SpectralPeak> peaks = spectral_peaks(h, 44100, 1);
  ASSERT_FALSE(peaks.empty());
  EXPECT_LT(std::fabs(cents_between(peaks[0].frequency, 526.2)), 3);
}

TEST(PolePairFilters, TheBandpassKeepsItsCutoffAsAFractionOfTheRateTheLowpassInHertz) {
  for (auto create : {create_lowpass2, create_bandpass2}) {
    // A resonance of 49 gives a damping of about 0.02, a peak narrow enough to locate within a few
    // cents.
    RecordRig saved(create("44100 1024 1000 49 f"));
    const std::string text = saved.saveState();
    RecordRig loaded(create("48000 1024 200 49 f"));
    ASSERT_EQ(loaded.loadState(text + "}"), 0);
    // The text must come back as it was although the rates differ, so the rate may not enter into
    // what is saved.
    EXPECT_EQ(loaded.saveState(), text);
    const std::vector<SpectralPeak> peaks = spectral_peaks(response_after(loaded, 1200), 48000, 1);
    ASSERT_FALSE(peaks.empty());
    // The band-pass stores 1000 / 44100 = 0.02268 of the rate, which becomes 1088.4 Hz at 48000.
    const double expected = create == create_bandpass2 ? 1000.0 * 48000 / 44100 : 1000.0;
    EXPECT_LT(std::fabs(cents_between(peaks[0].frequency, expected)), 10);
  }
}

TEST(PolePairFilters, StateLinesAndAnswers) {
  RecordRig low(create_lowpass2("44100 1024 500 1 f"));
  EXPECT_EQ(low.saveState(), "   cutoff       500\n   resonance    0.97032\n");
  RecordRig band(create_bandpass2("44100 1024 441 1 f"));
  // The cutoff is saved as 441 / 44100 = 0.01, while the low-pass above writes its hertz.
  EXPECT_EQ(band.saveState(), "   cutoff       0.01\n   resonance    0.97032\n");
  // A resonance state value is the damping itself.
  ASSERT_EQ(low.loadState(" resonance 0.5 }"), 0);
  EXPECT_EQ(low.saveState(), "   cutoff       500\n   resonance    0.5\n");
  // (1 - sqrt(0.4999 / 0.99)) * 127 = 36.75: rounded by the low-pass, truncated by the band-pass.
  ASSERT_EQ(band.loadState(" resonance 0.5 }"), 0);
  EXPECT_EQ(low.get(kFilterResonanceId).value.as_int, 37);
  EXPECT_EQ(band.get(kFilterResonanceId).value.as_int, 36);
  for (RecordRig* rig : {&low, &band}) {
    int result = 0;
    rig->get(3, &result);
    EXPECT_EQ(result, 1);
  }
}

TEST(PolePairFilters, TheStaticBandpassIgnoresMessagesAndSavesNothing) {
  RecordRig rig(create_sbandpass2("44100 1024 1000 30 f"));
  const std::vector<float> before = impulse_response(rig, 2048);
  EXPECT_GT(peak_level(before), 0.001);  // a default resonance is no silent filter
  rig.setInt(kFilterCutoffId, 10);
  rig.setInt(kFilterResonanceId, 10);
  EXPECT_EQ(rig.saveState(), "");
  // The load must report success even though neither value is taken up.
  EXPECT_EQ(rig.loadState(" cutoff 3 resonance 0.1 }"), 0);
  // An exact match is possible because the first response has died away long before its 2048
  // frames end, so the second impulse also finds the filter at rest.
  EXPECT_EQ(impulse_response(rig, 2048), before);
  EXPECT_EQ(rig.get(kFilterCutoffId).value.as_int, 76);  // 12.7 log2(1000 / 16) = 75.75
}

TEST(FixedFilters, ControlsRoundTripThroughMessagesAndStateText) {
  // Functions rather than finished records, because each filter is needed three times: once to be
  // tested and twice as the fresh copy that expect_controls_round_trip takes over.
  const std::function<ModuleRecord*()> creators[] = {
      [] { return create_lowpass1("44100 1024 500 f"); },
      [] { return create_highpass1("44100 1024 500 f"); },
      [] { return create_lowpass2("44100 1024 500 1 f"); },
      [] { return create_bandpass2("44100 1024 500 1 f"); }};
  for (const auto& create : creators) {
    RecordRig rig(create());
    // A type key ending in 2 marks a pole pair, the kind that has a resonance to send along; a new
    // creator in the list has to keep to that.
    const bool pair = rig.record()->type_key[std::strlen(rig.record()->type_key) - 1] == '2';
    std::vector<int> ids{kFilterCutoffId};
    if (pair) ids.push_back(kFilterResonanceId);
    expect_controls_round_trip(rig, ids, create());
    for (int id : ids) rig.setInt(id, 37);
    expect_controls_round_trip(rig, ids, create());
  }
}

TEST(FixedFilters, WildMessagesStateTextsAndRatesKeepTheOutputFinite) {
  ModuleRecord* (*const creators[])(const char*) = {create_lowpass1, create_highpass1,
                                                    create_lowpass2, create_bandpass2,
                                                    create_sbandpass2};
  const char* const states[] = {" cutoff nan resonance inf }", " cutoff -1e30 resonance -5 }",
                                " cutoff 1e30 resonance 1e30 }", " cutoff 0 resonance 0 }",
                                " cutoff 20000 resonance 2 }"};
  for (auto create : creators) {
    for (const char* state : states) {
      // A resonance of 50 leaves almost no damping, so each case starts close to endless ringing.
      RecordRig rig(create("44100 1024 500 50 f"));
      // The result is not checked, since what matters here is the output afterwards and not
      // whether the text was accepted.
      rig.loadState(state);
      // The valid step 127 comes last, after the undefined value, so the filter must also recover
      // from what the earlier messages left behind.
      for (float v : {1e30f, -1e30f, std::nanf(""), 127.0f}) {
        rig.setFloat(kFilterCutoffId, v);
        rig.setFloat(kFilterResonanceId, v);
      }
      // A rate of 0 would make the corner, 2 pi times hertz over rate, infinite if it were used as
      // it stands.
      rig.record()->set_sampling_rate(rig.record(), 0);
      std::vector<float> h = impulse_response(rig, 20000);
      EXPECT_TRUE(all_finite(h)) << rig.record()->type_key << state;
      EXPECT_EQ(count_denormals(h), 0) << rig.record()->type_key << state;
      EXPECT_LT(peak_level(h), 100) << rig.record()->type_key << state;
    }
  }
}

}  // namespace
