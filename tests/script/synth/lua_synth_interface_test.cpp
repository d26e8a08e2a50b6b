// The script synth engine end to end: the fixture graph script builds a keyboard-played modal
// voice; notes sound at their pitch and stop after release; resets carry the state across a
// rate change; the special requests answer as the plug-in relies on; a failing graph script
// leaves a silent engine that reports the failure; a block allocates nothing.
#include "script/synth/lua_synth_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "modular/midi_events.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "script/synth/buffered_gui_queue_writer.h"
#include "script/synth/lua_synth.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

// The tests count time in fractions of this rate: kRate / 10 frames is a tenth of a second while
// the engine runs at it.
constexpr int kRate = ScriptSynthRig::kRate;
// Frames in one direct call of the engine, so event times inside such a block run from 0 to 255.
constexpr int kCall = 256;

// The state comes back as zero-terminated text, read up to its terminator. A refused request gives
// an empty string, which is also how an engine without a graph reads here; the failing-graph test
// relies on that.
std::string saved_state(LuaSynthInterface& engine) {
  std::vector<char> buffer(1 << 20);
  uint64_t capacity = buffer.size();
  if (engine.specialRequest(special_request::kSaveState, buffer.data(), &capacity) != 0) return {};
  return buffer.data();
}

// A path that names no module gives -1. The cast is there because the request takes a mutable
// pointer.
int module_id(LuaSynthInterface& engine, const char* path) {
  return engine.specialRequest(special_request::kFindModule, const_cast<char*>(path), nullptr);
}

// Looks the module up first and hands its id on unchecked. A miss on the parameter's name gives 0,
// not -1 as for a module.
int parameter_id(LuaSynthInterface& engine, const char* path, const char* name) {
  ModuleParameterQuery query{module_id(engine, path), name};
  return engine.specialRequest(special_request::kFindParameter, &query, nullptr);
}

// Goes through the special request and not the message queue, so the value can be read back
// without a block in between. The answer is dropped: a misspelt path or name fails later, in what
// the test measures.
void set_physical(LuaSynthInterface& engine, const char* path, const char* name, float value) {
  t_message message{};
  message.kind = kMessagePhysical;
  message.module_id = module_id(engine, path);
  message.parameter_id = parameter_id(engine, path, name);
  message.value.as_float = value;
  engine.specialRequest(special_request::kSetModuleParameter, &message, nullptr);
}

// The strongest peak near the expected frequency of a held stretch of the left output.
void expect_pitch(const std::vector<float>& signal, double frequency, const char* what) {
  const auto peaks = spectral_peaks(signal, kRate, 30, -40);
  const SpectralPeak* peak = nearest_peak(peaks, frequency);
  // A fatal assertion in a helper leaves the helper alone, not the test that called it. It has to
  // stand before the lines that dereference the peak.
  ASSERT_NE(peak, nullptr) << what;
  // Five cents is about 0.29 % of the frequency, some 1.3 Hz at 440 Hz.
  EXPECT_NEAR(cents_between(peak->frequency, frequency), 0, 5) << what;
  EXPECT_GT(peak->level, -30) << what;
}

// Copies the frames from `from` up to but not including `to`. Nothing checks the range, so `to`
// must not exceed the track's size.
std::vector<float> stretch(const std::vector<float>& track, int from, int to) {
  return {track.begin() + from, track.begin() + to};
}

class FixtureEngine : public ::testing::Test {
protected:
  // Binding comes first because prepare builds the graph from the bound script. A fatal failure
  // here keeps the test's body from running.
  void SetUp() override {
    ASSERT_TRUE(rig.bindFixture());
    ASSERT_TRUE(rig.engine.prepare(kRate));
  }
  // One note held for `hold` frames, then `after` frames of release.
  std::vector<float> playNote(int note, int hold, int after) {
    // The rig appends what it plays to its tracks, so the length beforehand marks where this note
    // begins. A second call in one test therefore returns the second note alone.
    const size_t start = rig.left.size();
    rig.play({note_on(0, note, 100), note_off(hold, note)}, hold + after);
    return {rig.left.begin() + start, rig.left.end()};
  }
  ScriptSynthRig rig;
};

TEST_F(FixtureEngine, NotesSoundAtTheirPitchAndFallSilentAfterRelease) {
  const int melody[] = {55, 60, 67, 72};
  // Notes start half a second apart and are held for 0.3 s, which leaves 0.2 s of release before
  // the next one.
  const int step = kRate / 2, hold = kRate * 3 / 10;
  std::vector<MidiInput> events;
  for (int i = 0; i < 4; ++i) {
    events.push_back(note_on(i * step, melody[i], 90));
    events.push_back(note_off(i * step + hold, melody[i]));
  }
  // The run lasts 3 s and the last note is released at 1.8 s, so it has 1.1 s to fade before the
  // last tenth of a second is measured below.
  rig.play(events, 4 * step + kRate);
  ASSERT_TRUE(all_finite(rig.left));
  EXPECT_EQ(count_denormals(rig.left), 0);
  EXPECT_EQ(rig.left, rig.right);
  EXPECT_LT(peak_level(rig.left), 1.0);
  // Each pitch is read from 50 ms after the strike up to the note's release: for the second note,
  // from 0.55 s to 0.8 s. That keeps the strike itself and the release out of the measurement.
  for (int i = 0; i < 4; ++i)
    expect_pitch(stretch(rig.left, i * step + kRate / 20, i * step + hold), fixture_frequency(melody[i]),
                 std::to_string(melody[i]).c_str());
  EXPECT_LT(peak_level(rig.tail(kRate / 10)), 1e-4);
}

TEST_F(FixtureEngine, ARebuildAtANewRateRestoresTheStateAndItsSound) {
  // Both parameters leave their defaults, so a rebuild that lost the state would show in the saved
  // text and would sound an octave too low.
  set_physical(rig.engine, "body", "frequency_a", 1.0f);
  set_physical(rig.engine, "body", "frequency_b", 1.0f);
  const std::string before = saved_state(rig.engine);
  const std::vector<float> original = playNote(60, kRate / 2, kRate / 2);

  // A different whole rate builds the synth anew. The state text must come through unchanged,
  // whatever the rate it was saved at.
  rig.engine.reset(48000.0f);
  EXPECT_EQ(rig.engine.synth()->rate(), 48000);
  EXPECT_EQ(saved_state(rig.engine), before);
  // The engine has to be back at the first rate before the second recording: expect_pitch reads
  // the track at kRate, and a note played at 48000 would be measured at the wrong pitch.
  rig.engine.reset(44100.0f);
  EXPECT_EQ(saved_state(rig.engine), before);
  const std::vector<float> restored = playNote(60, kRate / 2, kRate / 2);

  // The raised bodies sound an octave up, before the rebuilds and after them alike.
  for (const auto* track : {&original, &restored})
    expect_pitch(stretch(*track, kRate / 20, kRate / 2), 2 * fixture_frequency(60), "octave");
  // Loudness over the held half second is compared within 5 %, not sample by sample: the test asks
  // for the same sound, not the same samples.
  EXPECT_NEAR(rms(original, 0, kRate / 2), rms(restored, 0, kRate / 2),
              0.05 * rms(original, 0, kRate / 2));
}

TEST_F(FixtureEngine, AResetAtTheSameWholeRateIsSoft) {
  // The address stands for the object's identity: a reset that rebuilt the graph would put another
  // synth in its place.
  const LuaSynth* first = rig.engine.synth();
  // With no frames after the hold, the note-off falls on the frame just past the end of the run,
  // so the key is still down when the reset comes.
  playNote(60, kRate / 10, 0);
  // 44100.7 and 44100 share their whole part, so this counts as the same rate and nothing is
  // rebuilt.
  rig.engine.reset(44100.7f);
  EXPECT_EQ(rig.engine.synth(), first);
  // The soft reset silenced the held note.
  rig.play({}, kCall);
  EXPECT_LT(peak_level(rig.tail(kCall)), 1e-6);
}

TEST_F(FixtureEngine, SaveRequestNeedsRoomForTheTextAndItsEnd) {
  const std::string text = saved_state(rig.engine);
  ASSERT_FALSE(text.empty());
  // One byte more than the text, for the terminator. The filling of 'x' makes a write by a refused
  // request visible.
  std::vector<char> buffer(text.size() + 1, 'x');
  // Room for the text but not for its terminator is refused, and the buffer's first byte stays as
  // it was: the size is checked before writing starts.
  uint64_t capacity = text.size();
  EXPECT_EQ(rig.engine.specialRequest(special_request::kSaveState, buffer.data(), &capacity), -1);
  EXPECT_EQ(buffer[0], 'x');
  capacity = text.size() + 1;
  EXPECT_EQ(rig.engine.specialRequest(special_request::kSaveState, buffer.data(), &capacity), 0);
  EXPECT_EQ(std::string(buffer.data()), text);
  EXPECT_EQ(buffer.back(), 0);
  capacity = 0;
  EXPECT_EQ(rig.engine.specialRequest(special_request::kSaveState, buffer.data(), &capacity), -1);
}

TEST_F(FixtureEngine, LookupRequestsAnswerIdsOrTheirMisses) {
  LuaSynthInterface& engine = rig.engine;
  // The ids are pinned to their numbers, so a change in how the graph numbers its modules, or in
  // the order the fixture adds them, shows here.
  EXPECT_EQ(module_id(engine, "keys"), 600);
  EXPECT_EQ(module_id(engine, "mallet"), 601);
  EXPECT_EQ(module_id(engine, "nowhere"), -1);
  // A null argument answers 0, while an unknown path answers -1. For parameters both cases answer
  // 0, so a caller cannot use one test for a miss on both requests.
  EXPECT_EQ(engine.specialRequest(special_request::kFindModule, nullptr, nullptr), 0);
  EXPECT_GT(parameter_id(engine, "body", "frequency_a"), 0);
  EXPECT_EQ(parameter_id(engine, "body", "no_such_parameter"), 0);
  EXPECT_EQ(engine.specialRequest(special_request::kFindParameter, nullptr, nullptr), 0);

  set_physical(engine, "body", "frequency_a", 0.5f);
  t_message message{};
  message.kind = kMessagePhysical;
  message.module_id = module_id(engine, "body");
  message.parameter_id = parameter_id(engine, "body", "frequency_a");
  EXPECT_EQ(engine.specialRequest(special_request::kGetModuleParameter, &message, nullptr), 0);
  EXPECT_FLOAT_EQ(message.value.as_float, 0.5f);
  // No module of the fixture has this id. The failed read also rewrites the message, to an integer
  // 0, so the 0.5 left from the read before cannot pass for an answer.
  message.module_id = 4000;
  EXPECT_EQ(engine.specialRequest(special_request::kGetModuleParameter, &message, nullptr), -1);
  EXPECT_EQ(message.kind, kMessageMidiInt);
  EXPECT_EQ(message.value.as_int, 0);
  EXPECT_EQ(engine.specialRequest(special_request::kGetModuleParameter, nullptr, nullptr), -1);
}

TEST_F(FixtureEngine, ModuleDataRequestFindsTheModuleBeforeTheNewline) {
  struct Row {
    // A std::string and not a C string, because one row holds a zero byte in the middle. That row
    // gives its length, 6, or the constructor would stop after "ke".
    std::string bytes;
    int answer;
  };
  // No module of the fixture takes a data buffer, so a delivered one answers -2.
  const Row rows[] = {{"keys\n", -2},           {"keys\nsome data", -2}, {"keys", -1},
                      {std::string("ke\0ys\n", 6), -1}, {"nowhere\ndata", -1}};
  for (const Row& row : rows) {
    // The byte count goes along by pointer, and the request has to work from it: the end of the
    // data is not marked by a terminator. "keys" without a newline answers -1 although a module
    // has that name, since the newline is what ends the name.
    uint64_t count = row.bytes.size();
    EXPECT_EQ(rig.engine.specialRequest(special_request::kModuleData,
                                        const_cast<char*>(row.bytes.data()), &count),
              row.answer)
        << row.bytes;
  }
  // With a count of zero the answer is 0, although "x" has no newline and would otherwise be a
  // miss.
  uint64_t none = 0;
  EXPECT_EQ(rig.engine.specialRequest(special_request::kModuleData, const_cast<char*>("x"), &none), 0);
}

TEST_F(FixtureEngine, OtherRequestsAnswerAsTheHostExpects) {
  LuaSynthInterface& engine = rig.engine;
  EXPECT_EQ(engine.specialRequest(special_request::kLoadState, nullptr, nullptr), -1);
  EXPECT_EQ(engine.specialRequest(special_request::kRegisterSubSynthType, nullptr, nullptr), -1);
  EXPECT_EQ(engine.specialRequest(special_request::kBindGraphLibrary, nullptr, nullptr), -1);
  // A request number the engine does not know answers 0, so 0 alone does not tell a caller that a
  // request was carried out.
  EXPECT_EQ(engine.specialRequest(4242, nullptr, nullptr), 0);
  EXPECT_EQ(engine.specialRequest(special_request::kSoftReset, nullptr, nullptr), 0);
  // Starts null so that a pointer found here afterwards must have been written by the request,
  // which returns the table through its first argument.
  const void* entries = nullptr;
  EXPECT_EQ(engine.specialRequest(special_request::kReportedValues, &entries, nullptr), 0);
  EXPECT_NE(entries, nullptr);
  EXPECT_EQ(engine.specialRequest(special_request::kReportedValues, nullptr, nullptr), 0);
}

t_message posted_text(const char* text) {
  t_message message{};
  message.kind = kMessageText;
  message.module_id = 4000;  // names no record: the block still takes the text and hands it back
  // The string is made on the heap and owns_text marks it as travelling with the message. Nothing
  // in these tests deletes it, so a message made here is meant to be posted, and once.
  message.value.text = new std::string(text);
  message.owns_text = 1;
  return message;
}

// The request's answer is dropped, so a miss is not reported here. The test below posts values
// from 0.5 up, which the zero of a miss cannot match.
float physical_value(LuaSynthInterface& engine, const char* path, const char* name) {
  t_message message{};
  message.kind = kMessagePhysical;
  message.module_id = module_id(engine, path);
  message.parameter_id = parameter_id(engine, path, name);
  engine.specialRequest(special_request::kGetModuleParameter, &message, nullptr);
  return message.value.as_float;
}

// Ten thousand owned texts pass through a running engine, a few per block and in bursts, and a
// number posted behind each batch still reaches the graph in the next block.
TEST_F(FixtureEngine, OwnedTextsKeepPassingAndTheNumbersBehindThemArrive) {
  struct Row {
    int textsPerBlock;
    int blocks;
  };
  // The rows carry the same load in different shapes: 100 x 100 and 5000 x 2 make ten thousand
  // texts, and 9999 texts with the number behind them make ten thousand messages in a single
  // block.
  const Row rows[] = {{100, 100}, {5000, 2}, {9999, 1}};
  t_message number{};
  number.kind = kMessagePhysical;
  number.module_id = module_id(rig.engine, "body");
  number.parameter_id = parameter_id(rig.engine, "body", "frequency_a");
  int posted = 0;
  for (const Row& row : rows) {
    // `posted` runs on across the rows while `b` starts again, so the first block of a row does
    // not repeat the value that ended the row before.
    for (int b = 0; b < row.blocks; ++b, ++posted) {
      for (int t = 0; t < row.textsPerBlock; ++t) rig.engine.postMessage(posted_text("words"));
      // The value changes with each block, so one left over from the block before cannot pass. The
      // first block posts 0.5, the second 0.50390625; the 103 blocks of the three rows stay below
      // the 128 after which values repeat. Multiples of 1/256 are exact in a float.
      number.value.as_float = 0.5f + static_cast<float>(posted % 128) / 256.0f;
      // Posted after the texts, so it arrives in the next block only if the whole batch ahead of
      // it is taken out in that block too.
      rig.engine.postMessage(number);
      rig.play({}, kCall);
      ASSERT_FLOAT_EQ(physical_value(rig.engine, "body", "frequency_a"), number.value.as_float)
          << row.textsPerBlock << " texts a block, block " << b;
    }
  }
}

TEST_F(FixtureEngine, AStateNamingWhatTheGraphLacksLoadsTheRest) {
  const std::string before = saved_state(rig.engine);
  std::string text = before;
  const std::string release = "release    0.25";
  // The spacing must match the saved text exactly. If the format changes, this stops the test
  // here, before replace is given a position that does not exist and throws.
  ASSERT_NE(text.find(release), std::string::npos);
  // One edit makes two cases: a known parameter with a new value, and a line below it that names a
  // parameter the module lacks. The new value shows that loading goes on and does not refuse the
  // whole text.
  text.replace(text.find(release), release.size(), "release    0.5\n     no_such_knob 3");
  const std::string ghost = "  ghost_type ghost version 1\n  {\n     level 1\n  }\n";
  // Placed before the last closing brace, so the unknown module stands inside the outermost block,
  // behind the modules the graph does have.
  text.insert(text.rfind('}'), ghost);
  rig.engine.specialRequest(special_request::kLoadState, text.data(), nullptr);
  // The new release is the sole difference expected. What the graph lacks is dropped, not kept and
  // written out again at the next save.
  std::string expected = before;
  expected.replace(expected.find(release), release.size(), "release    0.5");
  EXPECT_EQ(saved_state(rig.engine), expected);
}

TEST_F(FixtureEngine, ProcessWithoutEventsOrOutputsWritesNothing) {
  // Filled with 7 and not 0, so that writing silence would show as well as writing sound.
  std::vector<float> left(kCall, 7.0f), right(kCall, 7.0f);
  float* outputs[2] = {left.data(), right.data()};
  EXPECT_TRUE(rig.engine.process(nullptr, nullptr, nullptr, outputs, kCall, 0, 2, nullptr));
  EXPECT_EQ(left, std::vector<float>(kCall, 7.0f));
  MidiEventBuffer events;
  // One missing channel is enough: the left buffer is there, yet it must stay untouched too.
  float* missing[2] = {left.data(), nullptr};
  EXPECT_TRUE(rig.engine.process(&events, nullptr, nullptr, missing, kCall, 0, 2, nullptr));
  EXPECT_TRUE(rig.engine.process(&events, nullptr, nullptr, nullptr, kCall, 0, 2, nullptr));
  EXPECT_EQ(left, std::vector<float>(kCall, 7.0f));
}

TEST_F(FixtureEngine, EventsAtOrPastTheBlockEndAreNotDelivered) {
  MidiEventBuffer events;
  // The block's frames are 0 to 255, so frame 256 is the first one outside it.
  events.insert(kCall, 0x90, 60, 100);
  events.insert(kCall + 10, 0x90, 64, 100);
  std::vector<float> left(kCall), right(kCall);
  float* outputs[2] = {left.data(), right.data()};
  rig.engine.process(&events, nullptr, nullptr, outputs, kCall, 0, 2, nullptr);
  // A tenth of a second more, to show that the late events were not carried over into the next
  // blocks either. The rig's track holds this run alone, since the call above wrote into the
  // test's own buffers.
  rig.play({}, kRate / 10);
  // Exactly zero, not merely quiet: no key has been struck since the engine was prepared.
  EXPECT_EQ(peak_level(rig.left), 0.0);
}

TEST_F(FixtureEngine, ABlockAllocatesNothing) {
  // Two notes are already sounding before the count starts, so the counted blocks work on a
  // playing graph.
  rig.play({note_on(0, 60), note_on(100, 64)}, kRate / 10);
  MidiEventBuffer events;
  events.insert(10, 0x90, 67, 90);
  events.insert(200, 0x80, 60, 0);
  std::vector<float> left(kCall), right(kCall);
  float* outputs[2] = {left.data(), right.data()};
  HostTimeInfo time{true, 4.0, 100.0};
  // Made after the events, the buffers and the time, whose own allocations would otherwise be
  // counted.
  AllocationCounter counter;
  // The first block carries a note-on and a note-off, the other 39 none, and host time is given in
  // every second block. Clearing the events lies within the counted stretch, so it may not free
  // their storage.
  for (int i = 0; i < 40; ++i) {
    rig.engine.process(&events, nullptr, nullptr, outputs, kCall, 0, 2, i % 2 ? &time : nullptr);
    events.clear();
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  // The buffer holds the last of the 40 blocks: the engine was still sounding, so the zero counts
  // do not come from an idle one.
  EXPECT_GT(peak_level(left), 0.0);
}

// What the graph's resets and pieces cost a block: a module of the tests' own counts the resets
// it takes and the pieces it plays.
struct GraphWork {
  int resets = 0;
  int pieces = 0;
};
// A global because the record's two callbacks are lambdas without captures, with nowhere else to
// keep a count. The panic test clears it just before the block it measures.
GraphWork g_work;

ModuleRecord* create_work_counter(const char* text) {
  std::istringstream stream = creation_text_stream(text);
  CreationHead head;
  // The creation text must give a rate, a block size and a name. If one is missing, the creator
  // returns null before a record is made, so there is nothing to free.
  if (!(stream >> head.rate >> head.blockSize >> head.name)) return nullptr;
  ModuleRecord* record = create_module_record<ModuleRecord>(0, 0);
  if (!record) return nullptr;
  module_set_names(record, "work_counter", head.name);
  // Counts calls and ignores their length: a block that events cut into three stretches adds
  // three.
  record->process = [](ModuleRecord*, int) { ++g_work.pieces; };
  record->reset = [](ModuleRecord*) { ++g_work.resets; };
  return record;
}

constexpr int kAllSoundOff = 120, kAllNotesOff = 123;

struct PanicCase {
  const char* what;
  std::vector<MidiInput> events;
  int resets, pieces;
};

// One message per frame from frame 0 on, on the first channel.
std::vector<MidiInput> every_frame(int controller, int frames) {
  std::vector<MidiInput> events;
  for (int frame = 0; frame < frames; ++frame)
    events.push_back({static_cast<unsigned>(frame), 0xB0, controller, 0});
  return events;
}

// Thirty-two messages on the same frame: for each of the 16 channels, All Sound Off and then All
// Notes Off.
std::vector<MidiInput> panic_on_every_channel(unsigned frame) {
  std::vector<MidiInput> events;
  for (int channel = 0; channel < 16; ++channel) {
    events.push_back({frame, 0xB0 | channel, kAllSoundOff, 0});
    events.push_back({frame, 0xB0 | channel, kAllNotesOff, 0});
  }
  return events;
}

// A graph at rest has nothing more for All Sound Off or All Notes Off to end, nor keyboards whose
// gates All Notes Off closed for another: the ones that follow before any other event cost no
// reset and no piece of their own; an event between them does, and All Sound Off after All
// Notes Off still resets (the released notes ring on).
TEST(LuaSynthPanic, SoundOffsInARowCostOneResetAndOnePiece) {
  constexpr int kBlock = 512;
  // A piece is a stretch of the block played in one go. A message at frame 0 has nothing before it
  // to cut off, hence one piece for the runs of 511. The panic at frame 100 gives 0-99 and
  // 100-511. With a key struck between, the cuts are at 10 and 30 and make three pieces; the note
  // at 20 makes none. In the last row the cuts at 10 and 20 make three, and the second message
  // alone resets.
  const PanicCase cases[] = {
      {"511 in a row, one a frame", every_frame(kAllSoundOff, kBlock - 1), 1, 1},
      {"511 All Notes Off, one a frame", every_frame(kAllNotesOff, kBlock - 1), 0, 1},
      {"the panic of a host, on every channel", panic_on_every_channel(100), 1, 2},
      {"a key struck between two",
       {{10, 0xB0, kAllSoundOff, 0}, note_on(20, 60), {30, 0xB0, kAllSoundOff, 0}},
       2,
       3},
      {"all notes off, then sound off", {{10, 0xB0, kAllNotesOff, 0}, {20, 0xB0, kAllSoundOff, 0}}, 1, 3},
  };
  for (const PanicCase& c : cases) {
    ScriptSynthRig rig;
    // The type has to be registered before prepare, which runs the script that adds a module of
    // it.
    register_custom_module_type(rig.repository, "work_counter", create_work_counter);
    ASSERT_TRUE(rig.bind("return function(g) require('kestrelmoor_graph').createLuaSynth(g) "
                         "g.add('work', 'work_counter', '') end"));
    ASSERT_TRUE(rig.engine.prepare(kRate));
    // Two held notes give the first message of a row something to end. Without them the graph
    // would already be at rest.
    rig.play({note_on(0, 60), note_on(0, 64)}, kBlock, kBlock);
    // Sized for the row's events, which number up to 511.
    MidiEventBuffer events(c.events.size());
    for (const MidiInput& e : c.events)
      events.insert(e.time, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                    static_cast<uint8_t>(e.data2));
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    // Cleared after the warm-up block, so the measured counts leave out that block and whatever
    // building the graph did.
    g_work = {};
    // A single direct call, so the pieces counted come from the events and not from the rig
    // splitting the run into calls.
    rig.engine.process(&events, nullptr, nullptr, outputs, kBlock, 0, 2, nullptr);
    EXPECT_EQ(g_work.resets, c.resets) << c.what;
    EXPECT_EQ(g_work.pieces, c.pieces) << c.what;
  }
}

TEST(LuaSynthStereoInput, AMissingRightChannelTakesTheLeft) {
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) g.add('in', 'stereo_audio_in') "
                       "g.add('out', 'stereo_audio_out') g.connect('in', 1, 'out', 1) "
                       "g.connect('in', 2, 'out', 2) end"));
  ASSERT_TRUE(rig.engine.prepare(kRate));
  std::vector<float> input(kCall), left(kCall), right(kCall);
  // A small ramp from 0 to 0.049 that starts again every 50 frames: it changes from frame to
  // frame, so equal outputs are not just equal constants.
  for (int i = 0; i < kCall; ++i) input[i] = 0.001f * static_cast<float>(i % 50);
  // The call below still announces two inputs; the second pointer is null.
  float* inputs[2] = {input.data(), nullptr};
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  ASSERT_TRUE(rig.engine.process(&events, nullptr, inputs, outputs, kCall, 2, 2, nullptr));
  EXPECT_GT(peak_level(left), 0.0);
  EXPECT_EQ(left, right);
}

// Rising edges of a gate signal.
int rising_edges(const std::vector<float>& signal) {
  int edges = 0;
  // Compares neighbours, so a signal that starts high adds no edge for its first frame, and an
  // empty one gives 0. For example 0, 1, 1, 0, 1 has two.
  for (size_t i = 1; i < signal.size(); ++i) edges += signal[i - 1] < 0.5f && signal[i] >= 0.5f;
  return edges;
}

// The host's time reaches the graph through the block call: a host-synced transport runs while
// the host plays and clocks at the host's tempo; without time information the host stands
// stopped at 120.
TEST(LuaSynthHostTime, AHostSyncedTransportFollowsTheHostsTime) {
  struct Row {
    const char* what;
    // When false, the block call gets a null pointer for the time and the row's `time` is not
    // used.
    bool given;
    HostTimeInfo time;
    float run;
    double tempo;
  };
  // One second is played, so the clock must rise about 480 times at 120 and 360 times at 90.
  // Stopped at 150 it still rises about 600 times: the tempo drives the clock whether or not the
  // host plays, and the run gate alone tells the two apart.
  const Row rows[] = {
      {"playing at 120", true, {true, 0.0, 120.0}, 1.0f, 120},
      {"playing at 90 from beat 8", true, {true, 8.0, 90.0}, 1.0f, 90},
      {"stopped at 150", true, {false, 0.0, 150.0}, 0.0f, 150},
      {"no time information", false, {}, 0.0f, 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptSynthRig rig;
    // Run gate on the left, clock on the right.
    ASSERT_TRUE(rig.bind("return function(g) g.add('clock', 'transport') "
                         "g.setOldSchoolValue(4, 127) g.add('out', 'stereo_audio_out') "
                         "g.connect('clock', 2, 'out', 1) g.connect('clock', 1, 'out', 2) end"));
    ASSERT_TRUE(rig.engine.prepare(kRate));
    rig.play({}, kRate, kCall, row.given ? &row.time : nullptr);
    // Leaves out the first call's frames, so the gate is judged once it has settled.
    const std::vector<float> run = stretch(rig.left, kCall, kRate);
    // Smallest and largest value both equal the expected one, so the gate held still for the whole
    // stretch.
    EXPECT_EQ(*std::min_element(run.begin(), run.end()), row.run);
    EXPECT_EQ(*std::max_element(run.begin(), run.end()), row.run);
    // The transport's clock makes four cycles a second per beat a minute.
    EXPECT_NEAR(rising_edges(rig.right), 4 * row.tempo, 2);
  }
}

// The master sync input is the clock the guide tells a maker to wire to a sync input: without a
// transport in the graph it follows the host, so a held key steps the arpeggiator at the host's
// tempo (the default division, half a beat, a step every 0.25 s at 120), stopped or playing.
TEST(LuaSynthHostTime, TheMasterSyncInputStepsTheArpeggiator) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    ScriptSynthRig rig;
    ASSERT_TRUE(rig.bind("return function(g) g.add('sync', 'master_sync_input') "
                         "g.add('keys', 'vn_polyvkey') g.connect('sync', 1, 'keys', 1) "
                         "g.setInternalValue('keys', 'arp_active', 1) "
                         "g.add('out', 'stereo_audio_out') "
                         "g.connect('keys', 1, 'out', 1) g.connect('keys', 4, 'out', 2) end"));
    ASSERT_TRUE(rig.engine.prepare(kRate));
    const HostTimeInfo time{playing, 0.0, 120.0};
    // The key goes down one call after the start, which leaves two seconds held: at a step every
    // 0.25 s that is 8 steps.
    rig.play({note_on(kCall, 60)}, kCall + 2 * kRate, kCall, &time);
    // The left and right tracks carry different outputs of the keyboard module, and a step may
    // raise either one, so their edges are added up.
    EXPECT_NEAR(rising_edges(rig.left) + rising_edges(rig.right), 8, 1);
  }
}

// Graph scripts that fail or build nothing: prepare says so, and the engine stays silent and
// answers the graph's requests as having none, until a working script is bound.
TEST(LuaSynthFailingGraph, LeavesASilentEngineThatReportsIt) {
  // Four ways to fail: an error after two modules were added, a function that adds nothing, an
  // unknown type, and a chunk that does not return a function. Binding succeeds for all four, and
  // the failure comes out in prepare.
  const char* const chunks[] = {
      ("return function(g) g.add('keys', 'polyvkey', '2 0 4') g.add('out', 'stereo_audio_out') "
       "error('broken halfway') end"),
      "return function(g) end",
      "return function(g) g.add('x', 'no_such_type') end",
      "return 42",
  };
  for (const char* chunk : chunks) {
    SCOPED_TRACE(chunk);
    ScriptSynthRig rig;
    ASSERT_TRUE(rig.bind(chunk));
    EXPECT_FALSE(rig.engine.prepare(kRate));
    EXPECT_FALSE(rig.engine.graphReady());
    // Filled with 1 so that the silence must be written: given events and outputs, an engine
    // without a graph clears the buffers and does not leave them as they were.
    std::vector<float> left(kCall, 1.0f), right(kCall, 1.0f);
    float* outputs[2] = {left.data(), right.data()};
    MidiEventBuffer events;
    events.insert(0, 0x90, 60, 100);
    EXPECT_TRUE(rig.engine.process(&events, nullptr, nullptr, outputs, kCall, 0, 2, nullptr));
    EXPECT_EQ(peak_level(left), 0.0);
    EXPECT_EQ(peak_level(right), 0.0);
    EXPECT_EQ(saved_state(rig.engine), "");
    // In the first row the script had already added "keys" when it failed, so this also shows that
    // a half-built graph is not kept.
    EXPECT_EQ(module_id(rig.engine, "keys"), -1);
    // A reset to another rate must not turn the failed script into a ready graph.
    rig.engine.reset(48000.0f);
    EXPECT_FALSE(rig.engine.graphReady());

    // The same engine recovers: binding a working script and preparing again is enough.
    ASSERT_TRUE(rig.bindFixture());
    EXPECT_TRUE(rig.engine.prepare(kRate));
    rig.play({note_on(0, 60)}, kRate / 5);
    EXPECT_GT(peak_level(rig.left), 0.01);
  }
}

TEST(LuaSynthFailingGraph, NoScriptStateBuildsNothing) {
  LuaSynthInterface engine;
  // No script was bound to this engine, so prepare has nothing to build from. Release must cope
  // with that as well.
  EXPECT_FALSE(engine.prepare(kRate));
  engine.release();
}

TEST(LuaSynthInterfaceTypes, AnOwnRepositoryHoldsTheCatalogueAndTheCustomTypes) {
  // Made without a repository of the caller's, so the engine brings and fills its own.
  LuaSynthInterface engine;
  CTypeRepository* repository = engine.typeRepository();
  ASSERT_NE(repository, nullptr);
  ASSERT_NE(repository->findModuleType("polyvkey"), nullptr);
  // Kept as a pointer: the checks below compare identity, so a second category of the same name
  // would not pass.
  const ZUBCategoryUse* custom = repository->findCategory("Lua Synth Custom Modules");
  ASSERT_NE(custom, nullptr);
  for (const char* key : {"mallet_noise_source", "mallet_pitch_modulator",
                          "mallet_post_polyphony_mixer", "passthrough", "mallet_sf4",
                          "electric_piano", "midi_polyphony_manager", "vn_amp_qm2",
                          "vn_sync_lfo", "vn_noise", "transport",
                          "string_machine", "guitar_string_tx3", "guitar_soundboard_tx3",
                          "guitar_cabinet_2"}) {
    const ZUBModuleTypeUse* type = repository->findModuleType(key);
    ASSERT_NE(type, nullptr) << key;
    EXPECT_EQ(type->category(), custom) << key;
    EXPECT_STREQ(type->help(), "Extra module") << key;
    EXPECT_NE(type->creator(), nullptr) << key;
  }
  const ZUBModuleTypeUse* manager = repository->findModuleType("midi_polyphony_manager");
  EXPECT_EQ(manager->inputCount(), 1u);
  EXPECT_EQ(manager->outputCount(), 128u);
  EXPECT_STREQ(manager->outputName(127), "Out");
  EXPECT_EQ(repository->findModuleType("passthrough")->inputCount(), 0u);
  EXPECT_EQ(repository->findModuleType("vn_amp_qm2")->inputCount(), 7u);
  EXPECT_EQ(repository->findModuleType("vn_sync_lfo")->inputCount(), 0u);  // its record makes four
  EXPECT_EQ(repository->findModuleType("vn_noise")->outputCount(), 0u);  // its record makes one
  EXPECT_EQ(repository->findModuleType("transport")->outputCount(), 0u);  // none declared
  // The script-graph string saves under the guitar string's type.
  ModuleRecord* string = repository->findModuleType("guitar_string_tx3")->creator()(
      "44100 1024 -8 string");
  ASSERT_NE(string, nullptr);
  EXPECT_STREQ(string->type_key, "guitar_string");
  // The test called the creator itself and no graph took the record, so it has to free it here.
  module_free(string);
  for (const char* key : {"corvello_equalizer", "corvello_distortion"}) {
    const ZUBModuleTypeUse* type = repository->findModuleType(key);
    ASSERT_NE(type, nullptr) << key;
    EXPECT_EQ(type->category(), custom) << key;
    EXPECT_EQ(type->inputCount(), 1u) << key;
    EXPECT_NE(type->creator(), nullptr) << key;
  }
  // The catalogue's entry stands; the builder's later one is skipped.
  EXPECT_NE(repository->findModuleType("zub_st_compressor")->category(), custom);
  // The class modules take their port counts from the creator table.
  const struct {
    const char* key;
    unsigned inputs, outputs;
  } classes[] = {{"ombrel_gain", 1, 1},       {"ombrel_modulation_hub", 2, 3},
                 {"smooth_stereo_selector", 20, 2}, {"vn_vadsr2", 2, 3},
                 {"level_rms", 1, 0},         {"direct_param_proxy", 1, 0},
                 {"kaspin_noise_source", 4, 1},
                 {"guitar_spring_reverb", 1, 1},
                 {"kaspin_custom_lfo", 3, 1},
                 {"DirectModulationMatrixModule", 0, 0},
                 {"direct_delay_fade_envelope", 11, 11},
                 {"dist_waveshaper_with_tone", 1, 1},
                 {"kaspin_midi_modulation_source", 1, 3},
                 {"stereo_volume_with_side_chain", 4, 2},
                 {"kaspin_stereo_volume", 2, 2},
                 {"plain_gain", 1, 1}};
  for (const auto& c : classes) {
    const ZUBModuleTypeUse* type = repository->findModuleType(c.key);
    ASSERT_NE(type, nullptr) << c.key;
    EXPECT_EQ(type->category(), custom) << c.key;
    EXPECT_EQ(type->inputCount(), c.inputs) << c.key;
    EXPECT_EQ(type->outputCount(), c.outputs) << c.key;
    // The counts are unsigned, so for a type without inputs, such as DirectModulationMatrixModule,
    // `inputs - 1` would wrap round to a huge index.
    if (c.inputs > 0) {
      EXPECT_STREQ(type->inputName(c.inputs - 1), "In") << c.key;
    }
  }

  // Declared before the engine that borrows it, so it is destroyed after it.
  CTypeRepository shared;
  LuaSynthInterface borrowing(&shared);
  EXPECT_EQ(borrowing.typeRepository(), &shared);
  // A borrowed repository is left as it came: filling it is up to its owner.
  EXPECT_EQ(shared.categoryCount(), 0u);
}

}  // namespace
