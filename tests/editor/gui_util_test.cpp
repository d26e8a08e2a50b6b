// The guiutil library: its table and metatables, custom typefaces copied from a font and saved
// in the framework's typeface format, appended to an existing file.
#include "tests/editor/editor_rig.h"

#include "editor/gui_util.h"
#include "script/runtime/script_memory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class GuiUtil : public testing::Test {
 protected:
  void SetUp() override {
    luaL_openlibs(state);
    lua_pushcfunction(state, luaopen_guiutil);
    lua_call(state, 0, 1);
    lua_setglobal(state, "util");
    lua_pushstring(state, fixture_font_name().c_str());
    lua_setglobal(state, "fixtureFont");
    lua_pushstring(state, path.c_str());
    lua_setglobal(state, "path");
  }
  void TearDown() override {
    close_capped_script_state(state);
    std::filesystem::remove(path);
  }
  std::string run(const std::string& chunk) {
    if (luaL_dostring(state, chunk.c_str()) == 0) return "";
    const std::string message = lua_tostring(state, -1);
    lua_pop(state, 1);
    return message;
  }
  static constexpr std::size_t kCap = std::size_t{2} << 20;
  lua_State* state = new_capped_script_state(kCap);
  std::string path = script_data_file("kestrel_typeface_" + std::to_string(getpid()) + ".bin");
};

TEST_F(GuiUtil, SavedTypefaceHoldsTheCopiedGlyphs) {
  ASSERT_EQ(run("local font = util.createFont(fixtureFont, 0, 20)"
                " local face = util.createCustomTypeface('Copied', font)"
                " face:addGlyphs(font, 65, 26) face:addGlyphs(font, 48) face:save(path)"),
            "");
  juce::FileInputStream input{juce::File(path)};
  juce::CustomTypeface copied(input);
  EXPECT_EQ(copied.getName(), "Copied");
  const juce::Font original(fixture_font_name(), 20.0f, 0);
  EXPECT_FLOAT_EQ(copied.getAscent(), original.getTypefacePtr()->getAscent())
      << "the framework's glyph copy takes the source typeface's ascent";
  juce::Path a;
  EXPECT_TRUE(copied.getOutlineForGlyph('A', a));
  EXPECT_FALSE(a.isEmpty());
  EXPECT_FLOAT_EQ(copied.getStringWidth("Z"), original.getTypefacePtr()->getStringWidth("Z"));
  EXPECT_FLOAT_EQ(copied.getStringWidth("/"), original.getTypefacePtr()->getStringWidth("/"))
      << "three arguments copy the characters from 0";
}

TEST_F(GuiUtil, SaveReplacesAnExistingFile) {
  ASSERT_EQ(run("local font = util.createFont(fixtureFont)"
                " face = util.createCustomTypeface('F', font) face:addGlyphs(font, 65, 2)"
                " face:save(path)"),
            "");
  const auto once = std::filesystem::file_size(path);
  ASSERT_EQ(run("face:save(path)"), "");
  EXPECT_EQ(std::filesystem::file_size(path), once);
  juce::FileInputStream input{juce::File(path)};
  EXPECT_EQ(juce::CustomTypeface(input).getName(), "F");
}

// A name that is not UTF-8 (here an overlong form, which JUCE copied past the string it sized)
// is kept with U+FFFD for each byte it cannot read.
TEST_F(GuiUtil, ATypefaceNameThatIsNotUtf8IsKeptReadable) {
  ASSERT_EQ(run("local font = util.createFont(fixtureFont)"
                " local face = util.createCustomTypeface('\\240\\128\\128A', font) face:save(path)"),
            "");
  juce::FileInputStream input{juce::File(path)};
  EXPECT_EQ(juce::CustomTypeface(input).getName(),
            juce::String::fromUTF8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "A"));
}

// A typeface keeps every glyph it is given (a glyph given twice twice): each copied glyph is
// charged to the state's memory cap while the typeface lives and counted as work, where a loop
// of copies grew it without end and without a look at the time budget.
TEST_F(GuiUtil, CopiedGlyphsAreChargedAndCounted) {
  // The font's own glyphs, loaded once into its cached typeface, stay charged to this state
  // while the cache keeps them: loaded before the count starts.
  ASSERT_EQ(run("font = util.createFont(fixtureFont) "
                "util.createCustomTypeface('w', font):addGlyphs(font, 32, 256) collectgarbage()"),
            "");
  const std::size_t before = script_memory_used(state);
  std::string error;
  EXPECT_GE(count_budget_looks(
                state, "util.createCustomTypeface('x', font):addGlyphs(font, 32, 96)", &error),
            4);
  EXPECT_EQ(error, "");
  EXPECT_NE(run("face = util.createCustomTypeface('x', font) "
                "for i = 1, 1e4 do face:addGlyphs(font, 32, 256) end")
                .find("not enough memory"),
            std::string::npos);
  // The glyph being copied when the cap is met is given all the same, charged: the framework
  // makes it inside a function that may not throw (a throw there ended the process).
  EXPECT_LE(script_memory_used(state), kCap + (std::size_t{64} << 10));
  ASSERT_EQ(run("face = nil collectgarbage()"), "");
  EXPECT_LT(script_memory_used(state), before + (std::size_t{64} << 10));
}

TEST_F(GuiUtil, RefusesBadArgumentsAndAbsurdRanges) {
  EXPECT_NE(run("util.createCustomTypeface('x', {})").find("LuaComponent.font expected"),
            std::string::npos);
  EXPECT_NE(run("util.createFont(9)").find("expected integer between 1 and 3, or string"),
            std::string::npos);
  ASSERT_EQ(run("font = util.createFont(fixtureFont) face = util.createCustomTypeface('x', font)"), "");
  EXPECT_NE(run("face:addGlyphs(font)").find("number expected"), std::string::npos);
  EXPECT_EQ(run("face:addGlyphs(font, 65530, 1e12) face:addGlyphs(font, -5) face:addGlyphs(font, 0/0)"),
            "");
  EXPECT_EQ(run("return util.measureText('ab', 100, 1, font)"), "");
  EXPECT_EQ(run("face:save([[" + script_data_file("no/such/folder/file") + "]])"), "")
      << "an unwritable path writes nothing";
  EXPECT_NE(run("face:save('/no/such/folder/file')").find("scripts write only in the data folder"),
            std::string::npos);
}

// A dangling link in the data folder is judged where it leads: the typeface is not made there.
TEST_F(GuiUtil, SaveThroughALinkReachesNothingOutside) {
  const std::filesystem::path outside = std::filesystem::temp_directory_path() /
                                        ("kestrel_planted_" + std::to_string(getpid()));
  std::filesystem::create_symlink(outside, path);
  EXPECT_NE(run("local font = util.createFont(fixtureFont)"
                " util.createCustomTypeface('F', font):save(path)")
                .find("scripts write only in the data folder"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(outside));
}

}  // namespace
