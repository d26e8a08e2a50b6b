// The editor's text field: it opens with seven arguments, shows and edits one text, tells its
// owner's callbacks, and ends by Return, Escape, the script or the next field.
#include "tests/editor/editor_rig.h"

#include "editor/lua_component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class TextField : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no Xvfb";
    editor = std::make_unique<LuaComponent>(
        nullptr, nullptr,
        "log = '' callbacks = {onKeyPressed = function(c, name) log = log .. 'key ' .. "
        "tostring(name) .. ';' end} "
        "function owner(name) return {endEdit = function(t) log = log .. name .. ' end ' .. "
        "tostring(t) .. ';' end, textChanged = function(t) log = log .. name .. ' text ' .. t .. "
        "';' end} end",
        200, 100);
  }
  void TearDown() override {
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  }
  std::string run(const std::string& chunk) {
    lua_State* state = editor->scriptState();
    if (luaL_dostring(state, chunk.c_str()) != 0) return lua_tostring(state, -1);
    lua_settop(state, 0);
    return "";
  }
  std::string text(const std::string& expression) {
    return script_text(editor->scriptState(), expression);
  }
  TabAwareTextEditor* field() { return editor->textField().field(); }
  void key(int code) {
    field()->keyPressed(juce::KeyPress(code));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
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
  EXPECT_EQ(text("select('#', platformGUI.getTextFieldText())"), "0");
  const std::string log = text("log");
  EXPECT_NE(log.find("A text abcd;"), std::string::npos) << log;
  EXPECT_NE(log.find("A end abcd;"), std::string::npos) << log;
}

TEST_F(TextField, ANewFieldEndsTheOldAndCancelEndsNothing) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 20, 1, 'one', owner('A'))"
                " platformGUI.showTextField(0, 0, 50, 20, 2, 'two', owner('B'))"
                " platformGUI.cancelTextField()"),
            "");
  EXPECT_EQ(text("log"), "A end one;");
  EXPECT_EQ(text("platformGUI.getTextFieldOwner()"), "nil");
}

TEST_F(TextField, EscapeWithFlagEightHandsTheKeyOn) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 20, 1, 'x', owner('A'), 8)"), "");
  key(juce::KeyPress::escapeKey);
  EXPECT_EQ(text("log"), "A end nil;key escape;");
  EXPECT_EQ(field(), nullptr);
}

TEST_F(TextField, MultiLineReturnAndMaximumLength) {
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 40, 1, 'a', owner('A'), 1)"), "");
  field()->moveCaretToEnd();
  key(juce::KeyPress::returnKey);
  ASSERT_NE(field(), nullptr) << "Return starts a new line";
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "a\n");
  ASSERT_EQ(run("platformGUI.showTextField(0, 0, 50, 20, 1, '', owner('B'), 0, 5)"), "");
  field()->insertTextAtCaret("abcdef");
  EXPECT_EQ(text("platformGUI.getTextFieldText()"), "abcde");
  ASSERT_EQ(run("platformGUI.stopTextField()"), "");
  EXPECT_NE(text("log").find("B end abcde;"), std::string::npos);
}

}  // namespace
