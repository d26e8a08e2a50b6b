// The editor implementation's C interface: an opaque editor object made inside a host's parent
// window, its script state and lock, and its destruction (deferred while a dialog runs); moving
// it to another parent, its window and title, the build and interface versions; plus the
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
  // The window style flags the component was put on the desktop with.
  int styleFlags() const { return style_flags_; }

 private:
  LuaComponent* component_;
  int style_flags_;
};

// Flags bit 0: the editor window takes key presses.
inline constexpr int kGuiImpTakesKeys = 1;

ZubGUIImp* gui_imp_create(const char* support_path, const char* environment, int width,
                          int height, int flags, void* parent_window);
lua_State* gui_imp_get_lua_state(ZubGUIImp* imp);
void gui_imp_lock(ZubGUIImp* imp);
void gui_imp_unlock(ZubGUIImp* imp);
void gui_imp_destroy(ZubGUIImp* imp);
// The entries a host-side embedder may use; the editor shell needs none of them.
// Makes the editor window a child of the parent window and shows it.
void gui_imp_attach(ZubGUIImp* imp, void* parent_window);
// Hides the editor window and takes it out of its parent.
void gui_imp_detach(ZubGUIImp* imp);
// The editor window's native handle, or null.
void* gui_imp_native_window(ZubGUIImp* imp);
// The title the window shows, from UTF-8 text.
void gui_imp_set_title(ZubGUIImp* imp, const char* title);
const char* gui_imp_build_date();
// "#1.#0.#4", and its two numeric forms.
const char* gui_imp_interface_version();
int gui_imp_interface_build();
int gui_imp_interface_version_code();

// Runs the framework's pending events on the calling thread, which becomes its message thread:
// hosts whose GUI thread never runs the framework's own loop call this from their idle. While no
// editor keeps the framework running it returns at once.
void gui_imp_run_pending_events();
