// The evaluator: typed arguments in, typed results out, errors reported on standard output and
// never thrown, the stack left as it was, the lock held for the whole evaluation.
#include "script/runtime/lua_evaluator.h"

#include <gtest/gtest.h>

#include <atomic>

#include "script/runtime/script_state.h"

namespace {

// Each test gets its own state with the standard libraries open. Evaluators made in a test body
// borrow that state and are gone before TearDown closes it.
class Evaluator : public testing::Test {
 protected:
  void SetUp() override {
    state_ = new_owned_script_state(nullptr);
    luaL_openlibs(state_);
  }
  void TearDown() override { close_script_state(state_); }
  lua_State* state_ = nullptr;
};

TEST_F(Evaluator, ArgumentsArriveTypedBothAsDotsAndAsArg) {
  LuaEvaluator evaluator(state_, nullptr);
  // The type() results matter beside the sum: Lua's arithmetic converts strings, so a 41 delivered
  // as text would still give 42.
  const LuaValueList results = evaluator.evaluate3(
      "local a, b, c = ...\n"
      "return type(arg[1]), type(arg[2]), type(arg[3]), arg[1] + 1, b .. '!', c == true",
      LuaValue::ofNumber(41), LuaValue::ofString("hi"), LuaValue::ofBoolean(true));
  ASSERT_FALSE(results.error);
  ASSERT_EQ(results.values.size(), 6u);
  EXPECT_EQ(results.values[0].text, "number");
  EXPECT_EQ(results.values[1].text, "string");
  EXPECT_EQ(results.values[2].text, "boolean");
  EXPECT_EQ(results.values[3].number, 42);
  EXPECT_EQ(results.values[4].text, "hi!");
  EXPECT_TRUE(results.values[5].flag);
}

TEST_F(Evaluator, ResultsAreTypedInOrderAndOtherKindsBecomeMinusOne) {
  LuaEvaluator evaluator(state_, nullptr);
  const LuaValueList results =
      evaluator.evaluate0("return 2.5, 'text', true, nil, {}, print, 'cut\\0here'");
  ASSERT_FALSE(results.error);
  // The codes for number, string and boolean equal Lua's own type constants (3, 4, 1). Nil, table
  // and function give -1 instead of Lua's 0, 5 and 6.
  const int32_t types[] = {3, 4, 1, -1, -1, -1, 4};
  ASSERT_EQ(results.values.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(results.values[i].type, types[i]) << i;
  EXPECT_EQ(results.values[0].number, 2.5);
  EXPECT_EQ(results.values[1].text, "text");
  EXPECT_TRUE(results.values[2].flag);
  EXPECT_EQ(results.values[3].text, "");
  EXPECT_EQ(results.values[3].number, 0);
  // The chunk's \0 escape makes an eight-character Lua string, and the text result ends at its
  // zero byte.
  EXPECT_EQ(results.values[6].text, "cut");
}

TEST_F(Evaluator, OtherTypedArgumentsArriveAsNil) {
  LuaEvaluator evaluator(state_, nullptr);
  // A default LuaValue turns into nil yet keeps its place, so select still counts two arguments.
  const LuaValueList results = evaluator.evaluate2("return arg[1] == nil, select('#', ...)",
                                                   LuaValue(), LuaValue::ofNumber(1));
  ASSERT_EQ(results.values.size(), 2u);
  EXPECT_TRUE(results.values[0].flag);
  EXPECT_EQ(results.values[1].number, 2);
}

TEST_F(Evaluator, FailuresGiveAnEmptyErrorListAndPrintOnlyRunErrors) {
  LuaEvaluator evaluator(state_, nullptr);
  // Taken before the first evaluation and compared after the last, so a value left behind by a
  // failed compile, a raised error or any of the 50 four-result calls would show.
  const int height = lua_gettop(state_);
  testing::internal::CaptureStdout();
  const LuaValueList broken = evaluator.evaluate0("return return");
  const std::string compileOutput = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(broken.error);
  EXPECT_TRUE(broken.values.empty());
  EXPECT_EQ(compileOutput, "");

  testing::internal::CaptureStdout();
  // Level 0 stops error() from putting the chunk's position before the message, which lets the
  // output be compared exactly.
  const LuaValueList raised = evaluator.evaluate1("error(arg[1], 0)", LuaValue::ofString("bad"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: bad\n");
  EXPECT_TRUE(raised.error);
  EXPECT_TRUE(raised.values.empty());

  const LuaValueList nothing = evaluator.evaluate0("local x = 1");
  EXPECT_FALSE(nothing.error);
  EXPECT_TRUE(nothing.values.empty());
  for (int i = 0; i < 50; ++i) evaluator.evaluate4("return ...", LuaValue::ofNumber(i),
                                                   LuaValue(), LuaValue::ofBoolean(false),
                                                   LuaValue::ofString("s"));
  EXPECT_EQ(lua_gettop(state_), height);
}

// takenElsewhere is -1 until a probe has run, then 0 if the lock was held and 1 if it was free, so
// an expected 0 also shows that the probe ran.
struct LockProbe {
  t_mutex* lock;
  std::atomic<int> takenElsewhere{-1};
};

// Tries the lock from a second thread, so the answer does not hang on whether the mutex admits its
// holder twice. A lock it gets is given back at once, leaving the state as found.
uint32_t try_lock_elsewhere(void* argument) {
  auto* probe = static_cast<LockProbe*>(argument);
  const bool taken = mutex_try_lock(probe->lock);
  if (taken) mutex_unlock(probe->lock);
  probe->takenElsewhere = taken ? 1 : 0;
  return 0;
}

int probe_lock(lua_State* state) {
  auto* probe = static_cast<LockProbe*>(lua_touserdata(state, lua_upvalueindex(1)));
  // The tests read the result straight afterwards, which relies on thread_stop returning only when
  // the thread's function has ended.
  thread_stop(thread_start(try_lock_elsewhere, probe));
  return 0;
}

TEST_F(Evaluator, HoldsTheLockWhileTheChunkRunsAndReleasesIt) {
  LockProbe probe{mutex_new()};
  // Lua holds only the bare address of this local, so probeLock may be called only while the test
  // body runs.
  lua_pushlightuserdata(state_, &probe);
  lua_pushcclosure(state_, probe_lock, 1);
  lua_setglobal(state_, "probeLock");
  LuaEvaluator(state_, probe.lock).evaluate0("probeLock()");
  EXPECT_EQ(probe.takenElsewhere, 0);
  // Runs the same probe without an evaluator, so the result must change from 0 to 1.
  run_script_chunk(state_, "probeLock()", 0, false);  // after the evaluation the lock is free

  EXPECT_EQ(probe.takenElsewhere, 1);
  mutex_free(probe.lock);
}

TEST(ScopedLockGuard, LeavesTheLockItsOwnerEnteredAtTheEndOfItsScope) {
  LockProbe probe{mutex_new()};
  {
    // The guard is told whether the lock was entered and does the unlocking itself, so the test
    // has no unlock of its own.
    ScopedLock guard(probe.lock, mutex_try_lock(probe.lock));
    thread_stop(thread_start(try_lock_elsewhere, &probe));
    EXPECT_EQ(probe.takenElsewhere, 0);
  }
  thread_stop(thread_start(try_lock_elsewhere, &probe));
  EXPECT_EQ(probe.takenElsewhere, 1);
  { ScopedLock none(nullptr, true); }
  mutex_free(probe.lock);
}

}  // namespace
