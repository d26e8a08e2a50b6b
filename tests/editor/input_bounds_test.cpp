// The editor natives' input bounds: each native refuses an input past its bound with an error that
// names the bound, the capability table shows the same bound, and an input at its bound is
// counted against the time budget as work (the budget's looks, not the clock).
#include "tests/editor/editor_rig.h"

#include "editor/freetype_look_and_feel.h"
#include "editor/image_files.h"
#include "editor/lua_component.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_input_bounds.h"
#include "script/runtime/script_memory.h"
#include "tests/support/png_bytes.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// A progressive grey JPEG of the size: one Huffman code each for DC and AC (every coefficient
// zero), a DC scan, then AC scans with no data, as many as asked (each decodes the whole
// picture again).
std::string progressive_jpeg(unsigned side, int ac_scans) {
  using namespace std::string_literals;
  std::string bytes = "\xFF\xD8"s;
  bytes += "\xFF\xDB\x00\x43\x00"s + std::string(64, '\x01');
  bytes += "\xFF\xC2\x00\x0B\x08"s + two_bytes(side) + two_bytes(side) + "\x01\x01\x11\x00"s;
  for (const char table : {'\x00', '\x10'})
    bytes += "\xFF\xC4\x00\x14"s + table + '\x01' + std::string(15, '\0') + '\0';
  bytes += "\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00\x00"s;
  for (int scan = 0; scan < ac_scans; ++scan) bytes += "\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00"s;
  return bytes + "\xFF\xD9"s;
}

// The bytes the process's malloc holds now.
size_t malloc_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What malloc and a script's account held at each of the decoder's counts, above where they
// were when the decode began: libpng has read every chunk before the pixels by the first.
struct HeldWhileDecoding final : DecodeWork {
  explicit HeldWhileDecoding(lua_State* charged = nullptr)
      : state(charged), malloc_start(malloc_in_use()), charged_start(charged_now()) {}
  void count(size_t) override {
    most_malloc = std::max(most_malloc, malloc_in_use() - std::min(malloc_in_use(), malloc_start));
    most_charged = std::max(most_charged, charged_now() - std::min(charged_now(), charged_start));
  }
  size_t charged_now() const { return state ? script_memory_used(state) : 0; }
  lua_State* state;
  size_t malloc_start, charged_start;
  size_t most_malloc = 0, most_charged = 0;
};

// The characters laid out through the typefaces the counting look hands out: the framework's
// layout work, in glyphs (a static count: a font may outlive the look).
size_t laid_out_glyphs = 0;

class CountingTypeface final : public juce::Typeface {
 public:
  explicit CountingTypeface(juce::Typeface::Ptr drawn)
      : juce::Typeface(drawn->getName(), drawn->getStyle()), drawn_(drawn) {}
  float getAscent() const override { return drawn_->getAscent(); }
  float getDescent() const override { return drawn_->getDescent(); }
  float getHeightToPointsFactor() const override { return drawn_->getHeightToPointsFactor(); }
  float getStringWidth(const juce::String& text) override {
    laid_out_glyphs += static_cast<size_t>(text.length());
    return drawn_->getStringWidth(text);
  }
  void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                         juce::Array<float>& offsets) override {
    laid_out_glyphs += static_cast<size_t>(text.length());
    drawn_->getGlyphPositions(text, glyphs, offsets);
  }
  bool getOutlineForGlyph(int glyph, juce::Path& path) override {
    return drawn_->getOutlineForGlyph(glyph, path);
  }
  juce::EdgeTable* getEdgeTableForGlyph(int glyph, const juce::AffineTransform& transform,
                                        float height) override {
    return drawn_->getEdgeTableForGlyph(glyph, transform, height);
  }
  bool isHinted() const override { return drawn_->isHinted(); }

 private:
  juce::Typeface::Ptr drawn_;
};

// While it lives, every font newly drawn draws through a counting typeface.
class CountedLayout final : public FreetypeLookAndFeel {
 public:
  CountedLayout() : previous_(juce::LookAndFeel::getDefaultLookAndFeel()) {
    juce::LookAndFeel::setDefaultLookAndFeel(this);
    juce::Typeface::clearTypefaceCache();
    laid_out_glyphs = 0;
  }
  ~CountedLayout() override {
    juce::LookAndFeel::setDefaultLookAndFeel(&previous_);
    juce::Typeface::clearTypefaceCache();
  }
  juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override {
    return new CountingTypeface(FreetypeLookAndFeel::getTypefaceForFont(font));
  }

 private:
  juce::LookAndFeel& previous_;
};

// The passes over a field's text that a show and a paint lay out.
constexpr size_t kPassesOfAShow = 8;

class InputBounds : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no Xvfb";
    editor = std::make_unique<LuaComponent>(nullptr, nullptr, "callbacks = {}", 64, 64);
    ASSERT_NE(editor->scriptState(), nullptr);
    set("FONT_NAME", fixture_font_name());
  }
  void TearDown() override {
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  }
  void set(const char* name, const std::string& bytes) {
    lua_pushlstring(editor->scriptState(), bytes.data(), bytes.size());
    lua_setglobal(editor->scriptState(), name);
  }
  // The error without its script position; empty when the chunk ran.
  std::string run(const std::string& chunk) {
    lua_State* state = editor->scriptState();
    if (luaL_dostring(state, chunk.c_str()) == 0) return "";
    std::string message = lua_tostring(state, -1);
    lua_pop(state, 1);
    const size_t line = message.find("]:1: ");
    return line == std::string::npos ? message : message.substr(line + 5);
  }
  std::unique_ptr<LuaComponent> editor;
};

// Each native past its bound, and at it: refused past it with the bound's own words (those the
// capability table shows for the native), accepted at it. Before the bounds each was taken whole
// (a text field of 32 MB took 15 s and crashed, 2 M paint operations held the editor 3 to 20 s, a
// JPEG of 400 k scans more than 30 s).
TEST_F(InputBounds, EachNativeRefusesAnInputPastItsBound) {
  set("JPEG_AT", progressive_jpeg(8, 255));
  set("JPEG_PAST", progressive_jpeg(8, 256));
  for (const size_t extra : {0, 1})
    set(extra ? "PNG_PAST" : "PNG_AT",
        grey_pixel_png(png_chunk("tEXt", std::string(kPngChunkBound.most + extra, 'a'))));
  const struct {
    const char* capability;
    const ScriptInputBound& bound;
    const char* name;   // as the error names the native
    const char* setup;  // N is the bound's amount
    const char* call;   // a call with an input of N
    const char* past;   // its amount when N is one more, empty when the error tells none
  } rows[] = {
      {"platformGUI.showTextField", kTextFieldTextBound, "showTextField", "",
       "platformGUI.showTextField(0, 0, 60, 20, {}, ('x'):rep(N), {}, 2)", "32769"},
      {"platformGUI.showTextField", kTextFieldTextBound, "showTextField", "",
       "platformGUI.showTextField(0, 0, 60, 20, {}, ('\\195\\169'):rep(N), {}, 2)", "32769"},
      {"platformGUI.measureText", kLaidOutTextBound, "measureText", "",
       "platformGUI.measureText(('x'):rep(N), 100, 1, platformGUI.createFont())", "65537"},
      {"platformGUI.createFont", kLaidOutTextBound, "createFont", "",
       "platformGUI.createFont(FONT_NAME, 0, 12, ('H'):rep(N))", "65537"},
      {"platformGUI.renderGCOnBitmap", kLaidOutTextBound, "DrawText", "",
       "platformGUI.renderGCOnBitmap({{410, 0, 0, 64, 255, 255, 255, 255, ('x'):rep(N), 1, "
       "platformGUI.createFont()}}, platformGUI.createBitmap(64, 64, 'rgba'))",
       "65537"},
      {"platformGUI.renderGCOnBitmap", kLaidOutTextBound, "DrawText", "",
       "platformGUI.renderGCOnBitmap({{410, 0, 0, 64, 255, 255, 255, 255, 'x', 1, "
       "platformGUI.createFont(), 0, 0, 1, ('k'):rep(N)}}, platformGUI.createBitmap(64, 64, "
       "'rgba'))",
       "65537"},
      {"platformGUI.renderGCOnBitmap", kPaintListBound, "paint list",
       "local op = {150, 1, 1, 9, 9, 9, 255} LIST = {} for i = 1, N do LIST[i] = op end",
       "platformGUI.renderGCOnBitmap(LIST, platformGUI.createBitmap(64, 64, 'rgba'))", "65537"},
      {"platformGUI.renderGCOnBitmap", kClipSectionsBound, "paint list",
       "local op = {30, 1, 1, 8, 8, 2} LIST = {} for i = 1, N do LIST[i] = op end",
       "platformGUI.renderGCOnBitmap(LIST, platformGUI.createBitmap(64, 64, 'rgba'))", "257"},
      {"platformGUI.loadPNGString", kJpegScansBound, "loadPNGString",
       "JPEG = N == 256 and JPEG_AT or JPEG_PAST", "platformGUI.loadPNGString(JPEG)", ""},
      {"platformGUI.loadPNGString", kPngChunkBound, "loadPNGString",
       "PNG = N == 8388608 and PNG_AT or PNG_PAST", "platformGUI.loadPNGString(PNG)", ""},
  };
  for (const char* shared : {"guiutil.measureText", "guiutil.createFont"})
    EXPECT_NE(shown_script_capability(*find_script_capability(shared))
                  .find(script_bound_text(kLaidOutTextBound)),
              std::string::npos)
        << shared;
  for (const auto& row : rows) {
    const std::string shown = shown_script_capability(*find_script_capability(row.capability));
    EXPECT_NE(shown.find(script_bound_text(row.bound)), std::string::npos) << row.capability;
    for (const size_t amount : {row.bound.most, row.bound.most + 1}) {
      const std::string chunk = "local N = " + std::to_string(amount) + " " + row.setup + " " +
                                row.call;
      const std::string refusal = script_bound_refusal(row.name, row.bound) +
                                  (*row.past ? std::string(", not ") + row.past : "");
      EXPECT_EQ(run(chunk), amount > row.bound.most ? refusal : "") << row.call;
      ASSERT_EQ(run("LIST = nil collectgarbage() platformGUI.cancelTextField()"), "");
    }
  }
}

// At their bounds the natives' work is counted as the budget's work, so that a loop of them is
// stopped inside a call, however little of it shows (the layout of 64 kB, a list of 65,536
// operations drawn nowhere, 256 scans each decoding a 512 x 512 picture).
TEST_F(InputBounds, WorkAtTheBoundsCountsAgainstTheBudget) {
  set("JPEG", progressive_jpeg(512, 255));
  set("PNG", png_of(2048, 2048, 8, 6, std::string(size_t{2048} * (1 + 2048 * 4), '\0')));
  const struct {
    const char* chunk;
    int least_looks;
  } rows[] = {
      // 65,536 bytes at 64 instructions each: about 260 looks (before, 8).
      {"platformGUI.measureText(('x'):rep(65536), 100, 1, platformGUI.createFont())", 200},
      // 65,536 operations at 64 each, drawn where the clip holds nothing: about 430 looks (the
      // loop that makes the list, 30).
      {"local list = {{0, 0, 0, 0, 0}} local op = {150, 1, 1, 9, 9, 9, 255} "
       "for i = 2, 65536 do list[i] = op end "
       "platformGUI.renderGCOnBitmap(list, platformGUI.createBitmap(64, 64, 'rgba'))",
       350},
      // 256 passes over 512 x 512 grey pixels: about 210 looks (the picture's size alone, 6).
      {"platformGUI.loadPNGString(JPEG)", 150},
      // 2048 rows of 2048 pixels counted as they inflate: about 50 looks (the size alone, 2).
      {"platformGUI.loadPNGString(PNG)", 40},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_GE(count_budget_looks(editor->scriptState(), row.chunk, &error), row.least_looks)
        << row.chunk;
    EXPECT_EQ(error, "") << row.chunk;
  }
}

// The budget stops a JPEG inside its scans, and the decoder gives back what it held: the stop is
// the budget's own error, and the editor decodes the next picture.
TEST_F(InputBounds, TheBudgetStopsAJpegInsideItsScans) {
  set("JPEG", progressive_jpeg(1024, 255));
  std::string error;
  {
    // Far less than 256 passes over a megapixel take anywhere.
    const ScriptTimeBudget budget(editor->scriptState(), 0.001);
    error = run("platformGUI.loadPNGString(JPEG)");
    EXPECT_TRUE(budget.stopped());
  }
  EXPECT_NE(error.find("the script ran longer than"), std::string::npos) << error;
  EXPECT_EQ(run("assert(platformGUI.loadPNGString(JPEG):Width() == 1024)"), "");
}

// The decoders' count is called row by row (inside a JPEG's scans, as a PNG inflates), and what
// it throws comes out of decode_image once the decoder is gone; the next picture decodes whole.
TEST(Decoders, TheCountThrowsOutOfTheDecoder) {
  struct Stopping final : DecodeWork {
    int counted = 0;
    int stop_at = 0;
    void count(size_t) override {
      if (++counted == stop_at) throw std::runtime_error("stopped");
    }
  };
  const struct {
    std::string picture;
    int least_counts;  // rows decoded
  } rows[] = {
      // 64 rows of blocks in each of 256 scans.
      {progressive_jpeg(512, 255), 256 * 64},
      {png_of(512, 512, 8, 6, std::string(size_t{512} * (1 + 512 * 4), '\0')), 512},
  };
  for (const auto& row : rows) {
    juce::Image image;
    std::string reason;
    Stopping stopping;
    stopping.stop_at = row.least_counts / 2;
    EXPECT_THROW(decode_image(row.picture.data(), row.picture.size(), image, reason, &stopping),
                 std::runtime_error);
    EXPECT_EQ(stopping.counted, row.least_counts / 2);
    Stopping counting;
    ASSERT_TRUE(decode_image(row.picture.data(), row.picture.size(), image, reason, &counting));
    EXPECT_GE(counting.counted, row.least_counts);
    EXPECT_EQ(image.getWidth(), 512);
  }
}

// The PNG decoder reads rows of every kind as 8-bit red, green, blue and alpha (a transparent
// pixel keeps no colour).
TEST(PngRows, EveryKindDecodesTo8BitRows) {
  using namespace std::string_literals;
  const struct {
    std::string png;
    juce::Colour first, second;
  } rows[] = {
      {png_of(2, 1, 8, 0, "\0\x40\x80"s), juce::Colour(0x40, 0x40, 0x40),
       juce::Colour(0x80, 0x80, 0x80)},
      {png_of(2, 1, 16, 0, "\0\x40\x00\x80\xff"s), juce::Colour(0x40, 0x40, 0x40),
       juce::Colour(0x80, 0x80, 0x80)},
      {png_of(2, 1, 8, 2, "\0\x10\x20\x30\x40\x50\x60"s), juce::Colour(0x10, 0x20, 0x30),
       juce::Colour(0x40, 0x50, 0x60)},
      {png_of(2, 1, 8, 3, "\0\x00\x01"s,
              png_chunk("PLTE", "\xff\0\0\0\0\xff"s) + png_chunk("tRNS", "\x80\xff"s)),
       juce::Colour::fromRGBA(unpremultiplied(premultiplied(0xff, 0x80), 0x80), 0, 0, 0x80),
       juce::Colour(0, 0, 0xff)},
      {png_of(2, 1, 8, 6, "\0\xff\0\0\xff\0\xff\0\0"s), juce::Colour(0xff, 0, 0),
       juce::Colours::transparentBlack},
  };
  for (const auto& row : rows) {
    juce::Image image;
    std::string reason;
    ASSERT_TRUE(decode_image(row.png.data(), row.png.size(), image, reason)) << reason;
    EXPECT_EQ(image.getWidth(), 2);
    EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), row.first.getARGB());
    EXPECT_EQ(image.getPixelAt(1, 0).getARGB(), row.second.getARGB());
  }
}

// The longest text a field takes, on one line, at the largest font it takes, selected whole:
// it paints (a 2 MB line crashed the framework's edge tables at its paint). A larger font is
// drawn at the bound.
TEST_F(InputBounds, TheLongestLineAtTheLargestFontPaints) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 60, 20, {}, ('W'):rep(32768), {}, 2) "
                "platformGUI.setTextFieldFont(0, 0, 0, 0, platformGUI.createFont(FONT_NAME), "
                "4096)"),
            "");
  TabAwareTextEditor* field = editor->textField().field();
  ASSERT_NE(field, nullptr);
  EXPECT_FLOAT_EQ(field->getFont().getHeight(), static_cast<float>(kTextFieldFontBound.most));
  field->moveCaretToEnd();
  field->selectAll();
  juce::Image image(juce::Image::ARGB, 64, 64, true);
  juce::Graphics graphics(image);
  editor->paintEntireComponent(graphics, false);
  EXPECT_EQ(field->getText().length(), 32768);
}

// libpng handles only the chunks that make the pixels: text chunks, however far they inflate, are
// neither inflated nor kept. Before, libpng inflated each zTXt and iTXt chunk whole (up to its
// own limit of 8 MB) and kept every text chunk until the decode ended: 20 chunks of 7.9 MB held
// 158 MB by the first row, 200 held 1.5 GB against the editor's cap of 256 MB (for 10 s).
TEST(PngChunks, TextChunksAreNeitherInflatedNorKept) {
  const struct {
    std::string chunk;
    int count;
  } rows[] = {
      {compressed_text_chunk("zTXt", 7900000), 200},
      {compressed_text_chunk("iTXt", 7900000), 20},
      {png_chunk("tEXt", std::string("Comment", 8) + std::string(size_t{1} << 20, 'a')), 20},
  };
  for (const auto& row : rows) {
    std::string chunks;
    for (int i = 0; i < row.count; ++i) chunks += row.chunk;
    const std::string png = grey_pixel_png(chunks);
    juce::Image image;
    std::string reason;
    HeldWhileDecoding held;
    ASSERT_TRUE(decode_image(png.data(), png.size(), image, reason, &held)) << reason;
    EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), juce::Colour(0x80, 0x80, 0x80).getARGB());
    EXPECT_LT(held.most_malloc, size_t{1} << 20) << row.chunk.substr(4, 4);
  }
}

// libpng takes its memory (its state, zlib's window, its rows) through the script's allocator:
// charged to the state whose call decodes while the decode runs, and all given back after.
// Before, none of it was: libpng is a shared library the link's wrap of malloc does not reach.
TEST(PngChunks, LibpngsMemoryIsChargedToTheScript) {
  lua_State* state = new_capped_script_state(kScriptMemoryCapBytes);
  ASSERT_NE(state, nullptr);
  const std::string png = png_of(1, 64, 8, 0, std::string(64 * 2, '\0'));
  {
    const ScriptChargingScope scope(state);
    const size_t before = script_memory_used(state);
    HeldWhileDecoding held(state);
    {
      juce::Image image;
      std::string reason;
      ASSERT_TRUE(decode_image(png.data(), png.size(), image, reason, &held)) << reason;
    }
    // zlib's window alone is 32 KB.
    EXPECT_GE(held.most_charged, size_t{32} << 10);
    EXPECT_EQ(script_memory_used(state), before);
  }
  close_capped_script_state(state);
}

// A multi-line field lays a word wider than itself out again from each line it breaks onto, at
// every paint, caret move and resize: its layout is bounded by that work (the glyphs a pass lays
// out, counted here through the field's typeface), not only by its characters. Before, one word
// of 32768 'W' in a field 2 pixels wide held the editor past a minute, and a word of 2048 laid out
// 4.2 million glyphs in the show alone; now a text whose layout passes the bound is refused before
// the field opens, and any other lays out within a few passes of it.
TEST_F(InputBounds, ATextFieldsLayoutIsBoundedByItsWork) {
  const std::string refusal =
      script_bound_refusal("showTextField", kTextFieldLayoutBound) + ", not ";
  const struct {
    const char* call;
    bool shown;
  } rows[] = {
      {"platformGUI.showTextField(0, 0, 2, 20, {}, ('W'):rep(2048), {}, 1)", false},
      {"platformGUI.showTextField(0, 0, 2, 20, {}, ('W'):rep(32768), {}, 1)", false},
      {"platformGUI.showTextField(0, 0, 2, 20, {}, ('W'):rep(200), {}, 1)", true},
      // The text's bound of words narrower than the field, and on one line (no wrap).
      {"platformGUI.showTextField(0, 0, 60, 20, {}, ('ab '):rep(10922), {}, 1)", true},
      {"platformGUI.showTextField(0, 0, 2, 20, {}, ('W'):rep(32768), {}, 2)", true},
  };
  for (const char* shown : {"platformGUI.showTextField", "platformGUI.setTextFieldFont"})
    EXPECT_NE(shown_script_capability(*find_script_capability(shown))
                  .find(script_bound_text(kTextFieldLayoutBound)),
              std::string::npos);
  for (const auto& row : rows) {
    std::string error;
    {
      const CountedLayout counted;
      error = run(row.call);
      juce::Image image(juce::Image::ARGB, 64, 64, true);
      juce::Graphics graphics(image);
      editor->paintEntireComponent(graphics, false);
      EXPECT_LE(laid_out_glyphs, kPassesOfAShow * kTextFieldLayoutBound.most) << row.call;
      ASSERT_EQ(run("platformGUI.cancelTextField()"), "");
    }
    EXPECT_EQ(error.rfind(refusal, 0) == 0, !row.shown) << error;
    if (row.shown) {
      EXPECT_EQ(error, "");
    }
  }
}

// What the user types, pastes or deletes, and a larger font, are held to the same bound: the
// edit or the font is refused, the field keeps what it had.
TEST_F(InputBounds, TypingAndAFontAreHeldToTheLayoutBound) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 2, 20, {}, ('W'):rep(200), {}, 1)"), "");
  TabAwareTextEditor* field = editor->textField().field();
  ASSERT_NE(field, nullptr);
  field->moveCaretToEnd();
  field->insertTextAtCaret(juce::String::repeatedString("W", 400));
  EXPECT_EQ(field->getText().length(), 200);
  field->insertTextAtCaret(" W");
  EXPECT_EQ(field->getText().length(), 202);
  // Deleting the space between two words of 200 would join them into one of 400 at one
  // character a line: 80,600 glyphs a pass.
  field->insertTextAtCaret(juce::String::repeatedString("W", 199));
  field->setCaretPosition(201);
  field->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
  EXPECT_EQ(field->getText().length(), 401);
  EXPECT_EQ(field->getCaretPosition(), 201);

  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 300, 20, {}, ('W'):rep(1000), {}, 1)"), "");
  field = editor->textField().field();
  const float height = field->getFont().getHeight();
  ASSERT_GT(field->layoutWork(field->getText(), field->getFont().withHeight(128)),
            kTextFieldLayoutBound.most);
  const std::string font = "platformGUI.setTextFieldFont(0, 0, 0, 0, "
                           "platformGUI.createFont(FONT_NAME), ";
  EXPECT_EQ(run(font + "128)").rfind(
                script_bound_refusal("setTextFieldFont", kTextFieldLayoutBound) + ", not ", 0),
            0u);
  EXPECT_FLOAT_EQ(field->getFont().getHeight(), height);
  EXPECT_EQ(run(font + "10)"), "");
  EXPECT_FLOAT_EQ(field->getFont().getHeight(), 10.0f);
}

}  // namespace
