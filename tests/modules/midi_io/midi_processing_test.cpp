// The class-based MIDI modules: the channel input, raw and prepared inputs, mergers, the channel
// selector, raw-to-clean, All Notes Off and All Sound Off, the damper pedal and the block end.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_tree.h"
#include "modules/midi_io/midi_processing.h"
#include "tests/support/midi_input.h"
#include "tests/support/record_rig.h"

namespace {

// time, status, data1, data2, spare
using Event = std::tuple<unsigned, int, int, int, int>;

// Flattens the buffer into tuples in buffer order, so one EXPECT_EQ compares whole event lists,
// the spare byte included.
std::vector<Event> events_of(const MidiEventBuffer& buffer) {
  std::vector<Event> all;
  for (uint64_t i = 0; i < buffer.size(); ++i) {
    const MidiEvent& e = buffer.at(i);
    all.emplace_back(e.time, e.status, e.data1, e.data2, e.spare);
  }
  return all;
}

// The table is built on the first call and shared by the tests in this file, so the reference
// handed out stays valid for the whole run.
const ClassCreatorTable& class_creator_table() {
  static const ClassCreatorTable table{midi_io_class_creator_rows()};
  return table;
}

// Arguments go between the block size and the name. Left empty, the text just has two spaces
// there, as in "44100 1024  m".
std::unique_ptr<RecordRig> rig_of(const char* key, const char* arguments = "") {
  const std::string text = std::string("44100 1024 ") + arguments + " m";
  return std::make_unique<RecordRig>(class_creator_table().creator(key)(text.c_str()));
}

// Runs one block of a one-input module over the events.
std::vector<Event> pass(RecordRig& rig, const std::vector<Event>& in, int frames = 512) {
  // The input buffer belongs to the rig and outlives the call, so the events of an earlier pass
  // must go before new ones are inserted.
  MidiEventBuffer& input = rig.inputEvents(1);
  input.clear();
  for (const auto& [time, status, d1, d2, spare] : in)
    input.insert(time, static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                 static_cast<uint8_t>(d2), static_cast<uint8_t>(spare));
  // Only the output is emptied here. What the module remembers, such as sounding notes and the
  // pedal, carries over, which lets a test chain several passes on one rig.
  rig.clearOutputs();
  rig.process(frames);
  return events_of(rig.outputEvents(1));
}

// The state holds a note on channel 1, a note on channel 5 and a clock byte. Whatever channel a
// note came from, it leaves with status 0x90. The clock 0xF8 has no channel, so it appears in each
// of the three cases.
TEST(MidiProcessing, TheInputTakesItsChannelOrEveryOneOntoChannelOne) {
  t_midi_state* state = create_midi_state();
  midi_state_set_omni(state, 1);
  midi_state_add_event(state, 3, 0x90, 60, 100);
  // The low half of the status counts channels from 0, so 0x94 is channel 5 and matches the case
  // "5" below.
  midi_state_add_event(state, 5, 0x94, 62, 90);
  midi_state_add_event(state, 7, 0xF8, 0, 0);
  const struct {
    const char* channel;
    int answer;
    std::vector<Event> out;
  } cases[] = {{"0", 1, {{3, 0x90, 60, 100, 0}, {5, 0x90, 62, 90, 0}, {7, 0xF8, 0, 0, 0}}},
               {"5", 5, {{5, 0x90, 62, 90, 0}, {7, 0xF8, 0, 0, 0}}},
               {"1", 1, {{3, 0x90, 60, 100, 0}, {7, 0xF8, 0, 0, 0}}}};
  for (const auto& c : cases) {
    RecordRig rig(create_midi_input((std::string("44100 1024 ") + c.channel + " in").c_str()));
    ModuleRecord* record = rig.record();
    // The answer names the channel the module wants to hear. For creation channel 0 it is 1 as
    // long as no state has been handed over.
    EXPECT_EQ(record->supports_request(record, kCapabilityMidiIn), c.answer) << c.channel;
    rig.process(64);
    EXPECT_TRUE(events_of(rig.outputEvents(1)).empty());  // no state yet
    ASSERT_EQ(record->special_request(record, kCapabilityMidiIn, state, 0), 1);
    rig.process(64);
    EXPECT_EQ(events_of(rig.outputEvents(1)), c.out) << c.channel;
  }
  free_midi_state(state);
}

// Key 60 is struck twice and then released twice by note-ons of velocity 0. The prepared input
// ends the first strike at frame 10 before the second begins, turns the release at 20 into a real
// note-off of velocity 64, and drops the one at 30 because nothing sounds any more.
TEST(MidiProcessing, ThePreparedInputPairsNotesAndTheRawOneCopies) {
  t_midi_state* state = create_midi_state();
  for (const auto& [time, data2] : {std::pair{0u, 100}, {10u, 90}, {20u, 0}, {30u, 0}})
    midi_state_add_event(state, time, 0x90, 60, data2);
  auto prepared = rig_of("midi_prepared_input");
  auto raw = rig_of("midi_raw_input");
  // Both modules read the same state, so the two outputs differ only by what each class does with
  // the events.
  for (RecordRig* rig : {prepared.get(), raw.get()}) {
    rig->record()->special_request(rig->record(), kCapabilityMidiIn, state, 0);
    rig->process(64);
  }
  EXPECT_EQ(events_of(prepared->outputEvents(1)),
            (std::vector<Event>{{0, 0x90, 60, 100, 0}, {10, 0x80, 60, 64, kRetriggerMark},
                                {10, 0x90, 60, 90, 0}, {20, 0x80, 60, 64, 0}}));
  EXPECT_EQ(events_of(raw->outputEvents(1)).size(), 4u);
  // A second call of the same block moves the copy on by the first call's frames.
  raw->clearOutputs();
  // No new request is made, so this call stands for frames 64 to 127 of the state's block, and the
  // four events at 0 to 30 lie behind it.
  raw->process(64);
  EXPECT_TRUE(events_of(raw->outputEvents(1)).empty());
  free_midi_state(state);
}

// Input n carries one event at frame 10 n with key 59 + n, so the merged order shows which wire
// each came from. The spare byte goes in as 7 and must come out as 0.
TEST(MidiProcessing, MergersInterleaveTheirInputsAndDropTheSpareByte) {
  for (const auto& [key, inputs] : {std::pair{"midi_merger", 2}, {"midi_merger_4", 4}}) {
    auto rig = rig_of(key);
    for (int n = 1; n <= inputs; ++n) rig->inputEvents(n).insert(10 * n, 0x90, 59 + n, 100, 7);
    rig->inputEvents(1).insert(600, 0x90, 1, 1);  // after the block: stays on the wire
    rig->process(512);
    const std::vector<Event> out = events_of(rig->outputEvents(1));
    // The size is asserted before the loop because out[n - 1] would otherwise read past a short
    // list. It also shows that the event at 600 stayed out of the 512-frame block.
    ASSERT_EQ(out.size(), static_cast<size_t>(inputs)) << key;
    for (int n = 1; n <= inputs; ++n)
      EXPECT_EQ(out[n - 1], Event(10 * n, 0x90, 59 + n, 100, 0)) << key;
  }
  EXPECT_NE(create_midi_merger("44100 1024 m"), nullptr);
}

// By default the channels are folded onto channel 1, where key 60 is then held twice. The second
// strike at 5 gets a marked note-off and a marked note-on at the same frame. The release at 10 is
// swallowed as channel 2 still holds the key, the one at 20 ends it, and the one at 30 finds
// nothing to end.
TEST(MidiProcessing, TheChannelSelectorFoldsChannelsAndKeepsNotesPaired) {
  auto rig = rig_of("midi_channel_selector");
  EXPECT_EQ(pass(*rig, {{0, 0x90, 60, 100, 0}, {5, 0x91, 60, 90, 0}, {10, 0x80, 60, 0, 0},
                        {20, 0x81, 60, 0, 0}, {30, 0x81, 60, 0, 0}}),
            (std::vector<Event>{{0, 0x90, 60, 100, 0}, {5, 0x80, 60, 64, kRetriggerMark},
                                {5, 0x90, 60, 90, kRetriggerMark}, {20, 0x80, 60, 0, 0}}));
  // Picking channel 2 makes the next block begin with controller 123 at frame 0, so notes from the
  // old selection cannot hang. After that channel 1 is ignored, channel 2 leaves as 0x90 and the
  // clock still passes.
  rig->setInt(MidiChannelSelector::kChannelId, 2);
  EXPECT_EQ(pass(*rig, {{3, 0x90, 64, 100, 0}, {4, 0x91, 65, 100, 0}, {6, 0xF8, 0, 0, 0}}),
            (std::vector<Event>{{0, 0xB0, 123, 0, kSoundOffMark}, {4, 0x90, 65, 100, 0},
                                {6, 0xF8, 0, 0, 0}}));
  EXPECT_TRUE(pass(*rig, {}).empty());  // the change was announced once
}

// The pedal goes down at 0, so the releases at 20 and 40 are kept back and come out together at
// 50, lowest key first and with velocity 64. Controller 64 itself does not reach the output. Notes
// struck under the pedal carry kRetriggerMark; the one at 60, after the pedal rose, does not.
TEST(MidiProcessing, TheDamperPedalHoldsNoteOffsUntilItRises) {
  auto rig = rig_of("midi_damper_pedal");
  EXPECT_EQ(pass(*rig, {{0, 0xB2, 64, 127, 0}, {10, 0x92, 60, 100, 0}, {20, 0x82, 60, 0, 0},
                        {30, 0x92, 62, 80, 0}, {40, 0x82, 62, 0, 0}, {50, 0xB2, 64, 0, 0},
                        {60, 0x92, 60, 100, 0}}),
            (std::vector<Event>{{10, 0x92, 60, 100, kRetriggerMark},
                                {30, 0x92, 62, 80, kRetriggerMark}, {50, 0x82, 60, 64, 0},
                                {50, 0x82, 62, 64, 0}, {60, 0x92, 60, 100, 0}}));
  // A note still sounding under the pedal is ended before it is struck again.
  EXPECT_EQ(pass(*rig, {{0, 0xB2, 64, 127, 0}, {5, 0x82, 60, 0, 0}, {9, 0x92, 60, 90, 0}}),
            (std::vector<Event>{{9, 0x82, 60, 64, kRetriggerMark},
                                {9, 0x92, 60, 90, kRetriggerMark}}));
}

// Both modules get the same events: keys 64 and 60 on channel 4, key 70 on channel 5, then
// controllers 123 and 120 on channel 4. Each module expands one of the two controllers and passes
// the other through unchanged.
TEST(MidiProcessing, AllNotesOffAndAllSoundOffExpandTheirOwnController) {
  const std::vector<Event> in{{0, 0x93, 64, 100, 0}, {0, 0x93, 60, 100, 0}, {0, 0x94, 70, 100, 0},
                              {10, 0xB3, 123, 0, 0}, {20, 0xB3, 120, 0, 0}, {30, 0x83, 60, 0, 0}};
  // The note-offs come ahead of controller 123 at the same frame and in key order, 60 before 64,
  // although 64 was struck first. Key 70 is on another channel and gets none. The player's own
  // release at 30 still passes.
  EXPECT_EQ(pass(*rig_of("midi_all_notes_off"), in),
            (std::vector<Event>{{0, 0x93, 64, 100, 0}, {0, 0x93, 60, 100, 0},
                                {0, 0x94, 70, 100, 0}, {10, 0x83, 60, 64, 0},
                                {10, 0x83, 64, 64, 0}, {10, 0xB3, 123, 0, 0},
                                {20, 0xB3, 120, 0, 0}, {30, 0x83, 60, 0, 0}}));
  // Here controller 123 passes untouched and 120 is expanded. Its note-offs carry kSoundOffMark,
  // where those of the other module carry 0.
  EXPECT_EQ(pass(*rig_of("midi_all_sound_off"), in),
            (std::vector<Event>{{0, 0x93, 64, 100, 0}, {0, 0x93, 60, 100, 0},
                                {0, 0x94, 70, 100, 0}, {10, 0xB3, 123, 0, 0},
                                {20, 0x83, 60, 64, kSoundOffMark},
                                {20, 0x83, 64, 64, kSoundOffMark}, {20, 0xB3, 120, 0, 0},
                                {30, 0x83, 60, 0, 0}}));
}

// Channel 6 is folded onto channel 1. With the pedal down, controller 123 at 10 does not end key
// 60; the pedal's rise at 30 does, so the release at 40 has nothing left to end. Pedal and mode
// controllers are consumed, while controller 7 goes through as 0xB0.
TEST(MidiProcessing, RawToCleanLetsThePedalEndWhatAllNotesOffCannot) {
  auto rig = rig_of("midi_raw_to_clean");
  EXPECT_EQ(pass(*rig, {{0, 0x95, 60, 100, 0}, {5, 0xB5, 64, 127, 0}, {10, 0xB5, 123, 0, 0},
                        {20, 0xB5, 7, 99, 0}, {30, 0xB5, 64, 0, 0}, {40, 0x85, 60, 0, 0}}),
            (std::vector<Event>{{0, 0x90, 60, 100, 0}, {20, 0xB0, 7, 99, 0},
                                {30, 0x80, 60, 64, 0}}));
  // A repeated strike is split by a note-off at its own frame, here with spare byte 0 where the
  // channel selector sets a mark. Controller 120 ends the note at 9 and does not appear itself.
  EXPECT_EQ(pass(*rig, {{0, 0x90, 62, 100, 0}, {1, 0x90, 62, 100, 0}, {9, 0xB0, 120, 0, 0}}),
            (std::vector<Event>{{0, 0x90, 62, 100, 0}, {1, 0x80, 62, 64, 0},
                                {1, 0x90, 62, 100, 0}, {9, 0x80, 62, 64, 0}}));
  rig->setInt(MidiRawToCleanModule::kOmniId, 3);  // channel 3 only
  EXPECT_EQ(pass(*rig, {{0, 0x92, 60, 100, 0}, {0, 0x91, 61, 100, 0}}),
            (std::vector<Event>{{0, 0x90, 60, 100, 0}}));
}

// A block of 64 frames covers 0 to 63, so the event at 63 must leave and the one at 64 must not.
// Each class here has to draw that limit at the same frame.
TEST(MidiProcessing, EventsAtTheBlockEndWaitForTheNextBlock) {
  for (const char* key : {"midi_channel_selector", "midi_raw_to_clean", "midi_all_notes_off",
                          "midi_all_sound_off", "midi_damper_pedal"}) {
    auto rig = rig_of(key);
    EXPECT_EQ(pass(*rig, {{63, 0x90, 60, 100, 0}, {64, 0x90, 61, 100, 0}}, 64).size(), 1u) << key;
  }
}

// 0xBC is 188, and 188 - 128 = 60. Unmasked, the index on channel 16 would be 15 x 128 + 188 =
// 2108, beyond the 2048 entries of 16 channels; masked it is 1980.
TEST(MidiProcessing, DataBytesAboveSevenBitsIndexTheirNotesTables) {
  // A note-on of 0xBC on channel 16 is key 60 there: the note-off of 60 ends it (and none of the
  // channel x 128 + note tables is read past its end).
  const struct {
    const char* key;
    int offStatus;  // the note-off as it leaves
  } cases[] = {{"midi_channel_selector", 0x80}, {"midi_raw_to_clean", 0x80},
               {"midi_all_notes_off", 0x8F}, {"midi_all_sound_off", 0x8F},
               {"midi_damper_pedal", 0x8F}};
  // The selector and raw-to-clean fold channel 16 onto channel 1, so the note-off leaves as 0x80.
  // The other three keep the channel and give 0x8F.
  for (const auto& c : cases) {
    auto rig = rig_of(c.key);
    const std::vector<Event> out = pass(*rig, {{0, 0x9F, 0xBC, 100, 0}, {10, 0x8F, 60, 0, 0}});
    ASSERT_EQ(out.size(), 2u) << c.key;
    EXPECT_EQ(out[1], (Event{10, c.offStatus, 60, 0, 0})) << c.key;
  }
}

// The table is checked against the records it makes: the wire counts in the row, and the record's
// type_key, which must equal the key it was looked up by.
TEST(MidiProcessing, EveryClassIsInTheCreatorTable) {
  const struct {
    const char* key;
    int inputs, outputs;
  } rows[] = {{"midi_input", 0, 1},         {"midi_prepared_input", 0, 1},
              {"midi_raw_input", 0, 1},     {"midi_merger", 2, 1},
              {"midi_merger_4", 4, 1},      {"midi_channel_selector", 1, 1},
              {"midi_raw_to_clean", 1, 1},  {"midi_all_notes_off", 1, 1},
              {"midi_all_sound_off", 1, 1}, {"midi_damper_pedal", 1, 1}};
  for (const auto& row : rows) {
    const ClassCreatorRow* found = class_creator_table().find(row.key);
    ASSERT_NE(found, nullptr) << row.key;
    EXPECT_EQ(found->inputs, row.inputs);
    EXPECT_EQ(found->outputs, row.outputs);
    // One text serves all ten classes. The 0 sits where midi_input reads its channel.
    ModuleRecord* record = found->creator("44100 1024 0 m");
    ASSERT_NE(record, nullptr) << row.key;
    EXPECT_STREQ(record->type_key, row.key);
    // No rig takes this record over, so the loop has to free it.
    module_free(record);
  }
}

}  // namespace
