// The synth graph: initialisation and request lists, the block loop with its sub-blocks, hooks,
// queue and special requests, the time-saver choice, parameter dispatch, state access by id,
// the structure refresh, the module table's limit and the allocation-free steady state.
#include "modular/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "modular/audio_in_source.h"
#include "modular/connection_pool.h"
#include "modular/module_tree.h"
#include "modular/sync_ports.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "tests/modular/synth_harness.h"
#include "tests/support/allocation_counter.h"

namespace {

// Runs a synth graph of probe records against a MIDI state and a fixed-size queue, and checks what
// reached the records, in which order and how often. Typically a test gives make() a builder,
// start() hands the fixture's state and queue to initialize, which runs that builder, and
// process() then drives one block. The evidence is the log shared by probes and hooks, the
// counters in each probe, and the parameter values. The records exist only after start(), so p(i)
// has nothing to return before it. A synth is local to its test and so is gone before the
// fixture's state, queue and log.
class SynthTest : public ::testing::Test {
protected:
  MidiStatePtr state{create_midi_state()};
  ArrayQueue queue;
  std::vector<std::string> log;
  // Owned by the graph, so valid only from start() until the synth goes; index i has module id i +
  // 2 for a, b and c.
  std::vector<ModuleRecord*> probes;

  // A root holding probes a, b, c (ids 2, 3, 4) and whatever `more` adds.
  std::unique_ptr<TestSynth> make(TestSynth::Build more = {}) {
    // Nothing is added here: the lambda is kept by the synth and runs when initialize builds the
    // graph.
    auto synth = std::make_unique<TestSynth>([this, more](TestSynth& s, ModuleRecord*) {
      for (const char* label : {"a", "b", "c"}) {
        probes.push_back(s.add(create_probe(label, 1, 1, true)));
        probe(probes.back())->log = &log;
      }
      // The builder gets a null root, so it adds records through s and must not use the root
      // pointer.
      return more ? more(s, nullptr) : true;
    });
    return synth;
  }

  // Adds a test module "labelled" (its text parameter has id 3).
  static TestSynth::Build withLabelled(ModuleRecord*& labelled) {
    // Captured by reference, because the record is created only when initialize runs the builder;
    // the caller's pointer has to live until then.
    return [&labelled](TestSynth& s, ModuleRecord*) {
      labelled = s.add(create_test_module("44100 1024 0 0 labelled"));
      return true;
    };
  }

  // Sets probe answers after a, b and c exist but before initialize asks them what they support,
  // which is why it is a builder and not code after start().
  static TestSynth::Build configure(std::function<void()> set) {
    return [set](TestSynth&, ModuleRecord*) {
      set();
      return true;
    };
  }

  bool start(TestSynth& synth, CSyncInputPort* sync = nullptr) {
    return synth.initialize(44100, &synth.writer, &queue, state.get(), sync);
  }

  Probe* p(int i) { return probe(probes[i]); }

  // a takes the outputs, b the inputs and c the MIDI state of channel 0.
  std::unique_ptr<TestSynth> makeWithRoles() {
    return make(configure([this] {
      p(0)->audioOut = true;
      p(1)->audioIn = true;
      p(2)->midiAnswer = 1;
    }));
  }

  void queueValue(int moduleId, float value) {
    t_message message{};
    message.kind = kMessageMidiFloat;
    message.module_id = moduleId;
    message.parameter_id = 1;
    message.value.as_float = value;
    queue.write(message);
  }
};

TEST_F(SynthTest, BlocksRunInSubBlocksOfAtMost1024Frames) {
  auto synth = make(configure([this] { p(0)->midiAnswer = 1; }));
  ASSERT_TRUE(start(*synth));
  // Times count from the start of the sub-block being run: 1500 - 1024 = 476 in the second, 2400 -
  // 2048 = 352 in the third.
  for (unsigned t : {10u, 1500u, 2400u}) midi_state_add_event(state.get(), t, 0x90, 60, 100);
  // A free output writes into the scratch signal, whose event buffer the pool advances too.
  MidiEventBuffer* scratch = module_output_events(probes[0], 1);
  ASSERT_EQ(scratch, synth->connectionPool()->scratch()->events);
  // Beyond the end of the block: 3000 - 1024 - 1024 - 452 leaves 500, which shows that the last
  // sub-block advances the pool too.
  scratch->insert(3000, 0x90, 1, 1);
  EXPECT_EQ(synth->process(state.get(), nullptr, 2500, nullptr), 1);
  EXPECT_EQ(synth->chunks, (std::vector<int>{1024, 1024, 452}));
  EXPECT_EQ(p(1)->frames, (std::vector<int>{1024, 1024, 452}));
  // The MIDI state advances between sub-blocks only; the pool after each of them.
  EXPECT_EQ(p(0)->firstEventTimes, (std::vector<long>{10, 476, 352}));
  EXPECT_EQ(state->block_events.at(0).time, 352u);
  EXPECT_EQ(scratch->at(0).time, 500u);
  EXPECT_EQ(synth->beginBlocks, 1);
  EXPECT_EQ(synth->endBlocks, 1);
}

TEST_F(SynthTest, OneCallRunsItsStepsInOrder) {
  auto synth = makeWithRoles();
  ASSERT_TRUE(start(*synth));
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 1, 0.0f, 1.0f));
  // Controller 7 is linked to a's gain over the full range 0 to 1, so its value 64 arrives as 64.
  midi_state_add_event(state.get(), 0, 0xB0, 7, 64);
  queueValue(3, 9.0f);
  float* outs[2] = {};
  FloatBufferAudioInSource ins;
  // The hooks join the log only now, and clear() drops what the probes logged during initialize.
  synth->log = &log;
  log.clear();
  synth->process(state.get(), outs, 1030, &ins);
  const std::vector<std::string> chunk = {"beginChunk", "a:process", "b:process", "c:process",
                                          "endChunk"};
  // The numbers are capability codes: 3 audio output, 2 audio input, 0 MIDI input. The queue comes
  // before the requests, which come once per block and not per sub-block.
  std::vector<std::string> expected = {"beginBlock", "b:parameter", "a:request3", "b:request2",
                                       "c:request0"};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), chunk.begin(), chunk.end());
  expected.insert(expected.end(), {"a:parameter", "endBlock"});  // the link, after the audio
  EXPECT_EQ(log, expected);
  EXPECT_EQ(p(1)->gain.getValue(), 9.0f);
  EXPECT_EQ(p(0)->gain.getValue(), 64.0f);
}

TEST_F(SynthTest, ZeroFramesRunNoRecordButEverythingAround) {
  auto synth = makeWithRoles();
  ASSERT_TRUE(start(*synth));
  log.clear();
  queueValue(2, 33.0f);
  float* outs[2] = {};
  FloatBufferAudioInSource ins;
  synth->process(state.get(), outs, 0, &ins);
  // synth->log is not set in this test, so the list shows probe calls alone and the hooks are
  // counted below.
  EXPECT_EQ(log, (std::vector<std::string>{"a:parameter", "a:request3", "b:request2",
                                           "c:request0"}));
  EXPECT_EQ(p(0)->gain.getValue(), 33.0f);
  EXPECT_EQ(p(0)->outputs, outs);
  EXPECT_EQ(p(1)->input, &ins);
  EXPECT_TRUE(p(0)->frames.empty());
  EXPECT_EQ(synth->beginBlocks, 1);
  EXPECT_EQ(synth->endBlocks, 1);
  log.clear();
  synth->process(state.get(), outs, 0, nullptr);  // no source: the readers drop the old one
  EXPECT_EQ(log, (std::vector<std::string>{"a:request3", "b:request2", "c:request0"}));
  EXPECT_EQ(p(1)->input, nullptr);
}

TEST_F(SynthTest, RequestListsHoldTheReverseOfTheProcessingOrder) {
  auto synth = make(configure([this] {
    p(0)->audioOut = p(1)->audioOut = true;
    p(0)->midiAnswer = 4;  // channel 3
    p(2)->hostSync = true;
  }));
  CSyncInputPort sync;
  ASSERT_TRUE(start(*synth, &sync));
  EXPECT_NE(midi_state_get_channel(state.get(), 3), nullptr);
  EXPECT_EQ(p(0)->midi, state.get());
  EXPECT_EQ(p(2)->sync, &sync);
  log.clear();
  synth->process(state.get(), nullptr, 0, nullptr);
  // a answers two capabilities and so is asked twice, outputs before MIDI; c got its sync port
  // during initialize and is not asked again in each block.
  EXPECT_EQ(log, (std::vector<std::string>{"b:request3", "a:request3", "a:request0"}));
  synth->sendClockToModules(nullptr);
  EXPECT_EQ(p(2)->sync, nullptr);
}

TEST_F(SynthTest, QueueSkipsEmptyMessagesAndFreesTextsNobodyTook) {
  auto synth = make();
  ASSERT_TRUE(start(*synth));
  t_message empty{};
  // The id names a, so an entry a:parameter in the log would show that a message whose kind is
  // left at zero was not skipped.
  empty.module_id = 2;
  queue.write(empty);
  t_message text{};
  text.kind = kMessageText;
  text.module_id = 4000;  // names no record
  text.value.text = new std::string("lost");
  text.owns_text = 1;
  queue.write(text);
  log.clear();
  synth->process(state.get(), nullptr, 0, nullptr);
  EXPECT_TRUE(log.empty());  // valgrind proves the text was released
}

TEST_F(SynthTest, QueuedTextReachesEveryVoiceCopyAndIsFreedOnce) {
  ModuleRecord *labelled = nullptr, *copy = nullptr;
  auto synth = make([&](TestSynth& s, ModuleRecord*) {
    labelled = s.add(create_test_module("44100 1024 0 0 labelled"));
    copy = s.add(create_test_module("44100 1024 0 0 labelled_voice"));
    // The message names labelled alone; this tie is what carries it to the copy. One string serves
    // two records, so it may be freed only after both have read it.
    module_enslave(labelled, copy);
    return true;
  });
  ASSERT_TRUE(start(*synth));
  t_message text{};
  text.kind = kMessageText;
  text.module_id = labelled->module_id;
  text.parameter_id = 3;
  text.value.text = new std::string("queued");
  text.owns_text = 1;
  queue.write(text);
  synth->process(state.get(), nullptr, 0, nullptr);
  EXPECT_EQ(*test_module(copy)->label.getText(), "queued");
  EXPECT_EQ(*test_module(labelled)->label.getText(), "queued");
}

t_message owned_text(int moduleId, const char* text) {
  t_message message{};
  message.kind = kMessageText;
  message.module_id = moduleId;
  message.parameter_id = 3;
  message.value.text = new std::string(text);
  // Hands the string over: from the write on, the synth has to see to its release.
  message.owns_text = 1;
  return message;
}

// A synth whose release ring holds only two texts.
struct SmallRingSynth : TestSynth {
  explicit SmallRingSynth(Build build) : TestSynth(std::move(build)) { textReleaseCapacity = 2; }
};

// Freeing is as bad as allocating in a block: a queued text, taken or not, goes to the release
// ring, and the owner frees it from its own thread.
TEST_F(SynthTest, QueuedTextsAreFreedByTheOwnerNotByTheBlock) {
  ModuleRecord* labelled = nullptr;
  auto synth = make(withLabelled(labelled));
  ASSERT_TRUE(start(*synth));
  queue.write(owned_text(labelled->module_id, "taken"));
  queue.write(owned_text(4000, "nobody's"));
  // Started after the strings were made and queued, so only the block's own frees count.
  AllocationCounter counter;
  synth->process(state.get(), nullptr, 0, nullptr);
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_EQ(*test_module(labelled)->label.getText(), "taken");
  EXPECT_EQ(synth->releaseTexts(), 2u);
  EXPECT_EQ(synth->releaseTexts(), 0u);
}

// While the ring is full the rest of the queue waits, texts and all, for the next block.
TEST_F(SynthTest, AFullReleaseRingHoldsTheQueueUntilTheOwnerFrees) {
  ModuleRecord* labelled = nullptr;
  SmallRingSynth synth(withLabelled(labelled));
  ASSERT_TRUE(start(synth));
  for (const char* text : {"one", "two", "three"}) queue.write(owned_text(labelled->module_id, text));
  // The texts one and two fill both places of the ring, so three stays in the queue. The second
  // block finds the ring still full and changes nothing.
  synth.process(state.get(), nullptr, 0, nullptr);
  EXPECT_EQ(*test_module(labelled)->label.getText(), "two");
  synth.process(state.get(), nullptr, 0, nullptr);
  EXPECT_EQ(*test_module(labelled)->label.getText(), "two");
  EXPECT_EQ(synth.releaseTexts(), 2u);
  synth.process(state.get(), nullptr, 0, nullptr);
  EXPECT_EQ(*test_module(labelled)->label.getText(), "three");
  queue.write(owned_text(labelled->module_id, "left"));
  synth.process(state.get(), nullptr, 0, nullptr);  // the graph's end frees what is left
}

TEST_F(SynthTest, ASubBlockTheSynthHandlesSkipsTheRecordLoop) {
  struct ChunkSynth : TestSynth {
    using TestSynth::TestSynth;
    // Returning true tells the block loop that the sub-block is done, so no record is run;
    // beginChunk and endChunk are still called around it.
    bool handleChunk(int n) override {
      handled.push_back(n);
      return true;
    }
    std::vector<int> handled;
  };
  ChunkSynth synth([this](TestSynth& s, ModuleRecord*) {
    probes.push_back(s.add(create_probe("a")));
    return true;
  });
  ASSERT_TRUE(synth.initialize(44100, nullptr, &queue, state.get(), nullptr));
  synth.log = &log;
  synth.process(state.get(), nullptr, 2000, nullptr);
  EXPECT_TRUE(p(0)->frames.empty());
  EXPECT_EQ(synth.handled, (std::vector<int>{1024, 976}));
  EXPECT_EQ(log, (std::vector<std::string>{"beginBlock", "beginChunk", "endChunk", "beginChunk",
                                           "endChunk", "endBlock"}));
}

TEST_F(SynthTest, ContainersAreNotRunButTheirChildrenAre) {
  ModuleRecord* sub = nullptr;
  auto synth = make([&](TestSynth& s, ModuleRecord*) {
    sub = s.add(create_container_module("44100 1024 0 0 sub_patch voices"));
    // Replaces the container's routine, so that a block loop that runs it fails the test at once.
    sub->process = [](ModuleRecord*, int) { FAIL() << "a container ran"; };
    probes.push_back(s.add(create_probe("inner"), sub));
    return true;
  });
  ASSERT_TRUE(start(*synth));
  synth->process(state.get(), nullptr, 64, nullptr);
  EXPECT_EQ(p(3)->frames, (std::vector<int>{64}));
  const std::vector<ModuleRecord*>& order = synth->modules();
  // Root, a, b, c, sub and inner: a container stands in the order before its child even though it
  // is not run.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[4], sub);
  EXPECT_EQ(order[5], probes[3]);
}

TEST_F(SynthTest, TimeSaverChoosesBetweenProcessAndAsleep) {
  // The groups differ only in the fourth field, false for asleep and true for awake. They are
  // declared before the synth and so outlive the records that refer to them.
  TimeSaverChain asleep{4000, 0.00001f, 0, false, nullptr, 0, nullptr};
  TimeSaverChain awake{4000, 0.00001f, 0, true, nullptr, 0, nullptr};
  auto synth = make([&](TestSynth& s, ModuleRecord*) {
    probes.push_back(s.add(create_probe("sleeper_without_asleep")));
    return true;
  });
  ASSERT_TRUE(start(*synth));
  module_set_time_saver(probes[0], &asleep);
  module_set_time_saver(probes[1], &awake);
  module_set_time_saver(probes[3], &asleep);
  // With the time saver off the groups have no effect, and even the records of the sleeping one
  // are processed.
  synth->process(state.get(), nullptr, 32, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p(i)->frames.size(), 1u) << i;
  synth->setTimeSaver(true);
  synth->process(state.get(), nullptr, 32, nullptr);
  EXPECT_EQ(p(0)->frames.size(), 1u);
  EXPECT_EQ(p(0)->asleepFrames, (std::vector<int>{32}));
  EXPECT_EQ(p(1)->frames.size(), 2u);
  EXPECT_EQ(p(2)->frames.size(), 2u);  // no group
  EXPECT_EQ(p(3)->frames.size(), 1u);  // asleep and no asleep routine: nothing
  EXPECT_TRUE(p(3)->asleepFrames.empty());
}

TEST_F(SynthTest, ParameterDispatchClearsTheHostMark) {
  auto synth = make();
  ASSERT_TRUE(start(*synth));
  // The top bit marks a change from the host; below it is the plain id 3, which is b. Left in, it
  // would make the index negative.
  synth->setParameterMidiInt(static_cast<int>(0x80000000u | 3), 1, 100);
  EXPECT_EQ(p(1)->gain.getValue(), 100.0f);
  synth->setParameterMidi(2, 1, 12.5f);
  EXPECT_EQ(p(0)->gain.getValue(), 12.5f);
  EXPECT_EQ(synth->getParameterMidi(2, 1), 12.5f);
  synth->setParameterValue(4, 1, 7.0f);
  EXPECT_EQ(p(2)->gain.getValue(), 7.0f);
  EXPECT_EQ(synth->getParameterMidi(99, 1), 0.0f);
  EXPECT_EQ(synth->getParameterMidi(2, 42), 0.0f);
  EXPECT_EQ(synth->findModuleParameter(2, 1), &p(0)->gain);
  EXPECT_EQ(synth->findModuleParameter(5000, 1), nullptr);
  // 4096 is the first index past the table, whose last entry is 4095.
  EXPECT_EQ(synth->moduleAt(4096), nullptr);
  EXPECT_EQ(synth->moduleAt(-1), nullptr);
  EXPECT_EQ(synth->findModuleByPath("b"), probes[1]);
}

TEST_F(SynthTest, TextChangesReachTheTextParameter) {
  ModuleRecord* labelled = nullptr;
  auto synth = make(withLabelled(labelled));
  ASSERT_TRUE(start(*synth));
  // Runs before the counter starts, so that a string the synth keeps for reuse has already been
  // set up.
  synth->setParameterText(labelled->module_id, 3, "first");
  EXPECT_EQ(*test_module(labelled)->label.getText(), "first");
  AllocationCounter counter;
  synth->setParameterText(labelled->module_id | static_cast<int>(0x80000000u), 3, "second");
  const std::size_t allocations = counter.count();
  EXPECT_EQ(*test_module(labelled)->label.getText(), "second");
  // Only the parameter's own copy of the text may allocate, not the synth's message.
  EXPECT_LE(allocations, 1u);
}

TEST_F(SynthTest, StateByIdAndTheResetFlag) {
  auto synth = make();
  ASSERT_TRUE(start(*synth));
  std::ostringstream saved;
  EXPECT_EQ(synth->saveModuleState(3, saved), 0);
  EXPECT_NE(saved.str().find("probe b version 1"), std::string::npos);
  EXPECT_EQ(synth->saveModuleState(77, saved), -1);
  std::istringstream none("");
  EXPECT_EQ(synth->loadModuleState(77, none, true), -1);
  std::ostringstream extra;
  EXPECT_EQ(synth->saveModuleExtra(77, extra, 0), -1);
  EXPECT_EQ(synth->loadModuleExtra(77, none, 0), -1);

  std::ostringstream whole;
  synth->saveModuleState(1, whole);
  std::istringstream again(whole.str());
  // The same root state is loaded twice, first without the flag and later with it, so the resets
  // counted at the end come from the flag. Loading b alone with the flag set resets nothing.
  synth->loadModuleState(1, again, false);
  EXPECT_EQ(p(0)->resets, 0);
  std::istringstream block(saved.str());
  synth->loadModuleState(3, block, true);
  EXPECT_EQ(p(1)->resets, 0);
  std::istringstream withReset(whole.str());
  synth->loadModuleState(1, withReset, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p(i)->resets, 1) << i;
}

TEST_F(SynthTest, RefreshPassesEverySavedRecordThroughItsLoaderOnce) {
  ModuleRecord* hidden = nullptr;
  auto synth = make([&](TestSynth& s, ModuleRecord*) {
    hidden = s.add(create_probe("hidden"));
    module_set_saved(hidden, 0);
    return true;
  });
  ASSERT_TRUE(start(*synth));
  // No refresh is called here: a count of 1 right after start() shows that initialize does one
  // itself.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p(i)->loads, 1) << i;
  EXPECT_EQ(probe(hidden)->loads, 0);
  EXPECT_EQ(probes[0]->skip_preset_content, 1);
  // Each saved leaf re-reported its parameters after the empty block.
  EXPECT_EQ(synth->writer.reports.size(), 3u);
}

TEST_F(SynthTest, RefreshReachesARecordWithoutAName) {
  ModuleRecord* unnamed = nullptr;
  auto synth = make([&](TestSynth& s, ModuleRecord*) {
    unnamed = s.add(create_probe(""));
    return true;
  });
  ASSERT_TRUE(start(*synth));
  EXPECT_EQ(probe(unnamed)->loads, 1);
}

TEST_F(SynthTest, EmptyGraphRefreshDoesNothing) {
  // Derives from Synth directly and creates no root, so each call below meets a graph without
  // records, and null writer, queue and state as well.
  struct Empty : Synth {
    bool createGraph() override { return true; }
  } synth;
  synth.setParameterText(1, 1, "before any graph");  // its string is kept, not leaked
  ASSERT_TRUE(synth.initialize(48000, nullptr, nullptr, nullptr, nullptr));
  synth.refreshStructure();
  EXPECT_EQ(synth.process(nullptr, nullptr, 100, nullptr), 1);
  synth.reset();
  synth.destroyGraph();
  synth.destroyGraph();
}

TEST_F(SynthTest, FailedGraphLeavesNoMapOrPool) {
  TestSynth synth([](TestSynth&, ModuleRecord*) { return false; });
  EXPECT_FALSE(synth.initialize(44100, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(synth.map(), nullptr);
  EXPECT_EQ(synth.connectionPool(), nullptr);
}

TEST_F(SynthTest, ModuleTableRefusesTheRecordBeyondItsLastEntry) {
  auto build = [](int leaves) {
    return [leaves](TestSynth& s, ModuleRecord*) {
      bool all = true;
      // The add call stands left of all in the condition, so adding goes on after a refusal while
      // all stays false.
      for (int i = 0; i < leaves; ++i)
        all = s.add(create_probe("m" + std::to_string(i))) != nullptr && all;
      return all;
    };
  };
  TestSynth full(build(4094));  // ids 2..4095 after the root's 1
  ASSERT_TRUE(full.initialize(44100, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(full.moduleAt(4095), nullptr);
  // The last leaf would need id 4096, which the table has no entry for; add then returns null and
  // the build fails.
  TestSynth over(build(4095));
  EXPECT_FALSE(over.initialize(44100, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SynthTest, ResetStartAndStopReachTheLeaves) {
  auto synth = make();
  ASSERT_TRUE(start(*synth));
  synth->startModules();
  synth->stopModules();
  synth->reset();
  // Exactly 1 also shows that initialize calls none of the three itself.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p(i)->starts, 1);
    EXPECT_EQ(p(i)->stops, 1);
    EXPECT_EQ(p(i)->resets, 1);
  }
}

TEST_F(SynthTest, WiresShareOneBufferAndResetClearsIt) {
  auto synth = make([&](TestSynth&, ModuleRecord*) {
    return module_connect(probes[0], 1, probes[1], 1) == 1 &&
           module_connect(probes[0], 1, probes[2], 1) == 1;
  });
  ASSERT_TRUE(start(*synth));
  // Inputs come first in ports: with one input, index 0 is the input's buffer and index 2 the
  // output's.
  float* out = probes[0]->ports[2];
  EXPECT_EQ(probes[1]->ports[0], out);
  EXPECT_EQ(probes[2]->ports[0], out);
  EXPECT_EQ(module_input_events(probes[1], 1), nullptr);
  out[5] = 1.0f;
  synth->reset();
  EXPECT_EQ(out[5], 0.0f);
}

// A reset zeroes a wire only as far as the chunks since the last one reached: after blocks of 32
// frames, 32 samples of each, not the 1024 its buffer holds (a slot past them, which no block
// wrote, is not touched); the next block of 1024 frames takes the next reset as far.
TEST_F(SynthTest, AResetZeroesTheWiresAsFarAsTheBlocksSinceTheLastReached) {
  auto synth = make([&](TestSynth&, ModuleRecord*) {
    return module_connect(probes[0], 1, probes[1], 1) == 1;
  });
  ASSERT_TRUE(start(*synth));
  float* out = probes[0]->ports[2];
  // The first reset clears the wire although no block has run, as the test above shows. Taking it
  // out of the way here leaves the next one to depend on the 32-frame blocks alone.
  synth->reset();
  for (int block = 0; block < 3; ++block) synth->process(state.get(), nullptr, 32, nullptr);
  std::fill(out, out + 32, 1.0f);
  out[500] = 2.0f;
  synth->reset();
  EXPECT_EQ(*std::max_element(out, out + 32), 0.0f);
  EXPECT_EQ(out[500], 2.0f);
  // Probes write no audio, so out[500] still holds 2 after this block and only the reset can clear
  // it.
  synth->process(state.get(), nullptr, 1024, nullptr);
  synth->reset();
  EXPECT_EQ(out[500], 0.0f);
}

TEST_F(SynthTest, SteadyStateBlocksAllocateNothing) {
  auto synth = make(configure([this] {
    p(0)->midiAnswer = 1;
    p(0)->audioOut = true;
    for (int i = 0; i < 3; ++i) p(i)->log = nullptr;  // the test's own log would grow
  }));
  struct CountingWriter : ZubGuiQueueWriter {
    void write(const t_message&) override { ++reports; }
    int reports = 0;
  } writer;
  ASSERT_TRUE(synth->initialize(44100, &writer, &queue, state.get(), nullptr));
  ASSERT_TRUE(synth->addLink(state.get(), {"b"}, 1, 7, 1, 0.0f, 1.0f));
  TimeSaverChain group{10, 0.5f, 0, true, nullptr, 0, nullptr};
  module_set_time_saver(probes[2], &group);
  synth->setTimeSaver(true);
  float left[1024] = {}, right[1024] = {};
  float* outs[2] = {left, right};
  auto block = [&](int i) {
    // Drops the last block's two events, which would otherwise pile up in the state.
    midi_state_clear_block(state.get());
    midi_state_add_event(state.get(), 3, 0xB0, 7, static_cast<int>(i & 0x7F));
    midi_state_add_event(state.get(), 9, 0x90, 60, 100);
    queueValue(4, static_cast<float>(i));
    synth->process(state.get(), outs, 512, nullptr);
    TimeSaverChain::wake(&group);
    // Comes after the block, so it overwrites the value the link gave b, and b ends at 5 while c
    // keeps the queue's last value, 20.
    synth->setParameterMidi(3, 1, 5.0f);
  };
  // One block ahead of the counter takes any first-use allocation out of the measurement; it also
  // makes the link reports 1 + 20 = 21.
  block(0);
  AllocationCounter counter;
  for (int i = 1; i <= 20; ++i) block(i);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(p(1)->gain.getValue(), 5.0f);
  EXPECT_EQ(p(2)->gain.getValue(), 20.0f);
  EXPECT_EQ(writer.reports, 21);  // one link report per block
}

}  // namespace
