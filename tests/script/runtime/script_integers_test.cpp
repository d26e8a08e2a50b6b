// Script numbers read as integers: NaN and numbers beyond lua_Integer have no integer, so the
// functions that take one raise instead of converting them (undefined behaviour).
#include <cmath>
#include <limits>

#include "script/runtime/lua_support.h"
#include "script_test.h"

namespace {

class ScriptIntegers : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    start();
  }
  // The message the call raises, or "no error".
  std::string errorOf(const std::string& call) {
    const LuaValueList results = eval("return pcall(function() return " + call + " end)");
    if (results.values.empty() || results.values[0].flag) return "no error";
    return results.values.size() > 1 ? results.values[1].text : "";
  }
};

// lua_Integer is ptrdiff_t: 64 bits wide in the 64-bit build, 32 in the 32-bit one.
constexpr bool kWideIntegers = sizeof(lua_Integer) == 8;

TEST(ScriptNumberAsInteger, TruncatesWithinTheRangeAndRefusesTheRest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // The largest double below the range's end, the end, and the double below the range's start.
  constexpr double kBelowEnd = kWideIntegers ? 9223372036854774784.0 : 2147483647.75;
  constexpr double kEnd = kWideIntegers ? 9223372036854775808.0 : 2147483648.0;
  constexpr double kBeforeStart = kWideIntegers ? -9223372036854777856.0 : -2147483649.0;
  constexpr lua_Integer kBelowEndInteger =
      std::numeric_limits<lua_Integer>::max() - (kWideIntegers ? 1023 : 0);
  const struct {
    double number;
    bool integer;
    lua_Integer value;
  } cases[] = {
      {2.9, true, 2},
      {-2.9, true, -2},
      {-kEnd, true, std::numeric_limits<lua_Integer>::min()},
      {kBelowEnd, true, kBelowEndInteger},
      {kEnd, false, 0},
      {kBeforeStart, false, 0},
      {1e19, false, 0},
      {kInfinity, false, 0},
      {-kInfinity, false, 0},
      {kNaN, false, 0},
  };
  for (const auto& c : cases) {
    lua_Integer value = 0;
    EXPECT_EQ(integer_of_script_number(c.number, value), c.integer) << c.number;
    EXPECT_EQ(value, c.value) << c.number;
  }
}

TEST_F(ScriptIntegers, LibzubFunctionsRaiseForANumberWithoutInteger) {
  for (const std::string call :
       {"crypto.dsaSignMessage('m', 'k', 1e19)", "crypto.dsaSignMessage('m', 'k', 0/0)",
        "crypto.intToHex(0/0)", "crypto.intToHex('1e300')", "crypto.random(-1e19)",
        "crypto.aesEncrypt('00', 1e19, 'x')", "msleep(1e19)", "msleep(0/0)"})
    EXPECT_NE(errorOf(call).find("number has no integer representation"), std::string::npos)
        << call << ": " << errorOf(call);
}

TEST_F(ScriptIntegers, IntegersInRangeKeepTheirMeaning) {
  EXPECT_EQ(text("return crypto.intToHex(-1)"), "FFFFFFFF");
  if (kWideIntegers) {
    EXPECT_EQ(text("return crypto.intToHex(4294967551)"), "FF");
  }
  EXPECT_EQ(text("return crypto.intToHex('255.9')"), "FF");
  EXPECT_EQ(number("return select('#', crypto.intToHex({}))"), 0);
  EXPECT_EQ(number("return #crypto.random(8) <= 2 and 1 or 0"), 1);
  EXPECT_TRUE(truth("msleep(-5) return true"));
}

// LuaSocket's counts: its cores convert them unchecked, and a negative skip answered values
// from below its own frame.
TEST_F(ScriptIntegers, SocketAndMimeCountsOutsideIntRaise) {
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"mime.eol(1e19, 'a')", "number has no integer representation"},
      {"mime.dot(0/0, 'a')", "number has no integer representation"},
      {"mime.wrp(-1, 'abc')", "count must be 0 to 2147483647"},
      {"mime.qpwrp(76, 'abc', 2^40)",
       kWideIntegers ? "count must be 0 to 2147483647" : "number has no integer representation"},
      {"socket.skip(-3)", "count must be 0 to 2147483647"},
      {"socket.skip(1e19, 'a')", "number has no integer representation"},
  };
  for (const auto& c : cases)
    EXPECT_NE(errorOf(c.call).find(c.error), std::string::npos)
        << c.call << ": " << errorOf(c.call);
  EXPECT_EQ(text("return (mime.eol(0, 'a\\nb', '\\r\\n'))"), "a\r\nb");
  EXPECT_EQ(number("return select('#', socket.skip(1, 'a', 'b'))"), 1);
  EXPECT_EQ(text("return (socket.skip(1, 'a', 'b'))"), "b");
  EXPECT_EQ(text("return (mime.wrp(0, 'abc', 2))"), "\r\nab\r\nc");
}

}  // namespace
