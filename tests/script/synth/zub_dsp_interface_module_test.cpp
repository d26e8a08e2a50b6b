// The engine-interface module over a small engine: the engine made from its description with
// one outer parameter per engine parameter, the block's inputs, MIDI, clock and state floats,
// the volume fade and both bypass modes, measured on the outputs.
#include "script/synth/zub_dsp_interface_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "modular/sync_ports.h"
#include "modular/wires.h"
#include "tests/script/synth/fake_engine.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// These tests drive the module through its record, as a host would: requests, parameter writes, a
// reset and rendered blocks. SubSynthRig owns the record, its buffers and a writer for reports.
// Its attach() parks a FakeEngine in nextEngine, and the pointer request makes the module call
// create_fake, which gives that engine away. From then on the tests hold only a raw pointer, which
// they use to read what the engine was told. The globals outlive each test, so tests that check
// the logs need them cleared first.
constexpr int kRampFrames = 4410;  // 100 ms at 44100 Hz

// The creator hands out the engine the test prepared; the destroyer logs what it got.
std::unique_ptr<FakeEngine> nextEngine;
// The pointers here are already deleted, so they may be compared but not dereferenced.
std::vector<ZubDSPInterface*> destroyed;
std::vector<std::string> creationTexts;

// Ownership leaves nextEngine here, so a second call without a new engine returns null. One test
// relies on that to play a creator that fails.
ZubDSPInterface* create_fake(const char* creationText, lua_State*, CTypeRepository*) {
  creationTexts.emplace_back(creationText ? creationText : "");
  return nextEngine.release();
}

void destroy_fake(ZubDSPInterface* engine) {
  destroyed.push_back(engine);
  delete engine;
}

// One module on its own buffers, with the helpers the tests share.
class SubSynthRig {
public:
  // The body runs after both members are constructed, so the writer is ready when the rig gets its
  // address.
  SubSynthRig() : rig(create_zub_dsp_interface_module("44100 1024 sub")) { rig.observe(&writer); }

  ModuleRecord* record() const { return rig.record(); }
  ZubDSPInterfaceModule& module() const {
    return *StandardModuleBridge<ZubDSPInterfaceModule>::object(record());
  }
  int request(int code, const void* argument) {
    return record()->special_request(record(), code, argument);
  }
  // Gives the module a fake engine with the given parameters; answers it.
  FakeEngine* attach(std::vector<float> parameters = {}) {
    nextEngine = std::make_unique<FakeEngine>();
    nextEngine->parameters = std::move(parameters);
    FakeEngine* engine = nextEngine.get();
    // The description is a local that is gone once attach returns, while the destroyer is expected
    // only when the record is freed.
    SubSynthDescription description{"Fake", create_fake, destroy_fake, "return 1", nullptr,
                                    nullptr};
    EXPECT_EQ(1, request(kCapabilityPointer, &description));
    return engine;
  }
  // Inputs 1 and 2 carry 0.25 and -0.25; each output appends to its track.
  void render(int frames, int block = 1024) {
    // The whole 1024-frame input buffers are refilled before each render, whatever the block size.
    // With the default block, 8192 frames make 8 blocks.
    std::fill(rig.input(1), rig.input(1) + 1024, 0.25f);
    std::fill(rig.input(2), rig.input(2) + 1024, -0.25f);
    rig.render(frames, block, nullptr);
  }
  const std::vector<float>& left() const { return rig.track(1); }
  const std::vector<float>& right() const { return rig.track(2); }

  RecordRig rig;
  RecordingWriter writer;
};

// SubSynthModule tests start with empty logs. The SubSynthBypass tests build a SubSynthRig
// themselves and skip this clearing, so one that reads a log has to clear it.
class SubSynthModule : public ::testing::Test, public SubSynthRig {
protected:
  SubSynthModule() {
    destroyed.clear();
    creationTexts.clear();
  }
};

TEST_F(SubSynthModule, EngineParametersArePublishedAfterTheVolume) {
  EXPECT_EQ(16, record()->input_count);
  EXPECT_EQ(3, record()->output_count);
  FakeEngine* engine = attach({0.5f, 2.0f, -3.0f});
  EXPECT_EQ(std::vector<std::string>{"return 1"}, creationTexts);
  struct Case {
    int id;
    const char* name;
    float value;
  };
  // Id 0 is the module's own volume, so the engine parameter at index i appears as id i + 1.
  const Case cases[] = {{0, "Volume", 1.0f}, {1, "Param1", 0.5f}, {2, "Param2", 2.0f},
                        {3, "Param3", -3.0f}};
  for (const Case& c : cases) {
    Parameter* parameter = module_find_parameter(record(), c.id);
    ASSERT_NE(nullptr, parameter) << c.id;
    EXPECT_STREQ(c.name, parameter->getName());
    EXPECT_EQ(c.value, parameter->getValue()) << c.name;
  }
  EXPECT_EQ(nullptr, module_find_parameter(record(), 4));

  // Anything recorded during attach is dropped, so the check below sees only the next two writes.
  // Id 2 must arrive as engine index 1, and the volume write must not reach the engine at all.
  engine->parameterSets.clear();
  rig.setFloat(2, 7.5f);
  rig.setFloat(0, 0.5f);
  EXPECT_EQ((std::vector<std::pair<uint64_t, float>>{{1, 7.5f}}), engine->parameterSets);

  // A second description does not replace the engine; a null one is answered and ignored.
  nextEngine = std::make_unique<FakeEngine>();
  SubSynthDescription again{"Fake", create_fake, destroy_fake, "again", nullptr, nullptr};
  EXPECT_EQ(1, request(kCapabilityPointer, &again));
  EXPECT_EQ(1, request(kCapabilityPointer, nullptr));
  EXPECT_EQ(1u, creationTexts.size());
  EXPECT_EQ(engine, module().engine());
  // The spare engine was never taken by the creator, so it is released here instead of staying
  // parked for a later test.
  nextEngine.reset();
}

// Longer text, a bare prefix, empty text and different case must all answer 0, which rules out
// prefix matching and case folding.
TEST_F(SubSynthModule, ModeRequestTakesOnlyTheWholeModeNames) {
  struct Case {
    const char* text;
    int answer;
  };
  const Case cases[] = {{"silent_bypass", 1},        {"passthrough_bypass", 1},
                        {"silent_bypass_mode", 0},   {"passthrough", 0},
                        {"", 0},                     {"SILENT_BYPASS", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.answer, request(kCapabilityModuleMode, c.text)) << c.text;
  EXPECT_EQ(0, request(kCapabilityWakeUp, nullptr));
  EXPECT_EQ(1, record()->supports_request(record(), kCapabilityHostSync));
  EXPECT_EQ(0, record()->supports_request(record(), kCapabilityDataBuffer));
}

TEST_F(SubSynthModule, AtFullVolumeTheEngineGetsTheBlockAndItsOutputPassesUnchanged) {
  FakeEngine* engine = attach();
  engine->stateFloats = {0.75f, 2.0f};
  rig.inputEvents(3).insert(5, 0x90, 60, 100);
  // The array counts from 0 while the rig counts inputs from 1.
  record()->inputs[4]->state = kSlotConnectedInput;  // input 5
  CSyncInputPort clock;
  clock.current = {true, 140.0f, 8.5};
  EXPECT_EQ(1, request(kCapabilityHostSync, &clock));
  render(256, 256);

  EXPECT_EQ(std::vector<float>(256, 0.5f), left());
  EXPECT_EQ(std::vector<float>(256, 0.5f), right());
  EXPECT_EQ(256u, engine->lastFrames);
  EXPECT_EQ(16u, engine->lastInputCount);
  EXPECT_EQ(2u, engine->lastOutputCount);
  ASSERT_EQ(1u, engine->lastEvents.size());
  EXPECT_EQ(60, engine->lastEvents[0].data1);
  std::vector<bool> given(16, false);
  // Inputs 1 and 2 come from the rig and input 5 was marked connected above. Input 3, which
  // carries the MIDI event, must not show up as a signal input.
  given[0] = given[1] = given[4] = true;
  EXPECT_EQ(given, engine->lastInputsGiven);
  EXPECT_TRUE(engine->lastTime.playing);
  EXPECT_EQ(8.5, engine->lastTime.position);
  EXPECT_EQ(140.0, engine->lastTime.tempo);
  ASSERT_EQ(2u, writer.reports.size());
  // State floats are reported under ids that start at 10000, so index 1 becomes 10001.
  EXPECT_EQ(10000, writer.reports[0].parameterId);
  EXPECT_EQ(0.75f, writer.reports[0].number);
  EXPECT_EQ(10001, writer.reports[1].parameterId);
}

TEST_F(SubSynthModule, WithoutAClockTheEngineSeesAStoppedTransportAt120) {
  FakeEngine* engine = attach();
  // Values unlike the expected ones are planted first, so a block that passed no time at all would
  // fail the checks.
  engine->lastTime = {true, 3.0, 90.0};
  render(64, 64);
  EXPECT_FALSE(engine->lastTime.playing);
  EXPECT_EQ(0.0, engine->lastTime.position);
  EXPECT_EQ(120.0, engine->lastTime.tempo);
}

// Volume 1 -> 0 over 100 ms, then idle: the fade as sound, then the bypass of each mode. The
// engine writes 0.5 on both outputs; the inputs carry 0.25 and -0.25.
TEST(SubSynthBypass, FadeOutThenBypassInEachMode) {
  struct Case {
    const char* mode;
    float halfwayLeft, halfwayRight;  // at 50 ms into the fade
    float idleLeft, idleRight;        // once idle
  };
  // Halfway, the engine's 0.5 counts half. Passthrough adds half the input: 0.25 + 0.125 = 0.375
  // on the left and 0.25 - 0.125 = 0.125 on the right.
  const Case cases[] = {{"silent_bypass", 0.25f, 0.25f, 0.0f, 0.0f},
                        {"passthrough_bypass", 0.375f, 0.125f, 0.25f, -0.25f}};
  for (const Case& c : cases) {
    SubSynthRig sub;
    FakeEngine* engine = sub.attach();
    ASSERT_EQ(1, sub.request(kCapabilityModuleMode, c.mode));
    sub.render(1024);
    sub.rig.setFloat(0, 0.0f);
    sub.render(8192);
    // The first render filled frames 0 to 1023 at full volume, so the fade begins at track index
    // 1024.
    const int fade = 1024;
    EXPECT_NEAR(0.5f, sub.left()[fade], 1e-3) << c.mode;
    EXPECT_NEAR(c.halfwayLeft, sub.left()[fade + kRampFrames / 2], 1e-3) << c.mode;
    EXPECT_NEAR(c.halfwayRight, sub.right()[fade + kRampFrames / 2], 1e-3) << c.mode;
    for (int i = fade + kRampFrames; i < 9216; ++i) {
      ASSERT_EQ(c.idleLeft, sub.left()[i]) << c.mode << " at " << i;
      ASSERT_EQ(c.idleRight, sub.right()[i]) << c.mode << " at " << i;
    }
    // Processed up to the block in which the fade ends, reset once on becoming idle.
    EXPECT_EQ(1 + 5, engine->blocks) << c.mode;
    EXPECT_EQ(std::vector<float>{44100.0f}, engine->resets) << c.mode;
    sub.render(2048);
    EXPECT_EQ(6, engine->blocks) << c.mode;
    EXPECT_EQ(1u, engine->resets.size()) << c.mode;
  }
}

TEST(SubSynthBypass, SilentBypassZeroesWholeBuffersOnceAndLeavesThem) {
  SubSynthRig sub;
  FakeEngine* engine = sub.attach();
  sub.rig.setFloat(0, 0.0f);
  sub.record()->reset(sub.record());  // the volume rests at 0 at once
  EXPECT_EQ(std::vector<float>{44100.0f}, engine->resets);
  // The 9.0 marks show who wrote the buffer. The first idle block has only 64 frames yet must
  // clear all 1024 samples; the second must leave the new marks alone.
  std::fill(sub.rig.output(1), sub.rig.output(1) + 1024, 9.0f);
  sub.rig.process(64);
  EXPECT_EQ(std::vector<float>(1024, 0.0f),
            std::vector<float>(sub.rig.output(1), sub.rig.output(1) + 1024));
  std::fill(sub.rig.output(1), sub.rig.output(1) + 1024, 9.0f);
  sub.rig.process(64);
  EXPECT_EQ(9.0f, sub.rig.output(1)[0]);
  EXPECT_EQ(0, engine->blocks);
  // Idle since the reset: no second reset.
  EXPECT_EQ(1u, engine->resets.size());
}

TEST(SubSynthBypass, VolumeFromZeroToOneIsActiveAtOnceAndFadesInOver100Ms) {
  SubSynthRig sub;
  FakeEngine* engine = sub.attach();
  sub.rig.setFloat(0, 0.0f);
  sub.record()->reset(sub.record());
  sub.render(1024);
  EXPECT_EQ(0, engine->blocks);
  sub.rig.setFloat(0, 1.0f);
  sub.render(8192);
  EXPECT_EQ(8, engine->blocks);
  const int start = 1024;
  EXPECT_EQ(0.0f, sub.left()[start]);
  EXPECT_NEAR(0.25f, sub.left()[start + kRampFrames / 2], 1e-3);
  // The ramp is linear from 0, so frame 100 holds 0.5 * 100 / 4410, about 0.01134. One frame's
  // step is about 0.000113, so the 1e-5 tolerance also catches a ramp that is off by one frame.
  EXPECT_NEAR(0.5f * 100.0f / kRampFrames, sub.left()[start + 100], 1e-5);
  const std::vector<float> after(sub.left().begin() + start + kRampFrames, sub.left().end());
  EXPECT_EQ(std::vector<float>(after.size(), 0.5f), after);
}

TEST(SubSynthBypass, WithoutAnEngineTheModuleStaysBypassedWithOnlyItsVolume) {
  SubSynthRig sub;
  // With nothing parked, create_fake returns null. The request is still answered 1, and the input
  // passes through although the volume was never lowered.
  nextEngine.reset();
  SubSynthDescription description{"Fake", create_fake, destroy_fake, "", nullptr, nullptr};
  EXPECT_EQ(1, sub.request(kCapabilityPointer, &description));
  EXPECT_EQ(nullptr, sub.module().engine());
  EXPECT_NE(nullptr, module_find_parameter(sub.record(), 0));
  EXPECT_EQ(nullptr, module_find_parameter(sub.record(), 1));
  sub.request(kCapabilityModuleMode, "passthrough_bypass");
  sub.render(512);
  EXPECT_EQ(std::vector<float>(512, 0.25f), sub.left());
}

TEST(SubSynthBypass, FreeingTheRecordHandsTheEngineToItsDestroyer) {
  destroyed.clear();
  ZubDSPInterface* engine = nullptr;
  {
    SubSynthRig sub;
    engine = sub.attach();
  }
  // The engine is deleted by now, so only its address is compared. Exactly one entry also proves
  // it was not destroyed twice.
  EXPECT_EQ(std::vector<ZubDSPInterface*>{engine}, destroyed);
}

TEST(SubSynthBypass, BlocksNeitherAllocateNorFreeWhenActiveOrIdle) {
  SubSynthRig sub;
  sub.attach({1.0f});
  sub.render(2048);
  {
    AllocationCounter counter;
    // The blocks go straight to process() because render() appends to the tracks, which could
    // allocate and spoil the count.
    for (int i = 0; i < 8; ++i) sub.rig.process(1024);
    EXPECT_EQ(0u, counter.count());
    EXPECT_EQ(0u, counter.frees());
  }
  sub.rig.setFloat(0, 0.0f);
  // These 8192 frames outlast the 4410-frame fade, so the module is idle before the second count
  // begins.
  for (int i = 0; i < 8; ++i) sub.rig.process(1024);
  {
    AllocationCounter counter;
    for (int i = 0; i < 8; ++i) sub.rig.process(1024);
    EXPECT_EQ(0u, counter.count());
    EXPECT_EQ(0u, counter.frees());
  }
}

}  // namespace
