// The editor component: a framework component whose painting, input, focus, size and timer are
// handled by the editor scripts of its own script state, through the global table callbacks.
#pragma once

#include "editor/editor_input.h"
#include "editor/graphics_commands.h"
#include "editor/text_field.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <optional>
#include <set>

// The owner of an editor window's component, told of every repaint the script asks for.
class BigHackForCarbon {
 public:
  virtual ~BigHackForCarbon() = default;
  virtual void repaintNotification(int x, int y, int width, int height) = 0;
};

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer {
 public:
  // Null support path or environment text skips that start-up step; a size below 1 becomes 200,
  // and a size of exactly 0 lets callbacks.getDefaultWindowSize choose.
  LuaComponent(const char* support_path, const char* environment, const char* start_script,
               int width, int height);
  ~LuaComponent() override;

  // The component owning the state; raises "No GUI is associated to this Lua state." without one.
  static LuaComponent* fromScriptState(lua_State* state);
  // Leaves exactly callbacks[name] on the stack and answers true when it is a function;
  // otherwise the stack is unchanged.
  static bool getGuiCallback(lua_State* state, const char* name);
  // A call into an editor or dialog script under the callback budget: true when it ran. Its
  // error stays on the stack; a stop by the budget is reported by the state's component, also
  // where the callback's other errors are dropped. Once a script of the component was stopped,
  // none is called again (each would cost the host's thread the whole budget): the call fails at
  // once with that stop's error.
  static bool callScript(lua_State* state, int argument_count, int result_count);

  // A script failure of this component's scripts: "Error: %s" and the support folder on the
  // standard error, and the text shown in the window (each text once).
  void reportScriptError(const juce::String& message);
  // Text the window shows over the script's drawing (or in its place when it draws nothing);
  // what the owner already reported elsewhere, such as why the instance plays silence.
  void showProblem(const juce::String& text);
  // What the window shows, also its window's name; empty while all is well.
  juce::String shownProblems() const { return problems_.joinIntoString("\n"); }

  void repaintArea(int x, int y, int width, int height);
  // The destruction runs at the end of the next mouse-up handling; willClose is then not called.
  void deferDestroy(void (*destroy)(void*), void* argument);
  void useDefaultRenderingEngine();
  void lock() { lock_.enter(); }
  void unlock() { lock_.exit(); }
  void setOwner(BigHackForCarbon* owner) { owner_ = owner; }

  lua_State* scriptState() const { return state_; }
  const juce::MouseEvent* currentMouseEvent() const { return current_mouse_event_; }
  bool unboundedDragEnabled() const { return unbounded_drag_; }
  const juce::String& environmentText() const { return environment_; }
  const juce::String& supportPath() const { return support_path_; }
  TextImageCache& textImageCache() { return text_images_; }
  // The bitmaps this component's scripts may draw into and clear, by their pixels.
  void markEditable(const juce::Image& image) { editable_.insert(image.getPixelData()); }
  bool isEditable(const juce::Image& image) const {
    return editable_.count(image.getPixelData()) != 0;
  }
  void forgetEditable(const juce::Image& image) { editable_.erase(image.getPixelData()); }
  TextFieldHost& textField() { return text_field_; }
  // The dialog window whose modal loop a script of this component is running, or null.
  juce::Component* runningDialog() const { return running_dialog_; }
  void setRunningDialog(juce::Component* window) {
    running_dialog_ = window;
    if (window) ++dialogs_run_;
  }

  // The platformGUI functions' side of the component.
  void setTimerInterval(double seconds);
  // The main pointer shows the shape at once and keeps it over this component until the script
  // asks for another: the framework shows a component's cursor again after every mouse event.
  void showScriptCursor(juce::MouseCursor::StandardCursorType shape);
  juce::MouseCursor getMouseCursor() override;
  void enableUnboundedMouseDrag();
  // Inside a mouse callback of a dialog's content: the dialog window takes over the drag.
  void startDraggingWindow();
  bool insideDialog() const { return findParentComponentOfClass<juce::DialogWindow>() != nullptr; }
  // Resizes the dialog window holding this component around its centre; nothing outside one.
  void resizeDialog(int width, int height, const int rgba[4]);

  void paint(juce::Graphics& graphics) override;
  bool keyPressed(const juce::KeyPress& key) override;
  bool keyStateChanged(bool) override { return false; }
  void mouseMove(const juce::MouseEvent& event) override;
  void mouseDrag(const juce::MouseEvent& event) override;
  void mouseDown(const juce::MouseEvent& event) override;
  void mouseUp(const juce::MouseEvent& event) override;
  void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
  void focusGained(FocusChangeType) override;
  void focusLost(FocusChangeType) override;
  void resized() override;
  // Files cannot be dropped on the editor.
  bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
  void filesDropped(const juce::StringArray&, int, int) override {}
  // Every 10 ms, and once inside the first paint that reaches onPaint.
  void timerCallback() override;

 private:
  void startScripts(const char* support_path, const char* environment, const char* start_script,
                    int width, int height);
  void askDefaultSize(int width, int height);
  // The script error on top of the stack.
  void reportErrorOnStack();
  // The callbacks' side of callScript.
  bool callWithinBudget(lua_State* state, int argument_count, int result_count);
  void paintProblems(juce::Graphics& graphics, bool over_drawing);
  void callQuietly(const char* name, const int* arguments, int count);
  void callMouse(const char* name, const juce::MouseEvent& event, bool with_button,
                 const float* wheel);
  void restoreCursor();

  bool cursor_restore_pending_ = false;
  int drag_start_x_ = -1;
  int drag_start_y_ = -1;
  lua_State* state_ = nullptr;
  bool first_paint_ = true;
  t_timer_grid timer_{0.0, 0.0, 0.0};
  float wheel_step_;
  BigHackForCarbon* owner_ = nullptr;
  const juce::MouseEvent* current_mouse_event_ = nullptr;
  juce::CriticalSection lock_;
  TextImageCache text_images_;
  std::set<const juce::ImagePixelData*> editable_;
  juce::Component* running_dialog_ = nullptr;
  // Dialogs begun so far: a tick that ran one keeps the calls owed meanwhile.
  unsigned dialogs_run_ = 0;
  // The dialog window a window drag moves, until the next mouse-up.
  juce::Component* dragged_window_ = nullptr;
  TextFieldHost text_field_{*this};
  void (*deferred_destroy_)(void*) = nullptr;
  void* deferred_argument_ = nullptr;
  bool unbounded_drag_ = false;
  // None until the script first sets the pointer's shape.
  std::optional<juce::MouseCursor> script_cursor_;
  juce::String environment_;
  juce::String support_path_;
  juce::StringArray problems_;
};
