// Modal dialogs run from an editor script: the dialog script's result, getDialogResult and its
// errors, dialogs that are not shown, and an editor destroyed while its dialog runs.
#include "tests/editor/editor_rig.h"

#include "editor/gui_imp.h"
#include "editor/lua_component.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A dialog that closes itself from its first timer call, with the given ending.
std::string closing_dialog(const std::string& ending, const std::string& extra = "") {
  return "callbacks = {} "
         "function callbacks.initModalDialog(argument) seen = argument return 300, 200 end "
         "function callbacks.windowSizeChanged(w, h) size = w .. 'x' .. h end "
         "function callbacks.onTimer() " + ending + " end " + extra +
         " platformGUI.setTimerInterval(0.02)";
}

class Dialogs : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no Xvfb";
    editor = std::make_unique<LuaComponent>(nullptr, nullptr, "callbacks = {}", 200, 200);
  }
  // What the editor's call answers: its result as text, or "error: " and the message.
  std::string show(const std::string& dialog, const char* argument = "x") {
    lua_State* state = editor->scriptState();
    lua_getglobal(state, "pcall");
    lua_getglobal(state, "platformGUI");
    lua_getfield(state, -1, "showModalDialog");
    lua_remove(state, -2);
    lua_pushstring(state, dialog.c_str());
    lua_pushstring(state, argument);
    lua_call(state, 3, 2);
    const bool ran = lua_toboolean(state, -2);
    const char* text = lua_tostring(state, -1);
    std::string answer = ran ? (text ? text : "nil") : std::string("error: ") + (text ? text : "");
    lua_settop(state, 0);
    return answer;
  }
  std::unique_ptr<LuaComponent> editor;
};

TEST_F(Dialogs, TheDialogScriptReturnsItsResult) {
  EXPECT_EQ(show(closing_dialog("platformGUI.closeModalDialog('chose ' .. seen .. ' ' .. size)"),
                 "file"),
            "chose file 300x200");
  EXPECT_EQ(show(closing_dialog("platformGUI.closeModalDialog(42)")), "42");
  EXPECT_EQ(show(closing_dialog("platformGUI.closeModalDialog()",
                                "function callbacks.getDialogResult() return 'asked' end")),
            "asked");
  EXPECT_EQ(show(closing_dialog("platformGUI.closeModalDialog()")), "nil");
}

TEST_F(Dialogs, AnErrorOfGetDialogResultIsAnError) {
  const std::string answer = show(closing_dialog(
      "platformGUI.closeModalDialog()",
      "function callbacks.getDialogResult() error('no result today') end"));
  EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
  EXPECT_NE(answer.find("no result today"), std::string::npos) << answer;
}

TEST_F(Dialogs, DialogsWithoutTheirCallbacksAreNotShown) {
  EXPECT_EQ(show("callbacks = {}"), "nil");
  EXPECT_EQ(show("callbacks = {initModalDialog = function() return 10, 10 end}"), "nil");
  testing::internal::CaptureStdout();
  EXPECT_EQ(show("callbacks = {initModalDialog = function() error('bad') end}"), "nil");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error loading modal component script: "),
            std::string::npos);
  EXPECT_EQ(show("platformGUI.closeModalDialog('outside')"), "nil");
}

int will_close_calls = 0;

int count_will_close(lua_State*) {
  ++will_close_calls;
  return 0;
}

// Destroys the editor from inside the dialog's modal loop, as a host closing its window does.
struct DestroyDuringDialog : juce::Timer {
  explicit DestroyDuringDialog(ZubGUIImp* imp) : imp(imp) {}
  void timerCallback() override {
    stopTimer();
    gui_imp_destroy(imp);
  }
  ZubGUIImp* imp;
};

TEST(DeferredDestruction, WaitsForTheMouseUpThatOpenedTheDialogAndSkipsWillClose) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  const std::string path = std::string(KESTREL_TEST_FIXTURES) + "/editor/?.lua;;";
  setenv("LUA_PATH", path.c_str(), 1);
  ZubGUIImp* imp = gui_imp_create(nullptr, nullptr, 100, 100, kGuiImpTakesKeys, nullptr);
  unsetenv("LUA_PATH");
  lua_State* state = gui_imp_get_lua_state(imp);
  ASSERT_NE(state, nullptr);
  lua_register(state, "countWillClose", count_will_close);
  ASSERT_EQ(luaL_dostring(state,
                          "callbacks = {willClose = countWillClose} "
                          "function callbacks.onMouseUp() "
                          "  result = platformGUI.showModalDialog([[callbacks = {"
                          "    initModalDialog = function() return 50, 50 end,"
                          "    windowSizeChanged = function() end,"
                          "    getDialogResult = function() return 'ended' end}]]) "
                          "  countWillClose() end"),
            0);
  will_close_calls = 0;
  DestroyDuringDialog destroyer(imp);
  destroyer.startTimer(50);
  LuaComponent* component = imp->component();
  component->mouseUp(mouse_at(*component, 10, 10, juce::ModifierKeys::leftButtonModifier));
  // onMouseUp returned after the dialog (its own count), the editor then went without willClose.
  EXPECT_EQ(will_close_calls, 1);
}

}  // namespace
