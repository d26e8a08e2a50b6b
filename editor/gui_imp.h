// The editor implementation's C interface: an opaque editor object made inside a host's parent
// window, its script state and lock, and its destruction (deferred while a dialog runs); plus the
// run-loop pump through which a host's idle calls drive the framework's events.
#pragma once

#include <lua.hpp>

#include "editor/lua_component.h"

class ZubGUIImp : public BigHackForCarbon {
 public:
  ZubGUIImp(const char* support_path, const char* environment, int width, int height, int flags,
            void* parent_window);
  ~ZubGUIImp() override;
  ZubGUIImp(const ZubGUIImp&) = delete;
  ZubGUIImp& operator=(const ZubGUIImp&) = delete;

  void repaintNotification(int, int, int, int) override {}
  LuaComponent* component() const { return component_; }

 private:
  LuaComponent* component_;
};

// Flags bit 0: the editor window takes key presses.
inline constexpr int kGuiImpTakesKeys = 1;

ZubGUIImp* gui_imp_create(const char* support_path, const char* environment, int width,
                          int height, int flags, void* parent_window);
lua_State* gui_imp_get_lua_state(ZubGUIImp* imp);
void gui_imp_lock(ZubGUIImp* imp);
void gui_imp_unlock(ZubGUIImp* imp);
void gui_imp_destroy(ZubGUIImp* imp);

// Runs the framework's pending events on the calling thread, which becomes its message thread:
// hosts whose GUI thread never runs the framework's own loop call this from their idle.
void gui_imp_run_pending_events();
