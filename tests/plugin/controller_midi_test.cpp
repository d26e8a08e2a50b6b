// The controller host's MIDI and output services: injected MIDI landing in blocks, the skip, the
// last-controller record, learn links, MIDI state in the slots, meters and the soft clipper, and
// an audio path that neither allocates nor frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/constants.h"
#include "plugin/midi_controller_map.h"
#include "tests/plugin/plugin_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

using InjectedMidi = HostRig;

TEST_F(InjectedMidi, ANoteOnAndOffInOneCallArriveUnchanged) {
  attach();
  activate();
  // Each group of four arguments is one event: status, two data bytes and a time. Both share a
  // time, so their order in the call must decide the order of arrival.
  run("local t = synth.timestamp() synth.injectMIDI(0x91, 60, 100, t, 0x81, 60, 0, t)");
  block(64);
  const auto received = engine.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].event.status, 0x91);
  EXPECT_EQ(received[0].event.data2, 100);
  EXPECT_EQ(received[1].event.status, 0x81);
  EXPECT_EQ(received[1].event.data1, 60);
}

TEST_F(InjectedMidi, AnEventLandsAtItsTimeInTheBlockThatHoldsIt) {
  // 0.1 s at 48000 is frame 4800. With blocks of 8192 that is offset 4800 in block 0; with 1024 it
  // is 4800 - 4 * 1024 = 704 in block 4; with 4800 it is the very first frame of block 1, not the
  // end of block 0.
  const struct {
    uint64_t frames;
    uint64_t block;
    uint32_t offset;
  } cases[] = {{8192, 0, 4800}, {1024, 4, 704}, {4800, 1, 0}};
  for (const auto& c : cases) {
    // A new engine and a repeated SetUp start each block size afresh, so the single event received
    // belongs to this case.
    engine = FakeEngine();
    SetUp();
    attach();
    activate(48000.0f);
    // A nanosecond more, so that the sum's rounding cannot fall below the 4800th frame.
    run("synth.injectMIDI(0x90, 64, 90, synth.timestamp() + 0.1 + 1e-9)");
    for (int b = 0; b < 6; ++b) block(c.frames);
    const auto received = engine.received();
    ASSERT_EQ(received.size(), 1u) << c.frames;
    EXPECT_EQ(received[0].block, c.block) << c.frames;
    EXPECT_EQ(received[0].event.time, c.offset) << c.frames;
    TearDown();
  }
}

TEST_F(InjectedMidi, AnEchoedNoteEndsWhenItsReleaseIsDue) {
  attach();
  activate();
  run("echoNote(69, 0.25)");
  std::vector<float> sound;
  for (int b = 0; b < 32; ++b) {
    block(1024);
    // Moves the clock by the length of the audio just rendered, so that script time and audio time
    // stay together.
    timing->advance(1024 / 44100.0);
    sound.insert(sound.end(), left.begin(), left.begin() + 1024);
  }
  EXPECT_GT(rms(sound, 0, 10000), 0.3);
  // 0.25 s at 44100 is 11025 frames. The window opens a little later, at 11100, and must be
  // exactly silent to the end of the 32 * 1024 frames.
  EXPECT_EQ(rms(sound, 11100, 32768), 0.0);
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return activitySeen"), 1);
}

// An event three seconds late is played at the start of the next block instead of being dropped.
TEST_F(InjectedMidi, APassedTimeLandsAtOffsetZero) {
  attach();
  activate();
  run("synth.injectMIDI(0x90, 64, 90, synth.timestamp() - 3)");
  block(64);
  ASSERT_EQ(engine.received().size(), 1u);
  EXPECT_EQ(engine.received()[0].event.time, 0u);
}

TEST_F(InjectedMidi, SpecialEventsKeepTheirTimeInDouble) {
  attach();
  activate(48000.0f);
  // A day and a half of uptime: a float of the time would be off by several milliseconds.
  timing->advance(129600.0);
  run("synth.injectMIDISpecial(0x80, 3, 0.5, synth.timestamp() + 0.001)");
  block(256);
  const auto received = engine.received();
  ASSERT_EQ(received.size(), 1u);
  // A special event is marked by status 0xF0; its first two arguments become the data bytes and
  // the third travels as a float.
  EXPECT_EQ(received[0].event.status, 0xF0);
  EXPECT_EQ(received[0].event.data1, 0x80);
  EXPECT_EQ(received[0].event.data2, 3);
  EXPECT_EQ(received[0].event.value, 0.5f);
  EXPECT_EQ(received[0].event.time, 48u);
}

TEST_F(InjectedMidi, SkipDropsWhatWasInjectedAndSendsAllNotesOff) {
  attach();
  activate();
  // These lie one to ten seconds ahead, so all ten are still waiting when the skip comes.
  run("for k = 1, 10 do synth.injectMIDI(0x90, 50 + k, 90, synth.timestamp() + k) end");
  run("synth.skipInjectedMIDI()");
  run("synth.injectMIDI(0x90, 70, 90, synth.timestamp())");
  block(64);
  const auto received = engine.received();
  ASSERT_EQ(received.size(), 2u);
  // Controller 123 at offset 0 silences what already sounds, and it must come before the note
  // injected after the skip.
  EXPECT_EQ(received[0].event.status, 0xB0);
  EXPECT_EQ(received[0].event.data1, 123);
  EXPECT_EQ(received[0].event.time, 0u);
  EXPECT_EQ(received[1].event.data1, 70);
  // Goes past the last of the ten times. A count still at 2 shows that they were discarded and not
  // merely waiting.
  timing->advance(20.0);
  block(64);
  EXPECT_EQ(engine.received().size(), 2u);
}

TEST_F(InjectedMidi, AFullRingRefusesWholeCallsAndCountsThem) {
  attach();
  activate();
  // No block runs here, so nothing is taken out and exactly one entry stays free.
  run("for k = 1, 65535 do synth.injectMIDI(0xB0, 1, 1, 0) end");
  EXPECT_EQ(host->injectedMidi().droppedEntries(), 0u);
  // Two events need two entries. With one left, neither is stored, so a note-on cannot get in
  // without its release, and both are counted.
  run("synth.injectMIDI(0x90, 60, 1, 0, 0x80, 60, 0, 0)");
  EXPECT_EQ(host->injectedMidi().droppedEntries(), 2u);
  // A single event still fits the last entry, so the refused call used up no space.
  run("synth.injectMIDI(0x90, 61, 1, 0)");
  EXPECT_EQ(host->injectedMidi().droppedEntries(), 2u);
}

using MidiState = HostRig;

// Held notes are bits, 24 to a slot from 144 on, as many as a float holds exactly. Note 60 is 2 *
// 24 + 12: slot 146, bit 12, 4096. Note 127 is 5 * 24 + 7: slot 149, bit 7, 128. The cases share
// one host, so the release of note 60 depends on the case before it.
TEST_F(MidiState, TheSlotsFollowNotesControllersBendAndPressure) {
  attach();
  activate();
  struct Event {
    uint32_t time;
    uint8_t status, data1, data2;
  };
  const struct {
    const char* name;
    std::vector<Event> events;
    int slotIndex;
    float expected;
  } cases[] = {
      {"note 60 held", {{0, 0x90, 60, 100}}, 146, 4096.0f},
      {"note 60 released", {{0, 0x80, 60, 0}}, 146, 0.0f},
      {"velocity 0 releases", {{0, 0x93, 127, 1}, {1, 0x93, 127, 0}}, 149, 0.0f},
      {"note 127 in the last slot", {{0, 0x90, 127, 1}}, 149, 128.0f},
      {"controller 123 clears held notes", {{0, 0x90, 1, 1}, {1, 0xB0, 123, 0}}, 144, 0.0f},
      {"controller value", {{0, 0xB2, 7, 99}}, 7, 99.0f},
      {"program", {{0, 0xC0, 12, 0}}, 128, 12.0f},
      {"bend bottom", {{0, 0xE0, 0, 0}}, 140, -1.0f},
      {"bend centre", {{0, 0xE0, 0, 64}}, 140, 0.0f},
      {"bend top", {{0, 0xE0, 127, 127}}, 140, 1.0f},
      {"pressure", {{0, 0xD0, 100, 0}}, 141, 100.0f},
      {"pressure in the record", {{0, 0xD4, 100, 0}}, 139, 128 + 256 * 100 + 65536 * 4 + 0x100000},
      {"a note byte above 127 is masked", {{0, 0x90, 0xFF, 1}}, 149, 128.0f},
  };
  for (const auto& c : cases) {
    for (const Event& e : c.events) events.insert(e.time, e.status, e.data1, e.data2);
    block(64);
    // Tight enough to demand a full 1 at the top of the bend: 8191 / 8192 is about 0.99988 and
    // would fail.
    EXPECT_NEAR(slot(c.slotIndex), c.expected, 1e-6) << c.name;
  }
  EXPECT_EQ(slot(133), 1.0f);
  // Nothing beyond the 150 slots was written.
  EXPECT_EQ(number("return synth.getDSPAtomicSlot(150)"), 0.0);
}

// A pair is a controller followed on the same channel by the one 32 above it, as 7 and 39.
// Repeating 39 keeps the mark; 40, going back to 7, or 39 on another channel clears it.
TEST_F(MidiState, APairOfControllersMarksTheRecord) {
  attach();
  activate();
  const struct {
    uint8_t status;
    uint8_t controller;
    bool pair;
  } steps[] = {{0xB0, 7, false}, {0xB0, 39, true}, {0xB0, 39, true}, {0xB0, 40, false},
               {0xB0, 7, false}, {0xB1, 39, false}};
  for (const auto& s : steps) {
    events.insert(0, s.status, s.controller, 5);
    block(16);
    // The slot is a float, but the record stays below 2^24, so converting it back loses no bit.
    const uint32_t record = static_cast<uint32_t>(slot(139));
    EXPECT_EQ((record & 0x200000) != 0, s.pair) << int(s.controller);
    EXPECT_EQ(record & 0xFF, s.controller);
  }
}

using LearnLinks = HostRig;

TEST_F(LearnLinks, AControllerDrivesItsParametersThroughTheTable) {
  attach();
  activate();
  // The scripts count parameters from 1, so 3 and 4 are values 2 and 3 here. The first link names
  // no channel and follows both; the second follows only channel 2, status 0xB1, so value 3 keeps
  // its 7 during the first two steps.
  run("synth.enableMIDILinks()\n"
      "synth.midiMapController:Add(7, nil, 3, {0, 1})\n"
      "synth.midiMapController:Add(7, 2, 4, {5, 6})");
  // The controller's range is shared out over the table: with two entries 63 still picks the first
  // and 64 the second.
  const struct {
    uint8_t status;
    uint8_t value;
    float visible;
    float internal;
  } steps[] = {{0xB0, 63, 0.0f, 7.0f}, {0xB0, 64, 1.0f, 7.0f}, {0xB1, 10, 0.0f, 5.0f},
               {0xB1, 100, 1.0f, 6.0f}};
  for (const auto& s : steps) {
    events.insert(0, s.status, 7, s.value);
    block(16);
    // The visible parameter must change in the storage and in the engine alike, otherwise the two
    // would disagree about it.
    EXPECT_EQ(storage.value(2), s.visible) << int(s.value);
    EXPECT_EQ(engine.values[2], s.visible) << int(s.value);
    EXPECT_EQ(engine.values[3], s.internal) << int(s.value);
  }
  EXPECT_TRUE(reports.log.empty());
}

TEST_F(LearnLinks, CompactedLinksAreFreedOnlyWhileBlocksAreHeldOut) {
  attach();
  activate();
  run("learnSwitch(1, 1) learnSwitch(2, 1)\n"
      "local map = synth.midiMapController\n"
      "map:Remove(2, nil, 1) map:Compact()");
  ASSERT_NE(host->midiLinks(), nullptr);
  // Compacting sets the old memory aside instead of freeing it. The count drops to 0 only after
  // the idle pass further down.
  EXPECT_EQ(host->midiLinks()->retiredCount(), 1u);
  events.insert(0, 0xB0, 1, 0);
  block(16);
  // The link of controller 1 was not removed and must still act after the compaction.
  EXPECT_EQ(storage.value(0), 0.0f);
  run("forgetLinks()");
  block(16);
  timing->runIdlePasses(1);
  EXPECT_EQ(host->midiLinks()->retiredCount(), 0u);
  EXPECT_EQ(host->midiLinks()->first(1), nullptr);
}

using Outputs = HostRig;

TEST_F(Outputs, TheSoftClipperBendsOnlyAboveSevenTenths) {
  // For 1.0 the inner term is 0.3 * 1.1111112 + 1 = 1.3333334, giving about 0.873. At 0.7 it is 1
  // and the result 1 - 0.3 = 0.7, so the curve joins the straight part without a step.
  const struct {
    float in;
    float out;
  } cases[] = {{1.0f, 1.0f - 0.3f / std::pow(1.3333334f, 3.0f)}, {0.7f, 0.7f}, {0.5f, 0.5f},
               {-1.0f, -(1.0f - 0.3f / std::pow(1.3333334f, 3.0f))}, {40.0f, 0.99999f}};
  for (const auto& c : cases) {
    float sample = c.in;
    soft_clip(&sample, 1);
    EXPECT_NEAR(sample, c.out, 1e-5) << c.in;
  }
}

// The curve as written for each half, to hold the one-branch form to it bit for bit.
float clip_by_halves(float x) {
  // Compared as double on purpose: 0.7f is slightly below 0.7, so that sample passes unchanged. A
  // float comparison against another constant could move the edge by one value.
  if (static_cast<double>(x) > 0.7) {
    const float d = (x - 0.7f) * 1.1111112f + 1.0f;
    return 1.0f - 0.3f / (d * d * d);
  }
  if (static_cast<double>(x) < -0.7) {
    const float d = (x + 0.7f) * 1.1111112f - 1.0f;
    return -1.0f - 0.3f / (d * d * d);
  }
  return x;
}

TEST_F(Outputs, BothHalvesOfTheClipperFollowTheirFormulaExactly) {
  std::vector<float> sweep;
  for (float x = -3.0f; x < 3.0f; x += 0.000731f) sweep.push_back(x);
  // The edge, its next neighbour outward on both sides, and inputs so large that the cube
  // overflows to infinity, where the result is exactly 1 or -1.
  for (float x : {0.7f, -0.7f, std::nextafter(0.7f, 1.0f), std::nextafter(-0.7f, -1.0f), 1e30f,
                  -1e30f})
    sweep.push_back(x);
  std::vector<float> clipped = sweep;
  soft_clip(clipped.data(), clipped.size());
  for (size_t i = 0; i < sweep.size(); ++i)
    ASSERT_EQ(clipped[i], clip_by_halves(sweep[i])) << sweep[i];
}

TEST_F(Outputs, AFullScaleSineSetsThePeakAndTheMeanSquare) {
  attach();
  activate();
  // A full-scale sine would be bent above 0.7, and both peak and mean square would come out too
  // low.
  run("synth.setSoftClipping(false)");
  engine.values[0] = 1.0f;
  storage.setValue(0, 1.0f);
  events.insert(0, 0x90, 69, 100);
  // About half a second of sound. A sine of amplitude 1 has a mean square of 0.5; the four-second
  // detector is still climbing towards it, hence its wide tolerance below.
  for (int b = 0; b < 40; ++b) block(512);
  EXPECT_NEAR(slot(131), 1.0f, 1e-3);
  // The fast detector ripples at twice the tone's frequency.
  EXPECT_NEAR(slot(129), 0.5f, 0.08f);
  EXPECT_NEAR(slot(142), 0.5f, 0.5f);
}

// The meters as written, one detector alone, sample by sample.
struct ReferenceDetector {
  // c is the share of each new square taken in: for 0.01 s at 48000 it is 100 * 6.2832 / 48000,
  // about 0.0131.
  ReferenceDetector(float rate, float seconds) : c((1.0f / seconds) * kTwoPiF / rate) {}
  void run(const float* x, size_t n) {
    // Equals s + c * (x * x - s) plus a tiny constant that keeps silence out of the slow denormal
    // range. The grouping has to stay as it is, since rearranged float arithmetic would round
    // differently and the comparison is exact.
    for (size_t i = 0; i < n; ++i) s = 1e-23f - s * (c - 1.0f) + c * (x[i] * x[i]);
  }
  float c;
  float s = 0.0f;
};

// The four detectors run side by side in the host; each keeps the bits of the recursion it
// would compute alone, on two channels that differ, through blocks of uneven lengths.
TEST_F(Outputs, EachMeterFollowsItsRecursionExactly) {
  attach();
  activate(48000.0f);
  ReferenceDetector fast[2] = {{48000.0f, 0.01f}, {48000.0f, 0.01f}};
  ReferenceDetector slow[2] = {{48000.0f, 4.0f}, {48000.0f, 4.0f}};
  float peaks[2] = {0.0f, 0.0f};
  uint32_t noise = 1;
  // The detectors' state carries over from block to block, and lengths such as 1, 7 and 33 leave
  // remainders for code that works in groups.
  for (size_t frames : {1u, 7u, 256u, 1000u, 33u, 1024u}) {
    std::vector<float> channels[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; ++i) {
      // A fixed generator makes the run repeatable. Its upper 24 bits fit a float exactly and give
      // values from -0.5 to just under 0.5.
      noise = noise * 1664525u + 1013904223u;
      channels[0][i] = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
      channels[1][i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
    }
    float* outputs[2] = {channels[0].data(), channels[1].data()};
    // Copied first because the host works on the buffers in place. Both channels stay below 0.7,
    // so the clipper leaves them alone.
    const std::vector<float> before[2] = {channels[0], channels[1]};
    host->softClipAndMeter(outputs, frames);
    for (int c = 0; c < 2; ++c) {
      fast[c].run(before[c].data(), frames);
      slow[c].run(before[c].data(), frames);
      // Never reset between blocks: the host's peak is the maximum since the start, not that of
      // the latest block.
      for (float x : before[c]) peaks[c] = std::max(peaks[c], std::fabs(x));
      ASSERT_EQ(slot(129 + c), fast[c].s) << frames;
      ASSERT_EQ(slot(142 + c), slow[c].s) << frames;
      ASSERT_EQ(slot(131 + c), peaks[c]) << frames;
    }
  }
}

using AudioPath = HostRig;

TEST_F(AudioPath, NotesInjectionLinksAndAutomationNeitherAllocateNorFree) {
  attach();
  activate();
  run("synth.enableMIDILinks() synth.midiMapController:Add(1, nil, 2, {0, 1})");
  // One block runs before the counter exists, so work done only the first time is not counted.
  block(256);
  AllocationCounter counter;
  for (int b = 0; b < 50; ++b) {
    events.insert(3, 0x90, 60 + b % 12, 100);
    // The controller climbs from 0 to 98 and passes 64 on the way, so the link really switches its
    // value while allocations are counted.
    events.insert(100, 0xB0, 1, b * 2 % 128);
    events.insert(200, 0x80, 60 + b % 12, 0);
    storage.setValue(0, 0.3f + 0.01f * b);
    block(256);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}

TEST_F(AudioPath, AHostNoteSoundsAtItsPitch) {
  attach();
  activate();
  run("synth.setSoftClipping(false)");
  events.insert(10, 0x90, 69, 100);
  std::vector<float> sound;
  for (int b = 0; b < 16; ++b) {
    block(512);
    sound.insert(sound.end(), left.begin(), left.begin() + 512);
  }
  ASSERT_TRUE(all_finite(sound));
  const auto peaks = spectral_peaks(sound, 44100.0, 3);
  ASSERT_FALSE(peaks.empty());
  // Five cents at 440 Hz are about 1.3 Hz.
  EXPECT_NEAR(cents_between(peaks[0].frequency, 440.0), 0.0, 5.0);
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The first 1024 frames are
  // left out because the note starts only at frame 10.
  EXPECT_NEAR(rms(sound, 1024, 8192), 0.5 / std::sqrt(2.0), 0.02);
}

}  // namespace
