// Command lists drawn onto offscreen images: each opcode's pixels, clip sections, opacity, images
// and text, and malformed lists that raise a clear error or are skipped with the state intact.
#include "tests/editor/editor_rig.h"
#include "tests/vst/hang_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

// A place in the image and the exact colour it must have. Exact values suit pixels that are fully
// covered or untouched, not the blended ones along a smooth edge.
struct Probe {
  int x, y;
  juce::uint32 argb;
};

// The list is Lua source for a table of operations, each starting with its opcode.
struct PixelCase {
  const char* name;
  const char* list;
  std::vector<Probe> probes;
};

// Images start out transparent, so kClear marks a pixel that nothing has drawn on.
constexpr juce::uint32 kClear = 0x00000000;
constexpr juce::uint32 kRed = 0xffff0000;
constexpr juce::uint32 kGreen = 0xff00ff00;
constexpr juce::uint32 kBlue = 0xff0000ff;
constexpr juce::uint32 kWhite = 0xffffffff;

class PixelTable : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelTable, DrawsExactlyThesePixels) {
  ScriptRig rig;
  // The image is 128 by 64, so shapes in the table may run past its lower edge, and probes have to
  // stay below those sizes.
  const juce::Image image = rig.painted(GetParam().list, 128, 64);
  for (const Probe& probe : GetParam().probes)
    EXPECT_EQ(image.getPixelAt(probe.x, probe.y).getARGB(), probe.argb)
        << "at (" << probe.x << ", " << probe.y << ")";
}

// Colour operands keep only their low byte: 256 becomes 0, while 511 and -1 both become 255, which
// gives 0xff00ffff. A rectangle covers its start but not its end: from 10 with size 20 it reaches
// pixel 29. Dotted lines repeat on and off lengths: with 2 and 3 over a length of 10, pixels 0, 1,
// 5 and 6 are lit. Starting at -5, the pattern has gone through one whole period when it reaches
// 0, so the visible part looks the same.
const PixelCase kPixelCases[] = {
    {"red_square", "{{250, 10, 10, 20, 20, 255, 0, 0, 255}}",
     {{10, 10, kRed}, {29, 29, kRed}, {30, 30, kClear}, {9, 10, kClear}}},
    {"missing_alpha_reads_as_zero", "{{250, 10, 10, 20, 20, 255, 0, 0}}", {{15, 15, kClear}}},
    {"components_keep_low_byte", "{{250, 0, 0, 4, 4, 256, 511, -1, 255}}", {{1, 1, 0xff00ffff}}},
    {"non_numbers_read_as_zero", "{{250, 'x', 0, 4, 4, 255, 0, 0, 255}}", {{1, 1, kRed}}},
    {"second_clip_rectangle_replaces_first",
     "{{0, 0, 0, 40, 40}, {0, 60, 0, 40, 40}, {250, 0, 0, 128, 10, 0, 255, 0, 255}}",
     {{10, 5, kClear}, {70, 5, kGreen}}},
    {"empty_operation_clips_everything", "{{}, {250, 0, 0, 64, 64, 255, 0, 0, 255}}",
     {{5, 5, kClear}}},
    {"empty_operation_ends_at_next_clip_rectangle",
     "{{}, {0, 0, 0, 128, 64}, {250, 0, 0, 64, 64, 255, 0, 0, 255}}", {{5, 5, kRed}}},
    {"excluded_rectangle_then_section_end",
     "{{30, 10, 10, 20, 20, 0}, {250, 0, 0, 64, 64, 255, 255, 255, 255}, {10},"
     " {250, 12, 12, 4, 4, 255, 0, 0, 255}}",
     {{15, 15, kRed}, {20, 20, kClear}, {5, 5, kWhite}, {40, 40, kWhite}}},
    {"clip_rectangle_in_section_gives_up_section_clip",
     "{{30, 0, 0, 64, 64, 0}, {0, 0, 0, 128, 64}, {250, 0, 0, 128, 64, 0, 0, 255, 255}}",
     {{5, 5, kBlue}, {100, 5, kBlue}}},
    {"dotted_horizontal", "{{110, 0, 0, 10, 255, 255, 255, 255, 2, 3}}",
     {{0, 0, kWhite}, {1, 0, kWhite}, {2, 0, kClear}, {4, 0, kClear}, {5, 0, kWhite},
      {6, 0, kWhite}, {7, 0, kClear}, {9, 0, kClear}, {10, 0, kClear}, {0, 1, kClear}}},
    {"dotted_vertical", "{{120, 3, 2, 10, 255, 255, 255, 255, 2, 3}}",
     {{3, 2, kWhite}, {3, 3, kWhite}, {3, 4, kClear}, {3, 7, kWhite}, {3, 8, kWhite},
      {3, 9, kClear}, {4, 2, kClear}}},
    {"dotted_run_cut_at_length", "{{110, 0, 0, 6, 255, 255, 255, 255, 4, 1}}",
     {{3, 0, kWhite}, {4, 0, kClear}, {5, 0, kWhite}, {6, 0, kClear}}},
    {"dotted_line_from_outside_the_clip", "{{110, -5, 0, 20, 255, 255, 255, 255, 2, 3}}",
     {{0, 0, kWhite}, {1, 0, kWhite}, {2, 0, kClear}, {4, 0, kClear}, {5, 0, kWhite},
      {6, 0, kWhite}, {7, 0, kClear}}},
    {"set_pixel", "{{150, 3, 4, 255, 0, 0, 255}}", {{3, 4, kRed}, {4, 4, kClear}, {3, 3, kClear}}},
    {"set_pixels_ignores_odd_item", "{{160, {1, 1, 3, 3, 5}, 0, 0, 255, 255}}",
     {{1, 1, kBlue}, {3, 3, kBlue}, {5, 0, kClear}, {0, 5, kClear}}},
    {"set_pixels_needs_a_table", "{{160, 5, 0, 0, 255, 255}}", {{5, 0, kClear}, {0, 0, kClear}}},
    {"line_square_cut", "{{100, 4, 10.5, 60, 10.5, 255, 255, 255, 255, 1}}",
     {{5, 10, kWhite}, {59, 10, kWhite}, {5, 9, kClear}, {5, 11, kClear}, {61, 10, kClear},
      {2, 10, kClear}}},
    {"rectangle_outline_inside", "{{200, 10, 10, 20, 20, 255, 255, 255, 255, 2}}",
     {{10, 10, kWhite}, {11, 20, kWhite}, {12, 20, kClear}, {28, 20, kWhite}, {29, 20, kWhite},
      {30, 20, kClear}, {20, 29, kWhite}, {20, 30, kClear}, {20, 20, kClear}}},
    {"rounded_fill_corner_cut", "{{260, 10, 10, 40, 40, 255, 255, 255, 255, 12}}",
     {{10, 10, kClear}, {30, 30, kWhite}, {30, 10, kWhite}}},
    {"rounded_outline_ring", "{{210, 10, 10, 40, 40, 255, 255, 255, 255, 2, 10}}",
     {{10, 10, kClear}, {30, 10, kWhite}, {10, 30, kWhite}, {30, 30, kClear}, {30, 13, kClear}}},
    {"arc_clockwise_from_twelve", "{{220, 0, 0, 64, 64, 255, 255, 255, 255, 0, 3.14159265, 4}}",
     {{32, 2, kWhite}, {61, 32, kWhite}, {2, 32, kClear}, {32, 32, kClear}}},
    {"arc_round_ends_operand_order",
     "{{500, 0, 0, 64, 64, 255, 255, 255, 255, 4, 3.14159265, 6.2831853}}",
     {{2, 32, kWhite}, {61, 32, kClear}, {32, 32, kClear}}},
    {"pie_quadrant", "{{270, 0, 0, 64, 64, 0, 255, 0, 255, 0, 1.5707963}}",
     {{48, 16, kGreen}, {16, 16, kClear}, {48, 48, kClear}}},
    {"unknown_opcode_and_non_table_items_skipped",
     "{{999, 0, 0, 64, 64}, 'text', 7, {250, 0, 0, 4, 4, 255, 0, 0, 255}}", {{1, 1, kRed}}},
};

// In the clip rows, 0 sets a rectangle that replaces the one before, an empty operation hides
// everything until the next 0, 20 and 30 open a section and 10 closes it. The excluded square from
// 10 to 29 stays clear under the white fill, but takes the red one once its section has ended.
// Angles run clockwise from twelve o'clock, so 0 to pi lights the right side. Opcode 220 takes the
// thickness after the angles, 500 before them.
INSTANTIATE_TEST_SUITE_P(Opcodes, PixelTable, testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GraphicsCommands, CornerZeroDrawsAsThePlainRectangle) {
  ScriptRig rig;
  // The half-pixel edges matter: rounded and plain rectangles have to blend their borders alike,
  // not only fill the same whole pixels.
  EXPECT_TRUE(same_pixels(rig.painted("{{260, 5.5, 6, 30, 20.5, 255, 0, 0, 255, 0}}"),
                          rig.painted("{{250, 5.5, 6, 30, 20.5, 255, 0, 0, 255}}")));
  EXPECT_TRUE(same_pixels(rig.painted("{{210, 5, 6, 30, 20, 255, 0, 0, 255, 3, 0}}"),
                          rig.painted("{{200, 5, 6, 30, 20, 255, 0, 0, 255, 3}}")));
}

TEST(GraphicsCommands, GradientRunsTopToBottomUnlessPointsGiven) {
  ScriptRig rig;
  // Two colours follow the rectangle, and without points the first is at the top and the second at
  // the bottom.
  const juce::Image down = rig.painted("{{251, 0, 0, 64, 64, 255, 0, 0, 255, 0, 0, 255, 255}}");
  EXPECT_GT(down.getPixelAt(32, 0).getRed(), 245);
  EXPECT_GT(down.getPixelAt(32, 63).getBlue(), 245);
  // Two pixels far apart in one row match, so the colour changes only from top to bottom.
  EXPECT_EQ(down.getPixelAt(0, 20), down.getPixelAt(63, 20));
  // The last four operands are the gradient's start and end points. From (0, 0) to (64, 0) the
  // colour runs to the right, and columns are uniform instead of rows.
  const juce::Image across =
      rig.painted("{{251, 0, 0, 64, 64, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 64, 0}}");
  EXPECT_GT(across.getPixelAt(0, 32).getRed(), 245);
  EXPECT_GT(across.getPixelAt(63, 32).getBlue(), 240);
  EXPECT_EQ(across.getPixelAt(20, 0), across.getPixelAt(20, 63));
  const juce::Image rounded =
      rig.painted("{{261, 0, 0, 64, 64, 255, 0, 0, 255, 0, 0, 255, 255, 16}}");
  // The radius of 16 cuts the corner pixel away while the middle stays opaque.
  EXPECT_EQ(rounded.getPixelAt(0, 0).getAlpha(), 0);
  EXPECT_EQ(rounded.getPixelAt(32, 32).getAlpha(), 255);
  EXPECT_GT(rounded.getPixelAt(32, 60).getBlue(), 200);
}

TEST(GraphicsCommands, ImagesAreScaledAtTheirOpacity) {
  ScriptRig rig;
  juce::Image red(juce::Image::ARGB, 2, 2, true);
  red.clear(red.getBounds(), juce::Colours::red);
  // One blue pixel among red ones shows which part of the source ends up where.
  red.setPixelAt(1, 1, juce::Colours::blue);
  rig.set_bitmap("bitmap", red);
  // After the bitmap come the target rectangle, the source rectangle and the opacity. Each source
  // pixel grows to 10 by 10, so the blue one covers 20 to 29 both ways; the probes at 12 and 27
  // keep away from the seam.
  const juce::Image scaled = rig.painted("{{300, bitmap, 10, 10, 20, 20, 0, 0, 2, 2, 255}}");
  EXPECT_EQ(scaled.getPixelAt(12, 12).getARGB(), kRed);
  EXPECT_EQ(scaled.getPixelAt(27, 27).getARGB(), kBlue);
  EXPECT_EQ(scaled.getPixelAt(9, 9).getARGB(), kClear);
  EXPECT_EQ(scaled.getPixelAt(30, 30).getARGB(), kClear);
  // Only the source pixel at (1, 1) is taken, so the whole target is blue.
  const juce::Image part = rig.painted("{{300, bitmap, 0, 0, 10, 10, 1, 1, 1, 1, 255}}");
  EXPECT_EQ(part.getPixelAt(5, 5).getARGB(), kBlue);
  EXPECT_NEAR(rig.painted("{{300, bitmap, 0, 0, 8, 8, 0, 0, 2, 2, 128}}").getPixelAt(1, 1).getAlpha(),
              128, 1);
  // Opacity is held to 0 to 255: 1000 draws as fully opaque, and -5 below draws nothing.
  EXPECT_EQ(rig.painted("{{300, bitmap, 0, 0, 8, 8, 0, 0, 2, 2, 1000}}").getPixelAt(1, 1).getARGB(),
            kRed);
  EXPECT_EQ(ink(rig.painted("{{300, bitmap, 0, 0, 8, 8, 0, 0, 2, 2, -5}}")), 0.0);
  // A source rectangle without width draws nothing and raises no error.
  EXPECT_EQ(ink(rig.painted("{{300, bitmap, 0, 0, 8, 8, 0, 0, 0, 2, 255}}")), 0.0);
  // The opacity an image left is replaced by the next fill's colour.
  EXPECT_EQ(rig.painted("{{300, bitmap, 0, 0, 8, 8, 0, 0, 2, 2, 10}, {250, 20, 20, 4, 4, 0, 255, 0, 255}}")
                .getPixelAt(21, 21)
                .getARGB(),
            kGreen);
}

// A mask whose four left columns are opaque and whose four right ones are empty, so a probe on
// either side tells whether it was applied.
juce::Image left_half_mask() {
  juce::Image mask(juce::Image::SingleChannel, 8, 8, true);
  mask.clear({0, 0, 4, 8}, juce::Colours::white);
  return mask;
}

TEST(GraphicsCommands, AlphaShapesFillAndClip) {
  ScriptRig rig;
  rig.set_bitmap("mask", left_half_mask());
  // The mask is stretched from 8 to 16 pixels, which moves its edge to x = 8: 3 is filled and 12
  // is not. The colour comes from the operands, the mask gives only the alpha.
  const juce::Image filled = rig.painted("{{310, mask, 0, 0, 16, 16, 0, 0, 8, 8, 0, 255, 0, 255}}");
  EXPECT_EQ(filled.getPixelAt(3, 3).getARGB(), kGreen);
  EXPECT_EQ(filled.getPixelAt(12, 3).getARGB(), kClear);
  // As a clip the mask keeps its own size. Placed at 10 it lets columns 10 to 13 through, so 11 is
  // white and 16 is clear. The red square is drawn after {10} has ended the section, far outside
  // the mask.
  const juce::Image clipped = rig.painted(
      "{{20, mask, 10, 10}, {250, 0, 0, 64, 64, 255, 255, 255, 255}, {10},"
      " {250, 40, 40, 4, 4, 255, 0, 0, 255}}");
  EXPECT_EQ(clipped.getPixelAt(11, 11).getARGB(), kWhite);
  EXPECT_EQ(clipped.getPixelAt(16, 11).getARGB(), kClear);
  EXPECT_EQ(clipped.getPixelAt(5, 5).getARGB(), kClear);
  EXPECT_EQ(clipped.getPixelAt(41, 41).getARGB(), kRed);
  // An image without an alpha channel clips as a solid rectangle, even though its pixels are
  // black: 2 to 5 is open, 7 is not.
  juce::Image opaque(juce::Image::RGB, 4, 4, true);
  rig.set_bitmap("opaque", opaque);
  const juce::Image by_rgb =
      rig.painted("{{20, opaque, 2, 2}, {250, 0, 0, 64, 64, 255, 255, 255, 255}}");
  EXPECT_EQ(by_rgb.getPixelAt(3, 3).getARGB(), kWhite);
  EXPECT_EQ(by_rgb.getPixelAt(7, 7).getARGB(), kClear);
}

// The list holds a single operation here; the test puts four others before it and one after.
struct ErrorCase {
  const char* name;
  const char* list;
  const char* message;  // part of the error text
};

class MalformedList : public testing::TestWithParam<ErrorCase> {};

// The error ends the list at its operation; what came before is drawn, the state is restored.
TEST_P(MalformedList, RaisesAClearErrorAndRestoresTheState) {
  ScriptRig rig;
  // A bitmap object with no image in it, which passes the type check and fails only when its image
  // is needed.
  rig.set_bitmap("empty", juce::Image());
  rig.set_bitmap("mask", left_half_mask());
  rig.run("font = createFont(fixtureFont, 0, 12)");
  juce::Image image(juce::Image::ARGB, 64, 64, true);
  juce::Graphics graphics(image);
  const juce::Rectangle<int> clip = graphics.getClipBounds();
  // The red square is drawn before any clip is set. Then a mask section, an exclusion section and
  // a clip rectangle are left open, so the error strikes with state still to undo. The operation
  // under test is the fifth, the position its message names.
  const std::string list = std::string("{{250, 0, 0, 2, 2, 255, 0, 0, 255}, {20, mask, 0, 0},"
                                       " {30, 0, 0, 10, 10, 2}, {0, 0, 0, 1, 1}, ") +
                           GetParam().list + ", {250, 10, 10, 5, 5, 0, 255, 0, 255}}";
  const std::string error = rig.paint(graphics, list);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), kRed);
  EXPECT_EQ(image.getPixelAt(11, 11).getARGB(), kClear) << "the list went on after the error";
  // Both checks are needed: the clip must read as before the paint, and a fill must again reach
  // the far corner of the image.
  EXPECT_EQ(graphics.getClipBounds(), clip);
  graphics.fillAll(juce::Colours::blue);
  EXPECT_EQ(image.getPixelAt(63, 63).getARGB(), kBlue);
}

// The first three rows pass a bitmap object without an image, and the message names the drawing
// step and the operation's position. The others have operands of the wrong type, or none at all:
// Lua reports a missing one as "no value".
const ErrorCase kErrorCases[] = {
    {"image_without_bitmap", "{300, empty, 0, 0, 4, 4, 0, 0, 1, 1, 255}",
     "DrawImage: invalid image provided at operation 5."},
    {"alpha_without_bitmap", "{310, empty, 0, 0, 4, 4, 0, 0, 1, 1, 255, 0, 0, 255}",
     "FillImageAlpha: invalid image provided at operation 5."},
    {"clip_without_bitmap", "{20, empty, 0, 0}",
     "ReduceClippingArea: invalid image provided at operation 5."},
    {"bitmap_of_wrong_type", "{300, 'picture', 0, 0, 4, 4, 0, 0, 1, 1, 255}",
     "LuaComponent.bitmap expected, got string"},
    {"missing_bitmap", "{310}", "LuaComponent.bitmap expected, got no value"},
    {"gradient_point_of_wrong_type", "{251, 0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 'top'}",
     "number expected, got string"},
    {"text_justification_zero", "{410, 0, 0, 50, 255, 255, 255, 255, 'A', 0, font}",
     "expected justification integer 1, 2 or 3"},
    {"text_justification_four", "{410, 0, 0, 50, 255, 255, 255, 255, 'A', 4, font}",
     "expected justification integer 1, 2 or 3"},
    {"text_justification_not_a_number", "{410, 0, 0, 50, 255, 255, 255, 255, 'A', 'left', font}",
     "number expected, got string"},
    {"text_font_of_wrong_type", "{410, 0, 0, 50, 255, 255, 255, 255, 'A', 1, {}}",
     "LuaComponent.font expected, got table"},
    {"text_key_of_wrong_type", "{410, 0, 0, 50, 255, 255, 255, 255, 'A', 1, font, 0, 0, 1, {}}",
     "string expected, got table"},
};

INSTANTIATE_TEST_SUITE_P(Errors, MalformedList, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GraphicsCommands, UnbalancedSectionsLeaveTheCallersStateAlone) {
  ScriptRig rig;
  rig.set_bitmap("mask", left_half_mask());
  // Sections left open, more section ends than beginnings, operands cut short and a value that is
  // no list at all.
  for (const char* list :
       {"{{20, mask, 0, 0}, {30, 0, 0, 4, 4, 0}, {0, 1, 1, 1, 1}}", "{{10}, {10}, {10}, {10}}",
        "{{10}, {10}, {250, 0, 0, 1, 1, 255, 0, 0, 255}}", "{{251, 0, 0, 1, 1, 1, 2, 3, 4}}", "{}",
        "'not a list'", "{{300}}"}) {
    juce::Image image(juce::Image::ARGB, 64, 64, true);
    juce::Graphics graphics(image);
    graphics.saveState();
    // The caller has a saved state and a clip of its own. If a surplus {10} took back the caller's
    // state, the clip would be 64 wide again and not 32.
    graphics.reduceClipRegion(0, 0, 32, 64);
    // The error text is dropped on purpose: some of these lists fail, and what counts is the state
    // they leave behind.
    rig.paint(graphics, list);
    EXPECT_EQ(graphics.getClipBounds(), juce::Rectangle<int>(0, 0, 32, 64)) << list;
    // Matches the caller's own save. If the paint had left an extra state saved, this would undo
    // that one, and the fill would still be clipped to the left half.
    graphics.restoreState();
    graphics.fillAll(juce::Colours::blue);
    EXPECT_EQ(image.getPixelAt(63, 63).getARGB(), kBlue) << list;
  }
}

// Drawn whole, these lines and shapes would take hours: a paint that ends within the hang bound
// (stretched, far beyond what a busy machine adds) drew them bounded.
constexpr std::chrono::seconds kAbsurdPaintHangs(30);

TEST(GraphicsCommands, EndlessOrHugeDottedLinesEndQuickly) {
  ScriptRig rig;
  // Held in an optional so that reset() can end the watch right after the paint; the checks below
  // do not count towards the bound.
  std::optional<HangGuard> guard(std::in_place, "painting endless dotted lines", kAbsurdPaintHangs);
  // The steps decide what happens: 1 on and 1 off lights every other pixel, 1 on and 0 off is an
  // unbroken line, 3 and -3 add up to no progress, and 3 and -5 go back by 2 each time. 1/0 is
  // infinity in Lua.
  const juce::Image image = rig.painted(
      "{{110, 0, 0, 2^40, 255, 255, 255, 255, 1, 1}, {120, 0, 0, 1e300, 255, 255, 255, 255, 1, 0},"
      " {110, 0, 5, 100, 255, 255, 255, 255, 0, 0}, {110, 0, 6, 100, 255, 255, 255, 255, 3, -3},"
      " {110, 0, 7, 100, 255, 255, 255, 255, 3, -5}, {120, 9, 0, 1/0, 255, 255, 255, 255, 1, 1}}");
  guard.reset();
  EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), kWhite);
  EXPECT_EQ(image.getPixelAt(1, 0).getARGB(), kClear);
  EXPECT_EQ(image.getPixelAt(2, 0).getARGB(), kWhite);
  EXPECT_EQ(image.getPixelAt(0, 63).getARGB(), kWhite);
  EXPECT_EQ(image.getPixelAt(9, 30).getARGB(), kClear) << "an infinite length reads as 0";
  // Probing starts at x = 10 because the vertical line at x = 0 crosses these rows.
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(image.getPixelAt(x + 10, 5).getAlpha(), 0) << "on 0 off 0 draws nothing";
    EXPECT_EQ(image.getPixelAt(x + 10, 6).getAlpha(), 0) << "no progress draws nothing";
    EXPECT_EQ(image.getPixelAt(x + 10, 7).getAlpha(), 0) << "going back draws nothing";
  }
}

TEST(GraphicsCommands, AbsurdShapesEndQuickly) {
  ScriptRig rig;
  rig.set_bitmap("createBitmapForTest", juce::Image(juce::Image::RGB, 1, 1, true));
  std::optional<HangGuard> guard(std::in_place, "painting absurd shapes", kAbsurdPaintHangs);
  // Lua computes 0/0 as NaN. The other operands are far beyond the image: angles of 1e30, a single
  // pixel stretched over 2e9, and two thousand words wrapped into a width of 10.
  const juce::Image image = rig.painted(
      "{{220, 0, 0, 64, 64, 255, 255, 255, 255, 0, 1e30, 2}, {270, 0, 0, 1e9, 1e9, 1, 1, 1, 1, -1e9, 1e9},"
      " {500, 0, 0, 64, 64, 1, 1, 1, 1, 2, 1e7, 1e7 + 1}, {250, 0/0, 0, 1e308, -1e308, 1, 1, 1, 1},"
      " {100, -1e300, 0, 1e300, 5, 1, 1, 1, 1, 1e300}, {260, 0, 0, 1e12, 1e12, 1, 1, 1, 1, 1e12},"
      " {300, createBitmapForTest, -1e9, -1e9, 2e9, 2e9, 0, 0, 1, 1, 255},"
      " {410, 0, 0, 1e300, 255, 255, 255, 255, 'wide', 3, createFont(fixtureFont)},"
      " {410, 0, 0, 10, 255, 255, 255, 255, string.rep('word ', 2000), 1, createFont(fixtureFont), 1e9}}");
  guard.reset();
  // The first arc lies within the image, so something must be visible. Giving up on the whole list
  // would be quick too, but would fail here.
  EXPECT_GT(ink(image), 0.0);
}

// Text -------------------------------------------------------------------------------------------

class TextCommands : public testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so the font is made again and the text cache
  // starts empty.
  void SetUp() override { rig.run("font = createFont(fixtureFont, 0, 20)"); }
  // Fills in the start of the text operation: a line from (4, 4), 100 wide, in white. The operands
  // that follow are the text, its justification and the font, and optionally four more: the second
  // and third are the extra copy's offset and strength, and after these four values come the cache
  // key and the refresh flag where a test gives them.
  juce::Image text(const std::string& operands) {
    return rig.painted("{{410, 4, 4, 100, 255, 255, 255, 255, " + operands + "}}", 128, 64);
  }
  ScriptRig rig;
};

TEST_F(TextCommands, DrawsTheTextInTheFixtureTypeface) {
  const juce::Image hello = text("'Hi', 1, font");
  EXPECT_GT(ink(hello), 255.0 * 40);
  EXPECT_EQ(ink(text("'', 1, font")), 0.0);
  EXPECT_EQ(ink(text("nil, 1, font")), 0.0);
  EXPECT_EQ(ink(text("{}, 1, font")), 0.0);
  EXPECT_GT(ink(text("42, 1, font")), 0.0) << "a number is drawn as its text";
  EXPECT_EQ(rig.cache().size(), 0u);
  // Right justification moves the same ink towards the line's end.
  const juce::Image right = text("'Hi', 3, font");
  EXPECT_NEAR(ink(right), ink(hello), ink(hello) * 0.02);
  // The line ends at 4 + 100 = 104, so two letters set against that end leave the left 60 columns
  // empty.
  EXPECT_EQ(ink(right.getClippedImage({0, 0, 60, 64})), 0.0);
}

TEST_F(TextCommands, DefaultStrengthDrawsEachGlyphTwice) {
  const double twice = ink(text("'Hi', 1, font"));
  // The offset of -1 turns the second copy off.
  const double once = ink(text("'Hi', 1, font, 0, -1"));
  // The second copy lies exactly on the first. Pixels already opaque gain nothing, only the
  // blended edges get stronger, hence the small margin of 2 percent.
  EXPECT_GT(twice, once * 1.02);
  const double offset_copy = ink(text("'Hi', 1, font, 0, 3, 0.5"));
  EXPECT_GT(offset_copy, once * 1.1) << "a half-strength copy three pixels right";
}

TEST_F(TextCommands, KeyedTextIsCachedUntilRefreshed) {
  const juce::Image first = text("'Hi', 1, font, 0, 0, 1, 'label'");
  EXPECT_EQ(rig.cache().size(), 1u);
  EXPECT_TRUE(same_pixels(text("'Bye', 1, font, 0, 0, 1, 'label'"), first))
      << "same key without refresh keeps the first text";
  const juce::Image refreshed = text("'Bye', 1, font, 0, 0, 1, 'label', true");
  EXPECT_FALSE(same_pixels(refreshed, first));
  // The refresh has replaced the image stored under the key, so asking for 'Hi' without another
  // refresh now shows 'Bye'.
  EXPECT_TRUE(same_pixels(text("'Hi', 1, font, 0, 0, 1, 'label'"), refreshed));
  EXPECT_FALSE(same_pixels(text("'Hi', 2, font, 0, 0, 1, 'label'"), refreshed))
      << "the justification is part of the key";
  EXPECT_EQ(rig.cache().size(), 2u);
  // Without a key the text is rendered afresh and the cache is not consulted. The match with the
  // first image also shows that 0, 0, 1 are the values used when these operands are left out.
  EXPECT_TRUE(same_pixels(text("'Hi', 1, font"), first));
  EXPECT_FALSE(same_pixels(text("'Bye', 1, font"), first)) << "no key renders every time";
}

// One editor's keyed text images hold at most 64 MB: scripts choose the keys, and a new key each
// frame would grow the cache without end (of 100 entries of 1 MB, fewer stay, the newest among
// them).
TEST(TextImages, TheKeyedCacheIsBounded) {
  TextImageCache cache;
  const juce::Image image(juce::Image::SingleChannel, 1024, 1024, true);
  // Each image takes 1024 * 1024 bytes, so a hundred are well over the bound and old entries have
  // to go. The keys differ only in their text.
  for (int i = 0; i < 100; ++i) cache.put({"key " + std::to_string(i), 0, 0, 0, 0, nullptr}, image);
  // The cache must not meet its bound by dropping everything.
  EXPECT_GT(cache.size(), 0u);
  EXPECT_LT(cache.size(), 100u);
  EXPECT_LE(cache.bytes(), TextImageCache::kMostBytes);
  ASSERT_NE(cache.find({"key 99", 0, 0, 0, 0, nullptr}), nullptr) << "the newest entry stays";
}

// Entries that rendered no image hold their keys: they count against the bound too. Each key
// differs from the others at its start, so the map's comparisons stop there.
TEST(TextImages, EntriesWithoutAnImageCountToo) {
  TextImageCache cache;
  const std::string text(1000, 'k');
  // The texts alone come to over 100 MB, more than the bound, although there is not a pixel among
  // them. A cache that counted only image bytes would keep every entry.
  for (int i = 0; i < 100000; ++i)
    cache.put({std::to_string(i) + text, 0, 0, 0, 0, nullptr}, juce::Image());
  EXPECT_LT(cache.size(), 100000u);
  EXPECT_LE(cache.bytes(), TextImageCache::kMostBytes);
}

TEST_F(TextCommands, CachedImageTakesTheNewColourAndPosition) {
  // Stores the text, drawn in white at (4, 4), under the key.
  text("'Hi', 1, font, 0, 0, 1, 'label'");
  const juce::Image moved =
      rig.painted("{{410, 40, 20, 100, 255, 0, 0, 255, 'Hi', 1, font, 0, 0, 1, 'label'}}", 128, 64);
  // Anything left of x = 40 would mean that the place of the first drawing was stored with the
  // image.
  EXPECT_EQ(ink(moved.getClippedImage({0, 0, 40, 64})), 0.0);
  // One pixel of pure red is enough. The edges of the letters are only partly covered and never
  // match exactly, while leftover white would match nowhere.
  bool red = false;
  for (int y = 0; y < 64; ++y)
    for (int x = 40; x < 128; ++x) red = red || moved.getPixelAt(x, y) == juce::Colours::red;
  EXPECT_TRUE(red);
}

}  // namespace
