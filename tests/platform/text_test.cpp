// Identifier texts, classic-locale numbers and the 15-bit random source.
#include "platform/identifier.h"
#include "platform/numbers.h"
#include "platform/random15.h"
#include "platform/utf8_text.h"
#include "tests/support/tree_paths.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

// Checks helpers for identifiers, number text, pseudo-random values and UTF-8 by running small
// tables of inputs through them and comparing results. The number tests preset the output variable
// to 99, so a refused parse must also be seen to leave it alone. No fixture is shared, but the
// locale and the generator behind random15() outlive a single statement or test, so one test puts
// the C locale back and the other seeds again before it compares.
TEST(Identifier, RewritesInPlaceKeepingTheLength) {
  struct Case {
    const char* text;
    size_t capacity;
    const char* expected;
  } cases[] = {
      {"9 lives-left", 32, "__lives_left"},
      {"abc123", 32, "abc123"},
      {"", 2, "_"},
      {"", 1, ""},
      {"a_b\xc3\xa9", 32, "a_b__"},
      {"abc-def", 3, "abc-def"},  // only the first capacity characters are examined
  };
  // Each byte outside letters, digits and underscore becomes one underscore, so the two bytes of
  // \xc3\xa9 give two, and a leading digit is replaced as well. An empty text turns into "_" only
  // when the capacity has room for it and the terminator: 2 is enough, 1 is not.
  for (const Case& c : cases) {
    char buffer[32] = {};
    std::strcpy(buffer, c.text);
    make_identifier(buffer, c.capacity);
    EXPECT_STREQ(buffer, c.expected) << c.text;
    std::string text = c.text;
    // The string form takes no capacity, so it is compared only on rows where the capacity covers
    // the whole text.
    if (c.capacity == 32) {
      EXPECT_EQ(make_identifier_string(text), c.expected);
    }
  }
  std::string empty;
  EXPECT_EQ(make_identifier_string(empty), "_");
}

TEST(Numbers, PrintWithSixSignificantDigits) {
  // 1234.567 has seven digits and is rounded to 1234.57. 1e6 would need seven digits before the
  // point, so it switches to exponent form, as does 0.00001, while 0.0001 still prints plainly.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"}, {44100, "44100"}, {1234.567, "1234.57"}, {0.0001, "0.0001"},
      {-2.5, "-2.5"}, {1e6, "1e+06"}, {0.00001, "1e-05"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text);
}

TEST(Numbers, IgnoreTheUserLocale) {
#ifdef KESTREL_LOCALE_DIR
  // glibc reads LOCPATH when it loads a locale, so this must come before setlocale.
  setenv("LOCPATH", KESTREL_LOCALE_DIR, 1);
#endif
  // German writes the decimal point as a comma, so a helper that followed the locale would print
  // "0,5" and stop reading "0.25" at the point.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
  EXPECT_EQ(number_text(0.5), "0.5");
  double value = 0;
  EXPECT_TRUE(number_parse_finite("0.25", value));
  EXPECT_EQ(value, 0.25);
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, "C");
}

TEST(Numbers, ParseRefusesWhatIsNotFinite) {
  // Leading blanks and trailing text are accepted, and a text without a number still succeeds with
  // 0.
  const std::pair<const char*, double> readable[] = {
      {"0.25", 0.25}, {"  1e3", 1000}, {"", 0}, {"word", 0}, {"-3.5dB", -3.5}};
  for (const auto& [text, expected] : readable) {
    double value = 99;
    EXPECT_TRUE(number_parse_finite(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // 1e999 is written as a finite number but overflows double, so it is refused like a spelled-out
  // infinity.
  for (const char* text : {"nan", "inf", "-inf", "1e999"}) {
    double value = 99;
    EXPECT_FALSE(number_parse_finite(text, value)) << text;
    EXPECT_EQ(value, 99) << text;
  }
  // The range that counts is that of the destination: 1e39 fits a double but not a float, whose
  // largest value is about 3.4028e38.
  float narrow = 99;
  EXPECT_FALSE(number_parse_finite("1e39", narrow));
  EXPECT_EQ(narrow, 99);
  EXPECT_TRUE(number_parse_finite("-3.40282e+38", narrow));
  EXPECT_EQ(narrow, -3.40282e+38f);
}

TEST(Numbers, AWholeWordIsANumberOnlyWithNothingAfterIt) {
  const std::pair<const char*, double> words[] = {{"0.25", 0.25}, {"-3", -3}, {"1e3", 1000}};
  for (const auto& [text, expected] : words) {
    double value = 99;
    EXPECT_TRUE(number_parse_whole(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // The empty text and "word", which number_parse_finite reads as 0, are refused here.
  for (const char* text : {"", "word", "-3.5dB", "1 2"}) {
    double value = 99;
    EXPECT_FALSE(number_parse_whole(text, value)) << text;
    EXPECT_EQ(value, 99) << text;
  }
}

TEST(Random15, StaysInFifteenBitsAndRepeatsFromASeed) {
  Random15 a(1234), b(1234);
  int lowest = kRandom15Max, highest = 0;
  double sum = 0;
  for (int i = 0; i < 100000; ++i) {
    const int x = a.next();
    ASSERT_EQ(x, b.next());
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
    sum += x;
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, kRandom15Max);
  // The spread of a uniform 15-bit value is about 9459, so the mean of 100000 draws strays by
  // about 30; 200 leaves ample room.
  EXPECT_NEAR(sum / 100000, kRandom15Max / 2.0, 200);

  random15_seed(42);
  const int first = random15();
  random15_seed(42);
  EXPECT_EQ(random15(), first);
}

// Seeds from keys that differ in one word or one text start unrelated generators; the same key
// gives the same seed again, and where one text ends is part of the key.
TEST(Random15, KeyedSeedsRepeatForTheSameKeyAndStartUnrelatedGeneratorsOtherwise) {
  const auto key = [](uint32_t id, const char* name, uint32_t voice) {
    return Random15Key().add(id).add(name).add(voice).seed();
  };
  std::vector<uint32_t> seeds;
  for (uint32_t id = 1; id <= 100; ++id)
    for (uint32_t voice = 0; voice < 10; ++voice) seeds.push_back(key(id, "mallet", voice));
  seeds.push_back(key(1, "mallet_2", 0));
  // The set drops duplicates, so equal sizes mean that all 1001 seeds differ.
  EXPECT_EQ(std::set<uint32_t>(seeds.begin(), seeds.end()).size(), seeds.size());
  // The voice runs fastest in the loops above, so id 7 with voice 3 sits at (7 - 1) * 10 + 3 = 63.
  EXPECT_EQ(key(7, "mallet", 3), seeds[63]);
  EXPECT_NE(Random15Key().add("ab").add("c").seed(), Random15Key().add("a").add("bc").seed());
  EXPECT_EQ(Random15Key().add(nullptr).seed(), Random15Key().add("").seed());
  // Compares the streams of neighbouring voices of id 1. Independent streams of 20000 draws
  // correlate by about 0.007 in size, well under the 0.05 limit.
  for (size_t k = 0; k + 1 < 10; ++k) {
    Random15 a(seeds[k]), b(seeds[k + 1]);
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < 20000; ++i) {
      const double x = a.next() - kRandom15Max / 2.0, y = b.next() - kRandom15Max / 2.0;
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    EXPECT_LT(std::fabs(ab / std::sqrt(aa * bb)), 0.05) << k;
  }
}

// Well-formed text passes whole; each byte of a sequence that is not well formed becomes U+FFFD.
TEST(Utf8WellFormed, KeepsWellFormedTextAndReplacesEveryOtherByte) {
  const std::string r = "\xEF\xBF\xBD";
  // The replacement is per byte, not per sequence: the cut-off \xE2\x82 gives two marks. The row
  // with a zero byte passes its length, since a plain literal would end at that byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xF0\x80\x80" "A", r + r + r + "A"},  // overlong: the form JUCE copied past its buffer
      {"\xC0\xAF", r + r},
      {"\x80x", r + "x"},
      {"\xC3", r},
      {"\xE2\x82", r + r},
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xFF\xFE", r + r},
      {"Caf\xE9", "Caf" + r},  // Latin-1, as another maker's plug-in may name itself
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_well_formed(c.in), c.out) << c.in;
}
