// showModalDialog and closeModalDialog. The dialog's C++ objects live in a helper that returns
// before the caller's script sees a result or an error.
#include "editor/dialogs.h"
#include "editor/juce_text.h"

#include "editor/lua_component.h"
#include "platform/files.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_state.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const char kReturnedString[] = "RETURNED_STRING";
const char kChooserTitle[] = "Open MIDI File...";
const char kChooserPattern[] = "*.mid";
// The drag's nested loop looks at the buttons this often; once none has been held for the grace
// time the drag is over for us even if no release reached the drag (it was up before the grab).
constexpr int kDragPollMs = 10;
constexpr int kReleasedGraceMs = 500;

std::atomic<bool> system_chooser_allowed{true};

const char* error_text(lua_State* state) {
  const char* text = lua_tostring(state, -1);
  return text ? text : "(no message)";
}

// A size the dialog script answered: a number with an integer value, else 0. Nothing here may
// raise: the dialog's state runs no protected call at this point.
int dialog_side(lua_State* dialog, int index) {
  lua_Integer side = 0;
  if (!lua_isnumber(dialog, index) || !integer_of_script_number(lua_tonumber(dialog, index), side))
    return 0;
  return static_cast<int>(std::clamp<lua_Integer>(side, INT_MIN, INT_MAX));
}

// initModalDialog and windowSizeChanged: true when the dialog is to be shown.
bool initialise(lua_State* dialog, const char* argument, int& width, int& height) {
  if (!LuaComponent::getGuiCallback(dialog, "initModalDialog")) return false;
  lua_pushstring(dialog, argument);
  if (!LuaComponent::callScript(dialog, 1, 2)) {
    std::printf("Error loading modal component script: %s", error_text(dialog));
    return false;
  }
  width = dialog_side(dialog, -2);
  height = dialog_side(dialog, -1);
  if (!LuaComponent::getGuiCallback(dialog, "windowSizeChanged")) return false;
  lua_pushinteger(dialog, width);
  lua_pushinteger(dialog, height);
  if (!LuaComponent::callScript(dialog, 2, 0)) {
    std::printf("Error calling windowSizeChanged: %s", error_text(dialog));
    return false;
  }
  return true;
}

enum class Outcome { kNone, kResult, kError };

// The stored result, else getDialogResult's; its error is an error, not a result. A result or
// error text is pushed on the caller's stack.
Outcome read_result(lua_State* dialog, lua_State* caller) {
  lua_getfield(dialog, LUA_REGISTRYINDEX, kReturnedString);
  if (!lua_isstring(dialog, -1)) {
    lua_pop(dialog, 1);
    if (!LuaComponent::getGuiCallback(dialog, "getDialogResult")) return Outcome::kNone;
    if (!LuaComponent::callScript(dialog, 0, 1)) {
      lua_pushstring(caller, error_text(dialog));
      return Outcome::kError;
    }
    if (!lua_isstring(dialog, -1)) return Outcome::kNone;
  }
  size_t length = 0;
  const char* text = lua_tolstring(dialog, -1, &length);
  lua_pushlstring(caller, text, length);
  return Outcome::kResult;
}

Outcome run_dialog(LuaComponent& caller, lua_State* caller_state, const char* script,
                   const char* argument) {
  const std::string support = caller.supportPath().toStdString();
  const std::string environment = caller.environmentText().toStdString();
  auto dialog = std::make_unique<LuaComponent>(support.empty() ? nullptr : support.c_str(),
                                               environment.empty() ? nullptr : environment.c_str(),
                                               script, 100, 100);
  lua_State* state = dialog->scriptState();
  int width = 0, height = 0;
  const bool shown = state && initialise(state, argument, width, height);
  if (state) lua_settop(state, 0);
  if (!shown) return Outcome::kNone;
  TempDialogWindow window;
  dialog->setSize(width, height);
  window.setContentNonOwned(dialog.get(), true);
  dialog->setWantsKeyboardFocus(true);
  dialog->useDefaultRenderingEngine();
  dialog->setVisible(true);
  window.centreAroundComponent(&caller, window.getWidth(), window.getHeight());
  window.setVisible(true);
  caller.setRunningDialog(&window);
  const ScriptBudgetPause waiting(caller_state);
  window.runModalLoop();
  caller.setRunningDialog(nullptr);
  window.clearContentComponent();
  const Outcome outcome = read_result(state, caller_state);
  lua_settop(state, 0);
  return outcome;
}

// The chosen file's full path; empty when cancelled.
std::string choose_file(lua_State* state, const char* initial_path) {
  const juce::File start =
      juce::File::getCurrentWorkingDirectory().getChildFile(juce_text(initial_path));
  juce::FileChooser chooser(kChooserTitle, start, kChooserPattern, system_chooser_allowed.load());
  const ScriptBudgetPause waiting(state);
  if (!chooser.browseForFileToOpen()) return {};
  return chooser.getResult().getFullPathName().toStdString();
}

// As the framework's last mouse event left them: asking the window system instead would take
// the drop target's requests off the connection where the framework's loop no longer sees them.
bool any_button_down() { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }

// Returns when the drag has ended, or at once when none could start. The drop target gets the
// real path, which it opens as it is: no text of a script's to resolve again.
void drag_file_out(lua_State* state, LuaComponent* source, const std::string& real_path) {
  if (!any_button_down()) return;
  auto ended = std::make_shared<bool>(false);
  if (!juce::DragAndDropContainer::performExternalDragDropOfFiles(
          {juce_text(real_path)}, false, source, [ended] { *ended = true; }))
    return;
  const ScriptBudgetPause waiting(state);
  int released_ms = 0;
  while (!*ended && released_ms < kReleasedGraceMs) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(kDragPollMs);
    released_ms = any_button_down() ? 0 : released_ms + kDragPollMs;
  }
}

}  // namespace

void use_system_file_chooser(bool allowed) { system_chooser_allowed = allowed; }

TempDialogWindow::TempDialogWindow() : juce::DialogWindow({}, juce::Colours::white, false, true) {
  setTitleBarHeight(0);
  setDropShadowEnabled(true);
  setResizable(false, false);
  setAlwaysOnTop(true);
}

int show_modal_dialog(lua_State* state) {
  LuaComponent* caller = LuaComponent::fromScriptState(state);
  const char* script = luaL_checkstring(state, 1);
  const char* argument = luaL_optstring(state, 2, "");
  switch (run_dialog(*caller, state, script, argument)) {
    case Outcome::kResult: return 1;
    case Outcome::kError: return lua_error(state);
    default: lua_pushnil(state); return 1;
  }
}

int close_modal_dialog(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  if (lua_isstring(state, 1)) {
    lua_pushstring(state, lua_tostring(state, 1));
    lua_setfield(state, LUA_REGISTRYINDEX, kReturnedString);
  }
  if (auto* window = component->findParentComponentOfClass<TempDialogWindow>())
    window->exitModalState(0);
  return 0;
}

int start_dragging_window(lua_State* state) {
  LuaComponent::fromScriptState(state)->startDraggingWindow();
  return 0;
}

int show_file_open_dialog(lua_State* state) {
  const char* initial_path = luaL_checkstring(state, 1);
  const std::string chosen = choose_file(state, initial_path);
  if (chosen.empty()) return 0;
  // The user chose it: the scripts may read it.
  add_script_read_folder(state, chosen);
  lua_pushlstring(state, chosen.data(), chosen.size());
  return 1;
}

int drag_file(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  // The script's text, resolved again as text (".." after a link), could name another file.
  const int file = open_script_object_or_raise(state, "platformGUI.dragFile", path,
                                               ScriptFileUse::kReadFile);
  if (file < 0) return 0;
  const std::string real_path = descriptor_path(file);
  close(file);
  // Only editor components own the states platformGUI is registered in.
  if (!real_path.empty())
    drag_file_out(state, static_cast<LuaComponent*>(get_script_state_owner(state)), real_path);
  return 0;
}
