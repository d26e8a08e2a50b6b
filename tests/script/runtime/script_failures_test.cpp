// The time budget that stops a script which never returns, and the failures kept for the user.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "script/runtime/script_collector.h"
#include "script/runtime/script_coroutines.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_pool.h"
#include "platform/threads.h"
#include "script/runtime/script_state.h"
#include "tests/vst/hang_guard.h"

namespace {

// The budget the cases run under; where work runs slower (run_slowdown) it stretches, and so do
// the bounds on the time a stop may take and the waits that must outlast it.
constexpr double kShortBudget = 0.2;

class Budget : public testing::Test {
 protected:
  void SetUp() override {
    state_ = new_owned_script_state(nullptr);
    luaL_openlibs(state_);
    ASSERT_TRUE(call_native_protected(state_, open_budgeted_coroutines, nullptr));
  }
  void TearDown() override { close_script_state(state_); }

  // The chunk's error, empty when it ran.
  std::string run(const char* chunk) {
    ScriptFailures failures;
    run_script_chunk_noting(state_, chunk, failures);
    EXPECT_EQ(lua_gettop(state_), 0);
    return failures.first();
  }

  lua_State* state_ = nullptr;
};

void counting_hook(lua_State*, lua_Debug*) {}

// However the script tries to go on, it is stopped at the budget with an error that says so and
// where.
TEST_F(Budget, StopsScriptsThatNeverReturn) {
  const struct {
    const char* chunk;
    const char* where;
  } cases[] = {
      {"while true do end", ":1: "},
      {"local function f() return f() end\nf()", ":1: "},
      {"\nwhile true do pcall(function() while true do end end) end", ":2: "},
      {"local co = coroutine.wrap(function() while true do end end)\nco()", ":1: "},
  };
  for (const auto& c : cases) {
    const ScriptTimeBudget budget(state_, kShortBudget);
    const std::string error = run(c.chunk);
    EXPECT_NE(error.find(std::string(c.where) + "the script ran longer than 0.2 s and was stopped"),
              std::string::npos)
        << c.chunk << ": " << error;
    EXPECT_TRUE(budget.stopped()) << c.chunk;
  }
}

// Afterwards nothing of the budget is left: no hook on the state, and a coroutine made under it
// runs as long as it likes once the budget has ended.
TEST_F(Budget, LeavesNothingBehind) {
  lua_sethook(state_, counting_hook, LUA_MASKCOUNT, 7);
  {
    const ScriptTimeBudget budget(state_, kShortBudget);
    EXPECT_EQ(run("worker = coroutine.create(function()\n"
                  "  local t = os.clock() while os.clock() - t < 0.4 do end return 'done'\n"
                  "end)"),
              "");
    EXPECT_FALSE(budget.stopped());
  }
  EXPECT_EQ(lua_gethook(state_), counting_hook);
  EXPECT_EQ(lua_gethookcount(state_), 7);
  lua_sethook(state_, nullptr, 0, 0);
  EXPECT_EQ(run("local ok, result = coroutine.resume(worker) assert(ok and result == 'done', result)"),
            "");
  lua_getglobal(state_, "worker");
  EXPECT_EQ(lua_gethook(lua_tothread(state_, -1)), nullptr);
  lua_pop(state_, 1);
}

// Inside a budget of the same state a second one changes nothing: the first one's time holds.
TEST_F(Budget, AnInnerBudgetKeepsTheOuterTime) {
  const ScriptTimeBudget outer(state_, kShortBudget);
  {
    const ScriptTimeBudget inner(state_, 100.0);
    EXPECT_NE(run("while true do end").find("longer than 0.2 s"), std::string::npos);
  }
  EXPECT_TRUE(outer.stopped());
}

// A host call's deadline holds every budget made inside it, on any state and however long, and
// a deadline opened inside (a callback's) cannot restart it: a short call on one state runs, an
// endless one on another under a budget and a deadline of 100 s each is stopped at the host
// call's deadline, which its error names; once the call is over, budgets have their own time.
TEST_F(Budget, OneDeadlineHoldsEveryCallOfTheHostCall) {
  lua_State* other = new_owned_script_state(nullptr);
  luaL_openlibs(other);
  // Far more instructions than the budget's check counts between two looks at the clock.
  const char* work = "local x = 0 for i = 1, 100000 do x = x + i end";
  const auto call_within = [](lua_State* state, const char* chunk, bool& stopped) {
    EXPECT_EQ(luaL_loadstring(state, chunk), 0);
    call_script_within(state, 0, 0, 100.0, &stopped);
    std::string error = lua_isstring(state, -1) ? lua_tostring(state, -1) : "";
    lua_settop(state, 0);
    return error;
  };
  {
    const HangGuard guard("a loop inside a host call's deadline", std::chrono::seconds(30));
    const ScriptCallDeadline call(kShortBudget);
    const ScriptCallDeadline callback(100.0);
    bool stopped = true;
    call_within(state_, work, stopped);
    EXPECT_FALSE(stopped);
    const std::string error = call_within(other, "while true do end", stopped);
    EXPECT_TRUE(stopped);
    EXPECT_NE(error.find("longer than 0.2 s"), std::string::npos) << error;
  }
  const ScriptTimeBudget budget(state_, kShortBudget);
  EXPECT_EQ(run(work), "");
  close_script_state(other);
}

// Threads that spin on this thread's processor while they live: the machine's other work.
class ProcessorShared {
public:
  explicit ProcessorShared(int spinners) {
    pthread_getaffinity_np(pthread_self(), sizeof mask_, &mask_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    for (int i = 0; i < spinners; ++i)
      spinners_.emplace_back([this, one] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~ProcessorShared() {
    stop_.store(true);
    for (std::thread& spinner : spinners_) spinner.join();
    pthread_setaffinity_np(pthread_self(), sizeof mask_, &mask_);
  }

private:
  cpu_set_t mask_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// A budget on the clock counts none of the time its thread waited for a processor the system gave
// other work: a script of 0.6 of the budget's work, on a processor shared two ways (some 1.2
// times the budget on the clock), runs to its end. Its own waits still count (below).
TEST_F(Budget, ABusyMachineSpendsNoneOfTheBudget) {
  // Instructions that take 0.6 of the budget on this thread's own clock.
  const auto loop = [](long count) { return "for i = 1, " + std::to_string(count) + " do end"; };
  long count = 100000;
  double took = 0.0;
  for (;;) {
    const double start = thread_clock_seconds();
    EXPECT_EQ(run(loop(count).c_str()), "");
    took = thread_clock_seconds() - start;
    if (took >= 0.02 * run_slowdown()) break;
    count *= 2;
  }
  count = static_cast<long>(static_cast<double>(count) * 0.6 * kShortBudget * run_slowdown() / took);
  const std::string work = loop(count);
  const double waitedBefore = thread_wait_seconds();
  const double start = clock_seconds();
  std::string error;
  {
    const ProcessorShared shared(1);
    const ScriptTimeBudget budget(state_, kShortBudget);
    error = run(work.c_str());
  }
  if (thread_wait_seconds() == waitedBefore) GTEST_SKIP() << "the system tells no thread's waits";
  EXPECT_EQ(error, "") << "after " << clock_seconds() - start << " s on the clock";
}

// While a native function waits for the user the script's time stands still, and what runs in
// the state meanwhile has a budget of its own.
TEST_F(Budget, APauseStopsTheClockAndCallsMeanwhileHaveTheirOwn) {
  const ScriptTimeBudget outer(state_, kShortBudget);
  {
    const ScriptBudgetPause waiting(state_);
    EXPECT_EQ(run("local t = os.clock() while os.clock() - t < 0.3 do end"), "");
    const ScriptTimeBudget meanwhile(state_, kShortBudget);
    EXPECT_NE(run("while true do end").find("longer than 0.2 s"), std::string::npos);
    EXPECT_TRUE(meanwhile.stopped());
  }
  // Past the pause the outer budget still has its time: a short call runs (a fixed amount of work,
  // so that a loaded machine's slower run cannot spend it).
  EXPECT_EQ(run("local x = 0 for i = 1, 1000 do x = x + i end"), "");
  EXPECT_FALSE(outer.stopped());
  EXPECT_NE(run("while true do end").find("longer than 0.2 s"), std::string::npos);
  EXPECT_TRUE(outer.stopped());
}

// A call under a budget of its own tells whether the budget ended it; inside a running budget
// that one's time holds.
TEST_F(Budget, ACallWithinABudgetTellsOfTheStop) {
  const struct {
    const char* chunk;
    int code;
    bool stopped;
  } cases[] = {
      {"return 1", 0, false},
      {"error('plain')", LUA_ERRRUN, false},
      {"while true do end", LUA_ERRRUN, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(luaL_loadstring(state_, c.chunk), 0);
    bool stopped = !c.stopped;
    EXPECT_EQ(call_script_within(state_, 0, 0, kShortBudget, &stopped), c.code) << c.chunk;
    EXPECT_EQ(stopped, c.stopped) << c.chunk;
    lua_settop(state_, 0);
  }
  const ScriptTimeBudget outer(state_, kShortBudget);
  ASSERT_EQ(luaL_loadstring(state_, "while true do end"), 0);
  bool stopped = false;
  EXPECT_EQ(call_script_within(state_, 0, 0, 100.0, &stopped), LUA_ERRRUN);
  EXPECT_TRUE(stopped);
  EXPECT_NE(std::string(lua_tostring(state_, -1)).find("longer than 0.2 s"), std::string::npos);
  lua_settop(state_, 0);
}

// The library's C functions, which the script's own instructions do not measure, are stopped at
// the budget all the same: a pattern match that backtracks for ever, a huge string.rep, a plain
// find that compares a long needle at every place, work on a long table (prepared beforehand,
// outside the budget) and copies of long strings. Results of what finishes in time are the
// library's own.
TEST_F(Budget, HoldsInsideTheLibrarysOwnFunctions) {
  const struct {
    const char* before;  // run without a budget
    const char* chunk;
  } cases[] = {
      {"", "\nreturn string.find(string.rep('a', 78), '.-.-.-.-.-.-b')"},
      {"", "\nreturn string.match(string.rep('a', 78), '(.-)(.-)(.-)(.-)(.-)(.-)b')"},
      {"", "\nfor w in string.gmatch(string.rep('a', 78), '.-.-.-.-.-.-b') do end"},
      {"", "\nreturn (string.rep('a', 78):gsub('.-.-.-.-.-.-b', ''))"},
      {"", "\nreturn pcall(string.find, string.rep('a', 78), '.-.-.-.-.-.-b')"},
      {"", "\nreturn #string.rep('', 2^31 - 1)"},
      {"hay = string.rep('a', 2^22) needle = string.rep('a', 2^16) .. 'b'",
       "\nreturn hay:find(needle, 1, true)"},
      {"t = {} for i = 1, 3e6 do t[i] = i + 0.5 end", "\nreturn #table.concat(t, ',')"},
      {"t = {} for i = 1, 3e6 do t[i] = -i end", "\ntable.sort(t)"},
      {"t = {} for i = 1, 3e6 do t[i] = i end", "\nfor i = 1, 1000 do table.insert(t, 1, i) end"},
      {"s = string.rep('a', 2^24)", "\nfor i = 1, 1000 do local copy = s .. i end"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.before), "") << c.before;
    {
      const double start = thread_clock_seconds();
      const ScriptTimeBudget budget(state_, kShortBudget);
      const std::string error = run(c.chunk);
      const double spent = thread_clock_seconds() - start;
      EXPECT_NE(error.find(":2: the script ran longer than 0.2 s and was stopped"),
                std::string::npos)
          << c.chunk << ": " << error;
      EXPECT_TRUE(budget.stopped()) << c.chunk;
      EXPECT_LT(spent, (kShortBudget + 0.3) * run_slowdown()) << c.chunk;
    }
    ASSERT_EQ(run("t, hay, needle, s = nil collectgarbage()"), "");
  }
  const ScriptTimeBudget budget(state_, kShortBudget);
  EXPECT_EQ(run("assert(select(2, string.find(string.rep('a', 30), '.-.-b')) == nil)\n"
                "assert(string.match('key = value', '(%w+)%s*=%s*(%w+)') == 'key')\n"
                "assert(select(2, ('a,b,,c'):gsub(',', ';')) == 3)\n"
                "assert(#string.rep('ab', 1000) == 2000)\n"
                "assert(table.concat({1, 2.5, 'x'}, '-') == '1-2.5-x')"),
            "");
  EXPECT_FALSE(budget.stopped());
}

// A native that waits in C (for the blocks to stay out, for the engine's work) tells the budget:
// the time is the script's, and a loop around the native is stopped within the budget and one
// wait, though it runs only a few instructions of its own.
int wait_in_c(lua_State* state) {
  const double until = clock_seconds() + lua_tonumber(state, 1);
  while (clock_seconds() < until) {
  }
  count_script_wait(state);
  return 0;
}

TEST_F(Budget, ALoopAroundANativeThatWaitsIsStopped) {
  lua_register(state_, "waitInC", wait_in_c);
  const struct {
    const char* chunk;
    const char* where;
  } cases[] = {
      {"for i = 1, 1000 do waitInC(0.01) end", ":1: "},
      {"\nwhile true do pcall(waitInC, 0.01) end", ":2: "},
      {"local co = coroutine.wrap(function() for i = 1, 1000 do waitInC(0.01) end end)\nco()",
       ":1: "},
  };
  for (const auto& c : cases) {
    const double start = thread_clock_seconds();
    const ScriptTimeBudget budget(state_, kShortBudget);
    const std::string error = run(c.chunk);
    EXPECT_NE(error.find(std::string(c.where) + "the script ran longer than 0.2 s"),
              std::string::npos)
        << c.chunk << ": " << error;
    EXPECT_LT(thread_clock_seconds() - start, (kShortBudget + 0.1) * run_slowdown()) << c.chunk;
  }
  // Once told, the budget looks at its usual pace again: a quick script runs on.
  const ScriptTimeBudget budget(state_, kShortBudget);
  EXPECT_EQ(run("waitInC(0.01) for i = 1, 100000 do end waitInC(0.01)"), "");
  EXPECT_FALSE(budget.stopped());
}

// Once the budget has stopped a script, nothing of it runs on: a message handler of xpcall
// (which Lua 5.1 runs with the hooks off when the error comes from a hook), one that loops after
// the script's own error, or a pcall around the stop inside the handler. Each ends within the
// budget and a margin, with the budget's error at the script's line.
TEST_F(Budget, NoMessageHandlerGetsPastTheStop) {
  const struct {
    const char* chunk;
    const char* where;
  } cases[] = {
      {"xpcall(function() while true do end end, function() while true do end end)", ":1: "},
      {"xpcall(function() error('first') end,\n function() while true do end end)", ":2: "},
      {"\nxpcall(function() while true do end end,\n"
       " function(e) while true do pcall(error, e) end end)", ":3: "},
      {"while true do\n xpcall(function() while true do end end,\n"
       " function() return xpcall(function() while true do end end, function() while true do end end) end)\n"
       "end", ":3: "},
  };
  for (const auto& c : cases) {
    const HangGuard guard(c.chunk, std::chrono::seconds(20));
    const double start = thread_clock_seconds();
    const ScriptTimeBudget budget(state_, kShortBudget);
    const std::string error = run(c.chunk);
    EXPECT_LT(thread_clock_seconds() - start, (kShortBudget + 0.3) * run_slowdown()) << c.chunk;
    EXPECT_NE(error.find(std::string(c.where) + "the script ran longer than 0.2 s and was stopped"),
              std::string::npos)
        << c.chunk << ": " << error;
    EXPECT_TRUE(budget.stopped()) << c.chunk;
  }
}

// Coroutines made before the stop meet it at their first instruction, not after a count of their
// own, and so does the thread that resumed the one stopped: none of the later ones gets to count.
TEST_F(Budget, CoroutinesMadeBeforeTheStopMeetItAtOnce) {
  const ScriptTimeBudget budget(state_, kShortBudget);
  const std::string error = run(
      "late, started = 0, false\n"
      "local all = {}\n"
      "for i = 1, 2400 do all[i] = coroutine.create(function()\n"
      "  if started then while true do late = late + 1 end end\n"
      "  started = true while true do end\n"
      "end) end\n"
      "for i = 1, #all do coroutine.resume(all[i]) end");
  EXPECT_NE(error.find("the script ran longer than 0.2 s and was stopped"), std::string::npos)
      << error;
  lua_getglobal(state_, "late");
  EXPECT_EQ(lua_tonumber(state_, -1), 0);
  lua_pop(state_, 1);
}

// A coroutine made while no budget ran (it has no check of its own) is stopped all the same once
// a budget's script resumes it, whether through resume or a wrapped function.
TEST_F(Budget, ACoroutineMadeUnderNoBudgetIsStoppedUnderOne) {
  ASSERT_EQ(run("worker = coroutine.create(function() while true do end end)\n"
                "wrapped = coroutine.wrap(function() while true do end end)"),
            "");
  for (const char* chunk : {"return coroutine.resume(worker)", "wrapped()"}) {
    const HangGuard guard(chunk, std::chrono::seconds(20));
    const ScriptTimeBudget budget(state_, kShortBudget);
    EXPECT_NE(run(chunk).find("the script ran longer than 0.2 s and was stopped"),
              std::string::npos)
        << chunk;
    EXPECT_TRUE(budget.stopped()) << chunk;
  }
}

// A full collection (or a long step) of a big heap is work like any other: the budget stops it
// between two steps of the collector. A collector the state stopped stays stopped after it. The
// heap is collected once beforehand, so that the step has a whole cycle before it.
TEST_F(Budget, HoldsInsideACollection) {
  ASSERT_TRUE(call_native_protected(state_, open_counted_collector, nullptr));
  ASSERT_EQ(run("heap = {} for i = 1, 2000 do\n"
                "  local part = {} for j = 1, 1000 do part[j] = {} end heap[i] = part\n"
                "end collectgarbage()"),
            "");
  for (const char* chunk : {"\ncollectgarbage('step', 1e7)", "\ncollectgarbage('collect')"}) {
    const double start = thread_clock_seconds();
    const ScriptTimeBudget budget(state_, 0.01);
    const std::string error = run(chunk);
    EXPECT_NE(error.find(":2: the script ran longer than 0.01 s and was stopped"),
              std::string::npos)
        << chunk << ": " << error;
    EXPECT_LT(thread_clock_seconds() - start, (0.01 + 0.1) * run_slowdown()) << chunk;
  }
  EXPECT_EQ(run("heap = nil collectgarbage() collectgarbage('stop')\n"
                "local before = collectgarbage('count')\n"
                "collectgarbage() for i = 1, 1e5 do local t = {} end\n"
                "assert(collectgarbage('count') > before + 1000, 'collected')\n"
                "collectgarbage('restart')"),
            "");
}

// On the audio thread a script's collection or step on a pooled state is one single step, as a
// block end's: a whole cycle of a big heap in every block takes longer than the block, yet stays
// under the block budget. Elsewhere the same state collects whole.
TEST(PooledCollector, OnTheAudioThreadACollectionIsOneStep) {
  lua_State* state = script_pool_new_state();
  ASSERT_NE(state, nullptr);
  luaL_openlibs(state);
  ASSERT_TRUE(call_native_protected(state, open_counted_collector, nullptr));
  ScriptFailures failures;
  ASSERT_TRUE(run_script_chunk_noting(state, "heap = {} for i = 1, 1e5 do heap[i] = {} end "
                                             "collectgarbage() collectgarbage('stop') heap = nil "
                                             "garbage = collectgarbage('count')",
                                      failures))
      << failures.first();
  {
    const ScriptAudioThreadScope audioThread;
    for (const char* chunk : {"collectgarbage('collect')", "collectgarbage('step', 1e7)"}) {
      failures = ScriptFailures();
      EXPECT_TRUE(run_script_chunk_noting(
          state, (std::string(chunk) + " assert(collectgarbage('count') > garbage * 0.9, "
                                       "'a whole collection')").c_str(),
          failures))
          << chunk << ": " << failures.first();
    }
  }
  EXPECT_TRUE(run_script_chunk_noting(
      state, "collectgarbage() assert(collectgarbage('count') < garbage / 2, 'collected')",
      failures))
      << failures.first();
  script_pool_close_state(state);
}

// A table too big for one step is traversed in pieces, one a block end's step: rehashed, now and
// then written with new values and emptied between the pieces, over several cycles, it keeps
// every entry's value (a value stored or moved where the pieces had passed, and not marked,
// would be freed while the table holds it).
TEST(PooledCollector, ABigTableChangedBetweenItsPiecesKeepsEveryValue) {
  lua_State* state = script_pool_new_state();
  ASSERT_NE(state, nullptr);
  luaL_openlibs(state);
  ScriptFailures failures;
  ASSERT_TRUE(run_script_chunk_noting(state,
      "big, seed, counter = {}, 1, 0\n"
      "for i = 1, 2^16 do big['key ' .. i] = { k = 'key ' .. i } end\n"
      "function churn(values)\n"
      "  for j = 1, values and 64 or 0 do\n"
      "    seed = (seed * 1103515245 + 12345) % 2^31\n"
      "    local k = 'key ' .. seed % (2^16 + 2^14) + 1\n"
      "    if seed % 7 == 0 then big[k] = nil else big[k] = { k = k } end\n"
      "  end\n"
      // Keys and values the collector does not hold: the table rehashes without new objects.
      "  for j = 1, 512 do\n"
      "    counter = counter + 1\n"
      "    big[counter + 0.5], big[counter - 2^13 + 0.5] = true, nil\n"
      "  end\n"
      "end\n"
      "function check()\n"
      "  for k, v in pairs(big) do\n"
      "    if type(k) == 'string' then assert(v.k == k, k .. ' lost its value') end\n"
      "  end\n"
      "end\n"
      "collectgarbage('stop')",
      failures))
      << failures.first();
  constexpr int kSteps = 3000;
  constexpr int kStepsBetweenChecks = 500;
  constexpr int kStepsBetweenValues = 250;
  for (int step = 1; step <= kSteps; ++step) {
    step_script_collector(state);
    lua_getglobal(state, "churn");
    lua_pushboolean(state, step % kStepsBetweenValues == 0);
    ASSERT_EQ(lua_pcall(state, 1, 0, 0), 0) << lua_tostring(state, -1);
    if (step % kStepsBetweenChecks == 0) {
      ASSERT_TRUE(call_script_function_noting(state, "check", nullptr, failures))
          << "step " << step << ": " << failures.first();
    }
  }
  lua_gc(state, LUA_GCCOLLECT, 0);
  EXPECT_TRUE(call_script_function_noting(state, "check", nullptr, failures)) << failures.first();
  script_pool_close_state(state);
}

// A call that returns after its budget, through a native that waited in C and told no one, is
// stopped all the same: its results give way to the budget's error.
TEST_F(Budget, ACallThatReturnsLateIsStopped) {
  // Works, on the thread's own clock, without a look at the budget.
  lua_register(state_, "waitQuietly", [](lua_State* state) {
    const double until = thread_clock_seconds() + lua_tonumber(state, 1);
    while (thread_clock_seconds() < until) {
    }
    return 0;
  });
  lua_getglobal(state_, "waitQuietly");
  lua_pushnumber(state_, 0.25 * run_slowdown());
  bool stopped = false;
  EXPECT_EQ(call_script_within(state_, 1, 1, kShortBudget, &stopped), LUA_ERRRUN);
  EXPECT_TRUE(stopped);
  EXPECT_STREQ(lua_tostring(state_, -1), "the script ran longer than 0.2 s and was stopped");
  lua_settop(state_, 0);
}

// The plug-in's lookups of a script's callbacks run its __index in protected mode within the
// budget: one that raises, or never returns, finds nothing and the caller goes on; the error of
// one that raised is handed out, for the caller to tell.
TEST_F(Budget, ACallbackLookupNeverTakesTheCaller) {
  const struct {
    const char* chunk;
    bool found;
    bool stopped;
    const char* error;
  } cases[] = {
      {"callbacks = { idle = function() end }", true, false, ""},
      {"callbacks = setmetatable({}, { __index = function(t, k) return print end })", true, false,
       ""},
      {"callbacks = setmetatable({}, { __index = function() error('no') end })", false, false,
       "\"]:1: no"},
      {"callbacks = setmetatable({}, { __index = function() while true do end end })", false,
       true, ""},
      {"setmetatable(_G, { __index = function() while true do end end }) callbacks = nil", false,
       true, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.chunk), "") << c.chunk;
    const HangGuard guard(c.chunk, std::chrono::seconds(20));
    const double start = thread_clock_seconds();
    std::string error;
    EXPECT_EQ(push_script_callback(state_, "idle", "callbacks", kShortBudget, &error), c.found)
        << c.chunk;
    EXPECT_EQ(error.empty(), *c.error == '\0') << c.chunk << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << ": " << error;
    EXPECT_EQ(lua_gettop(state_), c.found ? 1 : 0) << c.chunk;
    EXPECT_LT(thread_clock_seconds() - start, (kShortBudget + 0.3) * run_slowdown()) << c.chunk;
    EXPECT_EQ(script_state_stopped(state_), c.stopped) << c.chunk;
    lua_settop(state_, 0);
    ASSERT_EQ(run("setmetatable(_G, nil)"), "");
    clear_script_state_stop(state_);
    // A table of callbacks the script handed over (a text field's) is looked up the same way.
    lua_getglobal(state_, "callbacks");
    if (!lua_istable(state_, 1)) continue;
    EXPECT_EQ(push_table_callback(state_, 1, "idle", kShortBudget), c.found) << c.chunk;
    EXPECT_EQ(lua_gettop(state_), c.found ? 2 : 1) << c.chunk;
    EXPECT_EQ(script_state_stopped(state_), c.stopped) << c.chunk;
    lua_settop(state_, 0);
    clear_script_state_stop(state_);
  }
}

TEST(ScriptFailureList, KeepsEachMessageOnceInOrder) {
  ScriptFailures failures;
  EXPECT_EQ(failures.first(), "");
  failures.add("a.lua:1: first");
  failures.add("b.lua:2: second");
  failures.add("a.lua:1: first");
  EXPECT_EQ(failures.first(), "a.lua:1: first");
  EXPECT_EQ(failures.errorLines(), "Error: a.lua:1: first\nError: b.lua:2: second\n");
}

// What the audio thread offers is taken once, a text held (or last held) is not kept again, one
// offered while every place is held is dropped, and a long text is cut to the room.
TEST(ScriptErrorSlots, KeepEachNewTextOnceWithinTheirRoom) {
  ScriptErrorSlot slot;
  std::string taken;
  EXPECT_FALSE(slot.take(taken));
  slot.offer("a.lua:1: first");
  slot.offer("a.lua:1: first");
  slot.offer(nullptr);
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken, "a.lua:1: first");
  EXPECT_FALSE(slot.take(taken));
  slot.offer("a.lua:1: first");
  EXPECT_FALSE(slot.take(taken)) << "the text last taken comes again";
  for (int k = 0; k <= ScriptErrorSlot::kPlaces; ++k)
    slot.offer(("b.lua:" + std::to_string(k) + ": more").c_str());
  int held = 0;
  while (slot.take(taken)) ++held;
  EXPECT_EQ(held, ScriptErrorSlot::kPlaces);
  const std::string longText(2 * ScriptErrorSlot::kRoom, 'x');
  slot.offer(longText.c_str());
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken, longText.substr(0, ScriptErrorSlot::kRoom - 1));
}

}  // namespace
