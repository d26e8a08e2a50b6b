// The controller host: attachment and activation, the safe handshake with its silence and fades,
// held-out blocks, deferred resets, the idle thread, state through the controller script, and
// blocks in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/sample_fall.h"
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

// Blocks held out for long queue more events than the queue holds: what ends notes is kept.
TEST_F(SafeHandshake, HeldOutBlocksQueueingPastTheirRoomKeepTheNoteOffs) {
  attach();
  activate();
  run("synth.setDSPAtomicSlot(134, 1)");
  block(128);
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < 600; ++i) events.insert(i % 100, 0xB0, 1, static_cast<uint8_t>(i % 128));
    block(128);
  }
  events.insert(10, 0x80, 60, 0);
  events.insert(20, 0xB0, 64, 0);
  events.insert(30, 0x90, 62, 0);
  block(128);
  timing->runIdlePasses(1);
  block(128);
  int releases = 0;
  for (const FakeEngine::Received& received : engine.received())
    if (received.event.releasesNotes()) ++releases;
  EXPECT_EQ(releases, 3);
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

// A script's call that resets the engine holds the blocks out as a safe request does: once it
// returns the engine starts from rest, so a note struck at the next block's first frame plays as
// the instance's first note did (no fade-in softens it), and what sounded before (no block was
// there to fade out in) falls away from its last sample on top of it; a safe request made before
// it keeps the blocks out for its handler.
TEST_F(SafeHandshake, AScriptCallIntoTheEngineHoldsTheBlocksOutAndStartsThemFromRest) {
  attach();
  activate();
  events.insert(0, 0x90, 69, 100);
  block(256);
  ASSERT_GT(std::fabs(left[100]), 0.0f);
  const std::vector<float> first = left;
  const float last = left[255];
  ASSERT_NE(last, 0.0f);
  run("synth.reset()");
  events.insert(0, 0x90, 69, 100);
  block(256);
  const uint64_t fall = static_cast<uint64_t>(kSampleFallSeconds * 44100);
  for (uint64_t i = 0; i < 256; ++i) {
    const float falling = i < fall ? last * static_cast<float>(fall - i) / fall : 0.0f;
    ASSERT_NEAR(left[i], first[i] + falling, 1e-6f) << i;
  }
  run("synth.setDSPAtomicSlot(134, 1) synth.specialRequest(4)");
  block(256);
  for (uint64_t i = 0; i < 256; ++i) ASSERT_EQ(left[i], 0.0f) << i;
  EXPECT_EQ(engine.lastCode, 4);
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return calls.safe"), 1);
}

// A block ending while a script's engine call waits for it parks for that call alone, wherever
// in the wait it ends: the call runs once, the safe handler stays unasked and blocks play on.
class BlockEndingInAWait : public HostRig, public testing::WithParamInterface<int> {};

TEST_P(BlockEndingInAWait, TheCallRunsOnceAndNothingElseRuns) {
  attach();
  activate();
  events.insert(0, 0x90, 69, 100);
  block(256);
  std::atomic<bool> inBlock{false}, open{false}, done{false};
  engine.eachBlock = [&] {
    inBlock = true;
    while (!open.load()) std::this_thread::yield();
  };
  std::thread audio([&] {
    block(256);
    done = true;
  });
  while (!inBlock.load()) std::this_thread::yield();
  int pauses = 0;
  timing->eachPause = [&] {
    if (++pauses != GetParam()) return;
    open = true;
    while (!done.load()) std::this_thread::yield();
  };
  const int resets = engine.resets;
  run("synth.reset()");
  open = true;
  audio.join();
  engine.eachBlock = nullptr;
  timing->eachPause = nullptr;
  timing->runIdlePasses(2);
  EXPECT_EQ(engine.resets, resets + 1);
  EXPECT_EQ(number("return calls.safe"), 0);
  events.insert(0, 0x90, 69, 100);
  block(256);
  block(256);
  EXPECT_GT(std::fabs(left[200]), 0.1f);
}

// Early, late, and about where a wait that gave up would have given up.
INSTANTIATE_TEST_SUITE_P(Pauses, BlockEndingInAWait, testing::Values(1, 1000, 1001, 1002, 3000));

// What a listener hears of an output, block by block: silent blocks and the largest step
// between two samples.
struct Listener {
  void hear(const float* samples, uint64_t frames) {
    bool silent = true;
    for (uint64_t i = 0; i < frames; ++i) {
      if (samples[i] != 0.0f) silent = false;
      if (heardAny) largestStep = std::max(largestStep, std::fabs(samples[i] - previous));
      previous = samples[i];
      heardAny = true;
    }
    if (silent) ++silentBlocks;
  }
  int silentBlocks = 0;
  float largestStep = 0.0f;
  float previous = 0.0f;
  bool heardAny = false;
};

// Reading values back from the engine leaves the sound alone: 50 refreshes while a note rings
// give no silent block and no step beyond the note's own, and each reads what the engine holds.
TEST_F(SafeHandshake, RefreshesWhileANoteRingsLeaveTheSoundUntouched) {
  constexpr uint64_t kFrames = 128;
  constexpr int kFadedIn = 4;
  constexpr int kSteadyBlocks = 16;
  timing->stillClock = true;
  attach();
  activate();
  Listener steady, throughout;
  std::atomic<int> blocks{0};
  std::atomic<bool> stop{false};
  engine.eachBlock = [&] { engine.values[3] = static_cast<float>(blocks.load()); };
  std::thread audio([&] {
    std::vector<float> l(kFrames), r(kFrames);
    float* outputs[2] = {l.data(), r.data()};
    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 100);
    for (int b = 0; !stop.load(); ++b) {
      host->process(b == 0 ? &note : nullptr, nullptr, nullptr, outputs, kFrames, true, 0, 2,
                    nullptr);
      if (b >= kFadedIn && b < kSteadyBlocks) steady.hear(l.data(), kFrames);
      if (b >= kFadedIn) throughout.hear(l.data(), kFrames);
      ++blocks;
    }
  });
  while (blocks.load() < kSteadyBlocks) std::this_thread::yield();
  for (int k = 0; k < 50; ++k) run("synth.refreshParameters()");
  const int blocksAtLastRefresh = blocks.load();
  while (blocks.load() < blocksAtLastRefresh + kSteadyBlocks) std::this_thread::yield();
  stop = true;
  audio.join();
  engine.eachBlock = nullptr;
  EXPECT_GT(steady.largestStep, 0.0f);
  EXPECT_EQ(throughout.silentBlocks, 0);
  EXPECT_LE(throughout.largestStep, steady.largestStep * 1.01f);
  const double read = number("return synth.getParameter(4)");
  EXPECT_GE(read, kSteadyBlocks);
  EXPECT_LE(read, blocksAtLastRefresh + 1);
}

// Saving the graph's state reads it with no block inside, yet leaves the sound as it stood: the
// block that lets the save in is not faded, and one that lands while the save still runs falls
// from where the sound stood to silence, the one after fading in.
class SaveBetweenBlocks : public HostRig, public testing::WithParamInterface<bool> {};

TEST_P(SaveBetweenBlocks, TheSoundGoesOnUnfaded) {
  const bool landsDuringSave = GetParam();
  attach();
  activate();
  events.insert(0, 0x90, 69, 100);
  block(256);
  block(256);
  std::vector<float> letIn(256), landed(256), spare(256);
  auto blockInto = [&](std::vector<float>& samples) {
    float* outputs[2] = {samples.data(), spare.data()};
    host->process(nullptr, nullptr, nullptr, outputs, 256, true, 0, 2, nullptr);
  };
  bool blockEnded = false;
  timing->eachPause = [&] {
    if (!blockEnded) blockInto(letIn);
    blockEnded = true;
  };
  if (landsDuringSave) engine.eachRequest = [&] { blockInto(landed); };
  run("engineRequest(1, string.rep(' ', 16), 16)");
  timing->eachPause = nullptr;
  engine.eachRequest = nullptr;
  ASSERT_TRUE(blockEnded);
  EXPECT_EQ(engine.lastCode, 1);
  float loudest = 0.0f;
  for (uint64_t i = 192; i < 256; ++i) loudest = std::max(loudest, std::fabs(letIn[i]));
  EXPECT_GT(loudest, 0.4f);
  block(256);
  const float tail = std::fabs(letIn[255]);
  if (landsDuringSave) {
    EXPECT_LE(std::fabs(landed[0] - letIn[255]), 0.04f);
    for (uint64_t i = 1; i < 256; ++i)
      ASSERT_LE(std::fabs(landed[i] - landed[i - 1]), tail / 128.0f) << i;
    EXPECT_LE(std::fabs(landed[255]), tail / 128.0f);
    EXPECT_EQ(left[0], 0.0f);
  } else {
    EXPECT_LE(std::fabs(left[0] - letIn[255]), 0.04f);
  }
  EXPECT_GT(std::fabs(left[200]), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(BlockLandingDuringTheSave, SaveBetweenBlocks, testing::Bool());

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
  const std::string saved = host->stateText();
  ASSERT_FALSE(saved.empty());
  run("synth.setParameter(1, 0.1); synth.setParameter(4, 3)");
  EXPECT_TRUE(host->restoreState(saved.data(), saved.size()));
  EXPECT_EQ(host->stateText(), saved);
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

TEST_F(HostState, SaveGivesNoTextWhereTheScriptAnswersNone) {
  attach();
  for (const char* result : {"''", "{}", "false"}) {
    run(std::string("saveOverride = ") + result);
    EXPECT_EQ(host->stateText(), "") << result;
  }
  run("saveOverride = 12.5");
  EXPECT_EQ(host->stateText(), "12.5");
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
