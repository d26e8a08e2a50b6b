// The handshake between a controller host's blocks and the threads that use its engine: the sound
// around a safe request and around quiet and faded holds, parks when blocks have stopped, holds
// that need no wait, suspends, and parameter reads served by running blocks; blocks on a thread
// of their own where the two sides race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/safe_context_handshake.h"
#include "tests/plugin/plugin_rig.h"

namespace {

using Hold = SafeContextHandshake::Hold;

constexpr uint64_t kFrames = 64;
constexpr uint64_t kParameters = 100;

// What a listener hears of one block: whether it ran and how its sound goes.
enum class Heard { kSteady, kFadesOut, kFadesIn, kSilent, kFallsFromTail };

const char* name_of(Heard heard) {
  switch (heard) {
    case Heard::kSteady: return "steady";
    case Heard::kFadesOut: return "fades out";
    case Heard::kFadesIn: return "fades in";
    case Heard::kSilent: return "silent";
    case Heard::kFallsFromTail: return "falls from the tail";
  }
  return "?";
}

// The engine's value of a parameter, as blocks read it.
float engine_value(uint64_t index) { return 2.0f * static_cast<float>(index) + 1.0f; }

class Handshake : public testing::Test {
protected:
  // Active, past the first block: a new engine starts from rest, so that block is heard as the
  // engine renders it.
  void SetUp() override {
    handshake.prepareReads(kParameters);
    handshake.activate();
    handshake.leaveSafeContext();
    block();
    ASSERT_EQ(heard, std::vector<Heard>{Heard::kSteady});
    heard.clear();
  }

  // One block as a host runs it over a steady sound of 1: true when it ran.
  bool block(bool safeRequested = false) {
    float* outputs[1] = {out.data()};
    if (!handshake.beginBlock(timing.now())) {
      handshake.silenceOutputs(outputs, kFrames, 1);
      heard.push_back(shape(false));
      return false;
    }
    const uint32_t reads = handshake.readsPosted();
    std::fill(out.begin(), out.end(), 1.0f);
    handshake.serveReads(reads, engine_value);
    const SafeContextHandshake::BlockEnd end =
        handshake.fadeBlock(safeRequested, outputs, kFrames, 1);
    handshake.endBlock(end);
    handshake.keepTail(end, outputs, 1, kFrames);
    heard.push_back(shape(true));
    return true;
  }

  Heard shape(bool ran) const {
    if (std::all_of(out.begin(), out.end(), [](float x) { return x == 1.0f; }))
      return Heard::kSteady;
    if (std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }))
      return Heard::kSilent;
    if (out.front() == 0.0f && out.back() > 0.9f) return Heard::kFadesIn;
    if (out.front() == 1.0f && out.back() < 0.1f) return ran ? Heard::kFadesOut : Heard::kFallsFromTail;
    return Heard::kSteady;
  }

  std::string heardText() const {
    std::string text;
    for (Heard h : heard) text += std::string(text.empty() ? "" : ", ") + name_of(h);
    return text;
  }

  FakeTiming timing;
  SafeContextHandshake handshake{timing};
  std::vector<float> out = std::vector<float>(kFrames);
  std::vector<Heard> heard;
};

// Block by block: one before, the one that lets the holder in, those that land while it works,
// and two after it let the blocks go.
struct HoldCase {
  const char* name;
  bool safeRequest;  // else a script's call with the hold
  Hold hold;
  int landing;
  std::vector<Heard> heard;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class AroundAHold : public Handshake, public testing::WithParamInterface<HoldCase> {};

TEST_P(AroundAHold, TheSoundFadesOnlyWhereTheHoldAsks) {
  const HoldCase& c = GetParam();
  block();
  if (c.safeRequest) {
    block(true);
    EXPECT_TRUE(handshake.parked());
    EXPECT_EQ(handshake.requestWord(), SafeContextHandshake::kSafeRequest);
  } else {
    // The call's wait lets the next block end, which parks for it.
    timing.eachPause = [&] { block(); };
    ASSERT_TRUE(handshake.holdBlocks(c.hold));
    timing.eachPause = nullptr;
  }
  for (int k = 0; k < c.landing; ++k) EXPECT_FALSE(block());
  if (c.safeRequest) handshake.finishSafeRequest();
  else handshake.releaseBlocks(c.hold, false);
  EXPECT_EQ(handshake.requestWord(), 0u);
  EXPECT_TRUE(block());
  EXPECT_TRUE(block());
  std::vector<Heard> expected = {Heard::kSteady};
  expected.insert(expected.end(), c.heard.begin(), c.heard.end());
  EXPECT_EQ(heard, expected) << heardText();
}

INSTANTIATE_TEST_SUITE_P(
    Holds, AroundAHold,
    testing::Values(
        HoldCase{"SafeRequest", true, SafeContextHandshake::kNoHold, 2,
                 {Heard::kFadesOut, Heard::kSilent, Heard::kSilent, Heard::kFadesIn,
                  Heard::kSteady}},
        HoldCase{"FadedHold", false, SafeContextHandshake::kFadedHold, 1,
                 {Heard::kFadesOut, Heard::kSilent, Heard::kFadesIn, Heard::kSteady}},
        HoldCase{"QuietHold", false, SafeContextHandshake::kQuietHold, 2,
                 {Heard::kSteady, Heard::kFallsFromTail, Heard::kSilent, Heard::kFadesIn,
                  Heard::kSteady}},
        HoldCase{"QuietHoldNoneLanding", false, SafeContextHandshake::kQuietHold, 0,
                 {Heard::kSteady, Heard::kSteady, Heard::kSteady}}),
    [](const testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// Where no block can start, a call runs at once: nothing waits and nothing is held.
TEST_F(Handshake, ACallWhereNoBlockCanStartNeitherWaitsNorHolds) {
  const struct {
    const char* name;
    void (*into)(SafeContextHandshake&);
    void (*back)(SafeContextHandshake&);
  } cases[] = {
      {"inactive", [](SafeContextHandshake& h) { h.suspendBlocks(); },
       [](SafeContextHandshake& h) {
         h.giveBackProcessingState();
         h.activate();
       }},
      {"in a safe context", [](SafeContextHandshake& h) { h.enterSafeContext(); },
       [](SafeContextHandshake& h) { h.leaveSafeContext(); }},
      {"offline idle work", [](SafeContextHandshake& h) { h.setOfflineIdle(true); },
       [](SafeContextHandshake& h) { h.setOfflineIdle(false); }},
  };
  int pauses = 0;
  timing.eachPause = [&] { ++pauses; };
  for (const auto& c : cases) {
    c.into(handshake);
    EXPECT_TRUE(handshake.blocksStayOut()) << c.name;
    EXPECT_FALSE(handshake.holdBlocks(SafeContextHandshake::kFadedHold)) << c.name;
    c.back(handshake);
    EXPECT_FALSE(handshake.blocksStayOut()) << c.name;
    EXPECT_TRUE(block()) << c.name;
    EXPECT_EQ(heard.back(), Heard::kSteady) << c.name;
  }
  block(true);
  EXPECT_TRUE(handshake.blocksStayOut());
  EXPECT_FALSE(handshake.holdBlocks(SafeContextHandshake::kQuietHold));
  EXPECT_EQ(pauses, 0);
}

// A host that stopped calling for blocks: a call parks the blocks itself after 50 ms, the idle
// thread for a safe request only after half a second.
TEST_F(Handshake, WithoutBlocksTheWaitingSideParksItself) {
  block();
  const double start = timing.now();
  ASSERT_TRUE(handshake.holdBlocks(SafeContextHandshake::kQuietHold));
  EXPECT_TRUE(handshake.parked());
  EXPECT_GE(timing.now() - start, 0.0499);
  EXPECT_LT(timing.now() - start, 0.06);
  EXPECT_EQ(handshake.requestWord(), 0u);
  handshake.releaseBlocks(SafeContextHandshake::kQuietHold, false);
  EXPECT_FALSE(handshake.parked());

  block();
  timing.advance(0.4);
  handshake.parkForSafeRequest();
  EXPECT_FALSE(handshake.parked());
  timing.advance(0.2);
  handshake.parkForSafeRequest();
  EXPECT_TRUE(handshake.parked());
  EXPECT_EQ(handshake.requestWord(), SafeContextHandshake::kSafeRequest);
}

// A safe request made while a call holds the blocks keeps them out for its handler.
TEST_F(Handshake, ASafeRequestDuringACallKeepsTheBlocksOut) {
  timing.eachPause = [&] { block(); };
  ASSERT_TRUE(handshake.holdBlocks(SafeContextHandshake::kFadedHold));
  timing.eachPause = nullptr;
  handshake.releaseBlocks(SafeContextHandshake::kFadedHold, true);
  EXPECT_TRUE(handshake.parked());
  EXPECT_EQ(handshake.requestWord(), SafeContextHandshake::kSafeRequest);
  EXPECT_FALSE(block());
  handshake.finishSafeRequest();
  EXPECT_TRUE(block());
  EXPECT_EQ(heard.back(), Heard::kFadesIn);
}

// A suspend takes the processing state from idle or parked and the blocks stay silent until it
// gives the state back; a call waiting for a block ends when the suspend takes the state.
TEST_F(Handshake, ASuspendHoldsTheBlocksOutUntilItGivesTheStateBack) {
  for (const bool fromParked : {false, true}) {
    SCOPED_TRACE(fromParked ? "from parked" : "from idle");
    if (fromParked) block(true);
    ASSERT_TRUE(handshake.suspendBlocks());
    EXPECT_FALSE(handshake.active());
    EXPECT_FALSE(block());
    EXPECT_EQ(heard.back(), Heard::kSilent);
    handshake.giveBackProcessingState();
    handshake.activate();
    if (fromParked) handshake.finishSafeRequest();
    EXPECT_TRUE(block());
  }
  int pauses = 0;
  timing.eachPause = [&] {
    if (++pauses == 3) handshake.suspendBlocks();
  };
  EXPECT_TRUE(handshake.holdBlocks(SafeContextHandshake::kQuietHold));
  timing.eachPause = nullptr;
  EXPECT_EQ(pauses, 3);
  handshake.releaseBlocks(SafeContextHandshake::kQuietHold, false);
  EXPECT_FALSE(block());
  handshake.giveBackProcessingState();
  handshake.activate();
  EXPECT_TRUE(block());
}

// A block that never ends: the suspend gives up after 1001 tries, 5 ms apart, and takes the
// state back to idle itself.
TEST_F(Handshake, ASuspendGivesUpOnABlockThatNeverEnds) {
  ASSERT_TRUE(handshake.beginBlock(timing.now()));
  int pauses = 0;
  timing.eachPause = [&] { ++pauses; };
  const double start = timing.now();
  EXPECT_FALSE(handshake.suspendBlocks());
  EXPECT_EQ(pauses, 1000);
  EXPECT_NEAR(timing.now() - start, 5.0, 1e-6);
  EXPECT_FALSE(handshake.active());
  handshake.giveBackProcessingState();
  // Inactive now: blocks play silence until the host resumes, then run again.
  EXPECT_FALSE(block());
  handshake.activate();
  EXPECT_TRUE(block());
}

// Where calls are told no block can start, none does: blocks while the host is inactive (before
// its first resume, after a suspend) or while a safe handler runs play silence, and the first
// after that stretch fades in.
TEST_F(Handshake, WhereCallsAreToldBlocksStayOutNoneRuns) {
  const struct {
    const char* name;
    void (*into)(SafeContextHandshake&);
    void (*back)(SafeContextHandshake&);
  } cases[] = {
      {"inactive",
       [](SafeContextHandshake& h) {
         h.suspendBlocks();
         h.giveBackProcessingState();
       },
       [](SafeContextHandshake& h) { h.activate(); }},
      {"in a safe context", [](SafeContextHandshake& h) { h.enterSafeContext(); },
       [](SafeContextHandshake& h) { h.leaveSafeContext(); }},
  };
  for (const auto& c : cases) {
    heard.clear();
    c.into(handshake);
    ASSERT_TRUE(handshake.blocksStayOut()) << c.name;
    EXPECT_FALSE(block()) << c.name;
    EXPECT_FALSE(block()) << c.name;
    c.back(handshake);
    EXPECT_TRUE(block()) << c.name;
    EXPECT_EQ(heard, (std::vector<Heard>{Heard::kSilent, Heard::kSilent, Heard::kFadesIn}))
        << c.name << ": " << heardText();
  }
}

// An engine brought to rest while the blocks were out (a resume's reset, a faded hold that loads
// a state, a safe handler's reset) starts there: the first block after is heard as it renders,
// a note struck in it at its full level however long the block, and the fall from the last
// samples still runs.
TEST_F(Handshake, AnEngineStartedFromRestIsHeardAsItRenders) {
  const struct {
    const char* name;
    std::function<void()> out;
  } cases[] = {
      {"a resume",
       [this] {
         handshake.suspendBlocks();
         handshake.enterSafeContext();
         block();
         handshake.startFromRest();
         handshake.fallFromLastSamples();
         handshake.giveBackProcessingState();
         handshake.leaveSafeContext();
         handshake.activate();
       }},
      {"a faded hold",
       [this] {
         timing.eachPause = [this] { block(); };
         ASSERT_TRUE(handshake.holdBlocks(SafeContextHandshake::kFadedHold));
         timing.eachPause = nullptr;
         block();
         handshake.startFromRest();
         handshake.releaseBlocks(SafeContextHandshake::kFadedHold, false);
       }},
      {"a safe handler",
       [this] {
         block(true);
         block();
         handshake.startFromRest();
         handshake.finishSafeRequest();
       }},
  };
  for (const auto& c : cases) {
    c.out();
    heard.clear();
    EXPECT_TRUE(block()) << c.name;
    EXPECT_TRUE(block()) << c.name;
    EXPECT_EQ(heard, (std::vector<Heard>{Heard::kSteady, Heard::kSteady}))
        << c.name << ": " << heardText();
  }
}

// Running blocks read parameters for a call, 32 a block, so a refresh never costs a block more;
// once blocks stop the read is withdrawn and the caller reads with the blocks held out.
TEST_F(Handshake, RunningBlocksServeReadsAFewABlock) {
  int blocks = 0;
  timing.eachPause = [&] {
    block();
    ++blocks;
  };
  ASSERT_TRUE(handshake.readByBlocks(10, kParameters - 1));
  EXPECT_EQ(blocks, 3);
  for (uint64_t i = 10; i < kParameters; ++i) ASSERT_EQ(handshake.readValue(i), engine_value(i)) << i;
  EXPECT_EQ(std::count(heard.begin(), heard.end(), Heard::kSteady), 3);

  timing.eachPause = nullptr;
  EXPECT_FALSE(handshake.readByBlocks(0, 3));
  EXPECT_TRUE(handshake.parked());
  EXPECT_EQ(handshake.readValue(0), 0.0f);
  handshake.releaseBlocks(SafeContextHandshake::kQuietHold, false);
  EXPECT_TRUE(block());
  EXPECT_EQ(handshake.readValue(0), 0.0f);
}

// Blocks on their own thread: every call, quiet or faded, runs with no block inside it, and every
// read gets the engine's values, however the two sides interleave.
TEST_F(Handshake, CallsFromAnotherThreadNeverOverlapABlock) {
  timing.stillClock = true;
  std::atomic<bool> stop{false}, inBlock{false};
  std::atomic<int> blocksRun{0};
  std::thread audio([&] {
    float samples[kFrames];
    float* outputs[1] = {samples};
    while (!stop.load()) {
      if (!handshake.beginBlock(timing.now())) {
        handshake.silenceOutputs(outputs, kFrames, 1);
        std::this_thread::yield();
        continue;
      }
      inBlock = true;
      const uint32_t reads = handshake.readsPosted();
      std::fill(samples, samples + kFrames, 1.0f);
      handshake.serveReads(reads, engine_value);
      const SafeContextHandshake::BlockEnd end = handshake.fadeBlock(false, outputs, kFrames, 1);
      inBlock = false;
      handshake.endBlock(end);
      handshake.keepTail(end, outputs, 1, kFrames);
      ++blocksRun;
    }
  });
  int overlaps = 0;
  for (int k = 0; k < 200; ++k) {
    const Hold hold = k % 2 ? SafeContextHandshake::kQuietHold : SafeContextHandshake::kFadedHold;
    ASSERT_TRUE(handshake.holdBlocks(hold));
    if (inBlock.load()) ++overlaps;
    handshake.releaseBlocks(hold, false);
    const uint64_t first = static_cast<uint64_t>(k) % kParameters;
    ASSERT_TRUE(handshake.readByBlocks(first, kParameters - 1));
    EXPECT_EQ(handshake.readValue(kParameters - 1), engine_value(kParameters - 1));
    EXPECT_EQ(handshake.readValue(first), engine_value(first));
  }
  stop = true;
  audio.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_GT(blocksRun.load(), 200);
}

}  // namespace
