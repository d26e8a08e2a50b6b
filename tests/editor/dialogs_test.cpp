// Modal dialogs run from an editor script: the dialog script's result, getDialogResult and its
// errors, dialogs that are not shown, an editor destroyed while its dialog runs, a dialog dragged
// by its script's window drag, and the file-open chooser answered and cancelled.
#include "tests/editor/editor_rig.h"

#include "editor/dialogs.h"
#include "editor/gui_imp.h"
#include "editor/lua_component.h"

#include <gtest/gtest.h>

#include "script/runtime/script_state.h"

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

// The time a dialog stays open does not count against the budget of the editor callback that
// opened it: the callback goes on after the dialog and returns its result.
TEST_F(Dialogs, AnOpenDialogTakesNothingOfTheCallersBudget) {
  lua_State* state = editor->scriptState();
  const std::string dialog = closing_dialog(
      "ticks = (ticks or 0) + 1 if ticks >= 70 then platformGUI.closeModalDialog('late') end");
  lua_pushstring(state, dialog.c_str());
  lua_setglobal(state, "dialog");
  ASSERT_EQ(luaL_loadstring(state, "local answer = platformGUI.showModalDialog(dialog, 'x')\n"
                                   "local t = os.clock() while os.clock() - t < 0.05 do end\n"
                                   "return answer"),
            0);
  const double start = juce::Time::getMillisecondCounterHiRes();
  const bool ran = LuaComponent::callScript(state, 0, 1);
  const double spent_ms = juce::Time::getMillisecondCounterHiRes() - start;
  EXPECT_TRUE(ran) << lua_tostring(state, -1);
  EXPECT_STREQ(lua_tostring(state, -1), "late");
  EXPECT_GT(spent_ms, 1200.0) << "the dialog stayed open longer than the budget";
  lua_settop(state, 0);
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

// A person's drag of the dialog, one step per tick while its modal loop runs: press at (10, 10)
// of the window once the pointer is over it, move by (40, 25) in five steps, release. The dialog
// closes itself at the mouse-up; the person gives up after a long while.
struct DragTheDialog : juce::Timer {
  void timerCallback() override {
    auto* window = dynamic_cast<TempDialogWindow*>(juce::Component::getCurrentlyModalComponent());
    if (!window) return;
    if (++ticks > 500) return window->exitModalState(0);
    if (moves == 0 && !pressed) {
      start = window->getScreenPosition();
      pointer.move(start + juce::Point<int>(10, 10));
      pressed = pointer.isOver(*window);
      if (pressed) pointer.press(true);
    } else if (moves < 5) {
      ++moves;
      pointer.move(start + juce::Point<int>(10 + 8 * moves, 10 + 5 * moves));
    } else if (moves == 5) {
      // A loaded display server moves the window some ticks after the pointer: wait for it
      // (within the ticks above) before the release.
      travel = window->getScreenPosition() - start;
      if (travel != kFullTravel && ticks < kSettleTicks) return;
      ++moves;
      pointer.press(false);
    }
  }
  static constexpr juce::Point<int> kFullTravel{40, 25};
  static constexpr int kSettleTicks = 250;
  ScreenPointer pointer;
  int ticks = 0, moves = 0;
  bool pressed = false;
  juce::Point<int> start, travel;
};

TEST_F(Dialogs, ItsScriptLetsAPersonDragTheWindow) {
  DragTheDialog person;
  person.startTimer(40);
  // The dialog closes itself at the mouse-up, with the number of drags its script saw.
  EXPECT_EQ(show("callbacks = {initModalDialog = function() return 120, 90 end,"
                 "  windowSizeChanged = function() end,"
                 "  onMouseDown = function() platformGUI.startDraggingWindow() end,"
                 "  onMouseDrag = function() drags = (drags or 0) + 1 end,"
                 "  onMouseUp = function() platformGUI.closeModalDialog(drags or 0) end}"),
            "0");
  EXPECT_EQ(person.travel, DragTheDialog::kFullTravel);
}

TEST_F(Dialogs, TheEditorsOwnWindowIsNotDragged) {
  lua_State* state = editor->scriptState();
  ASSERT_EQ(luaL_dostring(state,
                          "callbacks = {"
                          "  onMouseDown = function() platformGUI.startDraggingWindow() end,"
                          "  onMouseDrag = function() drags = (drags or 0) + 1 end}"),
            0);
  const auto left = juce::ModifierKeys::leftButtonModifier;
  editor->mouseDown(mouse_at(*editor, 10, 10, left));
  editor->mouseDrag(mouse_at(*editor, 20, 20, left));
  editor->mouseUp(mouse_at(*editor, 20, 20, left));
  EXPECT_EQ(script_text(state, "drags"), "1");
}

// Answers the framework's own chooser once it is up: the file given, or cancel; keeps its title.
struct AnswerTheChooser : juce::Timer {
  void timerCallback() override {
    auto* box =
        dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
    if (!box) return;
    stopTimer();
    title = box->getName();
    if (choice != juce::File()) {
      auto* browser = find_browser(*box);
      if (!browser) return box->exitModalState(0);
      browser->setRoot(choice.getParentDirectory());
      browser->setFileName(choice.getFileName());
    }
    box->exitModalState(choice != juce::File() ? 1 : 0);
  }
  static juce::FileBrowserComponent* find_browser(juce::Component& component) {
    if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(&component)) return browser;
    for (juce::Component* child : component.getChildren())
      if (auto* browser = find_browser(*child)) return browser;
    return nullptr;
  }
  juce::File choice;
  juce::String title;
};

class FileOpenChooser : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no Xvfb";
    use_system_file_chooser(false);
    folder.createDirectory();
    song.replaceWithText("MThd");
    state = new_owned_script_state(nullptr);
    luaL_openlibs(state);
    lua_register(state, "showFileOpenDialog", show_file_open_dialog);
  }
  void TearDown() override {
    if (state) close_script_state(state);
    folder.deleteRecursively();
    use_system_file_chooser(true);
  }
  juce::File folder = juce::File::createTempFile("kestrel_chooser");
  juce::File song = folder.getChildFile("song.mid");
  lua_State* state = nullptr;
};

TEST_F(FileOpenChooser, AnswersThePathChosenOrNothing) {
  AnswerTheChooser person;
  person.choice = song;
  person.startTimer(30);
  ASSERT_EQ(luaL_dostring(state, ("chosen = showFileOpenDialog('" +
                                  folder.getFullPathName().toStdString() + "')")
                                     .c_str()),
            0);
  EXPECT_EQ(script_text(state, "chosen"), song.getFullPathName().toStdString());
  EXPECT_EQ(person.title, "Open MIDI File...");

  AnswerTheChooser canceller;
  canceller.startTimer(30);
  ASSERT_EQ(luaL_dostring(state, ("count = select('#', showFileOpenDialog('" +
                                  song.getFullPathName().toStdString() + "'))")
                                     .c_str()),
            0);
  EXPECT_EQ(script_text(state, "count"), "0") << "cancelled: no value";
  EXPECT_NE(luaL_dostring(state, "showFileOpenDialog()"), 0) << "the path is required";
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
  ZubGUIImp* imp =
      gui_imp_create(editor_support_path().c_str(), nullptr, 100, 100, kGuiImpTakesKeys, nullptr);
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
