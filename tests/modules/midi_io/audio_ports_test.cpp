// The audio ports: host input through the input source into `audio_in` and `stereo_audio_in`,
// `stereo_audio_out` filling the host buffers (and saturating when ticked), `audio_out` writing
// its send buffers, `passthrough` copying n channels; their messages and state texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "modular/audio_in_source.h"
#include "modular/wires.h"
#include "modules/midi_io/audio_ports.h"
#include "modules/midi_io/polykey.h"
#include "tests/support/allocation_counter.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/graph_rig.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Host channels whose samples tell where they came from: channel c, frame t holds c*10000 + t.
struct HostInput {
  // The default of 4096 frames stays below the step of 10000, so the channels' value ranges do not
  // overlap and a wrong channel shows as clearly as a wrong frame. Whole numbers of this size are
  // exact in a float, which lets the tests compare with EXPECT_EQ.
  explicit HostInput(int channels, int frames = 4096) : buffers(channels, std::vector<float>(frames)) {
    for (int c = 0; c < channels; ++c) {
      std::iota(buffers[c].begin(), buffers[c].end(), 10000.0f * static_cast<float>(c));
      // The source gets a pointer into `buffers`, not samples of its own. The vectors must
      // therefore keep their size while the source is in use, and a copied HostInput would still
      // point at the original's samples.
      source.channels[c] = buffers[c].data();
    }
  }
  std::vector<std::vector<float>> buffers;
  FloatBufferAudioInSource source;
};

// The range `from` to `from + count` must lie inside `s`; nothing here checks it.
std::vector<float> slice(const std::vector<float>& s, int from, int count) {
  return {s.begin() + from, s.begin() + from + count};
}

// Answers 1 when the record takes the request and 0 when it does not, which the tests below rely
// on.
int request(ModuleRecord* record, int code, void* argument) {
  return record->special_request(record, code, argument);
}

// Both records read the same source one after the other, and both must begin at frame 0, so what
// the mono record has consumed must not shift the stereo one's start.
TEST(AudioIn, ReadsTheHostInputFromWhereTheSourceStarts) {
  HostInput host(2);
  RecordRig mono(create_audio_in("44100 1024 in"));
  RecordRig stereo(create_stereo_audio_in("44100 1024 in"));
  for (RecordRig* rig : {&mono, &stereo}) {
    ModuleRecord* record = rig->record();
    EXPECT_EQ(record->supports_request(record, kCapabilityAudioIn), 1);
    EXPECT_EQ(record->supports_request(record, kCapabilityAudioOut), 0);
    EXPECT_EQ(request(record, kCapabilityAudioIn, &host.source), 1);
    // An input record must turn down the output request, even though a pointer comes with it.
    EXPECT_EQ(request(record, kCapabilityAudioOut, &host.source), 0);
    // 1500 frames in blocks of 1024 make one full block and one of 476, so the comparisons below
    // fail if the reading position is lost between blocks.
    rig->render(1500, 1024, nullptr);
    record->tick(record);
  }
  EXPECT_EQ(mono.track(1), slice(host.buffers[0], 0, 1500));
  EXPECT_EQ(mono.output(1)[0], 1500.0f);  // the tick reads the next frame
  EXPECT_EQ(stereo.track(1), slice(host.buffers[0], 0, 1500));
  EXPECT_EQ(stereo.track(2), slice(host.buffers[1], 0, 1500));
  // Channel 1 at frame 1500: 1 * 10000 + 1500.
  EXPECT_EQ(stereo.output(2)[0], 11500.0f);
}

TEST(AudioIn, AMonoHostFeedsBothSidesAndNoSourceIsSilence) {
  HostInput host(1);
  RecordRig stereo(create_stereo_audio_in("44100 1024 in"));
  request(stereo.record(), kCapabilityAudioIn, &host.source);
  stereo.render(300, 1024, nullptr);
  // Two silent sides would be equal too, so the next line also looks for frame 299 of the host's
  // one channel.
  EXPECT_EQ(stereo.track(1), stereo.track(2));
  EXPECT_EQ(stereo.track(2)[299], 299.0f);

  RecordRig mono(create_audio_in("44100 1024 in"));
  request(mono.record(), kCapabilityAudioIn, &host.source);
  // The second request replaces the source given just before, which shows that a null source takes
  // effect on a record that already had one.
  request(mono.record(), kCapabilityAudioIn, nullptr);
  // The output is filled with 5 beforehand, so a block that merely left its output alone would
  // fail; silence has to be written. The tick below is checked the same way.
  std::fill(mono.output(1), mono.output(1) + 1024, 5.0f);
  mono.render(1024, 1024, nullptr);
  EXPECT_EQ(peak_level(mono.track(1)), 0.0);
  mono.output(1)[0] = 5.0f;
  mono.record()->tick(mono.record());
  EXPECT_EQ(mono.output(1)[0], 0.0f);
}

TEST(AudioIn, HasNoParametersAndNoState) {
  RecordRig rig(create_audio_in("44100 1024 in"));
  int answer = 0;
  // The record has no parameter 1, yet the request is still answered: an int message with value 0.
  // Setting it, by contrast, returns 0.
  const t_parameter_message message = rig.get(1, &answer);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(message.kind, 1);
  EXPECT_EQ(message.value.as_int, 0);
  EXPECT_EQ(rig.setInt(1, 5), 0);
  rig.sendOwnedText(1, "released");
  EXPECT_EQ(rig.saveState(), "");
  // Names the record does not know are skipped up to the closing brace. Without that brace, as in
  // the next line, loading fails with -1.
  EXPECT_EQ(rig.loadState("gain 3 on 1 }"), 0);
  EXPECT_EQ(rig.loadState("gain 3"), -1);
}

// A graph with both inputs and the stereo output, run by the engine with host buffers.
class HostGraph : public ::testing::Test {
protected:
  // The pointers are tested before the connections, and && stops at the first failure, so a null
  // record is not passed to module_connect. In each connection the source and its output come
  // first, then the target and its input.
  bool build(GraphRig& g) {
    ModuleRecord* in = g.add(create_stereo_audio_in("44100 1024 in"));
    ModuleRecord* mono = g.add(create_audio_in("44100 1024 mono"));
    ModuleRecord* out = g.add(create_stereo_audio_out("44100 1024 out"));
    ModuleRecord* tap = g.add(create_test_tap(&monoTrack));
    return in && mono && out && tap && module_connect(in, 1, out, 2) == 1 &&
           module_connect(in, 2, out, 1) == 1 && module_connect(mono, 1, tap, 1) == 1;
  }
  // The tap writes here. As a fixture member the vector outlives the graph, which is local to the
  // test.
  std::vector<float> monoTrack;
};

TEST_F(HostGraph, HostInputReachesTheHostOutputThroughTheGraph) {
  HostInput host(2);
  std::vector<float> left(2048, -1.0f), right(2048, -1.0f);
  float* outputs[2] = {left.data(), right.data()};
  GraphRig graph([this](GraphRig& g) { return build(g); });
  ASSERT_TRUE(graph.initialize(44100, nullptr, nullptr, nullptr, nullptr));
  graph.process(nullptr, outputs, 1500, &host.source);  // two chunks, cursors moving on
  EXPECT_EQ(slice(left, 0, 1500), slice(host.buffers[1], 0, 1500));  // crossed on purpose
  EXPECT_EQ(slice(right, 0, 1500), slice(host.buffers[0], 0, 1500));
  // The frame after the last one requested keeps its -1, so the engine wrote exactly up to frame
  // 1499.
  EXPECT_EQ(left[1500], -1.0f);
  EXPECT_EQ(monoTrack, slice(host.buffers[0], 0, 1500));
  // The next call starts at the start of the buffers it is given, and without a source the
  // inputs fall silent.
  graph.process(nullptr, outputs, 100, nullptr);
  EXPECT_EQ(peak_level(slice(left, 0, 100)), 0.0);
  EXPECT_EQ(left[100], 10100.0f);  // what the first call wrote there
}

// The cursors show in where the zeros land: the second block has to fill frames 200 to 399 and
// leave the first block's samples standing at 0 to 199.
TEST(StereoAudioOut, OffWritesSilenceAndTheCursorsStillMoveOn) {
  RecordRig rig(create_stereo_audio_out("44100 1024 out"));
  ModuleRecord* record = rig.record();
  EXPECT_EQ(record->supports_request(record, kCapabilityAudioOut), 1);
  EXPECT_EQ(record->supports_request(record, kCapabilityAudioIn), 0);
  std::vector<float> left(600, -1.0f), right(600, -1.0f);
  float* host[2] = {left.data(), right.data()};
  ASSERT_EQ(request(record, kCapabilityAudioOut, host), 1);
  rig.render(400, 200, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      // The ramp runs on across blocks and the right side is negated, so a swapped channel or a
      // restarted cursor would change the values at frame 199.
      rig.input(1)[i] = static_cast<float>(offset + i);
      rig.input(2)[i] = -static_cast<float>(offset + i);
    }
    // The callback runs before its block is processed, so the switch already applies to the frames
    // from 200 on.
    if (offset == 200) rig.setInt(kAudioOutOnId, 0);
  });
  EXPECT_EQ(left[199], 199.0f);
  EXPECT_EQ(right[199], -199.0f);
  // The buffer started at -1, so a level of 0 means silence was written and not that the frames
  // were skipped.
  EXPECT_EQ(peak_level(slice(left, 200, 200)), 0.0);
  EXPECT_EQ(left[400], -1.0f);
  // The array itself is valid but both its channel pointers are null, and the record has to check
  // them before it writes.
  float* none[2] = {nullptr, nullptr};
  request(record, kCapabilityAudioOut, none);
  rig.render(100, 100, nullptr);  // nowhere to write: nothing happens
}

// The one-pole's fixed point for a constant input x: y = 0.625 atan(2 b0 x - a1 y).
double fixed_point(double b0, double a1, double x) {
  // Each pass multiplies the distance to the fixed point by at most 0.625 |a1|. At 44100 a1 is
  // about 0.22, giving about 0.14, the largest factor among the rates tested, so 1000 passes
  // settle to double precision.
  double y = 0;
  for (int i = 0; i < 1000; ++i) y = 0.625 * std::atan(2 * b0 * x - a1 * y);
  return y;
}

TEST(StereoAudioOut, TheTickBendsItsInputThroughTheSaturatingOnePole) {
  // The rates cover both signs of the feedback coefficient: a is about 3.13 at 44100 and 1.44 at
  // 96000, and a1 = (a - 2) / (a + 2) becomes negative once a falls below 2.
  for (int rate : {44100, 48000, 96000}) {
    const std::string text = std::to_string(rate) + " 1024 out";
    RecordRig rig(create_stereo_audio_out(text.c_str()));
    ModuleRecord* record = rig.record();
    const double a = 138230.07675795088 / rate;
    const double b0 = 0.5 * a / (a + 2), a1 = (a - 2) / (a + 2);
    std::vector<float> left(3000), right(3000);
    float* host[2] = {left.data(), right.data()};
    request(record, kCapabilityAudioOut, host);
    rig.setInt(kAudioOutOnId, 0);  // the tick does not look at the switch
    for (int t = 0; t < 3000; ++t) {
      // Three levels of 1000 ticks each, long enough to settle. 1.0 is bent strongly; 1e-3 is so
      // small that atan(z) is nearly z, which turns the fixed point into 1.25 b0 x / (1 + 0.625
      // a1); 1e-12 tests the way down to zero.
      rig.input(1)[0] = t < 1000 ? 1.0f : (t < 2000 ? 1e-3f : 1e-12f);
      rig.input(2)[0] = -rig.input(1)[0];
      record->tick(record);
    }
    EXPECT_NEAR(left[999], fixed_point(b0, a1, 1.0), 1e-6) << rate;
    // atan stays below pi / 2, so 0.625 * pi / 2, about 0.98, bounds the output however loud the
    // input is.
    EXPECT_LT(left[999], 0.625 * std::numbers::pi / 2);
    // atan is odd, so a negated input must give exactly the negated output, provided that the two
    // sides keep separate filter states.
    EXPECT_EQ(right[999], -left[999]);
    // Small signals pass with the one-pole's gain; the very smallest come out as exact zeros.
    EXPECT_NEAR(left[1999], 1e-3 * 1.25 * b0 / (1 + 0.625 * a1), 1e-8) << rate;
    // The linear gain would leave about 3e-13 here, still a normal float, so an exact zero means
    // the record itself drops values this small.
    EXPECT_EQ(left[2999], 0.0f);
    EXPECT_EQ(count_denormals(left) + count_denormals(right), 0);
  }
}

// The output feeds back into the next frame, so one NaN kept in the state would spoil the frames
// that follow. Frame 0, where the NaN arrives, has to be finite as well, and frame 2 must carry
// signal again.
TEST(StereoAudioOut, ANanInputDoesNotStayInTheFilter) {
  RecordRig rig(create_stereo_audio_out("44100 1024 out"));
  ModuleRecord* record = rig.record();
  std::vector<float> left(3), right(3);
  float* host[2] = {left.data(), right.data()};
  request(record, kCapabilityAudioOut, host);
  for (float x : {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f}) {
    rig.input(1)[0] = rig.input(2)[0] = x;
    record->tick(record);
  }
  EXPECT_TRUE(all_finite(left));
  EXPECT_GT(left[2], 0.0f);
}

TEST(StereoAudioOut, TheSwitchIsReportedAndSavedThroughItsParameter) {
  RecordRig rig(create_stereo_audio_out("44100 1024 out"));
  RecordingWriter writer;
  report_to(rig, writer);
  EXPECT_EQ(rig.get(kAudioOutOnId).value.as_int, 1);
  const std::string on = rig.saveState();
  // The switch takes a float message as well as an int one, and its indicator is reported along
  // with it.
  rig.setFloat(kAudioOutOnId, 0.0f);
  EXPECT_EQ(writer.lastInt(kAudioOutOnIndicatorId), 0);
  EXPECT_EQ(rig.get(kAudioOutOnIndicatorId).value.as_int, 0);
  rig.setInt(kAudioOutOnId, 9);  // held to on
  EXPECT_EQ(rig.get(kAudioOutOnId).value.as_int, 1);
  // Values below the range are held to off, just as 9 was held to on.
  rig.setInt(kAudioOutOnId, -3);
  const std::string off = rig.saveState();
  EXPECT_EQ(off, "   on 0\n");
  EXPECT_NE(on, off);
  // A fresh record starts switched on, so reading back the "off" text proves that it was really
  // loaded.
  RecordRig loaded(create_stereo_audio_out("44100 1024 out"));
  ASSERT_EQ(loaded.loadState(off + "}"), 0);
  EXPECT_EQ(loaded.saveState(), off);
  t_parameter_message message = loaded.get(kAudioOutOnId);
  loaded.record()->set_parameter(loaded.record(), &message);
  EXPECT_EQ(loaded.saveState(), off);
  int answer = 0;
  // Id 3 does not have to name a parameter for the request to be answered.
  rig.get(3, &answer);
  EXPECT_EQ(answer, 1);
}

// Both records write into the same pair of buffers, and the later one replaces the earlier one's
// samples: 0.75 at the end, where a sum would be 1.0.
TEST(AudioSend, WritesBothSendBuffersAndTheLastSendWins) {
  RecordRig first(create_audio_send("44100 1024 send"));
  RecordRig second(create_audio_send("44100 1024 send2"));
  EXPECT_STREQ(first.record()->type_key, "audio_send");
  std::vector<float> left(256, -1.0f), right(256, -1.0f);
  float* sends[2] = {left.data(), right.data()};
  for (RecordRig* rig : {&first, &second}) {
    EXPECT_EQ(rig->record()->supports_request(rig->record(), kCapabilityAudioSend), 1);
    EXPECT_EQ(rig->record()->supports_request(rig->record(), kCapabilityAudioOut), 0);
    ASSERT_EQ(request(rig->record(), kCapabilityAudioSend, sends), 1);
  }
  const float levels[] = {0.25f, 0.75f};
  for (int r = 0; r < 2; ++r) {
    RecordRig& rig = r == 0 ? first : second;
    // Only input 1 is filled, and it has to reach both the left and the right buffer.
    rig.render(128, 128, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, levels[r]); });
  }
  EXPECT_EQ(left[0], 0.75f);
  EXPECT_EQ(right[127], 0.75f);
  EXPECT_EQ(left[128], -1.0f);
  // Switched off, a send leaves the buffers alone, unlike the stereo output, which writes silence.
  // Zeros here would wipe out the 0.25 the first send has just written; its own input still holds
  // 0.75.
  second.setInt(kAudioOutOnId, 0);
  first.render(64, 64, nullptr);  // input still 0.25, overwriting from the start
  second.render(64, 64, nullptr);  // off: writes nothing
  EXPECT_EQ(left[63], 0.25f);
  first.input(1)[0] = 0.5f;
  // The tick writes a single frame at the start of the buffers, so frame 1 keeps the 0.25 of the
  // block before.
  first.record()->tick(first.record());
  EXPECT_EQ(left[0], 0.5f);
  EXPECT_EQ(right[0], 0.5f);
  EXPECT_EQ(left[1], 0.25f);
}

TEST(AudioSend, TheSwitchIsReportedAndSavedByHand) {
  RecordRig rig(create_audio_send("44100 1024 send"));
  RecordingWriter writer;
  report_to(rig, writer);
  EXPECT_EQ(rig.saveState(), "   on     1\n");
  rig.setFloat(kAudioOutOnId, 0.0f);
  EXPECT_EQ(writer.lastInt(kAudioOutOnIndicatorId), 0);
  rig.setInt(kAudioOutOnIndicatorId, 1);  // the lamp is not a switch
  EXPECT_EQ(rig.get(kAudioOutOnId).value.as_int, 0);
  EXPECT_EQ(rig.get(kAudioOutOnIndicatorId).value.as_int, 0);
  const std::string off = rig.saveState();
  EXPECT_EQ(off, "   on     0\n");
  // Both rigs report to this one writer, so it is emptied first and the count below covers just
  // the load.
  writer.reports.clear();
  RecordRig loaded(create_audio_send("44100 1024 send"));
  report_to(loaded, writer);
  // "level" is unknown to the record and has to be skipped together with its value.
  ASSERT_EQ(loaded.loadState("level 3 " + off + "}"), 0);
  EXPECT_EQ(loaded.saveState(), off);
  ASSERT_EQ(writer.reports.size(), 2u);
  EXPECT_EQ(writer.reports[0].parameterId, kAudioOutOnId);
  EXPECT_EQ(writer.reports[1].parameterId, kAudioOutOnIndicatorId);
  t_parameter_message message = loaded.get(kAudioOutOnId);
  loaded.record()->set_parameter(loaded.record(), &message);
  EXPECT_EQ(loaded.saveState(), off);
  int answer = 0;
  EXPECT_EQ(loaded.get(5, &answer).value.as_int, 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(loaded.loadState("on"), -1);
}

TEST(Passthrough, CopiesEveryChannelUnchanged) {
  RecordRig rig(create_passthrough("44100 1024 3 through"));
  ASSERT_EQ(rig.record()->input_count, 3);
  ASSERT_EQ(rig.record()->output_count, 3);
  // Each channel has a sine of its own frequency, so crossed channels would show, and 700 frames
  // split into blocks of 512 and 188.
  rig.render(700, 512, [&](int offset, int count) {
    for (int c = 1; c <= 3; ++c)
      for (int i = 0; i < count; ++i) rig.input(c)[i] = std::sin(0.01f * c * (offset + i));
  });
  for (int c = 1; c <= 3; ++c) {
    std::vector<float> expected(700);
    // The same float expression as in the callback, with t in place of offset + i, so the
    // comparison can be exact.
    for (int t = 0; t < 700; ++t) expected[t] = std::sin(0.01f * c * t);
    EXPECT_EQ(rig.track(c), expected) << c;
  }
  rig.input(2)[0] = 9.0f;
  rig.record()->tick(rig.record());
  EXPECT_EQ(rig.output(2)[0], 9.0f);
  // Refused are a negative channel count, one of 1025, a missing count, an empty text, a huge rate
  // and a name with a brace in it.
  for (const char* text : {"44100 1024 -1 x", "44100 1024 1025 x", "44100 1024", "",
                           "1e13 1024 1 x", "44100 1024 1 a{"})
    EXPECT_EQ(create_passthrough(text), nullptr) << text;
  // A count of 0 is accepted, even with no name after it, and the block must cope with having no
  // channels.
  RecordRig none(create_passthrough("44100 1024 0"));
  none.render(64, 64, nullptr);
}

TEST(AudioPorts, EveryRecordTicksAndNoBlockAllocates) {
  HostInput host(2);
  std::vector<float> left(8192), right(8192);
  float* pair[2] = {left.data(), right.data()};
  // The rows pair each creator with a text of its own form, since the keyboards and the
  // passthrough take more fields than the plain ports.
  const struct {
    ModuleRecord* (*create)(const char*);
    const char* text;
  } records[] = {{create_audio_in, "44100 1024 a"},
                 {create_stereo_audio_in, "44100 1024 a"},
                 {create_audio_send, "44100 1024 a"},
                 {create_stereo_audio_out, "44100 1024 a"},
                 {create_passthrough, "44100 1024 2 a"},
                 {create_polykey, "44100 1 1 0 2 a"},
                 {create_polyvkey, "44100 1 1 0 2 a"},
                 {create_itpolyvkey, "44100 1 1 0 2 a"}};
  for (const auto& r : records) {
    RecordRig rig(r.create(r.text));
    ModuleRecord* record = rig.record();
    ASSERT_NE(record->tick, nullptr) << record->type_key;
    // Counting starts after the record is made, so creation may allocate, while the requests, both
    // blocks and the tick may not.
    AllocationCounter counter;
    // Every record gets all three requests, whichever it supports, and the answers are ignored.
    // The buffers are long enough for the 1024 + 1 + 512 frames that follow.
    request(record, kCapabilityAudioIn, &host.source);
    request(record, kCapabilityAudioOut, pair);
    request(record, kCapabilityAudioSend, pair);
    record->process(record, 1024);
    record->tick(record);
    record->process(record, 512);
    EXPECT_EQ(counter.count(), 0u) << record->type_key;
  }
}

}  // namespace
