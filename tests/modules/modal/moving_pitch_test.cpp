// Every two-pole bank of the family under a pitch moved at audio rate: noise of +-5 octaves, of
// +-1 and of 1.6 +- 0.5, full-scale squares at 25 Hz, 440 Hz and a sixth of the rate, octave
// steps every 3 frames and sweeps of +-5 octaves, fast and slow, at 16, 44.1, 96 and 192 kHz.
// A retune must never pump the ringing modes: the output stays finite, below 1000 (or the
// type's own level), and does not keep growing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "modular/module_creator.h"
#include "modules/modal/electric_piano.h"
#include "modules/modal/fork.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace moving_pitch_test {
namespace {

// What a type's inputs carry: the gate (held high), the force (white noise) and the moving
// pitch, by input number (0: the type has no such input).
struct Body {
  const char* key;
  ModuleCreator create;
  const char* text;  // after the rate
  int gate, force, pitch;
  bool bowed;
  double limit = 1000;
};

const Body kBodies[] = {
    // Its tine and noise gains follow 2^-pitch: held five octaves down under this force it
    // reaches 5400 at 16 kHz with no movement at all.
    {"fork", create_fork, " 1024 fork", 1, 2, 3, false, 1e4},
    {"electric_piano", create_electric_piano, " 1024 ep", 1, 5, 2, false},
    {"string", create_string, " 1024 1 261.62 10 0.002 11 0.2 0.2 body", 1, 2, 3, false},
    {"beam", create_beam, " 1024 1.2 261.62 10 25 0.3 0.3 body", 1, 2, 3, false},
    {"marimba", create_marimba, " 1024 1 261.62 10 11 0.3 0.3 body", 1, 2, 3, false},
    {"membrane", create_membrane, " 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 body", 1, 2, 3,
     false},
    {"plate", create_plate, " 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 body", 1, 2, 3, false},
    {"bowed_string", create_bowed_string, " 1024 1 261.62 10 0 11 0.2 0.2 body", 0, 2, 3, true},
    {"bowed_beam", create_bowed_beam, " 1024 1 261.62 10 11 0.2 0.2 body", 0, 2, 3, true},
    {"bowed_marimba", create_bowed_marimba, " 1024 1 261.62 10 11 0.2 0.2 body", 0, 2, 3, true},
    {"bowed_membrane", create_bowed_membrane, " 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 body",
     0, 2, 3, true},
    {"bowed_plate", create_bowed_plate, " 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 body", 0, 2,
     3, true},
    // Its pitch of a, its per-sample pitch modulation of a, and its pitch of b.
    {"zub_resonator", create_zub_resonator, " 1024 body", 1, 2, 3, false},
    {"zub_resonator modulation", create_zub_resonator, " 1024 body", 1, 2, 4, false},
    {"zub_resonator b", create_zub_resonator, " 1024 body", 1, 2, 6, false},
};

// The moving pitch at frame f of a render at rate r; noise draws from the generator.
struct Motion {
  const char* name;
  float (*pitch)(long f, int r, uint32_t& noise);
};

float square(long f, double period) { return std::fmod(f, period) < period / 2 ? 1.0f : -1.0f; }
// -1 .. 1 .. -1 over each period.
float triangle(long f, double period) {
  return static_cast<float>(4 * std::fabs(std::fmod(f, period) / period - 0.5) - 1);
}

const Motion kMotions[] = {
    {"noise of 5 octaves", [](long, int, uint32_t& n) { return 5 * lcg_uniform(n); }},
    {"noise of 1 octave", [](long, int, uint32_t& n) { return lcg_uniform(n); }},
    {"square at 440 Hz", [](long f, int r, uint32_t&) { return square(f, r / 440.0); }},
    {"square at a sixth of the rate", [](long f, int, uint32_t&) { return square(f, 6); }},
    {"octave steps every 3 frames",
     [](long f, int, uint32_t&) { return (f / 3) % 2 ? 1.0f : 0.0f; }},
    {"noise of 1.6 +- 0.5 octaves",
     [](long, int, uint32_t& n) { return 1.6f + 0.5f * lcg_uniform(n); }},
    {"square at 25 Hz", [](long f, int r, uint32_t&) { return square(f, r / 25.0); }},
    {"sweep of 5 octaves at 100 Hz",
     [](long f, int r, uint32_t&) { return 5 * triangle(f, r / 100.0); }},
    // Slow, yet a whole period in each quarter of the render that the growth check compares.
    {"sweep of 5 octaves at 8 Hz",
     [](long f, int r, uint32_t&) { return 5 * triangle(f, r / 8.0); }},
};

constexpr int kRates[] = {16000, 44100, 96000, 192000};

using Case = std::tuple<Body, Motion, int>;

void PrintTo(const Body& b, std::ostream* os) { *os << b.key; }
void PrintTo(const Motion& m, std::ostream* os) { *os << m.name; }

// Half a second: the force is noise of +-1 (bow velocity and force 1 for the bowed forms).
std::vector<float> render_moving(RecordRig& rig, const Body& body, const Motion& motion, int rate) {
  uint32_t force = 7, pitch = 12345;
  rig.clearTracks();
  rig.render(rate / 2, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const long f = offset + i;
      if (body.gate) rig.input(body.gate)[i] = 1;
      if (body.bowed) rig.input(1)[i] = 1;
      rig.input(body.force)[i] = body.bowed ? 1 : lcg_uniform(force);
      rig.input(body.pitch)[i] = motion.pitch(f, rate, pitch);
    }
  });
  return rig.track(1);
}

class MovingPitch : public ::testing::TestWithParam<Case> {};

TEST_P(MovingPitch, StaysFiniteBoundedAndDoesNotGrow) {
  const auto& [body, motion, rate] = GetParam();
  RecordRig rig(body.create((std::to_string(rate) + body.text).c_str()));
  ASSERT_NE(rig.record(), nullptr) << body.key;
  if (body.bowed) {
    rig.setInt(kBowedForceId, 64);
    rig.setInt(kBowedVelocityId, 64);
  }
  const std::vector<float> sound = render_moving(rig, body, motion, rate);
  const int n = static_cast<int>(sound.size());
  const std::vector<float> early(sound.begin() + n / 4, sound.begin() + n / 2),
      late(sound.begin() + 3 * n / 4, sound.end());
  ASSERT_TRUE(all_finite(sound));
  EXPECT_LT(peak_level(sound), body.limit);
  // The bowed forms build up to their level over the first quarter or two.
  EXPECT_LT(peak_level(late), 1 + 4 * peak_level(early));
}

// Named as "fork_noise_of_5_octaves_16000".
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const auto& [body, motion, rate] = info.param;
  std::string name = std::string(body.key) + " " + motion.name + " " + std::to_string(rate);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Bodies, MovingPitch,
                         ::testing::Combine(::testing::ValuesIn(kBodies),
                                            ::testing::ValuesIn(kMotions),
                                            ::testing::ValuesIn(kRates)),
                         case_name);

// The struck core's single-frame path retunes the same way: a string ticked frame by frame under
// pitch noise of +-5 octaves.
TEST(MovingPitchTick, StruckStringStaysFiniteAndBounded) {
  for (int rate : {16000, 44100}) {
    RecordRig rig(create_string((std::to_string(rate) + kBodies[2].text).c_str()));
    ASSERT_NE(rig.record(), nullptr);
    uint32_t force = 7, pitch = 12345;
    double peak = 0;
    for (int f = 0; f < rate / 2; ++f) {
      rig.input(1)[0] = 1;
      rig.input(2)[0] = lcg_uniform(force);
      rig.input(3)[0] = 5 * lcg_uniform(pitch);
      rig.record()->tick(rig.record());
      const float y = rig.output(1)[0];
      ASSERT_TRUE(std::isfinite(y)) << rate << " at " << f;
      peak = std::max(peak, std::fabs(static_cast<double>(y)));
    }
    EXPECT_LT(peak, 1000) << rate;
  }
}

}  // namespace
}  // namespace moving_pitch_test
