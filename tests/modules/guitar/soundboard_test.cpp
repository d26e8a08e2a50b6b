// The guitar soundboard records: plate line lengths read from impulse responses at every size and
// rate, the body modes from a spectrum, the compensation inputs, the turned-over scale, the decay
// offset and its commit, the seven-line state text, and what damaged input cannot do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "modules/guitar/soundboard.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

std::string creation(int rate) { return std::to_string(rate) + " 1024 board"; }

// Impulse response on input 1 (input `input` for a compensation signal).
std::vector<float> impulse_response(RecordRig& rig, int frames, int input = 1) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 1; i <= 8; ++i) std::fill(rig.input(i), rig.input(i) + count, 0.0f);
    if (offset == 0) rig.input(input)[0] = 1.0f;
  });
  return rig.track(1);
}

// The frames where an echo starts: with the brightest plate tone the lines return the impulse
// after their lengths, each as a run of steps far larger than the smooth high-passed tail.
std::set<int> echo_onsets(RecordRig& rig, int before) {
  rig.setPhysical(kGuitarBoardAmp1Id, 0);
  rig.setPhysical(kGuitarBoardAmp2Id, 0);
  rig.setInt(kGuitarBoardPlateToneId, 127);
  const std::vector<float> out = impulse_response(rig, before + 2);
  std::vector<float> steps(out.size(), 0.0f);
  for (int n = 2; n < before; ++n) steps[n] = std::fabs(out[n] - out[n - 1]);
  const float largest = *std::max_element(steps.begin(), steps.end());
  std::set<int> onsets;
  const float threshold = 0.1f * largest;
  for (int n = 2; n < before; ++n)
    if (steps[n] > threshold && steps[n - 1] <= threshold) onsets.insert(n);
  return onsets;
}

std::set<int> expected_lengths(const float (&times)[4], int rate, float scale) {
  std::set<int> lengths;
  for (float t : times)
    lengths.insert(static_cast<int>(std::floor((t * static_cast<float>(rate)) * (1 / scale))));
  return lengths;
}

constexpr float kPlainTimes[4] = {0.0027460316f, 0.0031995466f, 0.004287982f, 0.0049455785f};
constexpr float kTx3Times[4] = {0.0020204082f, 0.002201814f, 0.0025646258f, 0.0028820862f};
constexpr float kScales[5] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};

TEST(GuitarSoundboard, MediumLinesAt44100AreTheGivenLengths) {
  RecordRig plain(create_guitar_soundboard(creation(44100).c_str()));
  EXPECT_EQ(echo_onsets(plain, 230), (std::set<int>{121, 141, 189, 218}));
  RecordRig tx3(create_guitar_soundboard_tx3(creation(44100).c_str()));
  EXPECT_EQ(echo_onsets(tx3, 130), (std::set<int>{89, 97, 113, 127}));
}

// Up to 192 kHz and the smallest size the lines keep their lengths (no wrap at 1024).
TEST(GuitarSoundboard, EverySizeAndRateScalesTheLines) {
  struct Variant {
    Creator create;
    const float (&times)[4];
  };
  for (const Variant& v : {Variant{create_guitar_soundboard, kPlainTimes},
                           Variant{create_guitar_soundboard_tx3, kTx3Times}})
    for (int rate : {44100, 48000, 96000, 176400, 192000})
      for (int size = 0; size < 5; ++size) {
        RecordRig rig(v.create(creation(rate).c_str()));
        rig.setInt(kGuitarBoardSizeId, size);
        const std::set<int> expected = expected_lengths(v.times, rate, kScales[size]);
        EXPECT_EQ(echo_onsets(rig, *expected.rbegin() + 10), expected)
            << "rate " << rate << ", size " << size;
        if (rate == 192000 && size == 0 && v.create == create_guitar_soundboard) {
          EXPECT_GT(*expected.rbegin(), 1024);
        }
      }
}

// The body: the output with the resonators minus the output without them (the module is linear).
std::vector<float> body_response(int size) {
  RecordRig with(create_guitar_soundboard(creation(44100).c_str()));
  RecordRig without(create_guitar_soundboard(creation(44100).c_str()));
  for (RecordRig* rig : {&with, &without}) rig->setInt(kGuitarBoardSizeId, size);
  without.setPhysical(kGuitarBoardAmp1Id, 0);
  without.setPhysical(kGuitarBoardAmp2Id, 0);
  with.setPhysical(kGuitarBoardAmp2Id, 1);
  std::vector<float> a = impulse_response(with, 1 << 15), b = impulse_response(without, 1 << 15);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
  return a;
}

TEST(GuitarSoundboard, BodyModesFollowTheSize) {
  struct Row {
    int size;
    double low, high;
  };
  for (const Row& row : {Row{2, 97, 187}, Row{4, 106.7, 205.7}, Row{0, 77.6, 149.6}}) {
    const std::vector<float> body = body_response(row.size);
    ASSERT_TRUE(all_finite(body));
    const std::vector<SpectralPeak> peaks = spectral_peaks(body, 44100, 4, -30);
    for (double f : {row.low, row.high}) {
      const SpectralPeak* p = nearest_peak(peaks, f);
      ASSERT_NE(p, nullptr) << f;
      EXPECT_LT(std::fabs(cents_between(p->frequency, f)), 40) << "size " << row.size;
    }
  }
}

TEST(GuitarSoundboard, CompensationInputsArriveInvertedAndScaled) {
  RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
  for (int input = 2; input <= 8; ++input) {
    const std::vector<float> out = impulse_response(rig, 64, input);
    EXPECT_NEAR(out[0], -0.125f, 1e-9f) << input;
    for (int n = 1; n < 64; ++n) EXPECT_NEAR(out[n], 0.0f, 1e-12f) << input << " at " << n;
  }
}

TEST(GuitarSoundboard, ARingingBodyDecaysToSilenceWithoutDenormals) {
  for (Creator create : {create_guitar_soundboard, create_guitar_soundboard_tx3}) {
    RecordRig rig(create(creation(44100).c_str()));
    rig.setInt(kGuitarBoardPlateDecayId, 127);  // the longest plate decay
    rig.setInt(kGuitarBoardBodyDecayId, 127);
    const std::vector<float> out = impulse_response(rig, 44100 * 8);
    EXPECT_TRUE(all_finite(out));
    EXPECT_EQ(count_denormals(out), 0);
    EXPECT_GT(rms(out, 0, 2000), 1e-3);
    EXPECT_LT(rms(out, out.size() - 4410, out.size()), 1e-7);
  }
}

TEST(GuitarSoundboard, ALongerDecayRingsLonger) {
  double t60[2];
  for (int i = 0; i < 2; ++i) {
    RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
    rig.setInt(kGuitarBoardPlateDecayId, i ? 120 : 60);
    rig.setPhysical(kGuitarBoardAmp1Id, 0);
    rig.setPhysical(kGuitarBoardAmp2Id, 0);
    t60[i] = decay_time_t60(impulse_response(rig, 44100 * 3), 44100);
  }
  EXPECT_GT(t60[1], 2 * t60[0]);
}

// The turned-over value equal to where the parameter stands changes nothing.
TEST(GuitarSoundboard, TheTurnedOverDecayIgnoresItsOwnValue) {
  RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
  const t_parameter_message reply = rig.get(kGuitarBoardBodyDecayId);
  const std::string before = rig.saveState();
  rig.setInt(kGuitarBoardBodyDecayId, reply.value.as_int);
  EXPECT_EQ(rig.saveState(), before);
  rig.setInt(kGuitarBoardBodyDecayId, reply.value.as_int + 10);
  EXPECT_LT(state_value(rig.saveState(), "decay_body0"), state_value(before, "decay_body0"));
}

TEST(GuitarSoundboard, TheDecayOffsetShiftsOnTheMidiScaleAndCommits) {
  RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kGuitarBoardPlateDecayId, 127 - 120);  // plate decay at MIDI 120
  rig.setInt(kGuitarBoardDecayOffsetId, 0);         // offset +32 steps
  const std::string text = rig.saveState();
  EXPECT_NEAR(state_value(text, "decay_offset"), 32, 1e-4);
  EXPECT_NEAR(state_value(text, "decay_plate0_real"), 800, 0.01);
  EXPECT_LT(state_value(text, "decay_plate0"), 800);
  writer.reports.clear();
  rig.setInt(kGuitarBoardCommitId, 0);
  const std::string committed = rig.saveState();
  EXPECT_EQ(state_value(committed, "decay_offset"), 0);
  EXPECT_NEAR(state_value(committed, "decay_plate0"), 800, 0.01);
  std::vector<int> told;
  for (const auto& r : writer.reports) told.push_back(r.parameterId);
  EXPECT_EQ(told, (std::vector<int>{kGuitarBoardBodyDecayId, kGuitarBoardPlateDecayId,
                                    kGuitarBoardDecayOffsetId}));
}

TEST(GuitarSoundboard, StateTextHasItsSevenLinesAndRoundTrips) {
  RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
  rig.setInt(kGuitarBoardSizeId, 4);
  rig.setInt(kGuitarBoardPlateToneId, 30);
  rig.setInt(kGuitarBoardDecayOffsetId, 50);
  const std::string text = rig.saveState();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 7u);
  // The rig's indent, then the key padded to its field.
  const auto field = [](std::string key, std::size_t width) {
    key.resize(width, ' ');
    return "  " + key;
  };
  EXPECT_EQ(lines[0].substr(0, 30), field(" decay_offset", 28));
  EXPECT_EQ(lines[2].substr(0, 31), field(" decay_body0_real", 29));
  EXPECT_EQ(lines[6], field(" size", 28) + "4");
  RecordRig copy(create_guitar_soundboard(creation(44100).c_str()));
  EXPECT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  // Six significant digits: the copy sounds as the original to well below hearing.
  const std::vector<float> a = impulse_response(rig, 4000), b = impulse_response(copy, 4000);
  for (std::size_t n = 0; n < a.size(); ++n) ASSERT_NEAR(a[n], b[n], 1e-5f) << n;
}

TEST(GuitarSoundboard, GetThenSetChangesNothing) {
  RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
  rig.setInt(kGuitarBoardSizeId, 1);
  rig.setInt(kGuitarBoardBodyDecayId, 90);
  rig.setInt(kGuitarBoardDecayOffsetId, 70);
  const std::string before = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), before);
}

// Mended: the plate tone kept above 0.2; loaded values held to their ranges; damaged numbers
// refused; a huge body amplitude held to its bound.
TEST(GuitarSoundboard, LoadedAndSentValuesStayInRange) {
  RecordRig rig(create_guitar_soundboard(creation(44100).c_str()));
  ASSERT_EQ(rig.loadState("decay_plate 0.5 decay_body0 1e30 decay_plate0 nan size 9 "
                          "decay_offset -1e9 }\n"),
            0);
  const std::string text = rig.saveState();
  EXPECT_NEAR(state_value(text, "decay_plate"), 0.5, 1e-6);
  EXPECT_NEAR(state_value(text, "decay_body0"), 800, 1e-3);
  EXPECT_NEAR(state_value(text, "decay_plate0"), 30, 1e-4);
  EXPECT_EQ(state_value(text, "size"), 4);
  EXPECT_EQ(state_value(text, "decay_offset"), -32);
  rig.setPhysical(kGuitarBoardAmp1Id, 1e38f);
  rig.setPhysical(kGuitarBoardAmp2Id, std::nanf(""));
  const std::vector<float> out = impulse_response(rig, 44100);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
}

// The darkest plate tone at the high rates and every setting at its bottom put the third-order
// loss filter's poles within a hair of 1, where its single-precision coefficients pushed one
// outside: a second of noise and a tail of silence stay finite and die away.
TEST(GuitarSoundboard, TheThreeShelfLossStaysStableAtItsExtremes) {
  const struct {
    const char* what;
    int plate_tone, others;  // MIDI values; others -1 keeps the defaults
  } rows[] = {{"brightest plate tone", 127, -1}, {"darkest plate tone", 0, -1},
              {"every setting at 0", 0, 0},
              {"every setting at 127", 127, 127}};
  for (int rate : {44100, 96000, 192000}) {
    for (const auto& row : rows) {
      const std::string at = std::string(row.what) + " at " + std::to_string(rate) + " Hz";
      RecordRig rig(create_guitar_soundboard_tx3(creation(rate).c_str()));
      if (row.others >= 0)
        for (int id : {kGuitarBoardSizeId, kGuitarBoardBodyToneId, kGuitarBoardBodyDecayId,
                       kGuitarBoardPlateDecayId, kGuitarBoardDecayOffsetId})
          rig.setInt(id, row.others);
      rig.setInt(kGuitarBoardPlateToneId, row.plate_tone);
      uint32_t seed = 3;
      rig.render(4 * rate, 1024, [&](int offset, int count) {
        for (int i = 1; i <= rig.record()->input_count; ++i)
          std::fill(rig.input(i), rig.input(i) + count, 0.0f);
        for (int n = 0; n < count; ++n) {
          const float x = lcg_uniform(seed);
          if (offset + n < rate) rig.input(1)[n] = x;
        }
      });
      const std::vector<float>& out = rig.track(1);
      EXPECT_TRUE(all_finite(out)) << at;
      EXPECT_LT(peak_level(out), 100.0) << at;
      EXPECT_LT(peak_level(std::vector<float>(out.end() - rate / 10, out.end())), 1e-3) << at;
    }
  }
}

TEST(GuitarSoundboard, SavesUnderItsOwnTypeName) {
  RecordRig rig(create_guitar_soundboard_tx3(creation(48000).c_str()));
  EXPECT_STREQ(rig.record()->type_key, "guitar_soundboard");
}

// A physical value (g.setInternalValue, a table target's physical scale) sets each parameter as its
// MIDI message does: the size's index, a decay as its damping rate, the tone as its factor; the
// board then sounds as it does when set so by the message's MIDI step.
TEST(GuitarSoundboard, PhysicalValuesActAsTheirMidiSteps) {
  const struct {
    int id;
    const char* key;
    float physical;
    int message;  // the MIDI step of the message that sets the same value
  } cases[] = {{kGuitarBoardSizeId, "size", 4, 4},
               {kGuitarBoardBodyDecayId, "decay_body0", 2, 127},
               {kGuitarBoardPlateDecayId, "decay_plate0", 800, 0},
               {kGuitarBoardPlateToneId, "decay_plate", 0.8f, 0},
               {kGuitarBoardDecayOffsetId, "decay_offset", -32, 127}};
  for (Creator create : {create_guitar_soundboard, create_guitar_soundboard_tx3})
    for (const auto& c : cases) {
      RecordRig physical(create(creation(44100).c_str()));
      RecordRig midi(create(creation(44100).c_str()));
      const std::string before = physical.saveState();
      physical.setPhysical(c.id, c.physical);
      midi.setInt(c.id, c.message);
      EXPECT_NE(physical.saveState(), before) << c.key;
      EXPECT_NEAR(state_value(physical.saveState(), c.key), c.physical, 1e-3 * std::fabs(c.physical))
          << c.key;
      const std::vector<float> a = impulse_response(physical, 4096);
      const std::vector<float> b = impulse_response(midi, 4096);
      double largest = 0;
      for (std::size_t n = 0; n < a.size(); ++n) largest = std::max(largest, std::fabs(double(a[n]) - b[n]));
      EXPECT_LT(largest, 1e-4 * peak_level(b)) << c.key;
    }
}

}  // namespace
