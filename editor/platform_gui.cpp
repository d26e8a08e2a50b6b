// platformGUI: its window, mouse, timer and build-information functions, and the whole library's
// registration.
// Each function that may raise holds no C++ objects: the component does the work.
#include "editor/platform_gui.h"

#include "editor/bitmaps.h"
#include "editor/dialogs.h"
#include "editor/text_field.h"

#include "editor/editor_input.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_natives.h"

#include <cmath>

namespace {

// Script sizes past this are absurd for a window.
constexpr double kSizeLimit = 1.0e6;
// Stands for each colour component the script leaves out of setWindowSize. It is negative so that
// an omitted component stays distinct from a given 0, and it passes through bounded_int unchanged.
constexpr int kNoColour = -1;

// NaN and both infinities become 0, not the limit. The clamp has to come before the cast, because
// converting a double outside the range of int is undefined in C++. The cast then drops the
// fraction towards zero: 12.9 gives 12, -12.9 gives -12, and 3e9 gives 1000000.
int bounded_int(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::fmax(-kSizeLimit, std::fmin(kSizeLimit, value)));
}

// Raises a Lua error when the argument is missing or is not a number; a string that reads as a
// number is accepted, as usual in Lua.
int check_int(lua_State* state, int index) { return bounded_int(luaL_checknumber(state, index)); }

// Only a call with exactly four arguments repaints an area; any other count, such as none or five,
// repaints the whole component. The component needs no null check, since fromScriptState raises
// when there is none.
int redraw(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  if (lua_gettop(state) == 4) {
    // All four values are read before the component is touched, so a bad argument raises without a
    // repaint having been asked for.
    const int x = check_int(state, 1);
    const int y = check_int(state, 2);
    const int width = check_int(state, 3);
    const int height = check_int(state, 4);
    component->repaintArea(x, y, width, height);
  } else {
    component->repaintArea(0, 0, component->getWidth(), component->getHeight());
  }
  return 0;
}

int set_timer_interval(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  // lua_tonumber does not raise: a missing or non-numeric argument reaches the component as 0
  // seconds.
  component->setTimerInterval(lua_tonumber(state, 1));
  return 0;
}

// Does not look for the component, so unlike its neighbours it also answers in a state without a
// GUI.
int is_debug_build(lua_State* state) {
  lua_pushboolean(state, false);
  return 1;
}

int set_window_size(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  // The editor window's own size is the host's: the call does nothing there, whatever it is given.
  if (!component->insideDialog()) return 0;
  const int width = check_int(state, 1);
  const int height = check_int(state, 2);
  int rgba[4];
  // Arguments 3 to 6 are the optional colour. An absent or nil one becomes kNoColour, while a
  // value of another type raises before the dialog is resized. For example, setWindowSize(400,
  // 300, 255) passes on {255, -1, -1, -1}.
  for (int i = 0; i < 4; ++i)
    rgba[i] = bounded_int(luaL_optnumber(state, 3 + i, kNoColour));
  component->resizeDialog(width, height, rgba);
  return 0;
}

// Returns width, then height, of the component itself; inside a dialog this is the content and not
// the window around it.
int get_window_size(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  lua_pushinteger(state, component->getWidth());
  lua_pushinteger(state, component->getHeight());
  return 2;
}

int enable_unbounded_mouse_drag(lua_State* state) {
  LuaComponent::fromScriptState(state)->enableUnboundedMouseDrag();
  return 0;
}

int is_unbounded_mouse_drag_enabled(lua_State* state) {
  lua_pushboolean(state, LuaComponent::fromScriptState(state)->unboundedDragEnabled());
  return 1;
}

// Accepted and ignored, after the component is found.
int ignored(lua_State* state) {
  LuaComponent::fromScriptState(state);
  return 0;
}

int set_mouse_cursor(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  // During an unbounded drag the pointer's shape is left alone, and the argument is not even
  // checked, so a wrong name raises only outside such a drag.
  if (component->unboundedDragEnabled()) return 0;
  // luaL_checkoption returns the position of the name in kCursorNames, which then indexes
  // kCursorShapes, so both tables must keep the same order. With no default given, a missing or
  // unknown name raises.
  component->showScriptCursor(kCursorShapes[luaL_checkoption(state, 1, nullptr, kCursorNames)]);
  return 0;
}

// The answer is constant, but the lookup still comes first so that a state without a component
// gets the usual error.
int has_high_dpi_screen(lua_State* state) {
  LuaComponent::fromScriptState(state);
  lua_pushboolean(state, false);
  return 1;
}

// The library's 39 functions in its registration order.
const luaL_Reg kFunctions[] = {
    {"redraw", guarded_native<redraw>},
    {"loadPNGFile", guarded_native<load_png_file>},
    {"loadPNGString", guarded_native<load_png_string>},
    {"savePNGFile", guarded_native<save_png_file>},
    {"getCachedBitmap", guarded_native<get_cached_bitmap>},
    {"addCachedBitmap", guarded_native<add_cached_bitmap>},
    {"cropBitmap", guarded_native<crop_bitmap>},
    {"createBitmap", guarded_native<create_bitmap>},
    {"renderGCOnBitmap", guarded_native<render_gc_on_bitmap>},
    {"setTextFieldFont", guarded_native<set_text_field_font>},
    {"setTextFieldOrigin", guarded_native<set_text_field_origin>},
    {"moveTextFieldCaret", guarded_native<move_text_field_caret>},
    {"showTextField", guarded_native<show_text_field>},
    {"getTextFieldOwner", guarded_native<get_text_field_owner>},
    {"stopTextField", guarded_native<stop_text_field>},
    {"cancelTextField", guarded_native<cancel_text_field>},
    {"setTextFieldColors", guarded_native<set_text_field_colors>},
    {"selectAllTextField", guarded_native<select_all_text_field>},
    {"saveTextFieldEditState", guarded_native<save_text_field_edit_state>},
    {"restoreTextFieldEditState", guarded_native<restore_text_field_edit_state>},
    {"setTextFieldReadOnly", guarded_native<set_text_field_read_only>},
    {"getTextFieldText", guarded_native<get_text_field_text>},
    {"setTimerInterval", guarded_native<set_timer_interval>},
    {"isDebugBuild", guarded_native<is_debug_build>},
    {"setWindowSize", guarded_native<set_window_size>},
    {"getWindowSize", guarded_native<get_window_size>},
    {"showModalDialog", guarded_native<show_modal_dialog>},
    {"closeModalDialog", guarded_native<close_modal_dialog>},
    {"startDraggingWindow", guarded_native<start_dragging_window>},
    {"measureText", guarded_native<measure_text>},
    {"createFont", guarded_native<create_font>},
    {"enableUnboundedMouseDrag", guarded_native<enable_unbounded_mouse_drag>},
    {"isUnboundedMouseDragEnabled", guarded_native<is_unbounded_mouse_drag_enabled>},
    {"forceOnTop", guarded_native<ignored>},
    {"setMouseCursor", guarded_native<set_mouse_cursor>},
    {"dragFile", guarded_native<drag_file>},
    {"showFileOpenDialog", guarded_native<show_file_open_dialog>},
    {"hasHighDPIScreen", guarded_native<has_high_dpi_screen>},
    {"enableHighDPIMode", guarded_native<ignored>},
    {nullptr, nullptr},
};

}  // namespace

void register_platform_gui(lua_State* state) {
  register_library(state, "platformGUI", kFunctions, nullptr);
  // Drops the one value register_library leaves on the stack, which keeps the header's promise of
  // an unchanged stack.
  lua_pop(state, 1);
}
