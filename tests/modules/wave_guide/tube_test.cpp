// The whole-network modules tube, tube4, reverb and the inner resonator: impulse timing,
// resonances by ending type, the damping message and state line, bad creation texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/wave_guide/network_module.h"
#include "modules/wave_guide/resonator.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/tube.h"
#include "platform/numbers.h"
#include "platform/random15.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/modules/wave_guide/read_back.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace tube_test {
namespace {

// Builds tube, tube4, reverb and resonator records from creation texts, drives them through a
// RecordRig and checks the rendered track or the network reached through network_module_of. Most
// renders go through render_input, which feeds one impulse or seeded noise, and the results are
// judged by arrival frame, spectrum, level over time or finiteness. The damping decides what can
// be observed: at 0 a tube gives a single echo, so tests of ringing send kNetworkDecayId before
// they render. Messages, state text and creation texts are also tried with values out of range.
constexpr double kRate = 44100;

// Renders the record with an impulse at frame 0, or white noise when noise is set.
std::vector<float> render_input(RecordRig& rig, int frames, bool noise = false) {
  // Clearing drops the samples of earlier renders, so index 0 of the returned track is this
  // render's first frame. The record itself is not reset: waves already travelling in it carry
  // over.
  rig.clearTracks();
  Random15 random(7);
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      // The callback counts i from the start of each block, so offset + i is needed to place the
      // impulse in the first block alone.
      const float impulse = offset + i == 0 ? 1.0f : 0.0f;
      // The scaling turns a draw of 0 into -1, 16384 into 0 and 32767 into just under 1. The fixed
      // seed repeats the same noise on each call.
      rig.input(1)[i] = noise ? random.next() / 16384.0f - 1.0f : impulse;
    }
  });
  return rig.track(1);
}

// Index of the first sample whose magnitude is strictly greater than above, or -1 when there is
// none. Callers that pass a tail of the signal get an index relative to that tail.
int first_nonzero(const std::vector<float>& signal, float above = 1e-3f) {
  for (std::size_t i = 0; i < signal.size(); ++i)
    if (std::fabs(signal[i]) > above) return static_cast<int>(i);
  return -1;
}

TEST(Tube, ImpulseReturnsFromTheClosedEndAfterTheTravelTime) {
  const struct {
    const char* text;
    // Frame of the echo: 1 m at 343.54 m/s and 44100 Hz is 128.4 samples, held as 128; four
    // segments of 0.5 m take 64 each, giving 256.
    int arrival;
    float level;
  } rows[] = {
      {"44100 1024 0.01 1 0 tube", 128, 0.99f},
      // Four equal segments pass everything: one tube of the summed length, three times louder.
      {"44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 0 tube", 256, 3 * 0.99f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The two texts are 24 and 53 characters long, so the length alone picks the module; a new row
    // has to stay on the right side of 30.
    const bool four = std::string(row.text).size() > 30;
    RecordRig rig(four ? create_tube4(row.text) : create_tube(row.text));
    const std::vector<float> out = render_input(rig, 1024);
    ASSERT_EQ(first_nonzero(out), row.arrival);
    EXPECT_FLOAT_EQ(out[row.arrival], row.level);
    // With the damping at 0 the wave coming back to the source is cancelled: no second echo.
    EXPECT_EQ(first_nonzero(std::vector<float>(out.begin() + row.arrival + 1, out.end())), -1);
  }
}

TEST(Tube, RadiatingEndRestsAtItsOffsetResponse) {
  RecordRig rig(create_tube("44100 1024 0.01 1 1 tube"));
  const std::vector<float> out = render_input(rig, 4096);
  const float w = (343.54f / 0.01f) * (1.0f / 44100.0f);
  const float g = -w / (w + 2), a = (w - 2) / (w + 2);
  // This is the steady state of the one-pole y = g * x - a * y under a constant x of 1e-7. Here w
  // is 0.779, g is -0.2803 and a is -0.4394, and g / (1 + a) comes to -1/2 for any w, so the
  // output rests at -5e-8. The tolerance of 1e-12 is tight enough to tell that from 0.
  EXPECT_NEAR(out.back(), g * 1e-7f / (1 + a), 1e-12);
  EXPECT_NE(out.back(), 0.0f);
}

TEST(Tube, ClosedEndSoundsAnOctaveBelowTheOpenEnd) {
  // Loop of 2 x 128 samples: once inverted at the source alone (closed end, quarter wave) or
  // also at the radiating end (open end, half wave).
  const struct {
    const char* text;
    double fundamental;
  } rows[] = {{"44100 1024 0.01 1 0 tube", kRate / 512},
              {"44100 1024 0.01 1 1 tube", kRate / 256}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    RecordRig rig(create_tube(row.text));
    // Without damping the returning wave is cancelled at the source and no loop forms, so there
    // would be no resonance to measure.
    rig.setInt(kNetworkDecayId, 120);
    const std::vector<float> out = render_input(rig, 32768);
    ASSERT_TRUE(all_finite(out));
    const std::vector<SpectralPeak> peaks = spectral_peaks(out, kRate, 400, -40);
    const SpectralPeak* peak = nearest_peak(peaks, row.fundamental);
    ASSERT_NE(peak, nullptr);
    // The targets are 86.1 Hz and 172.3 Hz; 20 cents is about 1.2 percent, or 1 Hz at the lower
    // one, so a loop longer or shorter by a few percent fails.
    EXPECT_LT(std::fabs(cents_between(peak->frequency, row.fundamental)), 20);
    EXPECT_GT(peak->level, -20);
  }
}

TEST(Tube, DecayMessageReadsBackWhatItSetAndItsStateLineRoundTrips) {
  RecordRig rig(create_tube("44100 1024 0.01 1 0 tube"));
  expect_reads_back<t_network_module>(rig, kNetworkDecayId, ReadBack::kValue);
  // The read-back loop above ends on 0, so a value has to be set again before the damping and its
  // saved line are checked.
  rig.setInt(kNetworkDecayId, 64);
  EXPECT_NEAR(network_module_of(rig.record())->network.damping, 0.711, 1e-3);
  int result = 0;
  // The get of id 7 answers 0 and reports 1 through result, so a caller can tell this 0 from a
  // real setting of 0.
  EXPECT_EQ(rig.get(7, &result).value.as_int, 0);
  EXPECT_EQ(result, 1);
  const std::string saved = rig.saveState();
  const float d = network_module_of(rig.record())->network.damping;
  EXPECT_EQ(saved, "   damping_coef " + number_text(d) + "\n");
  RecordRig copy(create_tube("44100 1024 0.01 1 0 tube"));
  // Loading the saved line into a fresh record must report the decay id and nothing else.
  EXPECT_EQ(load_and_report(copy, saved), std::vector<int>{kNetworkDecayId});
}

TEST(Tube, LoadedDampingAnswersItsNearestStepAndSettlesOnTheFirstResend) {
  const struct {
    const char* body;
    int answer;
  } rows[] = {
      {"damping_coef 1\n}\n", 127},  // beyond the message's top
      {"damping_coef 0.711\n}\n", 64},
      {"damping_coef 1e-09\n}\n", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    RecordRig rig(create_tube("44100 1024 0.01 1 0 tube"));
    ASSERT_EQ(rig.loadState(row.body), 0);
    EXPECT_EQ(rig.get(kNetworkDecayId).value.as_int, row.answer);
    // A loaded damping may lie between the message's steps, or past the last one as 1 does, so the
    // first re-send may change the record; only the later ones must leave it untouched.
    expect_resend_settles<t_network_module>(rig, kNetworkDecayId);
  }
}

TEST(Tube, MessagesAndStateTextCannotMakeTheTubeUnstable) {
  RecordRig rig(create_tube("44100 1024 0.01 1 0 tube"));
  for (float v : {std::nanf(""), INFINITY, -1e30f, 1e30f}) rig.setFloat(kNetworkDecayId, v);
  // Messages must stay strictly below 1, whereas state text may reach exactly 1. The comparison is
  // also false for NaN, so a NaN that got stored would fail here.
  EXPECT_LT(network_module_of(rig.record())->network.damping, 1.0f);
  for (const char* text : {"damping_coef 1e30\n}\n", "damping_coef nan\n}\n",
                           "damping_coef -5\n}\n"}) {
    EXPECT_EQ(rig.loadState(text), 0);
    const float d = network_module_of(rig.record())->network.damping;
    EXPECT_GE(d, 0.0f);
    EXPECT_LE(d, 1.0f);
  }
  EXPECT_EQ(rig.loadState("damping_coef 0\n}\n"), 0);
  EXPECT_EQ(network_module_of(rig.record())->network.damping, 0.0f);
  // A key with no value after it is a load error, unlike the out-of-range numbers above, which
  // load with 0 and end up within 0..1.
  EXPECT_EQ(rig.loadState("damping_coef"), -1);
  rig.setFloat(kNetworkSamplingRateId, 0.0f);
  // A sampling rate of 0 must leave the creation rate in place.
  EXPECT_EQ(network_module_of(rig.record())->network.sampling_rate, 44100.0f);
  // The harshest case is rendered last: the highest damping that state text can set, under a full
  // second of noise.
  rig.loadState("damping_coef 1\n}\n");
  const std::vector<float> out = render_input(rig, 44100, true);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
}

// The rows vary one thing each: the ending left out, a huge length, a NaN radius, a zero radius, a
// zero rate, braces in the name, and an empty text.
TEST(Tube, BadCreationTextsGiveNoRecord) {
  for (const char* text :
       {"44100 1024 0.01 1 tube", "44100 1024 0.01 1e9 0 tube", "44100 1024 nan 1 0 tube",
        "44100 1024 0 1 0 tube", "0 1024 0.01 1 0 tube", "44100 1024 0.01 1 0 {tube}", ""}) {
    EXPECT_EQ(create_tube(text), nullptr) << text;
  }
  // The fourth radius has no length after it, so the ending 0 falls in the length's place and the
  // name in the ending's.
  EXPECT_EQ(create_tube4("44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0 tube"), nullptr);
  EXPECT_EQ(create_reverb("44100 1024 0.01 3 0.01 5 0.01 -7 r"), nullptr);
  EXPECT_EQ(create_resonator("44100 1024 1000 1 r"), nullptr);
  EXPECT_EQ(create_resonator("44100 1024 -1 1 r"), nullptr);
}

TEST(TubeReverb, UndampedJunctionPassesTheInputAndDampedTubesRing) {
  RecordRig rig(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 room"));
  EXPECT_STREQ(rig.record()->type_key, "reverb");
  const t_node& node = network_module_of(rig.record())->network.nodes[0];
  // Three tubes of equal radius share the junction equally, each with 2 * A / (3 * A) = 2/3.
  for (const t_branch& b : node.branches) EXPECT_NEAR(b.coefficient, 2.0 / 3, 1e-6);
  rig.clearTracks();
  Random15 random(3);
  std::vector<float> in;
  rig.render(8192, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = random.next() / 16384.0f - 1.0f;
      // The input is kept across the blocks so that in[i] and out[i] are the same frame; the
      // pass-through is expected with no delay.
      in.push_back(rig.input(1)[i]);
    }
  });
  const std::vector<float>& out = rig.track(1);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6) << i;

  // A second record starts with empty tubes, so the noise above cannot reach the impulse response.
  RecordRig damped(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 room"));
  damped.setInt(kNetworkDecayId, 120);
  const std::vector<float> tail = render_input(damped, 4 * 44100);
  EXPECT_TRUE(all_finite(tail));
  // The first echo comes back from the shortest (3 m) tube after its round trip.
  const int echo = first_nonzero(std::vector<float>(tail.begin() + 1, tail.end()), 1e-4f) + 1;
  EXPECT_NEAR(echo, 2 * 385, 4);
  EXPECT_GT(rms(tail, 44100, 2 * 44100), 1e-5);
  EXPECT_LT(rms(tail, 3 * 44100, 4 * 44100), rms(tail, 44100, 2 * 44100));
}

TEST(Resonator, DefaultNetworkRingsAndDecays) {
  RecordRig rig(create_resonator("44100 1024 1 1 inner"));
  EXPECT_STREQ(rig.record()->type_key, "resonator");
  const t_resonator& network = network_module_of(rig.record())->network;
  EXPECT_FLOAT_EQ(network.damping, 0.8f);
  EXPECT_EQ(network.note_table.size(), 128u);
  // The last entry, index 127, holds note 128, one more than its index.
  EXPECT_EQ(network.note_table[127].note, 128);
  const std::vector<float> out = render_input(rig, 8192);
  ASSERT_TRUE(all_finite(out));
  EXPECT_GT(rms(out, 0, 512), 1e-3);
  // After 4096 frames, about 93 ms, the level must be more than 60 dB below that of the first 12
  // ms.
  EXPECT_LT(rms(out, 4096, 8192), 1e-3 * rms(out, 0, 512));
  EXPECT_EQ(count_denormals(out), 0);
}

}  // namespace

namespace {

TEST(NetworkModules, BlocksNeitherAllocateNorFree) {
  ModuleRecord* records[] = {create_tube("44100 1024 0.01 1 1 t"),
                             create_tube4("44100 1024 0.01 0.5 0.02 0.5 0.01 0.5 0.03 0.5 0 t"),
                             create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 r"),
                             create_resonator("44100 1024 2 3 r")};
  for (ModuleRecord* record : records) {
    RecordRig rig(record);
    rig.setInt(kNetworkDecayId, 100);
    rig.input(1)[0] = 1.0f;
    // One block runs before the counter exists, so work done on the first block or for the decay
    // message is not counted.
    rig.process(512);
    AllocationCounter counter;
    for (int i = 0; i < 8; ++i) rig.process(512);
    EXPECT_EQ(counter.count(), 0u) << record->type_key;
    EXPECT_EQ(counter.frees(), 0u) << record->type_key;
    // Building this vector allocates, so it has to come after both counts have been read.
    EXPECT_TRUE(all_finite(std::vector<float>(rig.output(1), rig.output(1) + 512)));
  }
}

}  // namespace

}  // namespace tube_test
