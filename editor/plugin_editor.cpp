// The editor shell's open and close, and the listener's calls into the editor script.
#include "editor/plugin_editor.h"
#include "editor/juce_text.h"

#include "editor/gui_imp.h"
#include "plugin/generic_vst_plugin.h"
#include "plugin/script_libraries.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_state.h"

namespace {

// Holds the editor lock for a scope, also when an exception passes.
class EditorLockGuard {
 public:
  explicit EditorLockGuard(ZubGUIImp* imp) : imp_(imp) { gui_imp_lock(imp_); }
  ~EditorLockGuard() { gui_imp_unlock(imp_); }
  EditorLockGuard(const EditorLockGuard&) = delete;
  EditorLockGuard& operator=(const EditorLockGuard&) = delete;

 private:
  ZubGUIImp* imp_;
};

// callbacks[name] with the arguments already pushed above it; the stack returns to top.
void call_editor_callback(lua_State* state, const char* name, int top, int argument_count) {
  if (LuaComponent::getGuiCallback(state, name)) {
    lua_insert(state, top + 1);
    LuaComponent::callScript(state, argument_count, 0);
  }
  lua_settop(state, top);
}

std::unique_ptr<VstEditorBase> make_editor(GenericVSTPlugin& plugin) {
  return std::make_unique<GenericVSTPluginEditor>(plugin);
}

}  // namespace

void LuaGUIListener::parameterChanged(uint64_t index, float value) {
  EditorLockGuard locked(imp_);
  const int top = lua_gettop(state_);
  lua_pushinteger(state_, static_cast<lua_Integer>(index + 1));
  lua_pushnumber(state_, value);
  call_editor_callback(state_, "parameterChanged", top, 2);
}

void LuaGUIListener::message(const void* bytes, size_t length) {
  if (!bytes || length == 0) return;
  EditorLockGuard locked(imp_);
  const int top = lua_gettop(state_);
  lua_pushlstring(state_, static_cast<const char*>(bytes), length);
  call_editor_callback(state_, "dispatchGUIMessage", top, 1);
}

GenericVSTPluginEditor::GenericVSTPluginEditor(GenericVSTPlugin& plugin)
    : VstEditorBase(&plugin),
      rect_{0, 0, static_cast<int16_t>(plugin.editorHeight()),
            static_cast<int16_t>(plugin.editorWidth())},
      plugin_(plugin) {}

GenericVSTPluginEditor::~GenericVSTPluginEditor() {
  if (isOpen()) close();
  gui_imp_destroy(imp_);
}

bool GenericVSTPluginEditor::getRect(t_vst_rect** rect) {
  *rect = &rect_;
  return true;
}

bool GenericVSTPluginEditor::open(void* parentWindow) {
  const ScriptCallDeadline deadline(kScriptStartBudgetSeconds);
  if (isOpen()) close();
  VstEditorBase::open(parentWindow);
  imp_ = gui_imp_create(plugin_.supportPath().c_str(), plugin_.editorEnvironmentText().c_str(),
                        rect_.right, rect_.bottom, kGuiImpTakesKeys, parentWindow);
  lua_State* state = gui_imp_get_lua_state(imp_);
  listener_ = std::make_unique<LuaGUIListener>(state, imp_);
  end_ = std::make_unique<ZubSimpleGUICommunicationForGUI>(plugin_.guiChannel());
  end_->listener = listener_.get();
  controller_ = std::make_unique<ZubVSTParameterController>(&plugin_, &plugin_, true);
  controller_->listener = listener_.get();
  shownProblems_ = 0;
  showPluginProblem();
  if (!state) return true;
  EditorLockGuard locked(imp_);
  const ScriptTimeBudget budget(state);
  ScriptFailures failures;
  register_controller_library(state, controller_.get(), end_.get(), &failures);
  call_script_function_noting(state, "guiDidOpen", "callbacks", failures);
  if (!failures.empty())
    imp_->component()->reportScriptError(juce_text(failures.first()));
  return true;
}

void GenericVSTPluginEditor::showPluginProblem() {
  if (!imp_ || plugin_.scriptProblemCount() == shownProblems_) return;
  shownProblems_ = plugin_.scriptProblemCount();
  imp_->component()->showProblem(juce_text(plugin_.scriptProblem()));
}

void GenericVSTPluginEditor::close() {
  const ScriptCallDeadline deadline(kScriptCallbackBudgetSeconds);
  if (lua_State* state = gui_imp_get_lua_state(imp_)) {
    EditorLockGuard locked(imp_);
    call_editor_callback(state, "guiWillClose", lua_gettop(state), 0);
    // A destruction deferred behind a dialog lets the script run on: it must not reach the
    // wiring freed below.
    unregister_controller_library(state);
  }
  gui_imp_destroy(imp_);
  imp_ = nullptr;
  controller_.reset();
  end_.reset();
  listener_.reset();
  VstEditorBase::close();
}

// One deadline for every script the idle runs (timers, paints, the redraws they ask for, the
// controller's conversions they cause): no callback restarts it.
void GenericVSTPluginEditor::idle() {
  const ScriptCallDeadline deadline(kScriptCallbackBudgetSeconds);
  showPluginProblem();
  gui_imp_run_pending_events();
}

void install_plugin_editor() { set_plugin_editor_factory(make_editor); }
