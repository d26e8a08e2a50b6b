// The controller host: attachment and activation, the safe handshake with its silence and fades,
// held-out blocks, deferred resets, the idle thread, state through the controller script, and
// blocks in pieces.
#include <gtest/gtest.h>

#include "tests/plugin/plugin_rig.h"

namespace {

using HostLife = HostRig;

TEST_F(HostLife, AttachMirrorsTheEngineRunsInitializeAndStartsTheIdleThread) {
  attach();
  EXPECT_EQ(number("return calls.initialize"), 1);
  EXPECT_EQ(number("return initialCount"), FakeEngine::kParameters);
  EXPECT_FLOAT_EQ(storage.value(0), 0.5f);
  EXPECT_FLOAT_EQ(storage.value(2), 2.0f);
  EXPECT_TRUE(reports.log.empty());
  EXPECT_EQ(engine.preparedRate, 44100.0f);
  const double idleBefore = number("return calls.idle");
  timing->runIdlePasses(3);
  EXPECT_EQ(number("return calls.idle"), idleBefore + 3);
}

TEST_F(HostLife, TheStartHookRunsBeforeTheControllerScriptLoads) {
  host->setStateStart([](lua_State* state) {
    lua_pushstring(state, "Host \"with\" 'quotes'");
    lua_setglobal(state, "plugInHostName");
  });
  attach();
  EXPECT_TRUE(truth("return hostNameAtLoad == [[Host \"with\" 'quotes']]"));
}

TEST_F(HostLife, DestructionStopsTheIdleThreadWhileItWaits) {
  attach();
  timing->runIdlePasses(2);
  host.reset();
  SUCCEED();
}

TEST_F(HostLife, ResumeAndSuspendEachActOnlyInTheirState) {
  attach();
  host->suspend();
  EXPECT_TRUE(truth("return synth.isInSafeContext()"));
  activate(48000.0f);
  EXPECT_EQ(engine.resets, 1);
  EXPECT_EQ(engine.resetRate, 48000.0f);
  EXPECT_FALSE(truth("return synth.isInSafeContext()"));
  activate(96000.0f);
  EXPECT_EQ(engine.resets, 1);
  EXPECT_EQ(number("return synth.getSamplingRate()"), 48000.0);
  host->suspend();
  EXPECT_TRUE(truth("return synth.isInSafeContext()"));
  activate(96000.0f);
  EXPECT_EQ(engine.resetRate, 96000.0f);
}

using SafeHandshake = HostRig;

TEST_F(SafeHandshake, ASafeRequestFadesOutHoldsSilenceAndFadesInAfterTheHandler) {
  attach();
  activate();
  events.insert(0, 0x90, 69, 100);
  block(256);
  EXPECT_GT(std::fabs(left[100]), 0.0f);
  run("synth.setDSPAtomicSlot(134, 1)");
  block(256);
  // A fade over the block: the last samples are near silence.
  EXPECT_LT(std::fabs(left[255]), 0.5f * 1.0f / 256.0f + 1e-6f);
  block(256);
  for (uint64_t i = 0; i < 256; ++i) ASSERT_EQ(left[i], 0.0f) << i;
  EXPECT_EQ(number("return calls.safe"), 0);
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return calls.safe"), 1);
  EXPECT_TRUE(truth("return safeWasSafe"));
  EXPECT_EQ(number("return safeSlotSeen"), 0);
  EXPECT_EQ(slot(134), 0.0f);
  block(256);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_GT(std::fabs(left[200]), 0.0f);
  EXPECT_FALSE(truth("return synth.isInSafeContext()"));
}

TEST_F(SafeHandshake, WithoutBlocksTheHandlerRunsHalfASecondAfterTheLastBlock) {
  attach();
  activate();
  block(64);
  run("synth.setDSPAtomicSlot(134, 1)");
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return calls.safe"), 0);
  timing->advance(0.6);
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return calls.safe"), 1);
}

TEST_F(SafeHandshake, ABlockHeldOutDefersItsNotesToTheStartOfTheNextBlock) {
  attach();
  activate();
  run("synth.setDSPAtomicSlot(134, 1)");
  block(128);
  events.insert(77, 0x90, 60, 90);
  block(128);
  for (uint64_t i = 0; i < 128; ++i) ASSERT_EQ(left[i], 0.0f);
  timing->runIdlePasses(1);
  block(128);
  const auto received = engine.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].block, 1u);
  EXPECT_EQ(received[0].event.time, 0u);
  EXPECT_EQ(received[0].event.data1, 60);
}

TEST_F(SafeHandshake, ResetInsideSafeRunsOnceAfterItOutsideAtOnce) {
  attach();
  activate();
  const int before = engine.resets;
  run("synth.reset()");
  EXPECT_EQ(engine.resets, before + 1);
  run("onSafe = function() synth.reset(); synth.reset(); resetsDuring = true end");
  run("synth.setDSPAtomicSlot(134, 1)");
  block(64);
  timing->runIdlePasses(1);
  EXPECT_EQ(engine.resets, before + 2);
}

TEST_F(SafeHandshake, OfflineBlocksRunTheIdleCallbackAfterEveryBlock) {
  attach();
  activate();
  const double before = number("return calls.idle");
  block(64, false);
  block(64, false);
  block(64, true);
  EXPECT_EQ(number("return calls.idle"), before + 2);
}

// A script's call into the engine holds the blocks out as a safe request does: once it returns
// the next block fades in; a safe request made before it keeps the blocks out for its handler.
TEST_F(SafeHandshake, AScriptCallIntoTheEngineHoldsTheBlocksOutAndFadesThemBackIn) {
  attach();
  activate();
  events.insert(0, 0x90, 69, 100);
  block(256);
  ASSERT_GT(std::fabs(left[100]), 0.0f);
  run("synth.refreshParameters()");
  block(256);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_GT(std::fabs(left[200]), 0.0f);
  run("synth.setDSPAtomicSlot(134, 1) synth.specialRequest(4)");
  block(256);
  for (uint64_t i = 0; i < 256; ++i) ASSERT_EQ(left[i], 0.0f) << i;
  EXPECT_EQ(engine.lastCode, 4);
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return calls.safe"), 1);
}

using HostParameters = HostRig;

TEST_F(HostParameters, InternalParametersReachTheEngineAtOnceWhileInactiveElseNextBlock) {
  attach();
  run("synth.setParameter(4, 9)");
  EXPECT_EQ(engine.values[3], 9.0f);
  activate();
  run("synth.setParameter(4, 11)");
  EXPECT_EQ(engine.values[3], 9.0f);
  block(32);
  EXPECT_EQ(engine.values[3], 11.0f);
  run("onSafe = function() synth.setParameter(4, 13, true); seenAtOnce = true end");
  run("synth.setDSPAtomicSlot(134, 1)");
  block(32);
  timing->runIdlePasses(1);
  EXPECT_EQ(engine.values[3], 13.0f);
}

TEST_F(HostParameters, HostVisibleChangesReachTheEngineOnceAndOnlyWhenChanged) {
  attach();
  activate();
  const int before = engine.sets[1];
  storage.setValue(1, 0.75f);
  block(32);
  block(32);
  EXPECT_EQ(engine.sets[1], before + 1);
  EXPECT_EQ(engine.values[1], 0.75f);
  EXPECT_EQ(number("return synth.getParameter(2)"), 0.75);
}

TEST_F(HostParameters, RefreshReadsTheEngineBackIntoTheStorage) {
  attach();
  activate();
  engine.values[2] = 5.0f;
  engine.values[3] = 6.0f;
  run("synth.refreshParameters()");
  EXPECT_EQ(storage.value(2), 5.0f);
  EXPECT_EQ(number("return synth.getParameter(4)"), 6.0);
  EXPECT_TRUE(reports.log.empty());
}

using HostState = HostRig;

TEST_F(HostState, SaveThenRestoreRoundTripsByteForByte) {
  attach();
  activate();
  std::string saved(host->saveState(nullptr, 0), '\0');
  ASSERT_FALSE(saved.empty());
  ASSERT_EQ(host->saveState(saved.data(), saved.size()), saved.size());
  run("synth.setParameter(1, 0.1); synth.setParameter(4, 3)");
  EXPECT_TRUE(host->restoreState(saved.data(), saved.size()));
  std::string again(host->saveState(nullptr, 0), '\0');
  host->saveState(again.data(), again.size());
  EXPECT_EQ(again, saved);
}

TEST_F(HostState, AStateTheScriptCannotReadLeavesTheCurrentOne) {
  attach();
  activate();
  run("synth.setParameter(1, 0.125)");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"foreign text", "not a state at all"},
      {"bad value half-way", "kestrel-controller-state 1\n1=0.9\n2=oops\n"},
      {"zero bytes", std::string("kestrel\0state", 13)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(host->restoreState(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_EQ(storage.value(0), 0.125f) << c.name;
  }
  EXPECT_FALSE(host->restoreState(nullptr, 4));
  EXPECT_FALSE(host->restoreState("x", 0));
}

TEST_F(HostState, SaveAnswersZeroForNoTextAndForTooSmallABuffer) {
  attach();
  for (const char* result : {"''", "{}", "false"}) {
    run(std::string("saveOverride = ") + result);
    EXPECT_EQ(host->saveState(nullptr, 0), 0u) << result;
  }
  run("saveOverride = 12.5");
  EXPECT_EQ(host->saveState(nullptr, 0), 4u);
  run("saveOverride = 'abcdef'");
  char buffer[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(host->saveState(buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '-');
}

using HostPieces = HostRig;

TEST_F(HostPieces, LongBlocksRunAsPiecesWithTheHostPositionAdvanced) {
  attach();
  activate();
  std::vector<float> l(2500), r(2500);
  float* outputs[2] = {l.data(), r.data()};
  HostTimeInfo time{true, 4.0, 120.0};
  events.insert(2000, 0x90, 69, 100);
  host->processInPieces(events, nullptr, outputs, 2500, true, 0, 2, &time, 44100.0f);
  ASSERT_EQ(engine.blocks, 3u);
  EXPECT_EQ(engine.blockFrames[0], 1024u);
  EXPECT_EQ(engine.blockFrames[1], 1024u);
  EXPECT_EQ(engine.blockFrames[2], 452u);
  EXPECT_NEAR(engine.blockPositions[1] - engine.blockPositions[0], 2.0 * 1024 / 44100.0, 1e-12);
  const auto received = engine.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].block, 1u);
  EXPECT_EQ(received[0].event.time, 2000u - 1024u);
  EXPECT_EQ(l[1999], 0.0f);
  EXPECT_GT(std::fabs(l[2010]), 0.0f);
  EXPECT_EQ(slot(136), 1.0f);
}

}  // namespace
