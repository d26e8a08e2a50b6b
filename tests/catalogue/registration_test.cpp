// The shared registration pieces: help texts, panel layout texts and the panel label lists.
#include "catalogue/registration.h"

#include <gtest/gtest.h>

#include <sstream>

#include "modular/type_repository.h"

namespace {
using namespace catalogue;

TEST(RtfHelp, LinesEndInParagraphMarksAndTheGroupCloses) {
  // An empty help line adds only its paragraph mark, so two marks stand together between "One."
  // and "Two.". The brace closes straight after the last mark, and one space follows the group.
  EXPECT_EQ(rtf_help("Gain", {"One.", "", "Two."}),
            "{{\\b Gain} \\par One. \\par \\par Two. \\par} ");
  // Without lines the title still gets its mark and the group still closes.
  EXPECT_EQ(rtf_help("X", {}), "{{\\b X} \\par} ");
}

TEST(PanelLayout, StartsWithTheWidthAndHasOneLinePerElement) {
  std::string text =
      PanelLayout(70).element("SLIDER", 2, 0, 127, "120").word("on").label("Two words").str();
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // Stops the test on a wrong count, since the checks below index up to all[3].
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], "WIDTH 70");
  // rfind from position 0 is a prefix test, which leaves the padding after the kind open.
  EXPECT_EQ(all[1].rfind("SLIDER ", 0), 0u);
  // The id, given second in the call, is written after the range: 0, 127, then 2.
  EXPECT_NE(all[1].find(", 0, 127, 2, 120"), std::string::npos);
  EXPECT_EQ(all[2].rfind("WORD ", 0), 0u);
  EXPECT_NE(all[3].find("\"Two words\""), std::string::npos);
  // getline gives the same four lines with or without a final newline, so it needs its own check.
  EXPECT_EQ(text.back(), '\n');
}

// A panel text as "KIND fields" lines, whatever the padding after the kind.
std::vector<std::string> panel_lines(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) {
    const size_t kindEnd = line.find(' ');
    // Each line must hold a space with a field after it; otherwise this is npos and the substr
    // below throws std::out_of_range.
    const size_t fields = line.find_first_not_of(' ', kindEnd);
    all.push_back(line.substr(0, kindEnd) + " " + line.substr(fields));
  }
  return all;
}

TEST(PanelLayout, CaptionsMarksAndOverlaysGoBesideTheElementTheyName) {
  const std::string text = PanelLayout(100)
                               .knob("MEDIUM_BLUE_KNOB", 1)
                               .knob("SMALL_BLACK_KNOB", 2, true)
                               .element("MINI_DIGIT", 3, 0, 99)
                               .word("a", 1)
                               .text("b", 1)
                               .placed_label("x y", 2)
                               .overlay(2)
                               .element("LED", 4, 0, 1, "red")
                               .marks({"on"}, 2)
                               .word_at("db", 3, 22, 10)
                               .plotter(5, 200, 100)
                               .dynamic_label("\"0 Hz\"", 6, true)
                               .sprite("Picture", 7, 4)
                               .str();
  // Positions follow from the named element's corner. Element 1 is at 8, 8, so its first caption
  // sits 36 lower at 44 and the next 10 below that at 54. word_at adds its offsets to element 3's
  // corner: 8 + 22 = 30 and 64 + 10 = 74. overlay writes no line and leaves the flow alone: the
  // LED takes element 2's corner, yet the plotter carries on at 48, 64, right of element 3.
  const std::vector<std::string> expected = {
      "WIDTH 100",
      "MEDIUM_BLUE_KNOB 8, 8, 0, 127, 1",
      "SMALL_BLACK_KNOB 48, 8, 0, 127, 2, 1",
      "MINI_DIGIT 8, 64, 0, 99, 3",  // no room left in the first row
      "WORD 8, 44, a",
      "TEXT 8, 54, b",
      "LABEL \"x y\", 68, 8",
      "LED 48, 8, 0, 1, 4, red",  // in the place of element 2
      "WORD 48, 44, on",
      "DOT 52, 8",
      "DOT 56, 8",
      "WORD 30, 74, db",
      "PLOTTER 48, 64, 200, 100, 5",
      "DYNAMIC_LABEL \"0 Hz\", 6, 48, 100, center",
      "SPRITE 8, 120, 0, 4, 7, Picture"};
  EXPECT_EQ(panel_lines(text), expected);
}

TEST(PanelLayout, CaptionsBeforeAnyElementStartAtTheMargin) {
  EXPECT_EQ(panel_lines(PanelLayout(70).decoration("SMALL_LCD_DECO3").word("w").str()),
            (std::vector<std::string>{"WIDTH 70", "SMALL_LCD_DECO3 8, 8", "WORD 8, 54, w"}));
}

TEST(PanelLabelList, CellsBetweenQuotes) {
  // Each pair is a kind and its character count without the quotes. Kind 0 has five cells of four,
  // 20 in all; kind 7 has 999 cells of three, 2997.
  const std::pair<int, size_t> lengths[] = {{0, 20},  {1, 24}, {2, 66},   {3, 3},  {4, 200},
                                            {5, 198}, {6, 10}, {7, 2997}, {8, 384}};
  for (auto [kind, length] : lengths) {
    std::string list = panel_label_list(kind);
    // Ends the test on a wrong size, so front and back are not called on an empty string.
    ASSERT_EQ(list.size(), length + 2) << kind;
    EXPECT_EQ(list.front(), '"');
    EXPECT_EQ(list.back(), '"');
  }
  EXPECT_EQ(panel_label_list(0), "\" FWD BWDPENDRDM1RDM2\"");
  // Seven characters are the opening quote and three cells of two.
  EXPECT_EQ(panel_label_list(4).substr(0, 7), "\"-- 1 2");
  EXPECT_EQ(panel_label_list(5).substr(panel_label_list(5).size() - 7), "979899\"");
  EXPECT_EQ(panel_label_list(8).substr(0, 7), "\"  0  1");
  EXPECT_EQ(panel_label_list(7).substr(panel_label_list(7).size() - 4), "999\"");
  // An unknown kind gives an empty string, without even the quotes.
  for (int kind : {-1, 9, 100}) EXPECT_EQ(panel_label_list(kind), "") << kind;
}

TEST(RegisterType, WritesEveryFieldOrNothingForATakenKey) {
  CTypeRepository repository;
  ZUBCategoryFill& category = *repository.category("x");
  TypeEntry entry{.key = "k",
                  .title = "T",
                  .help = "H",
                  .inputs = {"i"},
                  .outputs = {"o1", "o2"},
                  .constants = standard_constants({float_constant("F", 0.5f, 0.0f, 1.0f)}),
                  .messages = {{7, "m", "mh"}},
                  .flags = VoiceMixer | VariablePorts};
  // A null here ends the test before the lookup below is dereferenced.
  ASSERT_NE(register_type(category, entry), nullptr);
  const ZUBModuleTypeUse& type = *repository.findModuleType("k");
  EXPECT_STREQ(type.shortTitle(), "T");
  EXPECT_EQ(type.outputCount(), 2u);
  // standard_constants puts two constants ahead of the one given, so "F" is at index 2.
  EXPECT_EQ(type.constantCount(), 3u);
  EXPECT_FALSE(type.constantAt(0)->isFloat());
  EXPECT_TRUE(type.constantAt(2)->isFloat());
  EXPECT_EQ(type.constantAt(2)->flag(), 1);
  EXPECT_TRUE(type.isVoiceMixer() && type.hasVariablePorts() && !type.isInlet());

  // The key stays "k", so the second registration is refused; the reference taken earlier must
  // still show the first entry's values.
  entry.title = "Other";
  EXPECT_EQ(register_type(category, entry), nullptr);
  EXPECT_STREQ(type.title(), "T");
  EXPECT_EQ(type.outputCount(), 2u);
}
}  // namespace
