// A sub-synth on a script state of its own runs its scripts on a memory pool: a script that
// leaves garbage every block plays for ten minutes in bounded memory without reaching the
// system's allocator, and one that runs the pool dry on the audio thread gets a memory error
// and plays on.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "modular/midi_events.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_pool.h"
#include "script/synth/lua_synth_module.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/audio_thread_calls.h"
#include "tests/support/test_environment.h"

namespace {

constexpr int kRate = ScriptSynthRig::kRate;
// Host block lengths, taken in turn.
const std::vector<int> kBlockFrames = {64, 100, 256, 512, 333, 128};
// A host that splits its blocks at automation points and loop edges.
const std::vector<int> kFewFrames = {1, 3, 2};

class PooledSubSynth : public ::testing::Test {
protected:
  void make(const char* graph) {
    EnvironmentSetting programFiles(kProgramFilesVariable, fixture_folder("support").string());
    const std::string text = std::string("return {}, require('pool_graphs').") + graph;
    engine_.reset(create_lua_synth_module(text.c_str(), nullptr, &rig_.repository));
    ASSERT_TRUE(engine_->open(static_cast<float>(kRate)));
    state_ = static_cast<OldSchoolSynthWrapper*>(engine_.get())->scriptState();
    ASSERT_TRUE(script_state_pooled(state_));
  }
  // Plays blocks, their lengths taken in turn, for at least the given time.
  void play(double seconds, const std::vector<int>& lengths = kBlockFrames) {
    int frames = 0;
    for (long done = 0; done < static_cast<long>(seconds * kRate); done += frames) {
      frames = lengths[blocks_++ % lengths.size()];
      events_.clear();
      float* outputs[2] = {left_.data(), right_.data()};
      engine_->process(&events_, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
    }
  }
  bool run(const char* chunk) { return luaL_dostring(state_, chunk) == 0; }
  std::string global(const char* name) {
    lua_getglobal(state_, name);
    const char* text = lua_tostring(state_, -1);
    std::string value = text ? text : "";
    lua_pop(state_, 1);
    return value;
  }
  double kilobytesInUse() { return lua_gc(state_, LUA_GCCOUNT, 0); }

  ScriptSynthRig rig_;
  std::unique_ptr<ZubDSPInterface, void (*)(ZubDSPInterface*)> engine_{nullptr,
                                                                      destroy_lua_synth_module};
  lua_State* state_ = nullptr;
  MidiEventBuffer events_;
  std::vector<float> left_ = std::vector<float>(1024);
  std::vector<float> right_ = std::vector<float>(1024);
  std::size_t blocks_ = 0;
};

TEST_F(PooledSubSynth, GarbageEveryBlockForTenMinutesStaysInTheReservedPool) {
  ASSERT_NO_FATAL_FAILURE(make("litter"));
  play(60.0);
  const double settled = kilobytesInUse();
  const ScriptPoolFigures before = script_pool_figures(state_);
  AudioThreadCalls counted;
  play(270.0);
  const ScriptPoolFigures halfway = script_pool_figures(state_);
  play(270.0);
  EXPECT_EQ(0u, counted.memoryCalls());
  EXPECT_EQ(0u, counted.lockCalls());
  const ScriptPoolFigures after = script_pool_figures(state_);
  EXPECT_EQ(halfway.reserved, after.reserved);
  EXPECT_LE(after.reserved, before.reserved);
  EXPECT_EQ(0u, after.refused);
  // The collector keeps up: what is in use stays near its settled size.
  EXPECT_LT(kilobytesInUse(), settled + 512.0);
  // The module ran in every block.
  EXPECT_EQ(std::to_string(blocks_), global("BLOCKS"));
}

// The collector steps by the frames played, not by calls, yet sooner when memory grows.
TEST_F(PooledSubSynth, GarbageEveryCallOfAFewFramesStaysInTheReservedPool) {
  ASSERT_NO_FATAL_FAILURE(make("litter"));
  play(2.0, kFewFrames);
  const double settled = kilobytesInUse();
  const ScriptPoolFigures before = script_pool_figures(state_);
  play(6.0, kFewFrames);
  const ScriptPoolFigures after = script_pool_figures(state_);
  EXPECT_LE(after.reserved, before.reserved);
  EXPECT_EQ(0u, after.refused);
  EXPECT_LT(kilobytesInUse(), settled + 512.0);
}

TEST_F(PooledSubSynth, APoolRunDryOnTheAudioThreadIsAMemoryErrorAndBlocksPlayOn) {
  ASSERT_NO_FATAL_FAILURE(make("hoard"));
  {
    AudioThreadCalls counted;
    play(1.0);
    EXPECT_EQ(0u, counted.memoryCalls());
    EXPECT_EQ(0u, counted.lockCalls());
  }
  EXPECT_NE(global("FAILURE").find("not enough memory"), std::string::npos) << global("FAILURE");
  EXPECT_GT(script_pool_figures(state_).refused, 0u);
  EXPECT_EQ(0.0f, left_[0]);
  // Once the script lets its hoard go and the reserve is filled again, it hoards again.
  ASSERT_TRUE(run("HOARD = {} collectgarbage('collect') collectgarbage('stop')"));
  top_up_script_pools();
  // A block's output reaches the host in the next block.
  play(0.001);
  play(0.001);
  EXPECT_EQ(1.0f, left_[0]);
}

}  // namespace
