// The crypto table: hashes, big-integer arithmetic in hexadecimal, code-book block ciphers and
// DSA signatures, with their argument rules and failure codes.
#include "script_test.h"

namespace {

// Each test runs Lua calls in an interpreter that SetUp has started. Globals set by one eval stay
// for later calls in the same test, which the cipher and DSA tests depend on.
class Crypto : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    start();
  }
  // The results of the call as "nothing", one text, or texts joined by a blank.
  std::string answer(const std::string& call) {
    const LuaValueList r = eval("return " + call);
    // EXPECT is used because an ASSERT can't return from a function that yields a string; a failed
    // call is reported and its values are still joined.
    EXPECT_FALSE(r.error) << call;
    // No result at all is kept apart from a nil result, which gives "nil". Refused arithmetic
    // calls return no values, while the cipher and DSA calls return nil or false with a code.
    if (r.values.empty()) return "nothing";
    std::string joined;
    for (const LuaValue& v : r.values) {
      if (!joined.empty()) joined += ' ';
      // Numbers are cut to whole ones, so 1.5 would read "1", and a table or any other type reads
      // "nil". The text 'true' and the boolean true look alike here.
      joined += v.type == LuaValue::kStringType   ? v.text
                : v.type == LuaValue::kNumberType ? std::to_string(static_cast<int>(v.number))
                : v.type == LuaValue::kBooleanType ? (v.flag ? "true" : "false")
                                                   : "nil";
    }
    return joined;
  }
};

TEST_F(Crypto, ExactResults) {
  // Operands and results are hexadecimal: 100 divided by 7 is 256 / 7 = 36 remainder 4, hence "24"
  // and "4". A remainder takes the divisor's sign range, so -7 modulo 3 is 2. The inverse of 3
  // modulo B is 4, since 12 = 11 + 1, and 2 has none modulo 4, which gives "0". For expMod, 4 to
  // the 13th is 67108864, which leaves 415 = 19F modulo 501; a base equal to the modulus is
  // refused.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"crypto.sha('abc')", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"crypto.sha('')", "nothing"},
      {"crypto.sha('abc', 'd')", "nothing"},
      {"crypto.sha({})", "nothing"},
      {"crypto.hexSHA(('00'):rep(20))", "6768033E216468247BD031A0A2D9876D79818F8F"},
      {"crypto.hexSHA(('00ff'):rep(10))", "5E40DAC27A8AAA992376A11F67E8B2EF61F525D4"},
      {"crypto.hexSHA('7')", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"crypto.plus('FF', '1')", "100"},
      {"crypto.plus('ff', 1)", "100"},
      {"crypto.minus('1', '1')", "0"},
      {"crypto.times('10', '10')", "100"},
      {"crypto.dividedBy('100', '7')", "24"},
      {"crypto.modulo('100', '7')", "4"},
      {"crypto.modulo('-7', '3')", "2"},
      {"crypto.dividedBy('100', '0')", "nothing"},
      {"crypto.modulo('100', '0')", "nothing"},
      {"crypto.inverseMod('3', 'B')", "4"},
      {"crypto.inverseMod('2', '4')", "0"},
      {"crypto.inverseMod('2', '0')", "nothing"},
      {"crypto.plus('1')", "nothing"},
      {"crypto.plus('1', '')", "nothing"},
      {"crypto.expMod('4', 'D', '1F5')", "19F"},
      {"crypto.expMod('1F5', '2', '1F5')", "nothing"},
      {"crypto.expMod('-5', '2', '0')", "nothing"},
      {"crypto.intToHex(-1)", "FFFFFFFF"},
      {"crypto.intToHex(255)", "FF"},
      {"crypto.intToHex('255')", "FF"},
      {"crypto.intToHex(0)", "0"},
      {"crypto.intToHex('x')", "nothing"},
      {"crypto.intToHex(1, 2)", "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.call), c.expected) << c.call;
}

// Each digit is the remainder modulo 16 of a value whose magnitude shrinks by four bits a step.
TEST_F(Crypto, NegativeResultsGiveTheirDigitsWithoutSign) {
  // Division by 16 truncates towards zero, so these are not two's complement digits. For -FF the
  // lowest digit is -255 mod 16 = 1, then -15 remains and gives 1 again: "11". For -1234 the
  // remainders of -4, -3, -2 and -1 give C, D, E and F, lowest first.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"crypto.minus('1', '2')", "F"},    {"crypto.minus('0', '10')", "F0"},
      {"crypto.minus('0', 'FF')", "11"},  {"crypto.minus('0', '1234')", "FEDC"},
      {"crypto.times('-3', '5')", "1"},   {"crypto.plus('-FFFF', '0')", "1111"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.call), c.expected) << c.call;
}

TEST_F(Crypto, ResultsWiderThan2048BitsKeepTheir512LowestDigits) {
  // 512 digits hold 2048 bits. A cut result keeps its leading zeros, as in the third case, where
  // the top 1 of 601 digits is lost. In the fourth, -3 gives D and the leading 2 falls away. The
  // last product has only 500 digits, so it passes uncut between the two calls and divides back
  // exactly.
  const struct {
    const char* call;
    std::string expected;
  } cases[] = {
      {"crypto.plus(('F'):rep(512), '0')", std::string(512, 'F')},
      {"crypto.times(('F'):rep(600), '2')", std::string(511, 'F') + "E"},
      {"crypto.plus('1' .. ('0'):rep(600), '1')", std::string(511, '0') + "1"},
      {"crypto.minus('0', '2' .. ('0'):rep(511) .. '3')", std::string(511, '0') + "D"},
      {"crypto.dividedBy(crypto.times(('F'):rep(250), ('F'):rep(250)), ('F'):rep(250))",
       std::string(250, 'F')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(std::string("return ") + c.call), c.expected) << c.call;
}

TEST_F(Crypto, RandomNumbersStayBelowTheirBitCount) {
  // A missing, negative or too large bit count and a surplus argument all get the 2048-bit limit,
  // 512 digits. The lengths are upper bounds because a small value has fewer digits.
  const struct {
    const char* call;
    size_t maxDigits;
  } cases[] = {{"crypto.random(8)", 2}, {"crypto.random()", 512}, {"crypto.random(-1)", 512},
               {"crypto.random(1e6)", 512}, {"crypto.random(8, 9)", 512}};
  for (const auto& c : cases) EXPECT_LE(text(std::string("return ") + c.call).size(), c.maxDigits);
  // Two equal draws of 128 bits are too unlikely to disturb the test.
  EXPECT_NE(text("return crypto.random(128)"), text("return crypto.random(128)"));
  EXPECT_EQ(text("return crypto.random(0)"), "0");
}

// For p = 2q - 1 the library's generator belongs to a Lucas sequence, so only the
// p = 2q + 1 case is checked by exponentiation.
TEST_F(Crypto, PrimesComeWithTheirSubgroupGenerator) {
  // This is a printf format, so Lua's % operator is written %%. With p = 47 and delta 1, q is 23
  // and the bit count is floor(log2 47) + 1 = 6; with delta -1, q is (p + 1) / 2. Trial division
  // is affordable only because the primes have at most 16 bits. g to the power q being 1 shows
  // that g lies in the subgroup of order q.
  const char* check =
      "local p, g = crypto.generatePrime(%s)\n"
      "local delta = %d\n"
      "local q = crypto.dividedBy(crypto.minus(p, delta == 1 and '1' or '-1'), '2')\n"
      "local function isPrime(n) n = tonumber(n, 16) for d = 2, math.sqrt(n) do "
      "if n %% d == 0 then return false end end return true end\n"
      "return #crypto.intToHex(tonumber(p, 16)), isPrime(p), isPrime(q), "
      "delta == -1 or crypto.expMod(g, q, p) == '1', math.floor(math.log(tonumber(p, 16)) / math.log(2)) + 1";
  // Requests of 3 and -4 bits both yield 6-bit primes, and a second argument that is no number
  // acts as delta 1.
  const struct {
    const char* arguments;
    int delta;
    int bits;
  } cases[] = {{"3", 1, 6}, {"-4", 1, 6}, {"12", 1, 12}, {"16, -1", -1, 16}, {"10, 'x'", 1, 10}};
  for (const auto& c : cases) {
    // The buffer must hold the whole filled-in script: snprintf would cut a longer one, and Lua
    // would then refuse it.
    char chunk[1024];
    std::snprintf(chunk, sizeof chunk, check, c.arguments, c.delta);
    const LuaValueList r = eval(chunk);
    ASSERT_FALSE(r.error) << c.arguments;
    // The count must be settled before the indexed reads below.
    ASSERT_EQ(r.values.size(), 5u) << c.arguments;
    EXPECT_TRUE(r.values[1].flag) << c.arguments;
    EXPECT_TRUE(r.values[2].flag) << c.arguments;
    EXPECT_TRUE(r.values[3].flag) << c.arguments;
    EXPECT_EQ(r.values[4].number, c.bits) << c.arguments;
  }
}

TEST_F(Crypto, BlockCiphersUseEachBlockOnItsOwn) {
  // The AES-128 example of FIPS-197, twice: the same block gives the same cipher block.
  eval("plain = ('00112233445566778899AABBCCDDEEFF'):gsub('%x%x', function(h) "
       "return string.char(tonumber(h, 16)) end)\n"
       "function hex(s) return (s:gsub('.', function(c) return ('%02X'):format(c:byte()) end)) "
       "end");
  // The key is given as hexadecimal text and its length in bytes, 16 here.
  EXPECT_EQ(text("return hex(crypto.aesEncrypt('000102030405060708090A0B0C0D0E0F', 16, "
                 "plain .. plain))"),
            "69C4E0D86A7B0430D8CDB78070B4C55A69C4E0D86A7B0430D8CDB78070B4C55A");
  const char* ciphers[][2] = {{"aesEncrypt", "aesDecrypt"}, {"serpentEncrypt", "serpentDecrypt"}};
  for (const auto& pair : ciphers) {
    const std::string e = std::string("crypto.") + pair[0], d = std::string("crypto.") + pair[1];
    // The key text may be shorter than the stated length: three bytes for 32. The data is two
    // blocks long.
    EXPECT_TRUE(truth("local s = ('0123456789abcdef'):rep(2) local k = 'C0FFEE' return " + d +
                      "(k, 32, " + e + "(k, 32, s)) == s"))
        << pair[0];
    // The final true makes decryption drop the trailing zero bytes, so 4 + 12 bytes come back as
    // 4.
    EXPECT_EQ(text("local s = 'text' .. ('\\0'):rep(12) return " + d + "('1', 16, " + e +
                   "('1', 16, s), true)"),
              "text")
        << pair[0];
    // Data that is no multiple of 16 bytes gives the positive code 1. The negative codes concern
    // the arguments: -1 for too few, -2 for too many, -3 for an unusable value such as a key
    // length of 0 or 1e9.
    EXPECT_EQ(answer(e + "('1', 16, ('x'):rep(15))"), "nil 1");
    EXPECT_EQ(answer(e + "('1', 16)"), "nil -1");
    EXPECT_EQ(answer(e + "('1', 16, ('x'):rep(16), true, 5)"), "nil -2");
    EXPECT_EQ(answer(e + "('', 16, ('x'):rep(16))"), "nil -3");
    EXPECT_EQ(answer(e + "('1', 0, ('x'):rep(16))"), "nil -3");
    EXPECT_EQ(answer(e + "('1', 16, '')"), "nil -3");
    EXPECT_EQ(answer(e + "('1', 1e9, ('x'):rep(16))"), "nil -3");
  }
  // Serpent takes any key of up to 32 bytes, AES only 16, 24 or 32.
  EXPECT_TRUE(truth("local s = ('q'):rep(16) return crypto.serpentDecrypt('AB', 5, "
                    "crypto.serpentEncrypt('AB', 5, s)) == s"));
  // The same five-byte key that Serpent has just accepted.
  EXPECT_EQ(answer("crypto.aesEncrypt('AB', 5, ('q'):rep(16))"), "nil -3");
}

TEST_F(Crypto, DsaSignaturesVerifyAndRejectChanges) {
  // The keys are left in the globals private and public, which every later call in this test
  // reads.
  const LuaValueList keys = eval("private, public = crypto.generateDSAKeys(1, 2) "
                                 "return #private, #public, private:byte(1), public:byte(1)");
  ASSERT_FALSE(keys.error);
  ASSERT_EQ(keys.values.size(), 4u);
  EXPECT_EQ(keys.values[2].number, 0x30);  // both DER sequences
  EXPECT_EQ(keys.values[3].number, 0x30);
  // The signature also stays as a global for the cases below. Its 40 bytes are the two numbers of
  // a DSA signature, 20 bytes each.
  EXPECT_EQ(number("signature = crypto.dsaSignMessage('licence text', private) return #signature"),
            40);
  // Code 5 means that the signature does not match, whether the text changed by one letter or the
  // signature lost a byte; 7 means an unreadable key, in signing as in checking. A number as third
  // argument to dsaSignMessage makes the signature repeatable, while without it two signatures of
  // one text differ. Both kinds verify.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"crypto.dsaCheckSignature('licence text', signature, public)", "true"},
      {"crypto.dsaCheckSignature('licence texT', signature, public)", "false 5"},
      {"crypto.dsaCheckSignature('licence text', signature:sub(2), public)", "false 5"},
      {"crypto.dsaCheckSignature('licence text', signature, 'garbage')", "false 7"},
      {"crypto.dsaCheckSignature('licence text', signature)", "false -1"},
      {"crypto.dsaCheckSignature('a', signature, public, 1)", "false -2"},
      {"crypto.dsaCheckSignature('a', {}, public)", "false -3"},
      {"crypto.dsaSignMessage('a')", "nil -1"},
      {"crypto.dsaSignMessage('a', private, 1, 2)", "nil -2"},
      {"crypto.dsaSignMessage({}, private)", "nil -3"},
      {"crypto.dsaSignMessage('a', 'not a key')", "nil 7"},
      {"crypto.dsaSignMessage('a', private, 7) == crypto.dsaSignMessage('a', private, 7)",
       "true"},
      {"crypto.dsaSignMessage('a', private) ~= crypto.dsaSignMessage('a', private)", "true"},
      {"crypto.dsaSignMessage('a', private, 7) ~= crypto.dsaSignMessage('b', private, 7)",
       "true"},
      {"crypto.dsaCheckSignature('b', crypto.dsaSignMessage('b', private, 7), public)", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.call), c.expected) << c.call;
  // A seed of the wrong type raises a script error instead of returning a code, so answer() can't
  // be used.
  EXPECT_TRUE(eval("crypto.dsaSignMessage('a', private, 'seed')").error);
}

}  // namespace
