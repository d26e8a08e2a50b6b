// Font objects, text measurement and FreeType font-folder typefaces: createFont's names, styles
// and sizes, measureText's lines and errors, face selection by style, unreadable font files, and
// the folders a script may name for fonts.
#include "tests/editor/editor_rig.h"

#include "editor/freetype_look_and_feel.h"
#include "editor/freetype_typeface.h"
#include "editor/script_objects.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_files.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// The reference points into the userdata, which only the global keeps alive once the value is
// popped. Don't reassign that global while the reference is in use.
const juce::Font& font_of(lua_State* state, const char* global) {
  lua_getglobal(state, global);
  // A value of another type raises a Lua error here, outside a protected call, so a wrong global
  // ends in the panic handler and not in a failed expectation.
  const auto* object = static_cast<t_font_object*>(luaL_checkudata(state, -1, kFontMetatable));
  lua_pop(state, 1);
  return *object->font;
}

// Runs the chunk and answers its error text, empty when it ran.
std::string error_of(ScriptRig& rig, const std::string& chunk) {
  // luaL_dostring returns 0 on success. An empty answer therefore means that the chunk loaded and
  // ran to its end.
  if (luaL_dostring(rig.state(), chunk.c_str()) == 0) return "";
  // The text is copied before the pop, because the pointer belongs to a Lua string that may be
  // collected once it has left the stack.
  const std::string message = lua_tostring(rig.state(), -1);
  lua_pop(rig.state(), 1);
  return message;
}

// Evaluates the expression by way of the global "result". Only the first value of a call with
// several results is kept, so a later one has to be picked with select. A value that does not
// convert to a number reads as 0.
double number(ScriptRig& rig, const std::string& expression) {
  rig.run("result = " + expression);
  lua_getglobal(rig.state(), "result");
  const double value = lua_tonumber(rig.state(), -1);
  lua_pop(rig.state(), 1);
  return value;
}

TEST(CreateFont, NamesStylesAndSizes) {
  ScriptRig rig;
  // The first argument picks a default family by number (1 sans serif, 2 serif, 3 monospaced) or
  // names a typeface. Style flags add up: 5 is 1 + 4, bold and underlined, with 2 for italic left
  // out. The nil keeps the place of the reference text so that 0.25 lands on the extra kerning.
  rig.run("plain = createFont() big = createFont(1, 0, 100000) tiny = createFont(2, 0, 0)"
          " mono = createFont(3, 5, 12, nil, 0.25) named = createFont(fixtureFont, 1, 20)");
  EXPECT_FLOAT_EQ(font_of(rig.state(), "plain").getHeight(), juce::Font().getHeight());
  // Sizes are held to a range: 100000 comes down to 10000, and the 0 of "tiny" goes up to 0.1.
  EXPECT_FLOAT_EQ(font_of(rig.state(), "big").getHeight(), 10000.0f);
  EXPECT_EQ(font_of(rig.state(), "big").getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
  EXPECT_FLOAT_EQ(font_of(rig.state(), "tiny").getHeight(), 0.1f);
  EXPECT_EQ(font_of(rig.state(), "tiny").getTypefaceName(), juce::Font::getDefaultSerifFontName());
  const juce::Font& mono = font_of(rig.state(), "mono");
  EXPECT_EQ(mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
  EXPECT_TRUE(mono.isBold() && mono.isUnderlined() && !mono.isItalic());
  EXPECT_FLOAT_EQ(mono.getExtraKerningFactor(), 0.25f);
  EXPECT_EQ(font_of(rig.state(), "named").getTypefaceName(), juce::String(fixture_font_name()));
}

TEST(CreateFont, ReferenceTextGivesTheInkHeight) {
  ScriptRig rig;
  // With a reference text the size is the height of that text's outlines, not of the font: the H
  // itself should be 30 pixels tall.
  rig.run("font = createFont(fixtureFont, 0, 30, 'H')");
  // The ink box comes back as x, y, width and height, so select(4, ...) takes the height.
  EXPECT_NEAR(number(rig, "select(4, measureText('H', 500, 1, font, true))"), 30.0, 0.5);
}

TEST(CreateFont, RefusesBadNamesAndStyles) {
  ScriptRig rig;
  // The refused values sit just outside the accepted ones: 4 after the families 1 to 3, and 8
  // after 7, the sum of the style flags 1, 2 and 4. Parts of the messages are compared, not their
  // whole text.
  EXPECT_NE(error_of(rig, "createFont(4)").find("expected integer between 1 and 3, or string"),
            std::string::npos);
  EXPECT_NE(error_of(rig, "createFont({})").find("expected integer between 1 and 3, or string"),
            std::string::npos);
  EXPECT_NE(error_of(rig, "createFont(1, 8)").find("expected a combination of style flags 0, 1, 2 and 4"),
            std::string::npos);
  EXPECT_NE(error_of(rig, "createFont(1, -1)").find("style flags"), std::string::npos);
  EXPECT_NE(error_of(rig, "createFont(1, 0, 'big')").find("number expected"), std::string::npos);
}

// One measureText call and the size it should report. The text is a Lua literal with its own
// quotes, since both strings are pasted into a chunk; a "\\n" in the table reaches Lua as an
// escape and becomes a line break there.
struct ExtentCase {
  const char* call;  // measureText arguments after the text
  const char* text;
  int width, height;
};

class MeasureText : public testing::TestWithParam<ExtentCase> {};

// DejaVu Sans Mono at 15 pixels, every advance the same.
TEST_P(MeasureText, WidthAndHeightOfTheLines) {
  ScriptRig rig;
  rig.run("font = createFont(fixtureFont, 0, 15) advance = measureText('x', 1000, 1, font, true)");
  // The advance is asked of the font itself, so the expected widths follow the fixture face and
  // are not fixed pixel counts.
  const double advance = font_of(rig.state(), "font").getStringWidthFloat("x");
  rig.run(std::string("w, h = measureText(") + GetParam().text + ", " + GetParam().call + ")");
  // Reported widths are whole pixels, rounded up. With an advance of 7.75, a width of -3 would
  // mean ceil(23.25), which is 24.
  const int expected_width =
      GetParam().width < 0 ? static_cast<int>(std::ceil(-GetParam().width * advance)) : GetParam().width;
  EXPECT_EQ(number(rig, "w"), expected_width);
  EXPECT_EQ(number(rig, "h"), GetParam().height);
}

// A negative width counts advances of the font.
const ExtentCase kExtentCases[] = {
    {"100, 1, font", "''", 0, 0},
    {"100, 1, font", "'   '", 0, 0},
    {"100, 1, font", "'abc'", -3, 15},
    {"100, 1, font", "'ab\\ncd'", -2, 30},
    {"100, 1, font", "'ab\\r\\ncd'", -2, 30},
    {"100, 1, font, false, 20", "'ab\\ncd'", -2, 40},
    {"100, 1, font, false, 20", "'ab\\n\\ncd'", -2, 60},
    {"50, 1, font", "'abcd efgh'", -4, 30},
    {"30, 1, font", "'abcd efgh'", -3, 60},
    {"20, 1, font", "'abcdefgh'", -2, 60},
};

// The last three rows wrap. A width of 50 holds four advances but not nine, so 'abcd efgh' breaks
// at the blank into two lines of 15. A width of 30 holds three, so the words are cut into abc, d,
// efg and h, four lines and 60 high. At 20 the eight letters make four pairs. In the rows ending
// in 20 that number replaces the line height, and the blank line between two breaks counts: 3 * 20
// is 60.
INSTANTIATE_TEST_SUITE_P(Lines, MeasureText, testing::ValuesIn(kExtentCases));

// Without the ink flag the first result is where the line ends, measured from the left of the
// area, not the bare length of the text. For left-justified text the two are the same.
TEST(MeasureTextRules, JustificationPlacesTheLine) {
  ScriptRig rig;
  rig.run("font = createFont(fixtureFont, 0, 15)");
  const double advance = font_of(rig.state(), "font").getStringWidthFloat("a");
  // A centred line leaves (100 - 2 * advance) / 2 free on its left; adding the text's own 2 *
  // advance gives (100 + 2 * advance) / 2.
  EXPECT_NEAR(number(rig, "measureText('ab', 100, 2, font)"), (100 + 2 * advance) / 2, 1.0);
  EXPECT_NEAR(number(rig, "measureText('ab', 100, 3, font)"), 100, 1.0);
  EXPECT_NEAR(number(rig, "measureText('ab  ', 100, 3, font)"), 100, 1.0)
      << "trailing blanks take no room";
}

TEST(MeasureTextRules, InkBoxOfTheOutlines) {
  ScriptRig rig;
  rig.run("font = createFont(fixtureFont, 0, 40) x, y, w, h = measureText('_', 200, 1, font, true)"
          " cx, cy, cw, ch = measureText('H', 200, 1, font, true)");
  // y grows downwards, so the underscore's top has to lie at or beyond the bottom of the H, which
  // is cy + ch. The 1 allows for a pixel of rounding.
  EXPECT_GT(number(rig, "y"), number(rig, "cy") + number(rig, "ch") - 1) << "underscore below H";
  EXPECT_GT(number(rig, "cw"), 10.0);
  EXPECT_GT(number(rig, "ch"), 20.0);
}

TEST(MeasureTextRules, RefusesBadArguments) {
  ScriptRig rig;
  rig.run("font = createFont(fixtureFont)");
  EXPECT_NE(error_of(rig, "measureText('a', 10, 0, font)").find("expected justification integer 1, 2 or 3"),
            std::string::npos);
  EXPECT_NE(error_of(rig, "measureText('a', 10, 4, font)").find("expected justification"),
            std::string::npos);
  EXPECT_NE(error_of(rig, "measureText('a', nil, 1, font)").find("number expected"),
            std::string::npos);
  EXPECT_NE(error_of(rig, "measureText('a', 10, 1, {})").find("LuaComponent.font expected"),
            std::string::npos);
  // This object passes the type check that stopped the plain table above, but it holds no font, so
  // measureText has to notice that separately. lua_setglobal takes the pushed value off the stack
  // again.
  push_empty_font_object(rig.state());
  lua_setglobal(rig.state(), "hollow");
  EXPECT_NE(error_of(rig, "measureText('a', 10, 1, hollow)").find("bad font"), std::string::npos);
}

// FreeType font folders --------------------------------------------------------------------------

juce::String outline_of(const juce::String& name, int style, const juce::String& text = "H") {
  // Lays the text out at 40 pixels and returns its outline as path text. Two faces can then be
  // compared as strings, and a typeface without glyphs to draw gives an empty one.
  juce::GlyphArrangement glyphs;
  glyphs.addLineOfText(juce::Font(name, 40.0f, style), text, 0.0f, 0.0f);
  juce::Path path;
  glyphs.createPath(path);
  return path.toString();
}

// A folder with DejaVu Sans Mono's regular and bold faces only, so both italic slots are empty.
TEST(FontFolder, StyleSlotsAndTheirFallbacks) {
  const TemporaryFolder folder;
  // Links are enough here: the scan has to follow them to the font files they lead to.
  for (const char* file : {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"})
    std::filesystem::create_symlink(dejavu_font_file(file), folder.path() / file);
  // The folder has to be read before a font names it. The typeface looks up what was read and does
  // not open the folder itself.
  read_program_font_folder(folder.path().string());
  // Typeface names for folder fonts are the folder, a "|" and the family.
  const juce::String name(folder.path().string() + "|DejaVu Sans Mono");
  const juce::String plain = outline_of(name, juce::Font::plain);
  const juce::String bold = outline_of(name, juce::Font::bold);
  EXPECT_FALSE(plain.isEmpty());
  // Without this difference the fallback checks below would prove nothing, because regular and
  // bold could be the same face.
  EXPECT_NE(plain, bold);
  EXPECT_EQ(outline_of(name, juce::Font::bold | juce::Font::italic), bold)
      << "bold italic falls back to italic (empty), then bold";
  EXPECT_EQ(outline_of(name, juce::Font::italic), plain) << "italic falls back to regular";
}

// Reads every font file a folder holds, as a script's folder is read when its font is made.
class EveryFontFile final : public FontScanRules {
 public:
  // The scan reports its progress here and can be stopped from here; these rules let it run on
  // without a limit.
  void count(std::size_t) override {}
  bool may_read(int) override { return true; }
};

// The process keeps the font folders used last: fonts drawn from one folder after another hold
// no more than those (each folder's library and face were kept for the process's life: 438 000
// folders held 1.34 GB).
TEST(FontFolder, TheRegistryKeepsOnlyTheFoldersUsedLast) {
  const TemporaryFolder root;
  // Makes a new folder with one face, reads it and draws from it. Every index gives another path,
  // so each call adds a folder that the registry has not seen.
  const auto draw_from_folder = [&](int index) {
    const std::filesystem::path folder = root.path() / std::to_string(index);
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(dejavu_font_file("DejaVuSansMono.ttf"),
                                    folder / "DejaVuSansMono.ttf");
    // An O_PATH descriptor only marks the folder's place and can't be listed itself, so the scan
    // has to open the folder through it.
    const int opened = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EveryFontFile rules;
    EXPECT_EQ(read_font_folder(opened, folder.string(), rules), FontScan::kRead);
    // The descriptor stays the caller's to close. The drawing comes after the close, so it can't
    // depend on this descriptor.
    close(opened);
    EXPECT_FALSE(outline_of(font_folder_key(folder.string()) + "|DejaVu Sans Mono",
                            juce::Font::plain)
                     .isEmpty());
  };
  // Adds the bytes in use in malloc's arenas (uordblks) to those in separately mapped blocks
  // (hblkhd), since large allocations appear only in the second figure. The result is a double so
  // that a heap that shrank gives a negative difference and not a wrapped unsigned one.
  const auto heap_bytes = [] {
    const struct mallinfo2 figures = mallinfo2();
    return static_cast<double>(figures.uordblks + figures.hblkhd);
  };
  int index = 0;
  // Twice as many folders as are kept fill the registry and make it drop old ones, so the first
  // reading is taken in the steady state and not while the registry is still growing.
  for (; index < 2 * static_cast<int>(kMostKeptFontFolders); ++index) draw_from_folder(index);
  const double before = heap_bytes();
  for (const int end = index + 400; index < end; ++index) draw_from_folder(index);
  // The limit of 1 MiB over 400 folders is about 2600 bytes each. The figures above, 1.34 GB for
  // 438 000 folders, come to some 3060 bytes each, or 1.2 MB over this loop, which would fail.
  EXPECT_LT(heap_bytes() - before, 1 << 20);
}

TEST(FontFolder, TypefaceTakesTheFacesCharacteristics) {
  const juce::Typeface::Ptr face = juce::Font(fixture_font_name(), 20.0f, 0).getTypefacePtr();
  // The typeface answers with the bare family, without the folder in front of the "|".
  EXPECT_EQ(face->getName(), "DejaVu Sans Mono");
  // JUCE gives the ascent as a share of the font's height, so it lies between 0 and 1 whatever the
  // size.
  EXPECT_GT(face->getAscent(), 0.6f);
  EXPECT_LT(face->getAscent(), 0.9f);
  // Two different pairs of letters are equally wide because the face is monospaced.
  EXPECT_EQ(face->getStringWidth("ab"), face->getStringWidth("WW"));
}

// DejaVu Serif kerns A and V by -102 of its 1901 + 483 units.
TEST(FontFolder, KerningPairsOfTheFace) {
  const juce::Font serif(fixture_font_name("DejaVu Serif"), 100.0f, 0);
  const float apart = serif.getStringWidthFloat("A") + serif.getStringWidthFloat("V");
  // The height of 100 pixels spans 1901 + 483 = 2384 units, so a kerning of 102 units moves the V
  // by 100 * 102 / 2384, about 4.28 pixels.
  EXPECT_NEAR(apart - serif.getStringWidthFloat("AV"), 100.0f * 102 / (1901 + 483), 0.01f);
  // A pair without kerning keeps the plain sum, which shows that the correction belongs to the
  // pair and not to every second glyph.
  EXPECT_FLOAT_EQ(serif.getStringWidthFloat("AA"), 2 * serif.getStringWidthFloat("A"));
}

TEST(FontFolder, MissingFolderOrFamilyDrawsNothing) {
  EXPECT_EQ(juce::Font(fixture_font_name("No Such Family"), 20.0f, 0).getStringWidthFloat("Hi"), 0.0f);
  EXPECT_TRUE(outline_of(fixture_font_name("No Such Family"), 0).isEmpty());
  EXPECT_TRUE(outline_of("/no/such/folder|DejaVu Sans Mono", 0).isEmpty());
  ScriptRig rig;
  // The missing folder lies in the scripts' data folder. The font made from it paints nothing at
  // all, with no other face standing in.
  rig.run("font = createFont('" + script_data_file("no-such-folder") + "|Any')");
  EXPECT_EQ(ink(rig.painted("{{410, 0, 0, 60, 255, 255, 255, 255, 'Hi', 1, font}}")), 0.0);
}

// A folder of damaged font files beside one good file: the scan skips what FreeType cannot read.
TEST(FontFolder, UnreadableFontFilesAreSkipped) {
  const TemporaryFolder scratch;
  const std::filesystem::path& folder = scratch.path();
  std::filesystem::create_directories(folder / "nested");
  std::ofstream(folder / "text.ttf") << "not a font at all";
  // An empty file, with its extension in capitals.
  std::ofstream(folder / "empty.TTF");
  std::ifstream good(dejavu_font_file("DejaVuSansMono.ttf"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());
  // The first 2000 bytes keep a valid font header, but the tables it points to are cut off, so
  // this file fails later than the one holding plain text.
  std::ofstream(folder / "cut.ttf", std::ios::binary) << bytes.substr(0, 2000);
  // The only whole face lies a level further down, so finding it shows both that the scan enters
  // subfolders and that the damaged files did not end it.
  std::ofstream(folder / "nested" / "whole.ttf", std::ios::binary) << bytes;
  read_program_font_folder(folder.string());
  const juce::String root(folder.string());
  EXPECT_FALSE(outline_of(root + "|DejaVu Sans Mono", 0).isEmpty());
  EXPECT_TRUE(outline_of(root + "|Broken", 0).isEmpty());
  ScriptRig rig;
  // createFont judges the folder against the script's own folders, so they have to be set before
  // the chunk runs.
  set_script_folders(rig.state(), folder.string());
  rig.run("font = createFont('" + folder.string() + "|DejaVu Sans Mono', 0, 20)");
  EXPECT_GT(ink(rig.painted("{{410, 0, 0, 60, 255, 255, 255, 255, 'Hi', 1, font}}")), 0.0);
}

// The folders a script names for fonts, judged where they really are: the instrument's own and
// the system's font folders are read, any other is refused as a read outside would be.
struct ScriptFontFolderCase {
  // The folder is a function because the instrument's temporary path is known only while the test
  // runs. The name also becomes part of the test's name, where GoogleTest accepts only letters,
  // digits and underscores.
  const char* name;
  std::string (*folder)(const std::filesystem::path& instrument);
  bool allowed;
};

// GoogleTest finds this overload by the argument's type and uses it when it describes a case.
void PrintTo(const ScriptFontFolderCase& c, std::ostream* out) { *out << c.name; }

class ScriptFontFolder : public testing::TestWithParam<ScriptFontFolderCase> {
 protected:
  void SetUp() override {
    const std::filesystem::path& root = instrument_.path();
    std::filesystem::create_directories(root / "fonts" / "mono");
    // The face is copied and not linked, because folders are judged by where they really are and a
    // link would lead out of the instrument.
    std::filesystem::copy_file(dejavu_font_file("DejaVuSansMono.ttf"),
                               root / "fonts" / "mono" / "DejaVuSansMono.ttf");
    // By its text this path lies inside the instrument, but it leads to /etc. Only a check on the
    // resolved folder can refuse it.
    std::filesystem::create_directory_symlink("/etc", root / "settings");
    set_script_folders(rig_.state(), root.string());
  }
  // Members are destroyed in reverse order, so the rig goes first and the folder it may still use
  // goes last.
  TemporaryFolder instrument_;
  ScriptRig rig_;
};

TEST_P(ScriptFontFolder, IsReadOnlyInsideTheInstrumentOrTheSystemsFontFolders) {
  const std::string folder = GetParam().folder(instrument_.path());
  const std::string error =
      error_of(rig_, "font = createFont('" + folder + "|DejaVu Sans Mono', 0, 20)");
  if (GetParam().allowed) {
    ASSERT_EQ(error, "");
    EXPECT_GT(ink(rig_.painted("{{410, 0, 0, 60, 255, 255, 255, 255, 'Hi', 1, font}}")), 0.0);
    return;
  }
  // The refused folder is quoted as the script wrote it, while the instrument's folder is quoted
  // by its real path. Hence canonical() here: the temporary folder may itself be reached through a
  // link.
  EXPECT_NE(error.find("createFont: " + folder + ": outside the instrument's folders (scripts read "
                       "only in " + std::filesystem::canonical(instrument_.path()).string()),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("; fonts also in the system's font folders /usr/share/fonts"),
            std::string::npos)
      << error;
}

// Falls back to /root when HOME is unset or empty, so the case always has an absolute folder to
// ask for.
std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/root";
}

// The captureless lambdas convert to the plain function pointer of the case. Those that ignore
// their argument name a fixed place on the system.
const ScriptFontFolderCase kScriptFontFolderCases[] = {
    {"system_font_folder",
     [](const std::filesystem::path&) { return std::string(KESTREL_DEJAVU_FONTS); }, true},
    {"instrument_subfolder",
     [](const std::filesystem::path& i) { return (i / "fonts").string(); }, true},
    {"etc", [](const std::filesystem::path&) { return std::string("/etc"); }, false},
    {"home", [](const std::filesystem::path&) { return home_folder(); }, false},
    {"instrument_link_to_etc",
     [](const std::filesystem::path& i) { return (i / "settings").string(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Folders, ScriptFontFolder, testing::ValuesIn(kScriptFontFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A font folder is reached only as it was judged: the typeface never opens one by a name. The
// instrument's fonts link leads to a folder whose real name holds "|" ("a|b", with a Serif face),
// and its a is a link to a folder outside (with a Mono face): the fonts draw from a|b, and the
// folder the typeface name's first "|" would cut off, a, is not read for them.
TEST(ScriptFontFolderName, TheTypefaceDrawsOnlyFromTheFolderJudged) {
  const TemporaryFolder instrument, outside;
  const std::filesystem::path& i = instrument.path();
  std::filesystem::copy_file(dejavu_font_file("DejaVuSansMono.ttf"),
                             outside.path() / "DejaVuSansMono.ttf");
  std::filesystem::create_directory(i / "a|b");
  std::filesystem::copy_file(dejavu_font_file("DejaVuSerif.ttf"), i / "a|b" / "DejaVuSerif.ttf");
  // Were the real folder's name cut at its first "|", "a|b|DejaVu Serif" would leave "a" as the
  // folder, and this link would then lead to the outside face.
  std::filesystem::create_directory_symlink(outside.path(), i / "a");
  // The link's target is relative, so it is resolved from the instrument's folder, where "a|b"
  // lies.
  std::filesystem::create_directory_symlink("a|b", i / "fonts");
  ScriptRig rig;
  set_script_folders(rig.state(), i.string());
  // Both families are asked for through the same link, so only the contents of the folder reached
  // decide which of them leaves ink.
  const auto drawn = [&](const char* family) {
    rig.run("font = createFont('" + (i / "fonts").string() + "|" + family + "', 0, 20)");
    return ink(rig.painted("{{410, 0, 0, 60, 255, 255, 255, 255, 'Hi', 1, font}}"));
  };
  EXPECT_GT(drawn("DejaVu Serif"), 0.0) << "the folder judged, whatever its real name holds";
  EXPECT_EQ(drawn("DejaVu Sans Mono"), 0.0) << "the outside folder's face";
  EXPECT_TRUE(outline_of(outside.path().string() + "|DejaVu Sans Mono", 0).isEmpty())
      << "a folder no one read, named to the typeface";
}

// A folder tree of the instrument's own too large to read in a call: the flat one is stopped at
// the call's budget inside the scan, the deep one refused at the depth limit; neither is read on.
TEST(ScriptFontFolderSize, HugeTreesAreStoppedNotReadOn) {
  const TemporaryFolder instrument;
  const std::filesystem::path flat = instrument.path() / "flat";
  std::filesystem::path deep = instrument.path() / "deep";
  std::filesystem::create_directories(flat);
  // The <= makes one level more than the limit: with 16 levels allowed, seventeen folders named d
  // lie below "deep". The font at the bottom is out of reach.
  for (int level = 0; level <= kMostFontFolderDepth; ++level) deep /= "d";
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(dejavu_font_file("DejaVuSansMono.ttf"), deep / "DejaVuSansMono.ttf");
  const int listing = open(flat.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(listing, 0);
  // The files are empty and made relative to the open folder. Their 10000 entries stay well below
  // the limit of 100000 that the message names, so only the time budget can end this scan.
  for (int file = 0; file < 10000; ++file)
    close(openat(listing, (std::to_string(file) + ".ttf").c_str(),
                 O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  close(listing);

  ScriptRig rig;
  set_script_folders(rig.state(), instrument.path().string());
  const std::string deep_error =
      error_of(rig, "createFont('" + (instrument.path() / "deep").string() + "|DejaVu Sans Mono')");
  EXPECT_NE(deep_error.find("createFont: " + (instrument.path() / "deep").string() +
                            ": folders nested too deep (fonts are read from a folder of at most "
                            "100000 entries, 16 levels deep)"),
            std::string::npos)
      << deep_error;
  {
    // The budget covers only this block. The deep folder was tried before it, so its error can't
    // come from running out of time.
    const ScriptTimeBudget budget(rig.state(), 0.05);
    const std::string flat_error =
        error_of(rig, "createFont('" + flat.string() + "|Any', 0, 20, 'H')");
    EXPECT_NE(flat_error.find("the script ran longer than"), std::string::npos) << flat_error;
    EXPECT_TRUE(budget.stopped());
  }
}

// Glyph outlines the DejaVu fonts cannot show: quadratic starts, cubic curves, bad contours.
struct OutlineCase {
  // A glyph in FreeType's own form: a tag for each point, and for each contour the index of its
  // last point, inclusive. Coordinates are divided by units, and y changes sign because fonts
  // count upwards and paths downwards. With units 2 the point (10, 10) becomes (5, -5).
  const char* name;
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contour_ends;
  float units;
  const char* path;  // the framework's path text; null: the outline is refused
};

// By name: the test framework would otherwise print the case's bytes, padding included.
void PrintTo(const OutlineCase& c, std::ostream* out) { *out << c.name; }

class GlyphOutline : public testing::TestWithParam<OutlineCase> {};

// A path's elements and their points, in order (0 and -0 compare alike).
std::vector<float> elements_of(const juce::Path& path) {
  std::vector<float> elements;
  // Seven numbers for each element, its type and three points, even where a line or a move uses
  // only the first.
  for (juce::Path::Iterator it(path); it.next();)
    elements.insert(elements.end(), {static_cast<float>(it.elementType), it.x1, it.y1, it.x2, it.y2,
                                     it.x3, it.y3});
  return elements;
}

TEST_P(GlyphOutline, BecomesThePathOfItsContours) {
  // A copy, because FT_Outline holds pointers to data that is not const. The vectors have to
  // outlive the walk, since the outline only borrows them.
  OutlineCase c = GetParam();
  FT_Outline outline{};
  outline.n_points = static_cast<short>(c.points.size());
  outline.points = c.points.data();
  outline.tags = c.tags.data();
  outline.n_contours = static_cast<short>(c.contour_ends.size());
  outline.contours = c.contour_ends.data();
  juce::Path path;
  const bool walked = outline_to_path(outline, c.units, path);
  ASSERT_EQ(walked, c.path != nullptr);
  // A refused outline ends the test here; what the path holds after a refusal is not checked.
  if (!walked) return;
  juce::Path expected;
  // The expected text is parsed into a path as well, so the comparison does not depend on how
  // numbers are printed.
  expected.restoreFromString(c.path);
  EXPECT_EQ(elements_of(path), elements_of(expected)) << path.toString();
}

// The tags say whether a point lies on the curve or is a control point of a quadratic or a cubic
// segment.
constexpr char kOn = FT_CURVE_TAG_ON;
constexpr char kQuad = FT_CURVE_TAG_CONIC;
constexpr char kCubic = FT_CURVE_TAG_CUBIC;

// Between two quadratic controls an on-curve point is implied at their middle: (0, 10) and (10,
// 10) meet at (5, 10), written 5 -10 after the flip. A contour that begins with a control starts
// at its last point if that is on the curve, else at the middle of the two. Cubic controls have to
// come in pairs. The last two rows break the contour ends: index 5 with only three points, and an
// end of 1 after an end of 2.
const OutlineCase kOutlineCases[] = {
    {"lines_scaled_and_flipped", {{0, 0}, {10, 0}, {10, 10}}, {kOn, kOn, kOn}, {2}, 2.0f,
     "m 0 0 l 5 0 l 5 -5 z"},
    {"quadratic_start_begins_at_the_last_point", {{5, 10}, {10, 0}, {0, 0}}, {kQuad, kOn, kOn},
     {2}, 1.0f, "m 0 0 q 5 -10 10 0 l 0 0 z"},
    {"quadratic_start_and_end_begin_between_them", {{0, 10}, {10, 0}, {10, 10}},
     {kQuad, kOn, kQuad}, {2}, 1.0f, "m 5 -10 q 0 -10 10 0 q 10 -10 5 -10 z"},
    {"two_quadratic_controls_meet_halfway", {{0, 0}, {0, 10}, {10, 10}, {10, 0}},
     {kOn, kQuad, kQuad, kOn}, {3}, 1.0f, "m 0 0 q 0 -10 5 -10 q 10 -10 10 0 z"},
    {"cubic", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {kOn, kCubic, kCubic, kOn}, {3}, 1.0f,
     "m 0 0 c 0 -10 10 -10 10 0 z"},
    {"cubic_ending_at_the_first_point", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
     {kOn, kOn, kCubic, kCubic}, {3}, 1.0f, "m 0 0 l 10 0 c 10 -10 0 -10 0 0 z"},
    {"two_contours", {{0, 0}, {4, 0}, {4, 4}, {10, 0}, {14, 0}, {14, 4}},
     {kOn, kOn, kOn, kOn, kOn, kOn}, {2, 5}, 1.0f, "m 0 0 l 4 0 l 4 -4 z m 10 0 l 14 0 l 14 -4 z"},
    {"lone_cubic_control", {{0, 0}, {0, 10}, {10, 0}}, {kOn, kCubic, kOn}, {2}, 1.0f, nullptr},
    {"contour_past_the_points", {{0, 0}, {10, 0}, {10, 10}}, {kOn, kOn, kOn}, {5}, 1.0f, nullptr},
    {"contours_out_of_order", {{0, 0}, {10, 0}, {10, 10}}, {kOn, kOn, kOn}, {2, 1}, 1.0f, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Contours, GlyphOutline, testing::ValuesIn(kOutlineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LookAndFeel, EditorColours) {
  FreetypeLookAndFeel look;
  // Colours are written as alpha, red, green and blue bytes: 0xb2008000 below is green at 178 of
  // 255.
  EXPECT_EQ(look.findColour(0x1000100).getARGB(), 0xffdcdcdcu);
  EXPECT_EQ(look.findColour(0x1000206).getARGB(), 0xffdcdcdcu);
  EXPECT_EQ(look.findColour(0x1001a00).getARGB(), 0xb2008000u);
  EXPECT_EQ(look.findColour(0x1001900).getARGB(), 0x99ffffffu);
  // These two ids are only required to agree, whatever colour they share.
  EXPECT_EQ(look.findColour(0x1002810), look.findColour(0x1000c00));
  EXPECT_EQ(look.findColour(0x1000300).getARGB(), 0u);
}

}  // namespace
