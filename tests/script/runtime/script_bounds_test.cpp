// The time budget holds inside natives that work long in C (crypto, zlib, the compiler, the string
// library's buffers), and the pattern matcher's recursion ends as a script error before the C
// stack does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/threads.h"
#include "script/runtime/script_failures.h"
#include "tests/script/runtime/script_test.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr double kBoundsBudget = 0.2;
// What a stop may cost past the budget: a few counted steps of the native (each row ran at least
// 0.7 s before its work was counted).
constexpr double kBoundsMargin = 0.25;

// Texts far larger than the default memory cap allows, so that one call's work is seconds long
// when it is not counted.
constexpr std::size_t kRoomyCap = std::size_t{768} << 20;

class CountedNatives : public ScriptTest {
 protected:
  void startRoomy() {
    state_ = new_owned_script_state(this, kRoomyCap);
    bootstrap_script_state(state_, nullptr, kProductDefinesText);
  }
  // The chunk's error, empty when it ran.
  std::string run(const std::string& chunk) {
    ScriptFailures failures;
    run_script_chunk_noting(state_, chunk.c_str(), failures);
    return failures.first();
  }
};

// Each call (or loop of calls, whose own instructions are too few for the count) is stopped at
// the budget, with the script's line, however long its work in C would take.
// Before the count each ran seconds past the budget, or for ever.
TEST_F(CountedNatives, AreStoppedInsideTheCallAtTheBudget) {
  startRoomy();
  const struct {
    const char* before;  // run without a budget
    const char* chunk;
  } cases[] = {
      {"", "\nreturn crypto.generatePrime(2048)"},
      {"", "\nreturn crypto.generatePrime(2048, -1)"},
      {"s = string.rep('a', 2^22)", "\nwhile true do crypto.sha(s) end"},
      {"s = string.rep('a', 2^22)",
       "\nxpcall(function() while true do crypto.sha(s) end end, function() while true do end "
       "end)"},
      {"m = string.rep('F', 4000) .. '1'", "\nwhile true do crypto.expMod('3', m, m) end"},
      {"h = string.rep('7', 2^20)", "\nreturn crypto.hexSHA(h)"},
      {"d = string.rep('x', 2^22) k = crypto.generateDSAKeys()",
       "\nwhile true do crypto.dsaSignMessage(d, k) end"},
      {"z = zlib.compress(string.rep('a', 2^26))", "\nreturn #zlib.decompress(z)"},
      {"math.randomseed(1) local t = {} for i = 1, 2^16 do t[i] = string.char(math.random(0, "
       "255)) end d = table.concat(t):rep(2^10)",
       "\nreturn #zlib.compress(d)"},
      {"src = string.rep('x=1 ', 2^23)", "\nreturn loadstring(src)"},
      {"s = string.rep('a', 2^27)", "\nreturn #s:upper()"},
      {"s = string.rep('a', 2^27)", "\nreturn #s:lower()"},
      {"s = string.rep('\"\\n', 2^26)", "\nreturn #string.format('%q', s)"},
      {"s = string.rep('a', 2^27)", "\nreturn #s:gsub('.+', '%0%0')"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.before), "") << c.before;
    {
      const double begun = thread_clock_seconds();
      const ScriptTimeBudget budget(state_, kBoundsBudget);
      const std::string error = run(c.chunk);
      const double spent = thread_clock_seconds() - begun;
      // Work that no longer takes long (a linear hex reader) answers in time instead.
      if (!error.empty()) {
        EXPECT_NE(error.find(":2: the script ran longer than 0.2 s and was stopped"),
                  std::string::npos)
            << c.chunk << ": " << error;
      }
      // The budget and the steps past it stretch where the work runs slower (run_slowdown).
      EXPECT_LT(spent, (kBoundsBudget + kBoundsMargin) * run_slowdown()) << c.chunk;
    }
    ASSERT_EQ(run("s, m, d, h, k, z, src = nil collectgarbage()"), "");
  }
}

// What finishes in time answers as before.
TEST_F(CountedNatives, AnswerAsBeforeWithinTheBudget) {
  start();
  const ScriptTimeBudget budget(state_, kBoundsBudget);
  EXPECT_EQ(run("assert(crypto.sha('abc') == 'A9993E364706816ABA3E25717850C26C9CD0D89D')\n"
                "assert(crypto.expMod('4', '2', '7') == '2')\n"
                "assert(crypto.expMod('3', '0', '7') == '1')\n"
                "local big = string.rep('F', 64) .. 'x-' .. string.rep('f', 64)\n"
                "assert(crypto.plus(big, '1') == '1' .. string.rep('0', 128))\n"
                "assert(crypto.plus('-' .. big, '0') == crypto.minus('0', big))\n"
                "local p, g = crypto.generatePrime(64)\n"
                "assert(#p == 16 and (g == '2' or g == '3' or g == '4'))\n"
                "local text = string.rep('x', 300000)\n"
                "assert(zlib.decompress(zlib.compress(text)) == text)\n"
                "assert(zlib.decompress(zlib.compress(text, true)) == text)\n"
                "assert(loadstring(string.rep('x=1 ', 1000)))\n"
                "local mixed = ('a\\195\\169'):rep(40000)\n"
                "assert(mixed:upper() == ('a\\195\\169'):upper():rep(40000))\n"
                "assert(('ab'):rep(50000):reverse() == ('ba'):rep(50000))"),
            "");
  EXPECT_FALSE(budget.stopped());
}

// Operands far wider than any key answer nothing, as the arithmetic's own failures do.
TEST_F(CountedNatives, OperandsWiderThanTheBoundAnswerNothing) {
  start();
  EXPECT_EQ(number("return select('#', crypto.times(string.rep('F', 4097), '2'))"), 0);
  EXPECT_EQ(number("return select('#', crypto.times(string.rep('F', 4096), '2'))"), 1);
}

// The matcher recurses once per pattern item: past 200 levels it ends the match with an error,
// on any thread's stack; a pattern within the depth matches as Lua's own does.
TEST_F(CountedNatives, ThePatternMatcherHasADepthLimit) {
  start();
  const char* deep[] = {
      "return string.find(string.rep('a', 1e6), string.rep('a?', 1e6))",
      "return string.match(string.rep('x', 3e5), string.rep('(', 30) .. string.rep('.?', 3e5))",
      "return string.gsub(string.rep('a', 300), string.rep('a-', 300) .. 'b', '')",
      "for w in string.gmatch('aaa', string.rep('a*', 201)) do end",
  };
  for (const char* chunk : deep) {
    const std::string error = run(std::string("\n") + chunk);
    EXPECT_NE(error.find(":2: pattern too complex"), std::string::npos) << chunk << ": " << error;
  }
  EXPECT_EQ(number("return select(2, string.find(string.rep('a', 150), string.rep('a?', 150)))"),
            150);
  EXPECT_EQ(text("return (string.gsub('key = value', '(%w+)%s*=%s*(%w+)', '%2=%1'))"),
            "value=key");
}

// The matcher with its depth limit and work count answers exactly as Debian's Lua 5.1 does: the
// same 240,000 calls (find, match, gsub and gmatch of 60,000 random patterns and texts) in both.
TEST(PatternMatcher, AnswersAsDebiansLua) {
  const std::string cases = std::string(KESTREL_TEST_FIXTURES) + "/script/pattern_cases.lua";
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  ASSERT_EQ(luaL_dofile(state, cases.c_str()), 0) << lua_tostring(state, -1);
  const std::string ours = lua_tostring(state, -1);
  lua_close(state);
  FILE* pipe = popen(("lua5.1 -e \"io.write(dofile('" + cases + "'))\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string debians;
  char piece[65536];
  for (size_t read; (read = std::fread(piece, 1, sizeof piece, pipe)) > 0;) debians.append(piece, read);
  ASSERT_EQ(pclose(pipe), 0) << "Debian's lua5.1 is needed (./setup installs it)";
  EXPECT_EQ(ours.size(), debians.size());
  EXPECT_TRUE(ours == debians);
}

}  // namespace
