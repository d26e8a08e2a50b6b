// The portamento glide: its coefficient from the time, instant glides, jump-dependent times,
// legato gaps, the trigger input, parameters, state text (and its older form) and bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/midi_io/portamento.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// The defaults describe a step from 0 to 1 on the very first frame, with no trigger and the legato
// gate low throughout, so a test names just the inputs it changes.
struct Inputs {
  float trig = 0;
  // The input is `before` until frame `jump`, then `after`.
  float before = 0, after = 1;
  int jump = 0;
  // The legato gate is high before frame `gateFalls`.
  int gateFalls = 0;
};

// The text holds the sample rate, a second number, the glide time in seconds and a name: 0.1 at
// 44100 makes a glide of 4410 frames.
std::unique_ptr<RecordRig> portamento(const char* text = "44100 1024 0.1 glide") {
  return std::make_unique<RecordRig>(create_portamento(text));
}

// Input 1 is the trigger, input 2 the value to follow and input 3 the legato gate. The result
// refers to the rig's own track, so the rig must outlive it.
const std::vector<float>& glide(RecordRig& rig, const Inputs& in, int frames) {
  rig.render(frames, 256, [&rig, &in](int offset, int n) {
    for (int t = 0; t < n; ++t) {
      rig.input(1)[t] = in.trig;
      rig.input(2)[t] = offset + t < in.jump ? in.before : in.after;
      rig.input(3)[t] = offset + t < in.gateFalls ? 1.0f : 0.0f;
    }
  });
  return rig.track(1);
}

// Frames until the output has covered 90% of the way from `from` to `to`.
int frames_to_ninety(const std::vector<float>& out, int start, float from, float to) {
  // Absolute distances let the same search serve rising and falling glides. The count is relative
  // to `start`, and -1 means the output never got that far.
  for (size_t t = start; t < out.size(); ++t)
    if (std::fabs(out[t] - from) >= 0.9f * std::fabs(to - from)) return static_cast<int>(t) - start;
  return -1;
}

TEST(Portamento, ATenthOfASecondCoversAllButEMinusTwoPi) {
  auto p = portamento();
  p->setInt(kPortamentoOnOffId, 1);
  const auto& out = glide(*p, {}, 4410);
  // The coefficient is 2 pi over the glide's frames, about 0.001425 here. Each frame covers that
  // share of what is left, so the first output is c itself and after 4410 frames about e^(-2 pi) =
  // 0.0019 remains.
  const float c = kTwoPiF / 4410.0f;
  EXPECT_FLOAT_EQ(out[0], c);
  EXPECT_NEAR(out[4409], 1.0f - std::exp(-kTwoPiF), 1e-3);
  for (size_t t = 1; t < out.size(); ++t) EXPECT_GT(out[t], out[t - 1]);
}

TEST(Portamento, AGlideShorterThanASampleOrSwitchedOffFollowsTheInput) {
  // 0.00012 s is 5.3 frames, which puts c near 1.19. A trigger of 0.09 still counts as off, while
  // the 0.1 used after the loop glides; a time of 0 is instant even with switch and trigger both
  // on.
  const struct {
    const char* text;
    int on;
    float trig;
  } cases[] = {{"44100 1024 0.00012 glide", 1, 0.0f},  // c above 1
               {"44100 1024 0.1 glide", 0, 0.0f},
               {"44100 1024 0.1 glide", 0, 0.09f},
               {"44100 1024 0 glide", 1, 1.0f}};
  for (const auto& c : cases) {
    auto p = portamento(c.text);
    p->setInt(kPortamentoOnOffId, c.on);
    const auto& out = glide(*p, {.trig = c.trig, .before = 0.3f, .after = -0.7f, .jump = 100}, 512);
    EXPECT_EQ(out[99], 0.3f) << c.text;
    EXPECT_EQ(out[100], -0.7f) << c.text;
  }
  auto p = portamento();  // the trigger alone glides
  // A gliding output has moved by only about 0.0014 at the jump frame, where an instant one would
  // already be at 1.
  EXPECT_LT(glide(*p, {.trig = 0.1f, .jump = 100}, 512)[100], 0.01f);
}

TEST(Portamento, WithoutConstantTimeAQuarterJumpTakesHalfTheTime) {
  int frames[2];
  const float jumps[2] = {1.0f, 0.25f};
  for (int i = 0; i < 2; ++i) {
    auto p = portamento();
    p->setInt(kPortamentoOnOffId, 1);
    p->setInt(kPortamentoConstantTimeId, 0);
    // Down, so the jump's size and not its sign decides.
    const auto& out = glide(*p, {.before = jumps[i], .after = 0.0f, .jump = 2048}, 8192);
    frames[i] = frames_to_ninety(out, 2048, jumps[i], 0.0f);
    EXPECT_TRUE(all_finite(out));
  }
  // A glide that never reached 90% gives -1 in `frames`, which also fails this ratio.
  EXPECT_NEAR(static_cast<double>(frames[1]) / frames[0], 0.5, 0.02);
}

TEST(Portamento, LegatoGlidesOnlyBetweenNotesThatNearlyTouch) {
  const struct {
    bool constantTime;
    int on;
    float trig;
    // The number of closed-gate frames at which the glide stops happening: one fewer still glides.
    int limit;
  } modes[] = {{true, 1, 0.0f, 150}, {false, 1, 0.0f, 100}, {true, 0, 1.0f, 100}};
  for (const auto& m : modes) {
    for (int closed : {m.limit - 1, m.limit}) {  // frames of closed gate at the jump
      auto p = portamento("44100 1024 0.05 glide");
      p->setInt(kPortamentoOnOffId, m.on);
      p->setInt(kPortamentoConstantTimeId, m.constantTime);
      p->setInt(kPortamentoLegatoId, 1);
      // The gate is closed from frame 1000 up to and including the jump, hence the -1: 149 closed
      // frames put the jump at 1148, 150 at 1149.
      const int jump = 1000 + closed - 1;
      const auto& out = glide(*p, {.trig = m.trig, .jump = jump, .gateFalls = 1000}, 2048);
      if (closed < m.limit) EXPECT_LT(out[jump], 0.1f) << m.limit << " " << closed;
      else EXPECT_EQ(out[jump], 1.0f) << m.limit << " " << closed;
    }
  }
}

TEST(Portamento, ParametersRoundTripAndGetThenSetChangesNothing) {
  auto p = portamento();
  p->setInt(kPortamentoGlideId, 100);
  // The knob's ends are e^8 ms, about 2.98 s, at 100 and 1 ms at 0.
  EXPECT_NEAR(p->get(kPortamentoTimeId).value.as_float, std::exp(8.0f) / 1000, 1e-3);
  EXPECT_EQ(p->get(kPortamentoGlideId).value.as_int, 100);
  p->setInt(kPortamentoGlideId, 0);
  EXPECT_FLOAT_EQ(p->get(kPortamentoTimeId).value.as_float, 0.001f);
  // The knob's integer is a view of the time the knob set; the seconds message carries any time.
  p->setInt(kPortamentoGlideId, 77);
  // These three settings are moved off their defaults, so an echo that put one back would show in
  // the state text.
  p->setInt(kPortamentoOnOffId, 1);
  p->setInt(kPortamentoLegatoId, 1);
  p->setInt(kPortamentoConstantTimeId, 0);
  const std::string before = p->saveState();
  for (int id = 1; id <= 5; ++id) {
    t_parameter_message message = p->get(id);
    EXPECT_EQ(message.kind, id == kPortamentoTimeId ? 7 : 1) << id;
    p->record()->set_parameter(p->record(), &message);
    EXPECT_EQ(p->saveState(), before) << id;
  }
  int answer = 0;
  // Id 6 is one past the last parameter; `answer` starts at 0, so the 1 has to come from the
  // query.
  p->get(6, &answer);
  EXPECT_EQ(answer, 1);
  p->setPhysical(kPortamentoTimeId, 2.5f);
  p->setInt(kPortamentoTimeId, 3);  // the time takes seconds only
  EXPECT_FLOAT_EQ(p->get(kPortamentoTimeId).value.as_float, 2.5f);
}

TEST(Portamento, StateTextRoundTripsAndAnOlderOneSetsTheNewSettings) {
  auto p = portamento();
  p->setPhysical(kPortamentoTimeId, 0.25f);
  p->setInt(kPortamentoOnOffId, 1);
  p->setInt(kPortamentoConstantTimeId, 0);
  p->setInt(kPortamentoLegatoId, 1);
  const std::string text = p->saveState();
  EXPECT_EQ(text,
            "   time       0.25\n"
            "   on_off     1\n"
            "   prop_cst   0\n"
            "   legato     1\n");
  auto loaded = portamento();
  RecordingWriter writer;
  report_to(*loaded, writer);
  // The saved text has no closing brace, so the test appends the one that ends it for the loader.
  ASSERT_EQ(loaded->loadState(text + "}"), 0);
  EXPECT_EQ(loaded->saveState(), text);
  // Five ids give four reports, as the time and the knob share one setting; the first report
  // carries the knob's id.
  ASSERT_EQ(writer.reports.size(), 4u);
  EXPECT_EQ(writer.reports[0].parameterId, kPortamentoGlideId);
  EXPECT_EQ(writer.reports[1].parameterId, kPortamentoOnOffId);
  // The module still holds prop_cst 0 and legato 1 from the load before, so this shows that
  // missing entries are set to 1 and 0 and not left alone.
  ASSERT_EQ(loaded->loadState("time 0.5 on_off 0 }"), 0);
  EXPECT_EQ(loaded->saveState(),
            "   time       0.5\n   on_off     0\n   prop_cst   1\n   legato     0\n");
  EXPECT_EQ(loaded->loadState("time nan legato"), -1);
  // A negative time loads successfully but is held at 0.
  EXPECT_EQ(loaded->loadState("time -4 on_off inf }"), 0);
  EXPECT_EQ(loaded->get(kPortamentoTimeId).value.as_float, 0.0f);
}

TEST(Portamento, NoValueMakesTheOutputNanOrDenormal) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const char* text : {"44100 1024 nan g", "44100 1024 inf g", "44100 1024 g", "0 1024 1 g",
                           "44100 1024 1 {"})
    EXPECT_EQ(create_portamento(text), nullptr) << text;
  for (float value : {-1e30f, -1.0f, 0.0f, 1e-30f, 127.0f, 1e30f, nan, inf, -inf}) {
    // Unlike NaN or infinity, a negative time is accepted at creation.
    auto p = portamento("44100 1024 -3 g");
    for (int id = 1; id <= 5; ++id) {
      p->setFloat(id, value);
      p->setPhysical(id, value);
    }
    // Switched on again because the loop may have turned it off, which would bypass the glide.
    p->setInt(kPortamentoOnOffId, 1);
    // A fall to 0 shrinks by a constant factor each frame; at 0.1 s it would pass below the
    // smallest normal float after some 61000 frames, so the run is long enough to get there. The
    // gate is closed for 6 frames at the jump, a gap short enough for legato to glide.
    const auto& out = glide(*p, {.before = 1.0f, .after = 0.0f, .jump = 10, .gateFalls = 5}, 200000);
    EXPECT_TRUE(all_finite(out)) << value;
    EXPECT_EQ(count_denormals(out), 0) << value;
  }
}

TEST(Portamento, TheTickGlidesAndTheBlockAllocatesNothing) {
  auto p = portamento();
  p->setInt(kPortamentoOnOffId, 1);
  ModuleRecord* record = p->record();
  p->input(2)[0] = 1.0f;
  record->tick(record);
  EXPECT_FLOAT_EQ(p->output(1)[0], kTwoPiF / 4410.0f);
  // Without the reset the block would go on from the tick's output, and its first frame would not
  // equal c again.
  record->reset(record);
  AllocationCounter counter;
  record->process(record, 1024);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_FLOAT_EQ(p->output(1)[0], kTwoPiF / 4410.0f);
}

}  // namespace
