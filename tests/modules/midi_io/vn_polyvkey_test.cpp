// The VN keyboard: retrigger gaps of both variants, the hold pedal, mono modes, unison copies and
// their fallbacks, the tuning table, transposition and the reference display, the arpeggiator on
// its clock and on a sync input, state text with the older version, bad values and memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modular/parameter.h"
#include "modules/midi_io/vn_polyvkey.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

std::unique_ptr<KeyboardRig> vn(int voices = 4, bool honest = false, int rate = 44100) {
  const std::string text = std::to_string(rate) + " 1 1 0 " + std::to_string(voices) + " vn";
  return std::make_unique<KeyboardRig>(
      (honest ? create_honest_polyvkey : create_vn_polyvkey)(text.c_str()), 3);
}

MidiInput pedal(unsigned time, bool down) { return {time, 0xB0, 64, down ? 127 : 0}; }

// Frames at which the voice's gate rises.
std::vector<int> rises(const std::vector<float>& gate) {
  std::vector<int> at;
  for (size_t t = 1; t < gate.size(); ++t)
    if (gate[t] > gate[t - 1]) at.push_back(static_cast<int>(t));
  return at;
}

TEST(VnPolyvkey, StolenVoicesWaitFourHundredFramesAndHonestOnesSixteen) {
  for (bool honest : {false, true}) {
    auto k = vn(2, honest);
    k->call({note_on(0, 60), note_on(0, 64), note_on(500, 67)}, 1024);
    const int stolen = honest ? 16 : 400;
    std::vector<int> expected{500, 500 + stolen};
    if (!honest) expected.insert(expected.begin(), 16);
    EXPECT_EQ(edges(k->gate(0)), expected) << honest;
    EXPECT_EQ(k->gate(0)[0], honest ? 1.0f : 0.0f);  // a free voice opens at once when honest
    EXPECT_FLOAT_EQ(k->pitch(0)[500], 7.0f / 12) << honest;
    EXPECT_EQ(k->gate(1)[16], 1.0f) << honest;
  }
}

// The gap of a stolen voice lasts as long at every rate (400 frames at 44.1 kHz): the note it
// ends has released as far when the new one starts.
TEST(VnPolyvkey, StolenVoicesWaitAsLongAtEveryRate) {
  const struct {
    int rate, gap;
  } rates[] = {{44100, 400}, {48000, 435}, {88200, 800}, {96000, 871}};
  for (const auto& r : rates) {
    auto k = vn(2, false, r.rate);
    k->call({note_on(0, 60), note_on(0, 64), note_on(500, 67)}, 2048);
    EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 500, 500 + r.gap})) << r.rate;
  }
}

TEST(VnPolyvkey, AKeyAlreadyDownSendsNothing) {
  auto k = vn();
  k->call({note_on(0, 60), note_on(100, 60), note_off(300, 60)}, 512);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 300}));
  EXPECT_TRUE(edges(k->gate(1)).empty());
}

// A reset (an engine's at a resume) ends every voice; a key that was down across it is struck
// anew by its next note-on in the block right after, with or without a note-off.
TEST(VnPolyvkey, AKeyDownAcrossAResetSoundsAgainAtItsNextNoteOn) {
  auto k = vn();
  k->call({note_on(0, 60)}, 512);
  k->record()->reset(k->record());
  k->call({note_on(100, 60), note_off(300, 60)}, 512);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 512, 512 + 116, 512 + 300}));
}

TEST(VnPolyvkey, TheHoldPedalKeepsReleasedKeysUntilItIsLetGo) {
  auto k = vn();
  k->call({pedal(0, true), note_on(10, 60), note_off(200, 60)}, 512);
  k->call({}, 512);
  EXPECT_EQ(k->gate(0).back(), 1.0f);
  k->call({pedal(100, false)}, 512);
  EXPECT_EQ(k->gate(0)[1023], 1.0f);
  EXPECT_EQ(k->gate(0)[1024], 0.0f);  // from the start of the block the pedal rose in
  auto off = vn();
  off->rig.setInt(kVnHoldPedalId, 0);
  off->call({pedal(0, true), note_on(10, 60), note_off(200, 60)}, 512);
  EXPECT_EQ(edges(off->gate(0)), (std::vector<int>{26, 200}));
}

// Keys outside the keys it is told to play take no voice and steal none; their note-offs pass
// harmlessly, and told every key again it plays them.
TEST(VnPolyvkey, KeysOutsideItsRangeTakeNoVoice) {
  auto k = vn(2);
  k->rig.setInt(kVnLowestKeyId, 48);
  k->rig.setInt(kVnHighestKeyId, 72);
  k->call({note_on(0, 60), note_on(0, 64), note_on(100, 90), note_on(100, 47), note_on(100, 73),
           note_off(200, 90), note_off(200, 47)},
          512);
  for (int v = 0; v < 2; ++v) EXPECT_EQ(edges(k->gate(v)), (std::vector<int>{16})) << v;
  k->rig.setInt(kVnLowestKeyId, 0);
  k->rig.setInt(kVnHighestKeyId, 127);
  k->call({note_on(0, 90)}, 512);
  EXPECT_EQ(rises(k->gate(0)).size() + rises(k->gate(1)).size(), 3u);  // the chord's two and 90
}

TEST(VnPolyvkey, PolyVoiceModesStealByNoteOrAge) {
  // Two voices hold two keys; a third key takes the voice of the lowest (mode 0 keeps the high
  // notes), of the highest (mode 1) or of the oldest (mode 2).
  const struct {
    int mode;
    int first, second, survivor;
  } cases[] = {{0, 60, 72, 72}, {1, 60, 72, 60}, {2, 60, 72, 72},
               {0, 72, 60, 72}, {1, 72, 60, 60}, {2, 72, 60, 60}};
  for (const auto& c : cases) {
    auto k = vn(2);
    k->rig.setInt(kVnVoiceModeId, c.mode);
    k->call({}, 16);
    k->call({note_on(0, c.first), note_on(10, c.second), note_on(20, 66)}, 1024);
    std::vector<float> held{k->lastPitch(0), k->lastPitch(1)};
    std::sort(held.begin(), held.end());
    const float survivor = (c.survivor - 60) / 12.0f;
    EXPECT_EQ(held, (std::vector<float>{std::min(0.5f, survivor), std::max(0.5f, survivor)}))
        << c.mode << " " << c.first;
  }
}

TEST(VnPolyvkey, MonoModesChooseHighestLowestOrLast) {
  const struct {
    int mode;
    float during, after;  // pitch while both are held, and after 64 is let go
  } cases[] = {{0, 4.0f / 12, 0.0f}, {1, 0.0f, 0.0f}, {2, 4.0f / 12, 0.0f}};
  for (const auto& c : cases) {
    auto k = vn();
    k->rig.setInt(kVnMonoPolyId, 0);
    k->rig.setInt(kVnVoiceModeId, c.mode);
    k->call({}, 16);
    k->call({note_on(0, 60), note_on(100, 64), note_off(300, 64)}, 512);
    EXPECT_FLOAT_EQ(k->pitch(0)[16 + 200], c.during) << c.mode;
    EXPECT_FLOAT_EQ(k->lastPitch(0), c.after) << c.mode;
    EXPECT_EQ(k->gate(0).back(), 1.0f) << c.mode;
    EXPECT_TRUE(edges(k->gate(1)).empty()) << c.mode;
  }
  auto last = vn();  // the most recent press wins even when it is lower
  last->rig.setInt(kVnMonoPolyId, 0);
  last->rig.setInt(kVnVoiceModeId, 2);
  last->call({}, 16);
  last->call({note_on(0, 64), note_on(100, 60)}, 256);
  EXPECT_FLOAT_EQ(last->lastPitch(0), 0.0f);
}

TEST(VnPolyvkey, UnisonCopiesFollowDelayedAndDetuned) {
  auto k = vn(8);
  k->rig.setInt(kVnPolyphonyId, 0);
  k->rig.setInt(kVnUnisonModeId, 2);  // two voices are too few: four play
  k->call({}, 16);
  k->rig.clearTracks();
  k->call({note_on(0, 72)}, 1024);
  const int d = static_cast<int>(0.005f * 44100);
  const float detune = 0.005f;
  EXPECT_EQ(rises(k->gate(0)), (std::vector<int>{16}));
  const float shifts[3] = {detune, -detune, 2 * detune};
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(rises(k->gate(c)), (std::vector<int>{16 + c * d})) << c;
    EXPECT_NEAR(k->lastPitch(c), 1.0f + shifts[c - 1], 1e-6) << c;
  }
  for (int v = 4; v < 8; ++v) EXPECT_EQ(peak_level(k->gate(v)), 0.0) << v;

  auto three = vn(3);
  three->rig.setInt(kVnUnisonModeId, 2);
  three->call({}, 16);
  EXPECT_EQ(three->rig.get(kVnUnisonModeId).value.as_float, 1.0f);  // fell back to mode 1
  three->call({note_on(0, 60)}, 1024);
  EXPECT_EQ(rises(three->gate(1)), (std::vector<int>{16 + 16 + d}));

  // The remote controls: the alternative unison, when on, is its mode plus one.
  const struct {
    int on, mode, unison;
  } remote[] = {{1, 0, 1}, {1, 1, 2}, {0, 1, 0}};
  auto r = vn(8);
  for (const auto& c : remote) {
    r->rig.setInt(kVnAltUnisonModeId, c.mode);
    r->rig.setInt(kVnAltUnisonOnId, c.on);
    EXPECT_EQ(r->rig.get(kVnUnisonModeId).value.as_float, c.unison) << c.on << c.mode;
  }
}

TEST(VnPolyvkey, ANoteTuningEventRetunesOneNote) {
  auto k = vn();
  midi_state_clear_block(k->state);
  MidiEvent tuning{};
  tuning.status = 0xF0;
  tuning.data1 = 0x80;
  tuning.data2 = 69;
  tuning.value = 0.01f;
  midi_state_add_event(k->state, 0, 0xF0, 0x80, 69, &tuning);
  tuning.data2 = 200;  // no such note: ignored
  midi_state_add_event(k->state, 0, 0xF0, 0x80, 200, &tuning);
  k->record()->special_request(k->record(), kCapabilityMidiIn, k->state, 0);
  k->rig.render(16, 16, nullptr);
  k->call({note_on(0, 69), note_on(0, 70)}, 64);
  EXPECT_FLOAT_EQ(k->lastPitch(0), 9.0f / 12 + 0.01f);
  EXPECT_FLOAT_EQ(k->lastPitch(1), 10.0f / 12);
}

TEST(VnPolyvkey, TranspositionMovesSoundingVoicesAtOnce) {
  auto k = vn();
  k->call({note_on(0, 60)}, 64);
  k->rig.setInt(kVnOctaveId, 4);   // +1 octave (MIDI steps count from -3)
  k->rig.setInt(kVnSemitoneId, 14);  // +2 semitones
  k->rig.clearTracks();
  k->call({note_on(0, 62)}, 64);
  EXPECT_FLOAT_EQ(k->pitch(0)[0], 1.0f + 2.0f / 12);
  EXPECT_FLOAT_EQ(k->lastPitch(1), 2.0f / 12 + 1.0f + 2.0f / 12);
}

TEST(VnPolyvkey, TheReferenceDisplayShowsTheTunedFrequency) {
  auto k = vn();
  RecordingWriter writer;
  report_to(k->rig, writer);
  k->rig.setPhysical(kVnTuningFineId, 1.0f / 24);  // a quarter tone above 440 Hz: 452.9
  const int sharp[5] = {0, 4, 5, 2, 9};
  int digitReports = 0;
  for (const auto& report : writer.reports)
    digitReports += report.parameterId >= kVnFirstDigitId && report.parameterId < kVnFirstDigitId + 5;
  EXPECT_EQ(digitReports, 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(k->rig.get(kVnFirstDigitId + i).value.as_float, sharp[i]) << i;
  k->rig.setPhysical(kVnTuningFineId, 0.0f);
  const int plain[5] = {0, 4, 4, 0, 0};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(k->rig.get(kVnFirstDigitId + i).value.as_float, plain[i]) << i;
  k->rig.setInt(kVnFirstDigitId, 9);  // not settable
  EXPECT_EQ(k->rig.get(kVnFirstDigitId).value.as_float, 0.0f);
}

// Rising gate edges of a one-voice arpeggio.
std::unique_ptr<KeyboardRig> arpeggio(std::initializer_list<std::pair<int, int>> settings) {
  auto k = vn(1);
  k->rig.setInt(kVnArpActiveId, 1);
  k->rig.setInt(kVnArpSyncId, 0);
  for (const auto& [id, value] : settings) k->rig.setInt(id, value);
  k->call({}, 16);  // switching the arpeggiator starts the voices over
  k->rig.clearTracks();
  return k;
}

TEST(VnPolyvkey, TheInternalArpeggioStepsAtItsRate) {
  auto k = arpeggio({});
  k->rig.setPhysical(kVnArpRateId, 5.0f);
  k->play({note_on(0, 60)}, 8820 * 8 + 100, 1024);
  const std::vector<int> at = rises(k->gate(0));
  ASSERT_EQ(at.size(), 9u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 8820, 1) << i;
  // Each note sounds 238 of the step's 240 ticks.
  const std::vector<int> both = edges(k->gate(0));
  EXPECT_NEAR(both[1] - (both[0] - 16), 8820 * 238 / 240, 2);
}

TEST(VnPolyvkey, TheArpLengthCutsThePattern) {
  for (int length : {15, 3}) {
    auto k = arpeggio({{kVnArpLengthId, length}});
    k->rig.setPhysical(kVnArpRateId, 50.0f);
    for (int step = 4; step < 16; ++step) k->rig.setInt(kVnArpFirstStepId + step, 0);
    k->play({note_on(0, 60)}, 882 * 8, 1024);
    EXPECT_EQ(rises(k->gate(0)).size(), length == 3 ? 8u : 4u) << length;
  }
}

TEST(VnPolyvkey, OctaveExtensionAndNoteOrders) {
  const struct {
    int order, range, span;
    std::vector<int> held;
    std::vector<float> pitches;  // of the first steps
  } cases[] = {{0, 1, 1, {60}, {0, 1, 0, 1}},
               {0, 0, 1, {60, 64, 67}, {0, 4.0f / 12, 7.0f / 12, 0}},
               {1, 0, 1, {60, 64, 67}, {7.0f / 12, 4.0f / 12, 0, 7.0f / 12}},
               {2, 0, 1, {60, 64, 67}, {0, 4.0f / 12, 7.0f / 12, 4.0f / 12, 0, 4.0f / 12}},
               {3, 0, 1, {60, 64, 67}, {0, 4.0f / 12, 7.0f / 12, 7.0f / 12, 4.0f / 12, 0, 0}},
               {0, 1, 0, {60}, {-1, 0, -1, 0}},
               {0, 1, 2, {60}, {-1, 0, 1, -1}}};
  for (const auto& c : cases) {
    auto k = arpeggio({{kVnArpOrderId, c.order}, {kVnArpOctaveRangeId, c.range},
                       {kVnArpOctaveSpanId, c.span}});
    k->rig.setPhysical(kVnArpRateId, 50.0f);
    std::vector<MidiInput> keys;
    for (int note : c.held) keys.push_back(note_on(0, note));
    k->play(keys, 882 * static_cast<int>(c.pitches.size()) + 100, 1024);
    const std::vector<int> at = rises(k->gate(0));
    ASSERT_GE(at.size(), c.pitches.size()) << c.order;
    for (size_t i = 0; i < c.pitches.size(); ++i)
      EXPECT_FLOAT_EQ(k->pitch(0)[at[i]], c.pitches[i]) << c.order << " step " << i;
  }
}

TEST(VnPolyvkey, TheLatchKeepsAReleasedKeyUntilANewOneReplacesIt) {
  for (bool latch : {false, true}) {
    auto k = arpeggio({{kVnArpLatchId, latch ? 1 : 0}});
    k->rig.setPhysical(kVnArpRateId, 50.0f);  // a step every 882 frames
    k->play({note_on(0, 60), note_off(2000, 60), note_on(6000, 64), note_off(6100, 64)}, 882 * 12,
            1024);
    const std::vector<int> at = rises(k->gate(0));
    std::vector<int> released, replaced;
    for (int t : at) (t < 6000 ? released : replaced).push_back(t);
    released.erase(released.begin(), std::find_if(released.begin(), released.end(),
                                                   [](int t) { return t > 2000; }));
    if (!latch) {
      EXPECT_TRUE(released.empty());
      EXPECT_EQ(replaced.size(), 1u);  // the new key restarts the pattern and plays once
      continue;
    }
    EXPECT_EQ(released.size(), 4u);  // the released key goes on
    ASSERT_GE(replaced.size(), 4u);
    for (int t : replaced) {
      EXPECT_FLOAT_EQ(k->pitch(0)[t], 4.0f / 12) << t;  // the new key replaced the old
      const int offGrid = (t - at[0]) % 882;
      EXPECT_TRUE(offGrid <= 2 || offGrid >= 880) << t;  // and kept the pattern's steps
    }
  }
}

TEST(VnPolyvkey, TheChordOrderPlaysEveryHeldNote) {
  auto k = vn(4);
  k->rig.setInt(kVnArpActiveId, 1);
  k->rig.setInt(kVnArpSyncId, 0);
  k->rig.setInt(kVnArpOrderId, 4);
  k->rig.setPhysical(kVnArpRateId, 50.0f);
  k->call({}, 16);
  k->play({note_on(0, 60), note_on(0, 64), note_on(300, 67)}, 882 * 2, 1024);
  int sounding = 0;
  for (int v = 0; v < 4; ++v) sounding += k->gate(v)[400] > 0 || k->gate(v)[450] > 0;
  EXPECT_EQ(sounding, 3);  // the late key joined the sounding chord
}

TEST(VnPolyvkey, TheSyncInputClocksTheArpeggio) {
  auto k = arpeggio({{kVnArpSyncId, 20}});  // "1/4": one beat of 60 ticks
  k->call({note_on(0, 60)}, 0);
  k->rig.render(6000, 500, [&k](int offset, int n) {
    for (int t = 0; t < n; ++t) k->rig.input(1)[t] = (offset + t) % 10 == 0 ? 1.0f : 0.0f;
  });
  const std::vector<int> at = rises(k->gate(0));
  ASSERT_GE(at.size(), 5u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 600) << i;
}

TEST(VnPolyvkey, StateTextRoundTripsAndGetThenSetChangesNothing) {
  auto k = vn();
  k->rig.setInt(kVnUnisonModeId, 1);
  k->rig.setInt(kVnArpOrderId, 3);
  k->rig.setPhysical(kVnArpRateId, 7.5f);
  k->rig.setPhysical(kVnTuningFineId, 0.01f);
  const std::string text = k->rig.saveState();
  EXPECT_NE(text.find("   unisson_mode 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("tuning_int"), std::string::npos);
  EXPECT_EQ(text.find("polyphony"), std::string::npos);
  auto loaded = vn();
  ASSERT_EQ(loaded->rig.loadState(text + "}"), 0);
  EXPECT_EQ(loaded->rig.saveState(), text);
  k->rig.echoEveryParameter();
  EXPECT_EQ(k->rig.saveState(), text);
}

TEST(VnPolyvkey, AnOlderStateTurnsItsReferenceIntoDetunes) {
  const struct {
    const char* state;
    int semitone, octave;
    float fine;
  } cases[] = {{"tuning_int 450 tuning_dec 0 }", 0, 0, static_cast<float>(std::log2(450.0 / 440))},
               {"tuning_int 380 tuning_dec 0 semitone_detune -12 octave_detune -3 }", -3, -3,
                static_cast<float>(std::log2(380.0 / 440) + 3.0 / 12)}};
  for (const auto& c : cases) {
    auto k = vn();
    k->record()->loaded_version = 1;
    ASSERT_EQ(k->rig.loadState(c.state), 0);
    EXPECT_EQ(k->rig.get(kVnTuningRefId).value.as_float, 60.0f) << c.state;
    EXPECT_EQ(k->rig.get(kVnTuningTypeId).value.as_float, 0.0f) << c.state;
    EXPECT_EQ(k->rig.get(kVnSemitoneId).value.as_float, c.semitone + 12.0f) << c.state;
    EXPECT_EQ(k->rig.get(kVnOctaveId).value.as_float, c.octave + 3.0f) << c.state;
    t_parameter_message fine{};
    module_query_parameter(k->record(), kVnTuningFineId, &fine);
    EXPECT_NEAR(fine.value.as_float, c.fine, 1e-5) << c.state;
  }
  auto current = vn();  // a version 2 state keeps its reference
  ASSERT_EQ(current->rig.loadState("tuning_int 450 }"), 0);
  EXPECT_EQ(current->rig.get(kVnTuningRefId).value.as_float, 69.0f);
}

TEST(VnPolyvkey, NoValueMakesAnOutputNanOrDenormal) {
  const float values[] = {-1e30f, -1.0f, 0.0f, 0.5f, 127.0f, 1e30f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
  for (float value : values) {
    auto k = vn(8);
    for (t_parameter_entry* e = k->record()->parameters->first; e; e = e->next) {
      k->rig.setFloat(e->parameter->getId(), value);
      k->rig.setPhysical(e->parameter->getId(), value);
    }
    k->play({note_on(0, 127, 1), note_on(5, 0, 127), wheel(9, 0), pedal(20, true),
             note_off(30, 127), note_on(3000, 64)},
            4096, 512);
    EXPECT_TRUE(all_finite(k->everything())) << value;
    EXPECT_EQ(count_denormals(k->everything()), 0) << value;
  }
  for (const char* text : {"44100 1 1 0 0 vn", "44100 1 1 0 33 vn", "nan 1 1 0 2 vn", "44100 1 1"})
    EXPECT_EQ(create_vn_polyvkey(text), nullptr) << text;
}

// A value as a message of the kind: a MIDI integer takes its whole part (0 for NaN).
void send_as(RecordRig& rig, int kind, int id, float value) {
  if (kind == kMessageMidiInt)
    rig.setInt(id, std::isfinite(value) ? static_cast<int>(std::clamp(value, -1e9f, 1e9f)) : 0);
  else if (kind == kMessageMidiFloat)
    rig.setFloat(id, value);
  else
    rig.setPhysical(id, value);
}

// Polyphony (id 26) set by every kind of message, across its range 0..30 and far beyond it, on
// keyboards of every size and unison mode: the voices it leaves play the next notes, and a
// reload plays the same.
TEST(VnPolyvkey, PolyphonyFromAnyMessageKeepsTheVoicesPlaying) {
  const float values[] = {-1e30f, -1, 0, 0.4f, 1, 6, 29.6f, 30, 31, 37, 64, 127, 128, 1e30f,
                          std::numeric_limits<float>::quiet_NaN()};
  const std::vector<MidiInput> chord = {note_on(0, 60), note_on(3, 64), note_on(7, 67),
                                        note_off(700, 60)};
  for (int voices : {1, 2, 3, 4, 8, 32})
    for (int unison : {0, 1, 2})
      for (int kind : {kMessageMidiInt, kMessageMidiFloat, kMessagePhysical})
        for (float value : values) {
          SCOPED_TRACE(testing::Message() << voices << " voices, unison " << unison << ", kind "
                                          << kind << ", value " << value);
          auto k = vn(voices);
          k->rig.setInt(kVnUnisonModeId, unison);
          k->play({note_on(0, 48)}, 512, 512);
          send_as(k->rig, kind, kVnPolyphonyId, value);
          k->play(chord, 2048, 512);
          EXPECT_TRUE(all_finite(k->everything()));
          EXPECT_FALSE(rises(k->gate(0)).empty());
          const std::string saved = k->rig.saveState();
          auto reloaded = vn(voices);
          ASSERT_EQ(reloaded->rig.loadState(saved + "}"), 0);
          EXPECT_EQ(reloaded->rig.saveState(), saved);
          reloaded->play(chord, 2048, 512);
          EXPECT_TRUE(all_finite(reloaded->everything()));
        }
}

// Every parameter, one at a time, from every kind of message with a value far outside its
// range: the keyboard plays on finite, and its state text reloads to the same.
TEST(VnPolyvkey, AnyParameterFromAnyMessageKeepsTheKeyboardSound) {
  const float values[] = {-1e30f, -1, 37, 1e30f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<int> ids;
  const auto listed = vn();
  for (const t_parameter_entry* e = listed->record()->parameters->first; e; e = e->next)
    ids.push_back(e->parameter->getId());
  const std::vector<MidiInput> chord = {note_on(0, 60), note_on(3, 64), note_off(700, 60)};
  for (int id : ids)
    for (int kind : {kMessageMidiInt, kMessageMidiFloat, kMessagePhysical})
      for (float value : values) {
        SCOPED_TRACE(testing::Message() << "id " << id << ", kind " << kind << ", value " << value);
        auto k = vn(4);
        send_as(k->rig, kind, id, value);
        k->play(chord, 1024, 512);
        EXPECT_TRUE(all_finite(k->everything()));
        const std::string saved = k->rig.saveState();
        auto reloaded = vn(4);
        ASSERT_EQ(reloaded->rig.loadState(saved + "}"), 0);
        EXPECT_EQ(reloaded->rig.saveState(), saved);
      }
}

TEST(VnPolyvkey, ThirtyTwoVoicesTakeAFewMegabytesAndTheBlockNoAllocation) {
  const auto held = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t before = held();
  auto k = vn(32);
  EXPECT_LT(held() - before, 4u << 20);
  k->rig.setInt(kVnUnisonModeId, 1);
  k->rig.setInt(kVnArpActiveId, 1);
  k->rig.setPhysical(kVnArpRateId, 50.0f);
  t_midi_state* state = k->state;
  ModuleRecord* record = k->record();
  AllocationCounter counter;
  for (int call = 0; call < 8; ++call) {
    midi_state_clear_block(state);
    for (int n = 0; n < 6; ++n) midi_state_add_event(state, 100 * n, 0x90, 50 + 3 * n, 90);
    midi_state_add_event(state, 700, 0xE0, 0, 100);
    record->special_request(record, kCapabilityMidiIn, state, 0);
    record->process(record, 1024);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
