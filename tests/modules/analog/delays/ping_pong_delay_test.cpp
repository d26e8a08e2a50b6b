// The ping-pong delay measured from rendered signals: the echoes alternating between the sides,
// the length from a measured clock and its division, the balance, the mix and the bypass, the
// settings the multi-effect loads, the limits on outside settings and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/analog/delays/ping_pong_delay.h"
#include "tests/modules/analog/effect_round_trip.h"
#include "tests/modules/analog/line_memory.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// The first frame at or after `from` whose sample exceeds the threshold; -1 when none.
int first_above(const std::vector<float>& x, int from, float threshold = 1e-3f) {
  for (size_t i = from; i < x.size(); ++i)
    if (std::fabs(x[i]) > threshold) return static_cast<int>(i);
  return -1;
}

float clock_240(int frame) {  // 240 rising edges per beat at 120 BPM and 44100 Hz
  return std::fmod(static_cast<double>(frame), 91.875) < 45.9375 ? 1.0f : 0.0f;
}

// A fresh module at 44100 Hz and what it has rendered.
struct PingPongRun {
  PingPongRun() : rig(create_sync_ping_pong_delay("44100 1024 pp")) {}
  // An impulse at `at` on the left (input 2) or right (input 3), the clock when asked.
  void run(int frames, int at, int input = 2, bool clock = false) {
    rig.render(frames, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        const int f = done + offset + i;
        rig.input(1)[i] = clock ? clock_240(f) : 0.0f;
        rig.input(2)[i] = input == 2 && f == at ? 1.0f : 0.0f;
        rig.input(3)[i] = input == 3 && f == at ? 1.0f : 0.0f;
      }
    });
    done += frames;
  }
  // Free time of 0.05 s: 2205 samples.
  void free_short() {
    rig.setInt(kPingPongStepsId, 0);
    rig.setInt(kPingPongDelayId, 0);
  }
  RecordRig rig;
  int done = 0;
};

class PingPong : public ::testing::Test, public PingPongRun {};

TEST_F(PingPong, EchoesAlternateBetweenTheSides) {
  free_short();
  run(4 * 2205 + 500, 100);
  const std::vector<float>& left = rig.track(1);
  const std::vector<float>& right = rig.track(2);
  EXPECT_FLOAT_EQ(left[100], 1.0f);  // dry 1
  EXPECT_EQ(first_above(left, 101), 100 + 2205);
  EXPECT_EQ(first_above(right, 0), 100 + 2 * 2205);
  EXPECT_EQ(first_above(left, 100 + 2206 + 20), 100 + 3 * 2205);
  // Each pass is scaled by the feedback and lowpass filtered: the echoes fall.
  const double first = peak_level(std::vector<float>(left.begin() + 2305, left.begin() + 2400));
  const double third = peak_level(std::vector<float>(left.begin() + 6715, left.begin() + 6800));
  EXPECT_LT(third, first * 0.33 * 0.33 * 1.01);
  EXPECT_TRUE(all_finite(left));
  EXPECT_EQ(count_denormals(right), 0);
}

TEST_F(PingPong, FreshlyCreatedItIsSyncedToTwoSecondsUntilAClockComes) {
  EXPECT_EQ(rig.get(kPingPongSyncId).value.as_int, 1);
  EXPECT_EQ(rig.get(kPingPongStepsId).value.as_int, 14);
  run(88200 + 1000, 100);
  EXPECT_EQ(first_above(rig.track(1), 101), 100 + 88200);
}

TEST_F(PingPong, TheClockGivesTheDivisionOfAQuarterBeat) {
  struct Case { int steps; double delay; };
  // A beat of 22050 samples at 120 BPM: "1" is a beat, "1/8" half a quarter beat; each is
  // reached within the glide's 0.19 % a second after a measurement.
  for (const Case c : {Case{14, 22050}, Case{23, 0.5 * 5512.5}}) {
    PingPongRun t;
    t.rig.setInt(kPingPongStepsId, c.steps);
    t.run(10000 + 44100, -1, 2, true);
    t.rig.clearTracks();
    const int at = t.done + 100;
    t.run(static_cast<int>(c.delay) + 2000, at, 2, true);
    const int echo = first_above(t.rig.track(1), 101);
    EXPECT_NEAR(echo - 100, c.delay, c.delay * 0.003 + 1) << c.steps;
  }
}

TEST_F(PingPong, BalanceMixAndBypass) {
  free_short();
  rig.setInt(kPingPongPanId, 0);  // angle 1: only the left input enters the lines
  run(3000, 100, 3);
  EXPECT_EQ(first_above(rig.track(1), 0), -1);
  EXPECT_EQ(first_above(rig.track(2), 101), -1);
  rig.setInt(kPingPongMixId, 127);
  EXPECT_EQ(rig.get(kPingPongWetId).value.as_int, 90);  // wet 1 of 0..2, on the square law
  EXPECT_EQ(rig.get(kPingPongMixId).value.as_int, 127);
  rig.setInt(kPingPongMixId, 0);
  EXPECT_EQ(rig.get(kPingPongMixId).value.as_int, 0);
  rig.setInt(kPingPongDryId, 0);
  EXPECT_EQ(rig.get(kPingPongMixId).value.as_int, 0);  // wet and dry both 0
  rig.setInt(kOnOffParameterId, 0);
  EXPECT_EQ(rig.get(kOnOffParameterId).value.as_int, 0);
  rig.clearTracks();
  run(200, done + 10, 3);
  EXPECT_FLOAT_EQ(rig.track(2)[10], 1.0f);  // a copy of the input
  EXPECT_EQ(first_above(rig.track(1), 0), -1);
}

TEST_F(PingPong, SwitchingToFreeTimeReportsTheDelay) {
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kPingPongStepsId, 0);
  EXPECT_EQ(rig.get(kPingPongSyncId).value.as_int, 0);
  ASSERT_FALSE(writer.reports.empty());
  EXPECT_EQ(writer.reports.front().parameterId, kPingPongDelayId);
}

TEST(PingPongLines, TheMultiEffectSettingsLoadAsListed) {
  // Three instances on one pair of lines, as the multi-effect builds them.
  std::unique_ptr<float[]> l(new float[1 << 21]());
  std::unique_ptr<float[]> r(new float[1 << 21]());
  ClearMark mark;
  struct Setting { const char* name; const char* feedback; const char* cutoff; const char* angle; };
  for (const Setting s : {Setting{"PingPongDelay", "0.390625", "3309.29", "0.85"},
                          Setting{"DigitalDelay", "0.33", "13962.1", "0.5"},
                          Setting{"TapeDelay", "0.484375", "500", "0.5"}}) {
    const std::string text = std::string("44100 1024 ") + s.name;
    RecordRig fx(create_sync_ping_pong_delay_on_buffers(text.c_str(), l.get(), r.get(), 1 << 21, &mark));
    const std::string lines = std::string("  steps_param  0\n  delay        22050\n  feedback     ") +
                              s.feedback + "\n  cutoff       " + s.cutoff + "\n  angle        " +
                              s.angle + "\n  dry          1\n  wet          0.5\n  sync         0\n"
                              "  bypass       0\n";
    ASSERT_EQ(fx.loadState(lines + "}"), 0);
    EXPECT_EQ(fx.saveState(), lines) << s.name;
    fx.render(23000, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) fx.input(2)[i] = offset + i == 100 ? 1.0f : 0.0f;
    });
    EXPECT_EQ(first_above(fx.track(1), 101), 100 + 22050) << s.name;  // 0.5 s
  }
}

TEST(PingPongLines, BorrowedLinesMustBeAPowerOfTwo) {
  std::unique_ptr<float[]> l(new float[1 << 20]());
  std::unique_ptr<float[]> r(new float[1 << 20]());
  ClearMark mark;
  EXPECT_EQ(create_sync_ping_pong_delay_on_buffers("44100 1024 fx", l.get(), r.get(), 1000000, &mark), nullptr);
  EXPECT_EQ(create_sync_ping_pong_delay_on_buffers("44100 1024 fx", l.get(), nullptr, 1 << 20, &mark), nullptr);
  EXPECT_EQ(create_sync_ping_pong_delay_on_buffers("44100 1024 fx", l.get(), r.get(), 0, &mark), nullptr);
  EXPECT_EQ(create_sync_ping_pong_delay_on_buffers("44100 1024 fx", l.get(), r.get(), 1 << 20, nullptr), nullptr);
  RecordRig rig(create_sync_ping_pong_delay_on_buffers("44100 1024 fx", l.get(), r.get(), 1 << 20, &mark));
  EXPECT_STREQ(rig.record()->type_key, "sync_ping_pong_delay");
}

// A module on lines the test owns, as the multi-effect builds it.
struct BorrowedLines {
  explicit BorrowedLines(float rate)
      : length(sync_ping_pong_delay_line_length(rate)),
        left(new float[length]()),
        right(new float[length]()),
        rig(create_sync_ping_pong_delay_on_buffers((std::to_string(rate) + " 1024 pp").c_str(),
                                                   left.get(), right.get(), length, &mark)) {}
  uint64_t lines() const {
    return fingerprint({{left.get(), static_cast<size_t>(length)},
                        {right.get(), static_cast<size_t>(length)}});
  }
  void zero() {
    std::fill(left.get(), left.get() + length, 0.0f);
    std::fill(right.get(), right.get() + length, 0.0f);
  }
  // Frames by tick, then in blocks: noise on both sides, a clock on the first input.
  void play(const std::vector<float>& noise, int from, int frames, std::vector<float>& heard) {
    ModuleRecord* record = rig.record();
    const auto fill = [&](int frame, int i) {
      rig.input(1)[i] = clock_240(frame);
      rig.input(2)[i] = noise[frame % noise.size()];
      rig.input(3)[i] = noise[(frame + 7919) % noise.size()];
    };
    for (int k = 0; k < 32; ++k) {
      fill(from + k, 0);
      record->tick(record);
      heard.push_back(rig.output(1)[0]);
      heard.push_back(rig.output(2)[0]);
    }
    rig.clearTracks();
    rig.render(frames - 32, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) fill(from + 32 + offset + i, i);
    });
    heard.insert(heard.end(), rig.track(1).begin(), rig.track(1).end());
    heard.insert(heard.end(), rig.track(2).begin(), rig.track(2).end());
  }
  int length;
  std::unique_ptr<float[]> left, right;
  ClearMark mark;
  RecordRig rig;
};

// A clear leaves the lines as they are and costs nothing however long they are (32 MiB each
// above 96 kHz): yet what the module plays after any message is what it played when every
// clear zeroed both lines, here a twin whose lines the test zeroes where a clear comes.
TEST(PingPongLines, AClearWritesNothingYetPlaysAsIfTheLinesWereZeroed) {
  const struct Event {
    const char* what;
    std::function<void(RecordRig&)> send;
    bool clears;
  } events[] = {
      {"a delay while synced", [](RecordRig& r) { r.setInt(kPingPongDelayId, 60); }, false},
      {"free time", [](RecordRig& r) { r.setInt(kPingPongSyncId, 0); }, true},
      {"a delay", [](RecordRig& r) { r.setInt(kPingPongDelayId, 40); }, true},
      {"a feedback", [](RecordRig& r) { r.setInt(kPingPongFeedbackId, 120); }, false},
      {"the longest delay", [](RecordRig& r) { r.setInt(kPingPongDelayId, 127); }, true},
      {"a division", [](RecordRig& r) { r.setInt(kPingPongStepsId, 5); }, true},
      {"the same division", [](RecordRig& r) { r.setInt(kPingPongStepsId, 5); }, false},
      {"a delay while synced", [](RecordRig& r) { r.setInt(kPingPongDelayId, 60); }, false},
      {"free time", [](RecordRig& r) { r.setInt(kPingPongSyncId, 0); }, true},
      {"a reset", [](RecordRig& r) { r.record()->reset(r.record()); }, true},
      {"a load", [](RecordRig& r) { r.loadState("  steps_param 2\n  delay 30000\n}"); }, true},
      {"off", [](RecordRig& r) { r.setInt(kOnOffParameterId, 0); }, false},
      {"on", [](RecordRig& r) { r.setInt(kOnOffParameterId, 1); }, true},
  };
  const std::vector<float> noise = noise_stretch(7);
  for (const float rate : {44100.0f, 192000.0f}) {
    BorrowedLines plain(rate), zeroed(rate);
    const int phrase = static_cast<int>(0.7f * rate);
    std::vector<float> heard, expected;
    int frame = 0;
    plain.play(noise, frame, 4 * phrase, heard);
    zeroed.play(noise, frame, 4 * phrase, expected);
    frame += 4 * phrase;
    for (const Event& event : events) {
      const uint64_t before = plain.lines();
      event.send(plain.rig);
      event.send(zeroed.rig);
      EXPECT_EQ(plain.lines(), before) << event.what << " at " << rate;
      if (event.clears) zeroed.zero();
      plain.play(noise, frame, phrase, heard);
      zeroed.play(noise, frame, phrase, expected);
      frame += phrase;
      ASSERT_EQ(heard, expected) << "after " << event.what << " at " << rate;
    }
  }
}

TEST_F(PingPong, OutsideSettingsStayFinite) {
  free_short();
  for (const float v : {1e30f, -1e30f, 3e9f}) {
    for (const int id : {kPingPongPanId, kPingPongCutoffId, kPingPongDelayId, kPingPongFeedbackId,
                         kPingPongMixId, kPingPongDryId, kPingPongWetId})
      rig.setFloat(id, v);
    rig.clearTracks();
    run(5000, done + 10);
    EXPECT_TRUE(all_finite(rig.track(1))) << v;
    EXPECT_TRUE(all_finite(rig.track(2))) << v;
  }
  rig.loadState("delay 1e38 feedback 1e30 cutoff -5 angle 1e30 dry nan wet inf }");
  rig.clearTracks();
  run(5000, done + 10);
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_LE(peak_level(rig.track(1)), 10.0);
}

TEST_F(PingPong, StateTextLayoutAndRoundTrip) {
  EXPECT_EQ(rig.saveState(),
            "  steps_param  14\n  delay        22050\n  feedback     0.33\n  cutoff       4000\n"
            "  angle        0.5\n  dry          1\n  wet          0.5\n  sync         1\n"
            "  bypass       0\n");
  rig.setInt(kPingPongPanId, 30);
  rig.setInt(kPingPongCutoffId, 90);
  rig.setInt(kPingPongMixId, 50);
  rig.setInt(kPingPongStepsId, 0);
  expect_ids_round_trip(rig, {1, 3, 4, 5, 6, 7, 8, 9, 10, kOnOffParameterId},
                        create_sync_ping_pong_delay("44100 1024 pp"));
  // Both forms of the delay line, and a text without sync and bypass lines.
  RecordRig other(create_sync_ping_pong_delay("44100 1024 pp"));
  for (const char* text : {"delay 0.5 }", "delay 22050 }"}) {
    ASSERT_EQ(other.loadState(text), 0);
    EXPECT_EQ(other.get(kPingPongSyncId).value.as_int, 0);
    EXPECT_EQ(other.get(kOnOffParameterId).value.as_int, 1);
    EXPECT_NE(other.saveState().find("delay        22050\n"), std::string::npos);
  }
}

}  // namespace

namespace {

TEST_F(PingPong, FrameByFrameTheClockSumsIntervalsAndTheLinesEchoUnfiltered) {
  // 62 intervals of the 240-per-beat clock (5696.25 frames) times division "1" (4): 22785.
  ModuleRecord* record = rig.record();
  const auto frame = [&](int f, float left) {
    rig.input(1)[0] = clock_240(f);
    rig.input(2)[0] = left;
    rig.input(3)[0] = 0;
    record->tick(record);
    return rig.output(1)[0];
  };
  int f = 0;
  for (; f < 2 * 5700 + 44100 + 100; ++f) frame(f, 0);
  const int at = f;
  frame(f++, 1.0f);
  int echo = -1;
  for (; f < at + 30000 && echo < 0; ++f)
    if (frame(f, 0) > 0.5f) echo = f - at;
  EXPECT_NEAR(echo, 22785, 22785 * 0.003);
}

}  // namespace
