// The transport: its clock's edges at each tempo and rate, the tempo ids, host sync with its
// reset pulse, tap tempo on a fake clock, its state text, and the two relays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "modular/module_record.h"
#include "modular/sync_ports.h"
#include "modules/sequencers/transport.h"
#include "tests/support/record_rig.h"

namespace {

// Each test builds one module record from a setup text, drives it through RecordRig with parameter
// messages and process or render calls, then checks its output frames, parameter values or saved
// text. Output 1 carries the clock, output 2 the run gate and output 3 the reset pulse. Clock
// timing is checked on long renders by collecting the frames where output 1 rises. Host ports and
// clock contexts belong to the test and are changed in place after being handed over, so they must
// stay alive while the record runs.
RecordRig transport_rig(const char* text = "44100 1024 clock") {
  ModuleRecord* record = create_transport(text);
  EXPECT_NE(record, nullptr);
  return RecordRig(record);
}

// Frame indices where output 1 rises.
std::vector<int> rising_edges(const std::vector<float>& clock) {
  std::vector<int> edges;
  // The track joins all rendered blocks, so an edge on a block boundary is found like any other. A
  // track that is already high at frame 0 counts as rising there.
  for (size_t i = 0; i < clock.size(); ++i)
    if (clock[i] >= 0.1f && (i == 0 || clock[i - 1] < 0.1f)) edges.push_back(static_cast<int>(i));
  return edges;
}

// Sends the tempo as a physical value, the one kind this id accepts; a plain float message leaves
// the tempo as it was.
int set_tempo(RecordRig& rig, float tempo) { return rig.setPhysical(kTransportTempoId, tempo); }

// Reads the tempo in effect through the sync interface instead of a parameter id, so it shows the
// host's tempo while the host leads.
float tempo_of(RecordRig& rig) { return get_sync_tempo(as_transport(rig.record())); }

// Time in seconds that moves only when a test changes it. The reader is static and gets its object
// through the context pointer, because the tap clock is installed as a plain function plus
// context.
struct FakeTime {
  double now = 100;
  static double read(void* context) { return static_cast<FakeTime*>(context)->now; }
};

}  // namespace

TEST(Transport, ClockTogglesEveryHalfPeriod) {
  RecordRig rig = transport_rig();
  rig.render(200, 64, nullptr);
  const std::vector<float>& clock = rig.track(1);
  // At 120 BPM and 44100 Hz half a clock period is 30 * 44100 / (240 * 120) = 45.9375 frames. The
  // toggles fall at 45.9375 and 91.875, so the level changes at frames 45 and 91. The fraction is
  // carried on, which makes the high half 46 frames long.
  for (int i = 0; i < 45; ++i) ASSERT_EQ(clock[i], 0.0f) << i;
  for (int i = 45; i < 91; ++i) ASSERT_EQ(clock[i], 1.0f) << i;
  EXPECT_EQ(clock[91], 0.0f);
}

TEST(Transport, ClockPeriodFollowsTempoAndRate) {
  const struct {
    const char* text;
    float tempo;
  } cases[] = {{"44100 1024 a", 120}, {"48000 512 b", 90}, {"44100 256 c", 60.5f},
               {"96000 1024 d", 200}, {"22050 1024 e", 133.3f}};
  for (const auto& c : cases) {
    RecordRig rig = transport_rig(c.text);
    set_tempo(rig, c.tempo);
    // atof stops at the first space, so this picks the sample rate from the front of the setup
    // text.
    const float rate = static_cast<float>(std::atof(c.text));
    // A quarter note lasts 60 * rate / tempo frames and holds 240 periods, so half a period is 30
    // * rate / (240 * tempo). For 48000 Hz at 90 BPM that is 66.67 frames.
    const double halfPeriod = 30.0 * rate / (240.0 * c.tempo);
    rig.render(static_cast<int>(halfPeriod * 2 * 400), 1024, nullptr);
    const std::vector<int> edges = rising_edges(rig.track(1));
    ASSERT_GT(edges.size(), 300u) << c.text;
    EXPECT_EQ(edges.front(), static_cast<int>(std::floor(halfPeriod))) << c.text;
    // Edges sit on whole frames, so a single period can be off by a frame. Averaging over several
    // hundred periods shrinks that error to a few thousandths, below the 0.01 allowed.
    const double period = static_cast<double>(edges.back() - edges.front()) / (edges.size() - 1);
    EXPECT_NEAR(period, 2 * halfPeriod, 0.01) << c.text;
    // A quarter note is 240 clock periods.
    EXPECT_NEAR(240 * period, 60.0 * rate / c.tempo, 3.0) << c.text;
  }
}

TEST(Transport, TempoIdsSplitWholeAndTenths) {
  RecordRig rig = transport_rig();
  // The whole-tempo id counts from zero: value 119 means 120 BPM, and 89 below means 90.
  rig.setInt(kTransportTempoWholeId, 119);
  EXPECT_FLOAT_EQ(tempo_of(rig), 120.0f);
  EXPECT_EQ(rig.get(kTransportTempoWholeId).value.as_int, 119);
  EXPECT_EQ(rig.get(kTransportTempoTenthsId).value.as_int, 0);
  rig.setInt(kTransportTempoTenthsId, 5);
  EXPECT_FLOAT_EQ(tempo_of(rig), 120.5f);
  EXPECT_EQ(rig.get(kTransportTempoTenthsId).value.as_int, 5);
  rig.setInt(kTransportTempoWholeId, 89);  // keeps the tenths
  EXPECT_FLOAT_EQ(tempo_of(rig), 90.5f);
  set_tempo(rig, 120.96f);
  // The split rounds to the nearest tenth before it divides: 120.96 becomes 121.0, so the whole id
  // reads 121 - 1 = 120 and the tenths read 0. The tempo itself keeps its 120.96.
  EXPECT_EQ(rig.get(kTransportTempoWholeId).value.as_int, 120);
  EXPECT_EQ(rig.get(kTransportTempoTenthsId).value.as_int, 0);
  const t_parameter_message tempo = rig.get(kTransportTempoId);
  EXPECT_EQ(tempo.kind, kMessagePhysical);
  EXPECT_FLOAT_EQ(tempo.value.as_float, 120.96f);
  // Id 8 takes physical tempos only.
  rig.setFloat(kTransportTempoId, 60);
  EXPECT_FLOAT_EQ(tempo_of(rig), 120.96f);
  int result = 0;
  // The result starts at 0, so the 1 has to come from the get. The stop id answers a read just as
  // id 77 does.
  rig.get(kTransportStopId, &result);
  EXPECT_EQ(result, 1);
  rig.get(77, &result);
  EXPECT_EQ(result, 1);
}

TEST(Transport, PlayStopAndResetPulse) {
  RecordRig rig = transport_rig();
  rig.process(64);
  EXPECT_EQ(rig.output(2)[0], 0.0f);
  EXPECT_EQ(rig.output(3)[0], 0.0f);
  rig.setInt(kTransportPlayId, 1);
  rig.process(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.output(2)[i], 1.0f);
  EXPECT_EQ(rig.output(3)[0], 0.0f);  // play gives no pulse
  rig.setInt(kTransportStopId, 1);
  rig.process(64);
  EXPECT_EQ(rig.output(2)[0], 0.0f);
  EXPECT_EQ(rig.output(3)[0], 1.0f);
  // The pulse is a single frame at the start of the block after the message; the following block
  // must be free of it.
  for (int i = 1; i < 64; ++i) ASSERT_EQ(rig.output(3)[i], 0.0f);
  rig.process(64);
  EXPECT_EQ(rig.output(3)[0], 0.0f);
  rig.setInt(kTransportStopId, 1);  // also while stopped
  rig.process(64);
  EXPECT_EQ(rig.output(3)[0], 1.0f);
}

TEST(Transport, FollowsTheHostWithAPulseOnStart) {
  RecordRig rig = transport_rig();
  ZubSyncInputPort host;
  host.current = {false, 100.0f, 0.0};
  rig.record()->special_request(rig.record(), kCapabilityHostSync, &host);
  rig.setInt(kTransportSyncId, 1);
  rig.process(256);
  EXPECT_FLOAT_EQ(tempo_of(rig), 100.0f);
  EXPECT_EQ(rig.output(2)[0], 0.0f);
  // The port is edited in place and not handed over again: the transport reads it anew in each
  // block. The change from stopped to running is what raises the pulse.
  host.current.running = true;
  rig.process(256);
  EXPECT_EQ(rig.output(3)[0], 1.0f);
  EXPECT_EQ(rig.output(3)[1], 0.0f);
  EXPECT_EQ(rig.output(2)[0], 1.0f);
  host.current.tempo = 140;
  rig.process(256);
  EXPECT_FLOAT_EQ(tempo_of(rig), 140.0f);
  EXPECT_EQ(rig.output(3)[0], 0.0f);  // a tempo change is no start
  host.current.running = false;
  rig.process(256);
  EXPECT_EQ(rig.output(2)[0], 0.0f);
  // A host stop only drops the run gate, unlike the stop id, which sends a pulse.
  EXPECT_EQ(rig.output(3)[0], 0.0f);
  // Taps are ignored while the host leads.
  FakeTime time;
  transport_set_tap_clock(rig.record(), FakeTime::read, &time);
  for (int k = 0; k < 3; ++k) {
    time.now += 0.5;
    rig.setInt(kTransportTapId, 1);
    rig.setInt(kTransportTapId, 0);
  }
  // Three presses half a second apart would read 120, so 140 shows that the readout still follows
  // the host.
  EXPECT_FLOAT_EQ(rig.get(kTransportTapReadoutId).value.as_float, 140.0f);
}

TEST(Transport, SyncWantedWithoutAHostTurnsOnWhenOneArrives) {
  RecordRig rig = transport_rig();
  // A plain port cannot lead the transport: its 80 BPM must not replace the manual 110, even with
  // sync switched on.
  CSyncInputPort plain;
  plain.current.tempo = 80;
  rig.record()->special_request(rig.record(), kCapabilityHostSync, &plain);
  set_tempo(rig, 110);
  rig.setInt(kTransportSyncId, 1);
  EXPECT_EQ(rig.get(kTransportSyncId).value.as_int, 1);
  rig.process(128);
  EXPECT_FLOAT_EQ(tempo_of(rig), 110.0f);
  // The wish for sync is remembered and saved although no usable host is there yet.
  EXPECT_NE(rig.saveState().find("sync_on_off 1"), std::string::npos);
  ZubSyncInputPort host;
  host.current = {false, 95.0f, 0.0};
  // Accepting the host port is enough to start following it; the sync id is not sent a second
  // time.
  EXPECT_EQ(rig.record()->special_request(rig.record(), kCapabilityHostSync, &host), 1);
  rig.process(128);
  EXPECT_FLOAT_EQ(tempo_of(rig), 95.0f);
  // Switching off through id 4 keeps the host's tempo; through id 9 the manual one returns.
  rig.setInt(kTransportSyncId, 0);
  EXPECT_FLOAT_EQ(tempo_of(rig), 95.0f);
  // The host's 95 is still in effect here, yet switching on again must not store it as the manual
  // tempo, or the restoring id below would return 95 instead of 110.
  rig.setInt(kTransportSyncId, 1);
  rig.process(128);
  rig.setInt(kTransportSyncRestoringId, 0);
  EXPECT_FLOAT_EQ(tempo_of(rig), 110.0f);
  EXPECT_EQ(rig.get(kTransportSyncRestoringId).value.as_int, 0);
}

TEST(Transport, TapTempoOnAFakeClock) {
  RecordRig rig = transport_rig();
  FakeTime time;
  transport_set_tap_clock(rig.record(), FakeTime::read, &time);
  RecordingWriter writer;
  rig.observe(&writer);
  // One press and release. The first argument is the time since the previous press, the second how
  // long the key stays down.
  auto tap = [&](double after, double hold = 0.05) {
    time.now += after;
    rig.setInt(kTransportTapId, 1);
    time.now += hold;
    rig.setInt(kTransportTapId, 0);
    time.now -= hold;  // intervals are counted press to press below
  };
  auto readout = [&] { return rig.get(kTransportTapReadoutId).value.as_float; };
  tap(0);
  EXPECT_FLOAT_EQ(readout(), 120.0f);  // one press: the tempo in effect
  tap(0.5);
  EXPECT_NEAR(readout(), 120.0f, 1e-3);
  tap(0.6);
  tap(0.4);
  tap(0.5);  // fifth press: the mean of the last three intervals
  // The tempos are averaged, not the times: 0.6, 0.4 and 0.5 seconds give 100, 150 and 120 BPM,
  // with a mean of 123.33. Dividing 60 by the mean interval would give 120.
  EXPECT_NEAR(readout(), (100.0f + 150.0f + 120.0f) / 3, 1e-3);
  rig.process(64);
  ASSERT_FALSE(writer.reports.empty());
  EXPECT_EQ(writer.reports.back().parameterId, kTransportTapReadoutId);
  EXPECT_EQ(writer.reports.back().kind, kMessageMidiFloat);
  // The transport does not apply the tap tempo itself.
  EXPECT_FLOAT_EQ(tempo_of(rig), 120.0f);
  tap(2.5);  // a long pause starts a new series
  EXPECT_FLOAT_EQ(readout(), 120.0f);
  tap(0.5);
  EXPECT_NEAR(readout(), 120.0f, 1e-3);
  tap(0.25, 1.5);  // held for more than a second: the next press starts again
  // The press after 0.25 seconds still counts, since the long hold comes after it: (120 + 240) / 2
  // = 180. Only the next press starts over and reads the tempo in effect; had the series gone on,
  // it would read 160.
  EXPECT_NEAR(readout(), 180.0f, 1e-3);
  tap(0.5);
  EXPECT_FLOAT_EQ(readout(), 120.0f);
  // A clock that stands still gives no tempo.
  tap(0);
  // Two presses at the same instant leave an interval of zero, which must not be divided into 60.
  EXPECT_FLOAT_EQ(readout(), 120.0f);
}

TEST(Transport, StateTextRoundTripsAndReportsWhenSaved) {
  RecordRig rig = transport_rig();
  set_tempo(rig, 97.5f);
  rig.setInt(kTransportSyncId, 1);
  const std::string text = rig.saveState();
  EXPECT_EQ(text, "   tempo       97.5\n   sync_on_off 1\n");
  RecordRig copy = transport_rig();
  RecordingWriter writer;
  copy.observe(&writer);
  // Unknown keys are skipped with their values, and the closing brace ends the text.
  EXPECT_EQ(copy.loadState(" tempo 90\n other 3\n}"), 0);
  EXPECT_FLOAT_EQ(tempo_of(copy), 90.0f);
  EXPECT_TRUE(writer.reports.empty());
  // Loading reports its values only once the record is marked as saved; the load before this
  // stayed silent.
  module_set_saved(copy.record(), 1);
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  std::vector<int> ids;
  for (const auto& report : writer.reports) ids.push_back(report.parameterId);
  // Ids 4 and 9 both stand for sync, so one loaded value is reported under each id that shows it,
  // in this fixed order.
  EXPECT_EQ(ids, (std::vector<int>{4, 9, 2, 3, 5}));
  // Values a damaged text or message holds never reach the clock.
  EXPECT_EQ(copy.loadState(" tempo nan\n}"), 0);
  set_tempo(copy, INFINITY);
  EXPECT_FLOAT_EQ(tempo_of(copy), 97.5f);
  EXPECT_EQ(copy.loadState(" tempo 97"), -1);  // cut short
}

TEST(Transport, TempoAtOrBelowZeroKeepsTheClockClean) {
  // 1e30 and -3e38 are finite but far outside the range of int, where a direct conversion is
  // undefined in C++.
  for (float tempo : {0.0f, -40.0f, 1e30f, -3e38f}) {
    RecordRig rig = transport_rig();
    set_tempo(rig, tempo);
    // The whole and tenths ids answer and take any such tempo.
    rig.setInt(kTransportTempoTenthsId, rig.get(kTransportTempoTenthsId).value.as_int);
    rig.setInt(kTransportTempoWholeId, rig.get(kTransportTempoWholeId).value.as_int);
    EXPECT_TRUE(std::isfinite(tempo_of(rig))) << tempo;
    rig.render(12000, 1024, nullptr);  // a 1 BPM clock toggles every 5512.5 frames
    // Comparing with both exact levels also catches NaN, which equals neither.
    for (float v : rig.track(1)) ASSERT_TRUE(v == 0.0f || v == 1.0f) << tempo;
    EXPECT_FALSE(rising_edges(rig.track(1)).empty()) << tempo;
  }
}

TEST(Transport, SampleRateChangeRescalesTheClock) {
  RecordRig rig = transport_rig();
  rig.record()->set_sampling_rate(rig.record(), 88200);
  rig.render(200 * 184, 1024, nullptr);
  const std::vector<int> edges = rising_edges(rig.track(1));
  const double period = static_cast<double>(edges.back() - edges.front()) / (edges.size() - 1);
  // At 88200 Hz and 120 BPM a period is 60 * 88200 / (240 * 120) = 183.75 frames; a clock still on
  // the old rate would give 91.875.
  EXPECT_NEAR(period, 183.75, 0.01);
}

TEST(TransportRelays, SlaveCopiesTheMasterOrIsSilent) {
  RecordRig rig(create_transport_slave("44100 1024 slave"));
  EXPECT_EQ(rig.record()->supports_request(rig.record(), kCapabilityVirtualSyncInput), 1);
  // The outputs are filled with 5 first, so the zeros below prove that the module writes silence
  // and does not merely leave them alone.
  for (int n = 1; n <= 3; ++n) rig.output(n)[0] = 5;
  rig.process(16);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(rig.output(n)[0], 0.0f);
  std::vector<float> clock(16, 1.0f), run(16, 0.5f), reset(16, 0.25f);
  // All three arguments are float pointers, so a swapped order would compile; the different levels
  // reveal it. Each buffer must hold at least the frames of a block.
  rig.record()->special_request(rig.record(), kCapabilityVirtualSyncInput, clock.data(), run.data(),
                                reset.data());
  rig.process(16);
  EXPECT_EQ(rig.output(1)[15], 1.0f);
  EXPECT_EQ(rig.output(2)[15], 0.5f);
  EXPECT_EQ(rig.output(3)[15], 0.25f);
}

// Given no master, the master sync input is the host's transport: a clock of 240 pulses a
// quarter note at the host's tempo whether it plays or not, its run gate, and a reset pulse
// where it starts; a plain port, which no host feeds, leaves it silent.
TEST(TransportRelays, SlaveWithoutAMasterFollowsTheHost) {
  for (const int rate : {44100, 96000}) {
    RecordRig rig(create_transport_slave((std::to_string(rate) + " 1024 slave").c_str()));
    ASSERT_EQ(rig.record()->supports_request(rig.record(), kCapabilityHostSync), 1);
    CSyncInputPort plain;
    rig.record()->special_request(rig.record(), kCapabilityHostSync, &plain);
    rig.process(256);
    EXPECT_EQ(rig.output(1)[255], 0.0f);
    ZubSyncInputPort host;
    host.current = {false, 90.0f, 0.0};
    rig.record()->special_request(rig.record(), kCapabilityHostSync, &host);
    rig.render(2 * rate, 1024, nullptr);
    const std::vector<int> edges = rising_edges(rig.track(1));
    // This guards the lines below: back() needs an edge, and the division needs more than one.
    ASSERT_GT(edges.size(), 2u) << rate;
    const double period = static_cast<double>(edges.back() - edges.front()) / (edges.size() - 1);
    // At 90 BPM the period is 122.5 frames at 44100 Hz and 266.67 at 96000 Hz.
    EXPECT_NEAR(period, rate * 60.0 / (90 * 240), 0.01) << rate;
    EXPECT_EQ(rig.track(2).back(), 0.0f);
    host.current.running = true;
    rig.process(256);
    EXPECT_EQ(rig.output(2)[0], 1.0f);
    EXPECT_EQ(rig.output(3)[0], 1.0f);
    EXPECT_EQ(rig.output(3)[1], 0.0f);
    rig.process(256);
    EXPECT_EQ(rig.output(3)[0], 0.0f);
  }
}

TEST(TransportRelays, SendCopiesTheGateIntoItsTarget) {
  RecordRig rig(create_start_stop_send("44100 1024 send"));
  EXPECT_EQ(rig.record()->input_count, 3);
  rig.input(1)[0] = 1;
  rig.process(8);  // no target yet: nothing happens
  // Starting at -1 shows that the zeros are copied too, not only the raised frames.
  std::vector<float> target(8, -1.0f);
  rig.record()->special_request(rig.record(), kCapabilityStartStopSend, target.data());
  rig.input(1)[3] = 1;
  rig.process(8);
  // Frame 0 was raised before the first block and is still set, as the rig keeps its input between
  // process calls.
  EXPECT_EQ(target[0], 1.0f);
  EXPECT_EQ(target[1], 0.0f);
  EXPECT_EQ(target[3], 1.0f);
  int result = 0;
  EXPECT_EQ(rig.get(3, &result).kind, kMessageMidiInt);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(rig.setInt(3, 1), 0);
  EXPECT_EQ(rig.saveState(), "");
  // There is no state to restore, but the text is still read through to its brace and accepted.
  EXPECT_EQ(rig.loadState(" a 1 b 2 }"), 0);
}
