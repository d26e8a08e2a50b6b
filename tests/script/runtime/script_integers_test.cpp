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
};

}  // namespace

TEST(ScriptNumberAsInteger, TruncatesWithinTheRangeAndRefusesTheRest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double number;
    bool integer;
    lua_Integer value;
  } cases[] = {
      {2.9, true, 2},
      {-2.9, true, -2},
      {-9223372036854775808.0, true, std::numeric_limits<lua_Integer>::min()},
      {9223372036854774784.0, true, 9223372036854774784},
      {9223372036854775808.0, false, 0},
      {-9223372036854777856.0, false, 0},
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
        "crypto.aesEncrypt('00', 1e19, 'x')", "msleep(1e19)", "msleep(0/0)"}) {
    const LuaValueList results = eval("return pcall(function() return " + call + " end)");
    ASSERT_EQ(results.values.size(), 2u) << call;
    EXPECT_FALSE(results.values[0].flag) << call;
    EXPECT_NE(results.values[1].text.find("number has no integer representation"),
              std::string::npos)
        << call << ": " << results.values[1].text;
  }
}

TEST_F(ScriptIntegers, IntegersInRangeKeepTheirMeaning) {
  EXPECT_EQ(text("return crypto.intToHex(-1)"), "FFFFFFFF");
  EXPECT_EQ(text("return crypto.intToHex(4294967551)"), "FF");
  EXPECT_EQ(text("return crypto.intToHex('255.9')"), "FF");
  EXPECT_EQ(number("return select('#', crypto.intToHex({}))"), 0);
  EXPECT_EQ(number("return #crypto.random(8) <= 2 and 1 or 0"), 1);
  EXPECT_TRUE(truth("msleep(-5) return true"));
}
