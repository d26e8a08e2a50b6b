// The bounded text copies across the VST 2 boundary: how much of a text reaches the other side's
// buffer and that nothing past its bound is touched.
#include "platform/vst2/vst2_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/platform/vst2/canary_buffer.h"

// maxLength counts characters without the terminator: 8 yields "Kestrelm" plus a zero, nine bytes,
// so a buffer needs maxLength + 1. A null text and a length of 0 both still write the single zero.
TEST(VstText, WritesAtMostTheLengthAndATerminator) {
  struct Case {
    const char* text;
    size_t maxLength;
    const char* expected;  // the bytes written, terminator included
  } cases[] = {
      {"Kestrelmoor", 32, "Kestrelmoor"},
      {"Kestrelmoor", 8, "Kestrelm"},
      {"Kestrelmoor", 11, "Kestrelmoor"},
      {"", 8, ""},
      {nullptr, 8, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    CanaryBuffer<64> buffer;
    write_vst_text(buffer.bytes, c.text, c.maxLength);
    EXPECT_EQ(buffer.written(), std::string(c.expected) + '\0')
        << (c.text ? c.text : "null") << " within " << c.maxLength;
  }
  write_vst_text(nullptr, "abc", 8);  // a null buffer is left alone
}

// Here the capacity counts the terminator: 8 yields the seven characters of "Filter " and a zero.
// A fraction is cut down, so 1.9 has room for the terminator alone, while anything below 1, NaN or
// infinity is refused.
TEST(VstText, CopyWithinACapacityInBytes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double capacity;
    bool answer;
    const char* expected;  // null: nothing written
  } cases[] = {
      {8, true, "Filter "}, {1, true, ""},       {1.9, true, ""},
      {0.99, false, nullptr}, {0.5, false, nullptr}, {0, false, nullptr},
      {-4, false, nullptr},  {nan, false, nullptr},  {inf, false, nullptr},
      {64, true, "Filter - Cutoff"}, {1e12, true, "Filter - Cutoff"},
  };
  for (const Case& c : cases) {
    CanaryBuffer<64> buffer;
    EXPECT_EQ(copy_text_within(buffer.bytes, c.capacity, "Filter - Cutoff"), c.answer)
        << c.capacity;
    // An expected "" means one zero byte, whereas null means no byte at all.
    std::string expected = c.expected ? std::string(c.expected) + '\0' : "";
    EXPECT_EQ(buffer.written(), expected) << c.capacity;
  }
  EXPECT_FALSE(copy_text_within(nullptr, 8, "x"));
}

TEST(VstText, PaddedCopyFillsExactlyTheSize) {
  struct Case {
    const char* text;
    size_t size;
    // The explicit length keeps the padding zeros, where building from the literal alone would
    // stop at the first one.
    std::string expected;
  } cases[] = {
      {"Kestrelmoor", 16, std::string("Kestrelmoor\0\0\0\0\0", 16)},
      {"Kestrelmoor", 4, "Kest"},
      {"Kestrelmoor", 11, "Kestrelmoor"},
      {"", 3, std::string("\0\0\0", 3)},
  };
  for (const Case& c : cases) {
    CanaryBuffer<32> buffer;
    copy_text_padded(buffer.bytes, c.text, c.size);
    EXPECT_EQ(std::string(buffer.bytes, c.size), c.expected) << c.text << " in " << c.size;
    // A text that fills the size gets no terminator, so the byte right after it must still be the
    // canary.
    EXPECT_EQ(buffer.bytes[c.size], kCanary);
  }
}
