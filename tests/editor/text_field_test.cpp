// The editor's text field: it opens with seven arguments, shows and edits one text, tells its
// owner's callbacks, and ends by Return, Escape, the script or the next field; the script sets
// its selection, caret, colours, font, origin and read-only state.
#include "tests/editor/editor_rig.h"

#include "editor/lua_component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Drives one text field from both sides: script chunks open and change it through run, while key
// presses and typed text go straight to the native editor through field and key. Results come back
// by evaluating script expressions. The owner callbacks append to the script's global log, so a
// test can check both which callbacks ran and in what order. The log grows until a test clears it,
// and each test starts with a fresh component and script state.
class TextField : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp with editor still null. TearDown runs all the same, and
    // resetting a null pointer does nothing.
    if (!display_available()) GTEST_SKIP() << "no Xvfb";
    // Sizes log only their height, since the width depends on the text's layout. The visible area
    // goes into the global area, not the log, so scrolling never disturbs tests that compare the
    // whole log.
    editor = std::make_unique<LuaComponent>(
        nullptr, nullptr,
        "log = '' callbacks = {onKeyPressed = function(c, name) log = log .. 'key ' .. "
        "tostring(name) .. ';' end} "
        "function owner(name) return {endEdit = function(t) log = log .. name .. ' end ' .. "
        "tostring(t) .. ';' end, textChanged = function(t) log = log .. name .. ' text ' .. t .. "
        "';' end, textSizeChanged = function(w, h) log = log .. name .. ' size ' .. h .. ';' end, "
        "visibleAreaChanged = function(x, y, w, h) area = x .. ' ' .. y .. ' ' .. w .. ' ' .. h "
        "end} end",
        200, 100);
  }
  void TearDown() override {
    // The component goes first, then the loop runs, so messages still queued at its destruction
    // are handled before the next test starts.
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  }
  // Runs a chunk and returns its error message, or an empty string on success. Tests therefore
  // compare with "" for success and search the message for an expected failure.
  std::string run(const std::string& chunk) {
    lua_State* state = editor->scriptState();
    if (luaL_dostring(state, chunk.c_str()) != 0) return lua_tostring(state, -1);
    lua_settop(state, 0);
    return "";
  }
  std::string text(const std::string& expression) {
    return script_text(editor->scriptState(), expression);
  }
  // Ask again after each key or chunk instead of keeping the pointer: it turns null when the field
  // ends, and a new field may replace the old one.
  TabAwareTextEditor* field() { return editor->textField().field(); }
  void key(int code) {
    // Calling the handler directly needs no keyboard focus. The short loop afterwards lets posted
    // messages run before the test looks at the result.
    field()->keyPressed(juce::KeyPress(code));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  }
  // The fixture typeface at a size, as the global font.
  void useFixtureFont(int size) {
    lua_State* state = editor->scriptState();
    // The name travels as a global, so it needs no quoting inside the chunk below.
    lua_pushstring(state, fixture_font_name().c_str());
    lua_setglobal(state, "fontName");
    ASSERT_EQ(run("font = platformGUI.createFont(fontName, 0, " + std::to_string(size) + ")"), "");
  }
  // Joins the three saved numbers as "start end caret"; the braces collect all the returned
  // values.
  std::string editState() {
    return text("table.concat({platformGUI.saveTextFieldEditState()}, ' ')");
  }
  std::unique_ptr<LuaComponent> editor;
};

TEST_F(TextField, ShowsEditsAndEndsWithReturn) {
  ASSERT_EQ(run("platformGUI.showTextField(1, 2, 100, 20, 'first', 'abc')"), "");
  EXPECT_EQ(field(), nullptr) << "six arguments open nothing";
  ASSERT_EQ(run("platformGUI.showTextField(1, 2, 100, 20, 'first', 'abc', owner('A'))"), "");
  ASSERT_NE(field(), nullptr);
  EXPECT_EQ(text("platformGUI.getTextFieldOwner()"), "first");
  field()->insertTextAtCaret("d");
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "abcd");
  key(juce::KeyPress::returnKey);
  EXPECT_EQ(field(), nullptr);
  EXPECT_EQ(text("platformGUI.getTextFieldOwner()"), "nil");
  // Counting the results tells returning nothing apart from returning nil.
  EXPECT_EQ(text("select('#', platformGUI.getTextFieldText())"), "0");
  const std::string log = text("log");
  EXPECT_NE(log.find("A text abcd;"), std::string::npos) << log;
  EXPECT_NE(log.find("A end abcd;"), std::string::npos) << log;
}

// Flags and a maximum length are integers: NaN or a number beyond the interpreter's integers
// raises before anything is made.
TEST_F(TextField, FlagsWithoutAnIntegerRaiseAndOpenNothing) {
  // The eighth argument is the flags, the ninth the maximum length. 1e19 lies above 9.22e18, about
  // the largest 64-bit integer.
  for (const char* call : {"platformGUI.showTextField(0, 0, 50, 20, 1, 'x', owner('A'), 0/0)",
                           "platformGUI.showTextField(0, 0, 50, 20, 1, 'x', owner('A'), 0, 1e19)"}) {
    EXPECT_NE(run(call).find("number has no integer representation"), std::string::npos) << call;
    EXPECT_EQ(field(), nullptr) << call;
  }
  ASSERT_EQ(run("platformGUI.showTextField(0/0, 1e300, -1e300, 20, 1, 'x', owner('A'))"), "");
  ASSERT_NE(field(), nullptr) << "positions and sizes are held to the field's bounds";
}

TEST_F(TextField, ANewFieldEndsTheOldAndCancelEndsNothing) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 20, 1, 'one', owner('A'))"
                " platformGUI.showTextField(0, 0, 50, 20, 2, 'two', owner('B'))"
                " platformGUI.cancelTextField()"),
            "");
  // The exact match also shows that opening a field with a text reports no text change, and that
  // B's endEdit never ran.
  EXPECT_EQ(text("log"), "A end one;");
  EXPECT_EQ(text("platformGUI.getTextFieldOwner()"), "nil");
}

TEST_F(TextField, EscapeWithFlagEightHandsTheKeyOn) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 20, 1, 'x', owner('A'), 8)"), "");
  key(juce::KeyPress::escapeKey);
  // endEdit receives nil in place of the text, and it runs before the key reaches onKeyPressed.
  EXPECT_EQ(text("log"), "A end nil;key escape;");
  EXPECT_EQ(field(), nullptr);
}

TEST_F(TextField, MultiLineReturnAndMaximumLength) {
  // Flag 1 makes the field multi-line, so the same Return that ends a single-line field adds a
  // line here.
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 40, 1, 'a', owner('A'), 1)"), "");
  field()->moveCaretToEnd();
  key(juce::KeyPress::returnKey);
  ASSERT_NE(field(), nullptr) << "Return starts a new line";
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "a\n");
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 20, 1, '', owner('B'), 0, 5)"), "");
  // Six characters against a limit of five: the first five are kept and the insert is not refused
  // as a whole.
  field()->insertTextAtCaret("abcdef");
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "abcde");
  ASSERT_EQ(run("platformGUI.stopTextField()"), "");
  EXPECT_NE(text("log").find("B end abcde;"), std::string::npos);
}

TEST_F(TextField, SelectionCaretAndReadOnly) {
  EXPECT_EQ(run("platformGUI.selectAllTextField() platformGUI.setTextFieldReadOnly(true)"
                " platformGUI.restoreTextFieldEditState(1, 2, 3)"),
            "") << "without a field they do nothing";
  EXPECT_EQ(text("select('#', platformGUI.saveTextFieldEditState())"), "0");
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 150, 20, 1, 'hello world', owner('A'))"), "");
  // The arguments are start, end and caret. A selection that isn't empty decides the caret itself:
  // 2 is asked for, but it ends at 4, the end of the selection. The third argument counts only
  // when nothing is selected, as in the next two calls.
  ASSERT_EQ(run("platformGUI.restoreTextFieldEditState(1, 4, 2)"), "");
  EXPECT_EQ(field()->getHighlightedRegion(), juce::Range<int>(1, 4));
  EXPECT_EQ(editState(), "1 4 4");
  ASSERT_EQ(run("platformGUI.restoreTextFieldEditState(5, 2, 0)"), "");
  EXPECT_EQ(editState(), "0 0 0") << "an end before the start selects nothing";
  ASSERT_EQ(run("platformGUI.restoreTextFieldEditState(nil, nil, 6)"), "");
  EXPECT_EQ(editState(), "6 6 6");
  ASSERT_EQ(run("platformGUI.selectAllTextField()"), "");
  EXPECT_EQ(editState(), "0 11 0") << "the framework's select-all leaves the caret at the start";
  ASSERT_EQ(run("platformGUI.setTextFieldReadOnly(true)"), "");
  // The whole text was selected just before, so an insert that got through would leave only "!".
  field()->insertTextAtCaret("!");
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "hello world");
  ASSERT_EQ(run("platformGUI.setTextFieldReadOnly(false)"
                " platformGUI.restoreTextFieldEditState(0, 0, 5)"),
            "");
  field()->insertTextAtCaret(",");
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "hello, world");
}

TEST_F(TextField, ColoursAreRedGreenBlueAlphaWords) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 80, 20, 1, 'abcdef', owner('A'), 2)"), "");
  // 4278190335 is 0xFF0000FF, opaque red. 0x00FF0080 is green with alpha 0x80, which the
  // framework's alpha-first order writes as 0x8000ff00.
  ASSERT_EQ(run("platformGUI.setTextFieldColors(4278190335, 0x00FF0080)"), "");
  EXPECT_EQ(field()->findColour(juce::TextEditor::highlightColourId), juce::Colour(255, 0, 0));
  EXPECT_EQ(field()->findColour(juce::CaretComponent::caretColourId),
            juce::Colour(0x8000ff00u));
  // The selection of the whole text now paints red (at half strength while the field, off the
  // desktop here, has no focus); the text itself stays invisible.
  const juce::Image shot = field()->createComponentSnapshot(field()->getLocalBounds());
  // Transparent pixels are skipped, and half of alpha 255 gives the limit of 127. Any visible
  // glyph, caret or outline pixel of another colour would count as other.
  int red = 0, other = 0;
  for (int y = 0; y < shot.getHeight(); ++y)
    for (int x = 0; x < shot.getWidth(); ++x) {
      const juce::Colour pixel = shot.getPixelAt(x, y);
      if (pixel.getAlpha() == 0) continue;
      const bool pure_red = pixel.getRed() >= 250 && pixel.getGreen() == 0 && pixel.getBlue() == 0;
      (pure_red && pixel.getAlpha() >= 127 ? red : other) += 1;
    }
  EXPECT_GT(red, 40);
  EXPECT_EQ(other, 0);
  EXPECT_NE(run("platformGUI.setTextFieldColors(1)"), "") << "both colours are required";
}

TEST_F(TextField, FontSetsTheSizeAndTellsTheOwner) {
  useFixtureFont(16);
  EXPECT_EQ(run("platformGUI.setTextFieldFont(0, 0, 0, 0, 'not a font')"), "")
      << "without a field nothing is read";
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 200, 40, 1, 'abcd efgh', owner('A'), 1)"), "");
  EXPECT_NE(run("platformGUI.setTextFieldFont(0, 0, 0, 0, 'not a font')"), "");
  ASSERT_EQ(run("log = '' platformGUI.setTextFieldFont(0, 0, 0, 0, font, 20)"), "");
  EXPECT_FLOAT_EQ(field()->getFont().getHeight(), 20.0f);
  // Setting a font reports the text again although it hasn't changed, then the new height: one
  // line of 20.
  EXPECT_EQ(text("log"), "A text abcd efgh;A size 20;");
  ASSERT_EQ(run("log = '' platformGUI.setTextFieldFont(0, 0, 0, 0, font)"), "");
  EXPECT_FLOAT_EQ(field()->getFont().getHeight(), 16.0f) << "size 0: the font's own";
  // Wrapped onto a second line, the text is two lines of the font high.
  ASSERT_EQ(run("log = ''"), "");
  field()->moveCaretToEnd();
  field()->insertTextAtCaret(" ijkl mnop qrst uvwx");
  const std::string log = text("log");
  EXPECT_NE(log.find("A size 32;"), std::string::npos) << log;
}

TEST_F(TextField, OriginScrollsAMultiLineFieldAndTheCaretFollowsTheWholeText) {
  // The framework tells of moves only on a showing component.
  editor->addToDesktop(0);
  editor->setVisible(true);
  useFixtureFont(20);
  // Each line is a digit and a line break, so line n starts at index 2(n - 1). At 20 high per
  // line, the field shows about two of the nine.
  ASSERT_EQ(run("lines = {} for i = 1, 9 do lines[i] = tostring(i) end "
                "platformGUI.showTextField(0, 0, 100, 42, 1, table.concat(lines, '\\n'), "
                "owner('A'), 1) platformGUI.setTextFieldFont(0, 0, 0, 0, font)"),
            "");
  // The fifth line (from index 8) lies at 80..100 of the whole text.
  ASSERT_EQ(run("platformGUI.moveTextFieldCaret(1, 90)"), "");
  EXPECT_EQ(field()->getCaretPosition(), 8);
  // Scrolled to where the caret stays in view, which the framework keeps it.
  ASSERT_EQ(run("area = nil platformGUI.setTextFieldOrigin(0, 70)"), "");
  const std::string area = text("area");
  // Only the origin is compared, as a prefix. From 70, a view about 42 high still holds the
  // caret's line at 80..100.
  EXPECT_EQ(area.rfind("0 70 ", 0), 0u) << area;
  ASSERT_EQ(run("platformGUI.moveTextFieldCaret(1, 30)"), "");
  // 30 falls in the second line, 20..40, which starts at index 2. Measured from the visible top it
  // would be 100, the sixth line at index 10.
  EXPECT_EQ(field()->getCaretPosition(), 2) << "measured from the top of the whole text";
  EXPECT_NE(run("platformGUI.setTextFieldOrigin(0)"), "");
  // A failing callback is reported on the standard output.
  testing::internal::CaptureStdout();
  // Opening the field already calls visibleAreaChanged, and the chunk still succeeds: the
  // callback's error doesn't reach the script that opened the field.
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 100, 42, 1, table.concat(lines, '\\n'), "
                "{visibleAreaChanged = function() error('no area') end}, 1)"),
            "");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error calling visibleAreaChanged: "),
            std::string::npos);
}

TEST_F(TextField, TabGoesToTheOwnerAndIsNotInserted) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 80, 20, 1, 'ab', {tabPressed = function(shift) "
                "tabs = (tabs or '') .. tostring(shift) .. ';' end})"),
            "");
  field()->moveCaretToEnd();
  // Called directly because the result matters: true marks the key as consumed. The owner's
  // argument tells whether Shift was held.
  EXPECT_TRUE(field()->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
  EXPECT_TRUE(field()->keyPressed(
      juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
  EXPECT_EQ(text("tabs"), "false;true;");
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "ab");
}

TEST_F(TextField, OriginLeavesASingleLineFieldAlone) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 40, 20, 1, 'a long line of text', owner('A'))"),
            "");
  // Overwriting area first discards whatever opening the field reported, so only a callback caused
  // by setTextFieldOrigin could change it.
  ASSERT_EQ(run("area = 'unchanged' platformGUI.setTextFieldOrigin(30, 0)"), "");
  EXPECT_EQ(text("area"), "unchanged");
}

}  // namespace
