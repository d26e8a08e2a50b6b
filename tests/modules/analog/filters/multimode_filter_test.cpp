// The multimode filter: its shapes and vowels measured through FFTW, the vowel table's rule, the
// jump fade, glides, start-up fade, the drive table, master and slave voices, state and wild
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/module_factory.h"
#include "modules/analog/filters/multimode_filter.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace multimode_filter_test {
namespace {

// Runs multimode filter modules block by block in a RecordRig and checks the recorded output
// against expectations worked out here. Most frequency checks follow one path: set the parameters,
// reset so that the settings apply without a glide, let the start-up fade pass in silence, send a
// single impulse and measure the spectrum of what follows. The fade and glide tests instead time
// their input against the module's own frame counts. The last tests drive extreme parameters and
// inputs and look at bounds, finiteness and denormals rather than shape.
constexpr int kRate = 44100;
constexpr int kFade = 110;  // 2.5 ms

// The first number in the creation text is the sampling rate. It has to equal kRate, because the
// expected responses and the measured frequencies are both computed with kRate.
ModuleRecord* multimode_filter_fresh() { return create_vn_multimode_filter("44100 1024 f"); }

// The impulse response once the module has settled at its present settings.
std::vector<float> settled_response(RecordRig& rig, int frames = 1 << 15) {
  // A cutoff change glides over about 6200 frames, far more than the 512 waited here, so the reset
  // is what puts the new settings in force at once. It also restarts the start-up fade, which is
  // over after about 110 frames, well before the impulse.
  rig.record()->reset(rig.record());
  rig.clearTracks();
  const int start = 512;
  rig.render(start + frames, 256, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    // The impulse goes into whichever block contains frame 512, at its index within that block, so
    // the test does not depend on the block length. With blocks of 256 it lands at index 0 of the
    // third.
    if (offset <= start && start < offset + count) rig.input(1)[start - offset] = 1.0f;
  });
  // Dropping the silent lead-in makes index 0 of the result the impulse's own frame.
  return std::vector<float>(rig.track(1).begin() + start, rig.track(1).end());
}

// One setting and its expected design: type 0 is low-pass, 1 band-pass, 2 notch and 3 high-pass,
// as the numerators in shape_db show. A resp of 1 means two equal sections in series.
struct ShapeCase {
  int type, resp;
  double hz, q;
};

// Expected magnitude in dB at angle w, from a second-order section whose gain at the corner is q
// for low-pass, high-pass and band-pass. The numerator and denominator are both left undivided by
// 1 + alpha, which cancels in the ratio.
double shape_db(const ShapeCase& c, double w) {
  // Two low-pass or high-pass sections in series multiply their corner gains, so each takes the
  // square root of q to keep the total at q. With q = 4 each section has q = 2, and 2 x 2 = 4,
  // about 12 dB. Band-pass and notch keep the full q in both sections, so a doubled band-pass
  // peaks at q squared.
  const bool rooted = c.resp == 1 && (c.type == 0 || c.type == 3);
  const float q = static_cast<float>(rooted ? std::sqrt(c.q) : c.q);
  const float wc = static_cast<float>(2 * kPi * c.hz / kRate);
  const float cs = std::cos(wc), sn = std::sin(wc), alpha = sn / (2 * q);
  std::vector<double> b;
  switch (c.type) {
    case 0: b = {(1 - cs) / 2, 1 - cs, (1 - cs) / 2}; break;
    case 1: b = {sn / 2, 0, -sn / 2}; break;
    case 2: b = {1, -2 * cs, 1}; break;
    default: b = {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2}; break;
  }
  const double one = transfer_db(b, {1 + alpha, -2 * cs, 1 - alpha}, w);
  // Two identical sections in series square the magnitude, which doubles the decibels.
  return c.resp == 1 ? 2 * one : one;
}

TEST(MultimodeFilter, ShapesMatchTheCookbookDesignsAtBothResponses) {
  const ShapeCase cases[] = {{0, 0, 1000, 1},   {0, 1, 1000, 4},  {0, 0, 5000, 10},
                             {1, 0, 800, 3},    {1, 1, 2000, 2},  {2, 0, 1500, 2},
                             {2, 1, 600, 1},    {3, 0, 300, 0.7}, {3, 1, 4000, 9}};
  for (const ShapeCase& c : cases) {
    RecordRig rig(multimode_filter_fresh());
    rig.setInt(kMultimodeTypeId, c.type);
    rig.setInt(kMultimodeRespId, c.resp);
    rig.setPhysical(kMultimodeCutoffId, static_cast<float>(c.hz));
    rig.setPhysical(kMultimodeResonanceId, static_cast<float>(c.q));
    const std::vector<float> h = settled_response(rig);
    std::vector<double> frequencies;
    // Steps by a factor of 1.33 from 40 Hz, giving 22 points below 20 kHz, spaced evenly in pitch.
    for (double f = 40; f < 20000; f *= 1.33) frequencies.push_back(f);
    const std::vector<double> measured = response_db(h, kRate, frequencies);
    for (size_t i = 0; i < frequencies.size(); ++i) {
      const double expected =
          shape_db(c, 2 * kPi * frequencies[i] / kRate);
      // Deep in a stop band or a notch the decibel value swings on tiny rounding differences, so
      // such points are not compared.
      if (expected < -80) continue;
      // The tolerance widens with depth: 0.05 dB near unity, 0.23 dB at -60 dB.
      EXPECT_NEAR(measured[i], expected, 0.05 + std::fabs(expected) * 0.003)
          << "type " << c.type << " resp " << c.resp << " at " << frequencies[i];
    }
    EXPECT_EQ(count_denormals(h), 0);
  }
}

TEST(MultimodeFilter, TheVowelTableFollowsItsRule) {
  const auto& t = vowel_table();
  const VowelRow row1{270, 0.63f, 2290, 0.063f, 3010, 0.05f};
  const VowelRow row71{570, 1, 840, 0.45f, 2410, 0.02f};
  const VowelRow row126{497, 0.583571f, 1333, 0.230714f, 1636, 0.096071f};
  EXPECT_EQ(t[0], row1);
  EXPECT_EQ(t[1], row1);
  EXPECT_EQ(t[71], row71);
  EXPECT_EQ(t[126], row126);
  EXPECT_EQ(t[127], row126);
  // Row 2: 2290 to 1990 steps by floor(-300 / 14) = -22 Hz; 0.63 + 0.08 / 14 to six places.
  EXPECT_EQ(t[2][2], 2268.0f);
  // The whole-number step is repeated from the key row and not spread evenly, so row 14 is 2290 -
  // 286 = 2004, where exact interpolation would give about 2011.
  EXPECT_EQ(t[14][2], 2290.0f - 13 * 22);
  EXPECT_FLOAT_EQ(t[2][1], 0.635714f);
  // Row 15 is a key row with its own value. Adding fourteen steps of floor(120 / 14) = 8 to 270
  // would reach only 382, so the rounding error must not carry over into it.
  EXPECT_EQ(t[15][0], 390.0f);
}

// True when the response peaks at the frequency: 3% to either side it is lower by a decibel.
bool peaks_at(const std::vector<float>& h, double hz) {
  const std::vector<double> db = response_db(h, kRate, {hz * 0.97, hz, hz * 1.03});
  return db[1] > db[0] + 1 && db[1] > db[2] + 1;
}

// Resonance picks the vowel row and cutoff moves all three formants together by one ratio.
TEST(MultimodeFilter, VowelsPlaceTheirFormantsByCutoffAndResonance) {
  const struct {
    int type, cutoff, resonance;
    double f1, f2, f3;
  } rows[] = {{kMultimodeVowel, 0, 0, 270, 2290, 3010},
              {kMultimodeVowel, 64, 0, 270, 2290, 3010},
              {kMultimodeVowel, 127, 0, 270, 2290, 3010},
              {kMultimodeVowel, 64, 71, 570, 840, 2410},
              {kMultimodeEmphasisedVowel, 64, 43, 650, 1720, 2410}};
  for (const auto& r : rows) {
    RecordRig rig(multimode_filter_fresh());
    rig.setInt(kMultimodeTypeId, r.type);
    rig.setInt(kMultimodeCutoffId, r.cutoff);
    rig.setInt(kMultimodeResonanceId, r.resonance);
    const std::vector<float> h = settled_response(rig);
    // Cutoff 0 gives 0.5, 127 gives 2 and 64 gives about 1.005, so a first formant of 270 Hz sits
    // at 135, 540 or roughly 271 Hz.
    const double shift = std::pow(2.0, r.cutoff / 63.5 - 1);
    for (double formant : {r.f1, r.f2, r.f3})
      EXPECT_TRUE(peaks_at(h, formant * shift)) << formant << " at cutoff " << r.cutoff;
    // A point a fifth above the first formant must not count as a peak, which shows that peaks_at
    // can tell a formant from the slope beside it.
    EXPECT_FALSE(peaks_at(h, 1.2 * r.f1 * shift));
  }
}

// A 200 Hz sine through the low-pass with input 2 (keyboard, depth 1) stepping at frame 2000.
std::vector<float> stepped_keyboard(float step) {
  RecordRig rig(multimode_filter_fresh());
  rig.setPhysical(kMultimodeKbdCutoffId, 1.0f);
  rig.render(4000, 100, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = std::sin(kTwoPiF * 200 * (offset + i) / kRate);
      rig.input(2)[i] = offset + i >= 2000 ? step : 0.0f;
    }
  });
  return rig.track(1);
}

TEST(MultimodeFilter, AJumpInTheModulationFadesOutAndBackAroundTheSwitch) {
  // The two steps lie on either side of the size at which the module treats a change as a jump:
  // 0.1 triggers the fade, 0.07 does not.
  const std::vector<float> jumped = stepped_keyboard(0.1f), glided = stepped_keyboard(0.07f);
  const double before = rms(jumped, 1500, 2000);
  // The fade-out takes 110 frames from frame 2000, and 20 more let the filter's own tail die away.
  // Until frame 2220 the output should then be close to silence.
  EXPECT_LT(rms(jumped, 2000 + kFade + 20, 2000 + 220), before * 0.01);
  // The fade back in needs another 110 frames, so full level is expected only from frame 2331.
  EXPECT_GT(rms(jumped, 2000 + 221 + kFade, 4000), before * 0.9);
  EXPECT_GT(rms(glided, 2000, 2300), before * 0.9);
  EXPECT_LT(rms(jumped, 2000 + kFade + 20, 2000 + 220), rms(glided, 2000 + kFade + 20, 2000 + 220));
}

TEST(MultimodeFilter, AFreshOrResetModuleFadesItsInputInOverTwoAndAHalfMilliseconds) {
  RecordRig rig(multimode_filter_fresh());
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass reuses a module whose fade has already finished, so without the reset it
    // would start at full level and fail the first check.
    if (pass == 1) rig.record()->reset(rig.record());
    const std::vector<float> y = held_input(rig, 2000, 0.5f);
    EXPECT_LT(std::fabs(y[0]), 1e-6f);
    EXPECT_LT(y[kFade / 2], 0.4f);
    EXPECT_NEAR(y.back(), 0.5f, 1e-3f);
  }
}

TEST(MultimodeFilter, ACutoffChangeGlidesOverTwoHundredUpdates) {
  std::vector<float> arrived;
  {
    RecordRig target(multimode_filter_fresh());
    target.setPhysical(kMultimodeCutoffId, 4000);
    arrived = settled_response(target, 4096);
  }
  // The module updates its glide every 31 frames. Frame 3100 is halfway through the 200 updates,
  // while frame 6231 is one update past the end.
  for (int frames : {100 * 31, 200 * 31 + 31}) {
    RecordRig rig(multimode_filter_fresh());
    // No reset follows this change, unlike in settled_response, because a reset would skip the
    // glide being measured.
    rig.setPhysical(kMultimodeCutoffId, 4000);
    rig.clearTracks();
    rig.render(frames + 4096, 256, [&](int offset, int count) {
      std::fill(rig.input(1), rig.input(1) + count, 0.0f);
      if (offset <= frames && frames < offset + count) rig.input(1)[frames - offset] = 1.0f;
    });
    const std::vector<float> h(rig.track(1).begin() + frames, rig.track(1).end());
    double difference = 0;
    for (size_t i = 0; i < h.size(); ++i) difference = std::max(difference, double(std::fabs(h[i] - arrived[i])));
    if (frames == 100 * 31) EXPECT_GT(difference, 0.01);
    else EXPECT_LT(difference, 1e-5);
  }
}

TEST(MultimodeFilter, OffCopiesTheInputExactly) {
  RecordRig rig(multimode_filter_fresh());
  // A strong drive and an amplitude of 3 would bend the signal visibly if the switched-off module
  // still passed it through the drive.
  rig.setInt(kMultimodeDriveId, 6);
  rig.setInt(kOnOffParameterId, 0);
  rig.render(512, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = 3 * std::sin(0.01f * (offset + i));
  });
  // Equality is exact, so the expected value must be computed with the same single-precision
  // expression as the input.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(rig.track(1)[i], 3 * std::sin(0.01f * i)) << i;
}

TEST(MultimodeFilter, DriveCurvesMeetTheIdentityAndApproachTheirLimits) {
  const struct {
    int drive;
    float pre, upper, lower;
  } rows[] = {{1, 1, 8, -8}, {2, 1.4142135f, 4, -4}, {3, 2, 2, -2},
              {4, 1, 4, -8}, {5, 1.4142135f, 2, -8}, {6, 2, 1.3f, -8}};
  for (const auto& r : rows) {
    for (float edge : {1.0f, -1.0f}) {
      // The curve is a straight line of slope pre until the output reaches 1 in size, so the knee
      // is at 1 / pre. Drive 3 has pre = 2: the knee is at 0.5, where the output is 1, and beyond
      // it the curve bends towards 2.
      const float x = edge / r.pre, dx = 1e-3f / r.pre;
      const float below = multimode_driven(r.drive, x - dx), above = multimode_driven(r.drive, x + dx);
      EXPECT_NEAR(multimode_driven(r.drive, x), edge, 1e-5f) << r.drive;
      // The difference spans the knee, half on the straight part and half on the curve, so a break
      // in slope between them would shift the result away from pre.
      EXPECT_NEAR((above - below) / (2 * dx), r.pre, 0.01f * r.pre) << r.drive;
    }
    EXPECT_NEAR(multimode_driven(r.drive, 1e6f), r.upper, 1e-3f) << r.drive;
    EXPECT_NEAR(multimode_driven(r.drive, -1e6f), r.lower, 1e-3f) << r.drive;
    EXPECT_LT(multimode_driven(r.drive, 5), r.upper) << r.drive;
    EXPECT_FLOAT_EQ(multimode_driven(r.drive, 0.25f / r.pre), 0.25f) << r.drive;
  }
  EXPECT_EQ(multimode_driven(0, 5), 5);
}

// A master and a slave voice, the slave following the master's cutoff.
struct Voices {
  Voices()
      : master(std::make_unique<RecordRig>(multimode_filter_fresh())),
        slave(multimode_filter_fresh()) {
    master->setPhysical(kMultimodeResonanceId, 30);
    slave.setPhysical(kMultimodeResonanceId, 30);
    slave.setInt(kMultimodeSlaveModeId, 1);
  }
  static void* data_of(ModuleRecord* record) {
    // A master is handed over as the address just past its ModuleRecord, not as the record itself.
    return reinterpret_cast<char*>(record) + sizeof(ModuleRecord);
  }
  void link(ModuleRecord* to) {
    slave.record()->special_request(slave.record(), kCapabilityMasterFilter, data_of(to));
  }
  // The slave's ringing frequency after both settle; the master runs first in every block.
  double slave_ringing() {
    slave.record()->reset(slave.record());
    slave.clearTracks();
    for (int offset = 0; offset < 8192 + 512; offset += 256) {
      // The master may already have been freed, in which case the slave runs alone.
      if (master) {
        std::fill(master->input(1), master->input(1) + 256, 0.0f);
        master->process(256);
      }
      slave.render(256, 256, [&](int, int count) {
        std::fill(slave.input(1), slave.input(1) + count, 0.0f);
        if (offset == 512) slave.input(1)[0] = 1.0f;
      });
    }
    const std::vector<float> h(slave.track(1).begin() + 512, slave.track(1).end());
    const std::vector<SpectralPeak> peaks = spectral_peaks(h, kRate, 1);
    return peaks.empty() ? 0 : peaks[0].frequency;
  }
  std::unique_ptr<RecordRig> master;
  RecordRig slave;
};

TEST(MultimodeFilter, ASlaveFollowsItsMasterAndFallsBackWhenItGoes) {
  Voices v;
  v.master->setPhysical(kMultimodeCutoffId, 500);
  // Settles the master at 500 Hz at once. slave_ringing resets only the slave, so a gliding master
  // would still be moving during the measurement.
  v.master->record()->reset(v.master->record());
  v.slave.setPhysical(kMultimodeCutoffId, 3000);
  EXPECT_NEAR(cents_between(v.slave_ringing(), 3000), 0, 30);  // no master yet
  RecordRig other(create_vn_multimode_filter("44100 1024 g"));
  v.link(v.master->record());
  v.slave.setInt(kMultimodeCutoffId, 64);
  EXPECT_NEAR(cents_between(v.slave_ringing(), 500), 0, 30);
  // When following, the slave's own cutoff acts as an offset from the master: 64 leaves it at 500
  // Hz and 127 gives 500 x 4 = 2000 Hz.
  v.slave.setInt(kMultimodeCutoffId, 127);  // two octaves up
  EXPECT_NEAR(cents_between(v.slave_ringing(), 2000), 0, 30);
  EXPECT_TRUE(v.slave.record()->supports_request(v.slave.record(), kCapabilityMasterFilter));
  EXPECT_FALSE(v.slave.record()->supports_request(v.slave.record(), 8));
  // A freed master leaves the slave on its own cutoff (22000 Hz at MIDI 127, so set it).
  v.master.reset();
  v.slave.setPhysical(kMultimodeCutoffId, 3000);
  EXPECT_NEAR(cents_between(v.slave_ringing(), 3000), 0, 30);
  // A slave freed before its master leaves the master's list clean.
  auto follower = std::make_unique<RecordRig>(multimode_filter_fresh());
  follower->record()->special_request(follower->record(), kCapabilityMasterFilter,
                                      Voices::data_of(other.record()));
  follower.reset();
  // Running the master after its follower is gone would reach freed memory if the follower were
  // still on its list.
  other.render(512, 256, [](int, int) {});
}

TEST(MultimodeFilter, OnlyAnotherMultimodeFilterCanBeAMaster) {
  Voices v;
  RecordRig stranger(create_vn_multimode_filter("44100 1024 s"));
  // The stranger is built as a real multimode filter and differs only in its name, so the refusal
  // tested here rests on the name. The slave then stays on its own 3000 Hz.
  module_set_names(stranger.record(), "comb", "s");
  v.master->setPhysical(kMultimodeCutoffId, 500);
  v.slave.setPhysical(kMultimodeCutoffId, 3000);
  v.link(stranger.record());
  EXPECT_NEAR(cents_between(v.slave_ringing(), 3000), 0, 30);
}

TEST(MultimodeFilter, ParametersRoundTripAndLoadedCutoffsGlide) {
  RecordRig rig(multimode_filter_fresh());
  const std::string text = expect_parameters_round_trip(rig, multimode_filter_fresh());
  // The 28 characters cover the first two lines and the first space of the third, which pins the
  // order and the default cutoff of 1000.
  EXPECT_EQ(text.substr(0, 28), "   on_off 1\n   cutoff 1000\n ");
  for (int id = kMultimodeCutoffId; id <= kMultimodeSlaveModeId; ++id) rig.setInt(id, 1);
  expect_parameters_round_trip(rig, multimode_filter_fresh());
  int result = 0;
  rig.get(1, &result);
  EXPECT_EQ(result, 1);
}

TEST(MultimodeFilter, WildModulationAndStateKeepTheOutputFinite) {
  const char* const states[] = {" cutoff nan resonance inf }", " cutoff -1e30 resonance -1e30 }",
                                " cutoff 1e30 resonance 1e30 type 9 drive 9 }"};
  for (const char* state : states) {
    for (int type = 0; type <= 5; ++type) {
      for (float u : {1e30f, -1e30f, std::nanf(""), 50.0f}) {
        RecordRig rig(multimode_filter_fresh());
        ASSERT_EQ(rig.loadState(state), 0);
        // Replaces whatever type the state text loaded, such as the 9 in the third text, while the
        // loaded drive stays in force.
        rig.setInt(kMultimodeTypeId, type);
        for (int id : {kMultimodeKbdCutoffId, kMultimodeEnvCutoffId, kMultimodeKbdQId, kMultimodeEnvQId})
          rig.setInt(id, 127);
        if (u == 50.0f) rig.setPhysical(kMultimodeResonanceId, -5);  // a physical value, unchecked
        rig.render(4096, 256, [&](int offset, int count) {
          for (int i = 0; i < count; ++i) {
            rig.input(1)[i] = std::sin(0.2f * (offset + i));
            // The value switches on and off every 150 frames, so each modulation input keeps
            // jumping between zero and the extreme.
            for (int k = 2; k <= 7; ++k) rig.input(k)[i] = (offset + i) % 300 < 150 ? u : 0.0f;
          }
        });
        EXPECT_TRUE(all_finite(rig.track(1))) << state << type << ' ' << u;
        EXPECT_EQ(count_denormals(rig.track(1)), 0) << state << type << ' ' << u;
        EXPECT_LT(peak_level(rig.track(1)), 1e6) << state << type << ' ' << u;
      }
    }
  }
}

// The vowels with every parameter at its top, a full-scale 25 Hz square on the signal and on
// every modulation input: each edge jumps the formants between the ends of their range, the
// lowest at 0.0006 pi where a section's state holds a ringing hundreds of thousands of times its
// level. With the drive off the three formants stay within their gain of 8 sqrt(45) each; with
// it on, within the drive's limits. Jumps that pump a section's state reach NaN within a second.
TEST(MultimodeFilter, VowelsWithEveryParameterAtItsTopAndJumpingModulationStayBounded) {
  struct Case {
    int rate, type, drive;
    double bound;
  };
  // Three formants of at most 8 x sqrt(45), about 54, add up to 161, which fits under 200. With
  // the drive on, 8 is the largest limit of its curves.
  const Case cases[] = {{22050, kMultimodeVowel, 127, 8},
                        {44100, kMultimodeVowel, 0, 200},
                        {22050, kMultimodeEmphasisedVowel, 0, 200},
                        {44100, kMultimodeEmphasisedVowel, 127, 8}};
  for (const Case& c : cases) {
    RecordRig rig(create_vn_multimode_filter((std::to_string(c.rate) + " 1024 f").c_str()));
    for (int id = kMultimodeCutoffId; id <= kMultimodeSlaveModeId; ++id) rig.setInt(id, 127);
    // Type and drive are set after the loop because the loop's range includes both and would
    // overwrite them.
    rig.setInt(kMultimodeTypeId, c.type);
    rig.setInt(kMultimodeDriveId, c.drive);
    const int half_period = c.rate / 50;
    rig.render(2 * c.rate, 256, [&](int offset, int count) {
      for (int k = 1; k <= rig.record()->input_count; ++k)
        for (int i = 0; i < count; ++i)
          rig.input(k)[i] = (offset + i) / half_period % 2 ? 1.0f : -1.0f;
    });
    const StressPeaks levels = stress_peaks(rig.track(1));
    EXPECT_TRUE(levels.settled_within(c.bound, 2))
        << c.rate << " Hz, type " << c.type << ", drive " << c.drive << ": " << levels.text();
  }
}

// Every parameter at its top, gates toggling every three frames on the signal and on every
// modulation input: each toggle is a jump that fades the input out again, so the formants ring
// down to nothing, reaching 0 without passing through the denormal range.
TEST(MultimodeFilter, AModulationJumpingOnAndOnRingsDownWithoutDenormals) {
  RecordRig rig(create_vn_multimode_filter("44100 1024 f"));
  for (int id = kMultimodeCutoffId; id <= kMultimodeSlaveModeId; ++id) rig.setInt(id, 127);
  rig.setInt(kMultimodeDriveId, 0);
  // Toggles come every 3 frames and a fade lasts about 110, so the input has no time to return.
  // Four seconds leave room for the ringing to decay all the way to zero.
  rig.render(4 * 44100, 1024, [&](int offset, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = (offset + i) / 3 % 2 ? 1.0f : 0.0f;
  });
  EXPECT_EQ(count_denormals(rig.track(1)), 0);
  EXPECT_TRUE(all_finite(rig.track(1)));
}

}  // namespace

}  // namespace multimode_filter_test
