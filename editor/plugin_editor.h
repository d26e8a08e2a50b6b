// The plug-in's editor shell: it opens the script-driven editor inside the host's window and
// wires the editor script to the plug-in (GUI-side parameter controller, the editor end of the
// message channel, the listener that calls the script, the controller library), and undoes it.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "plugin/gui_communication.h"
#include "plugin/parameter_storage.h"
#include "platform/vst2/plugin_base.h"

class GenericVSTPlugin;
class ZubGUIImp;

// Carries parameter changes and controller messages into the editor script under its lock.
class LuaGUIListener : public ZubParameterListener, public ZubGUIMessageListener {
 public:
  // A null editor object makes the calls without the lock.
  LuaGUIListener(lua_State* state, ZubGUIImp* imp) : state_(state), imp_(imp) {}

  void parameterChanged(uint64_t index, float value) override;
  void message(const void* bytes, size_t length) override;

 private:
  lua_State* state_;
  ZubGUIImp* imp_;
};

class GenericVSTPluginEditor : public VstEditorBase {
 public:
  explicit GenericVSTPluginEditor(GenericVSTPlugin& plugin);
  ~GenericVSTPluginEditor() override;

  bool getRect(t_vst_rect** rect) override;
  bool open(void* parentWindow) override;
  void close() override;
  // The host's idle drives the editor's events when its GUI thread runs no loop of ours.
  void idle() override;

 private:
  // Why the instance plays silence, when it does, shown over the editor's drawing.
  void showPluginProblem();

  t_vst_rect rect_;
  GenericVSTPlugin& plugin_;
  std::unique_ptr<ZubVSTParameterController> controller_;
  std::unique_ptr<ZubSimpleGUICommunicationForGUI> end_;
  std::unique_ptr<LuaGUIListener> listener_;
  ZubGUIImp* imp_ = nullptr;
  int shownProblems_ = 0;
};

// Makes every plug-in object created from now on carry this editor shell.
void install_plugin_editor();
