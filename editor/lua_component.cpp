// The editor component: script start-up, the callbacks of every framework event with their
// arguments and error handling, the unbounded drag's cursor restore and the timer catch-up.
#include "editor/lua_component.h"
#include "editor/juce_text.h"

#include "editor/dialogs.h"
#include "editor/platform_gui.h"
#include "editor/script_objects.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/libzub.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Stands in for a side below 1, so the component starts with a drawable area even when its creator
// passes 0 or a negative size.
constexpr int kFallbackSide = 200;
// The framework's tick, not the script's interval: a tick asks the timer grid how many onTimer
// calls are due, which can be none.
constexpr int kTimerPeriodMs = 10;
constexpr int kMouseResults = 4;
// Has to equal the number of values push_modifiers pushes. Callers add it to their argument count,
// and a mismatch would make Lua take the wrong stack slot for the function.
constexpr int kModifierArguments = 4;
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;

// Texts the window shows: at most this many, the first ones (the later often follow from them).
constexpr int kShownProblems = 6;
constexpr float kProblemFontHeight = 13.0f;
constexpr int kProblemMargin = 8;
// Bounds the measuring pass in paintProblems: 200 lines of 13 pixels give the layout 2600 pixels
// of height to spread into.
constexpr int kProblemLinesMeasured = 200;
const juce::Colour kProblemBackground(0xff202226);
const juce::Colour kProblemPanel(0xff6b1f1f);
const juce::Colour kProblemText(0xfff2f2f2);

// Reads the value on top without popping it. The text belongs to Lua, so it must be used before
// the caller resets the stack. Tables, nil and other values that Lua does not turn into a string
// give the fixed text.
const char* lua_component_error_text(lua_State* state) {
  const char* text = lua_tostring(state, -1);
  return text ? text : "(error object is not a string)";
}

// Milliseconds, the unit in which timerCallback compares elapsed time with timer_.interval;
// setTimerInterval takes seconds.
double now_ms() { return juce::Time::getMillisecondCounterHiRes(); }

int side_or_fallback(int side) { return side < 1 ? kFallbackSide : side; }

// A script's number as an integer side; anything else is 0.
int integer_result(lua_State* state, int index) {
  // The exact type is checked because lua_tonumber would also convert a numeric string such as
  // "300".
  if (lua_type(state, index) != LUA_TNUMBER) return 0;
  const double value = lua_tonumber(state, index);
  // Clamped before the cast, since converting an out-of-range double to int is undefined. 2.9
  // becomes 2, 5e9 becomes 1000000000, and NaN or an infinity becomes 0.
  return std::isfinite(value) ? static_cast<int>(std::fmax(-1.0e9, std::fmin(1.0e9, value))) : 0;
}

// Pushes four values in the fixed order scripts receive them, after the event's own arguments.
void push_modifiers(lua_State* state, const juce::ModifierKeys& keys) {
  lua_pushboolean(state, keys.isShiftDown());
  lua_pushboolean(state, keys.isCtrlDown());
  lua_pushboolean(state, keys.isAltDown());
  lua_pushboolean(state, keys.isCtrlDown());
}

// A key of the number pad that the framework reported as the main keyboard's, told apart by the
// pad key that is down; only a key from a window has a keyboard to ask.
juce::KeyPress as_typed_on_its_keyboard(const juce::KeyPress& key, bool from_window) {
  // A code of 0 means there is nothing to tell apart, and the key goes back unchanged. Otherwise
  // the pad's code replaces the key code, while modifiers and typed character stay as reported.
  const int pad = from_window ? number_pad_code(key.getKeyCode()) : 0;
  if (pad == 0 || !juce::KeyPress::isKeyCurrentlyDown(pad)) return key;
  return juce::KeyPress(pad, key.getModifiers(), key.getTextCharacter());
}

// Has the shape of a Lua C function so that startScripts can hand it to call_native_protected. The
// 0 says it leaves no results.
int open_component_libraries(lua_State* state) {
  open_libzub_core(state);
  register_platform_gui(state);
  register_font_metatable(state);
  register_bitmap_metatable(state);
  return 0;
}

}  // namespace

LuaComponent::LuaComponent(const char* support_path, const char* environment,
                           const char* start_script, int width, int height)
    : wheel_step_(wheel_step(kUnknownWheelLines)),
      environment_(juce_text(environment)),
      support_path_(juce_text(support_path)) {
  timer_.last = now_ms();
  setSize(side_or_fallback(width), side_or_fallback(height));
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(true);
  startScripts(support_path, environment, start_script, width, height);
  timer_.last = now_ms();
  startTimer(kTimerPeriodMs);
}

// Opens the libraries, then runs the bootstrap, then the optional start script, collecting
// failures on the way. The size question and the error report come last, when the script's
// callbacks have had their chance to be defined.
void LuaComponent::startScripts(const char* support_path, const char* environment,
                                const char* start_script, int width, int height) {
  // Without a state the component still exists; the event handlers test state_ and do nothing.
  state_ = new_owned_script_state(this);
  if (!state_) return;
  const juce::ScopedLock guard(lock_);
  // Lives until the function returns, so libraries, bootstrap and start script share one budget
  // instead of getting one apiece.
  const ScriptTimeBudget budget(state_);
  ScriptFailures failures;
  open_script_libraries(state_);
  call_native_protected(state_, open_component_libraries, nullptr);
  bootstrap_script_state(state_, support_path, environment, &failures);
  if (start_script) run_script_chunk_noting(state_, start_script, failures);
  // A start-up stopped by its budget stops the editor's scripts: no callback runs after it.
  if (budget.stopped()) mark_script_state_stopped(state_, failures.first().c_str());
  // Drops whatever start-up left behind, so askDefaultSize begins on an empty stack.
  lua_settop(state_, 0);
  // Tests the sizes as passed, not the corrected ones: exactly 0 asks the script. With 0 x 300 the
  // script is asked and 200 x 300 is the fallback; a width of -5 becomes 200 without a question.
  if (width == 0 || height == 0) askDefaultSize(side_or_fallback(width), side_or_fallback(height));
  // What went wrong first; the rest follows from it.
  if (!failures.empty()) reportScriptError(juce_text(failures.first()));
}

// Writes to stderr and shows the text in the window. A text still held in problems_ is dropped at
// once, which keeps a callback failing on each timer tick from printing the same line over and
// over.
void LuaComponent::reportScriptError(const juce::String& message) {
  const juce::String shown = "Error: " + message;
  if (problems_.contains(shown)) return;
  std::fprintf(stderr, "%s\n", shown.toRawUTF8());
  if (support_path_.isNotEmpty())
    std::fprintf(stderr, "Kestrelmoor: support folder %s\n",
                 support_script_folder(support_path_.toRawUTF8()).c_str());
  std::fflush(stderr);
  showProblem(shown);
}

void LuaComponent::showProblem(const juce::String& text) {
  // A text that tells more replaces those it holds: the owner's report of the same failure.
  for (int i = problems_.size(); --i >= 0;)
    if (text.contains(problems_[i])) problems_.remove(i);
  // A text already covered by a longer one adds nothing. With "Error: a.lua:3: bad" shown, a later
  // "Error: a.lua:3" is dropped.
  for (const juce::String& shown : problems_)
    if (shown.contains(text)) return;
  // Tested after the removals above, so a fuller text can take the place of the one it replaces
  // even when the list was full.
  if (problems_.size() >= kShownProblems) return;
  problems_.add(text);
  setName(shownProblems());
  repaint();
}

// Needs the failed call's error value still on top, so callers use it before their lua_settop.
void LuaComponent::reportErrorOnStack() {
  reportScriptError(juce_text(lua_component_error_text(state_)));
}

// The width and height given are fallbacks, used side by side. A script returning just 640 leaves
// nil as the second result, which reads as 0, so the width becomes 640 and the height stays at the
// fallback.
void LuaComponent::askDefaultSize(int width, int height) {
  if (!state_) return;
  // The lock is re-entrant, so taking it again below startScripts, which already holds it, does
  // not block.
  const juce::ScopedLock guard(lock_);
  const int top = lua_gettop(state_);
  if (getGuiCallback(state_, "getDefaultWindowSize") && callScript(state_, 0, 2)) {
    const int asked_width = integer_result(state_, -2);
    const int asked_height = integer_result(state_, -1);
    setSize(asked_width < 1 ? width : asked_width, asked_height < 1 ? height : asked_height);
  }
  lua_settop(state_, top);
}

// The timer stops first so that no tick finds a half-closed component. The text field ends and
// willClose runs while the Lua state still exists; a deferred destruction skips willClose.
LuaComponent::~LuaComponent() {
  stopTimer();
  const juce::ScopedLock guard(lock_);
  if (!state_) return;
  text_field_.end(false, false);
  const int top = lua_gettop(state_);
  if (!deferred_destroy_ && getGuiCallback(state_, "willClose") && !callScript(state_, 0, 0))
    std::printf("Error calling callbacks.willClose: %s", lua_component_error_text(state_));
  lua_settop(state_, top);
  close_script_state(state_);
  state_ = nullptr;
}

LuaComponent* LuaComponent::fromScriptState(lua_State* state) {
  void* owner = get_script_state_owner(state);
  if (!owner) {
    // lua_error does not return: it unwinds to the nearest protected call, so the cast below sees
    // a non-null owner. Call this from code that Lua itself called.
    lua_pushstring(state, "No GUI is associated to this Lua state.");
    lua_error(state);
  }
  return static_cast<LuaComponent*>(owner);
}

// Expects the function and then its arguments on the stack. On success they are replaced by the
// results; on false an error value is on top, which the caller reads and then clears. A state
// without an owner gets the same budget but no report in a window.
bool LuaComponent::callScript(lua_State* state, int argument_count, int result_count) {
  if (auto* component = static_cast<LuaComponent*>(get_script_state_owner(state)))
    return component->callWithinBudget(state, argument_count, result_count);
  return call_script_within(state, argument_count, result_count, kScriptCallbackBudgetSeconds) == 0;
}

bool LuaComponent::callWithinBudget(lua_State* state, int argument_count, int result_count) {
  if (script_state_stopped(state)) {
    // Leaves the stack as a failed call would: function and arguments gone, one error value on
    // top. For onPaint with four arguments, five slots are popped and one is pushed.
    lua_pop(state, argument_count + 1);
    lua_pushstring(state, script_state_stop_error(state).c_str());
    return false;
  }
  bool stopped = false;
  if (call_script_within(state, argument_count, result_count, kScriptCallbackBudgetSeconds,
                         &stopped) == 0)
    return true;
  // Reported here because some callers, such as callQuietly, ignore a failure. The error stays on
  // the stack, and a caller that reports it as well brings the same text, which reportScriptError
  // drops if it is still held.
  if (stopped) {
    mark_script_state_stopped(state, lua_component_error_text(state));
    reportScriptError(juce_text(lua_component_error_text(state)));
  }
  return false;
}

// On true the function is on the stack, ready for its arguments. On false a stopped state or a
// lookup error is reported, while a failure without an error text stays silent.
bool LuaComponent::getGuiCallback(lua_State* state, const char* name) {
  std::string error;
  if (push_script_callback(state, name, "callbacks", kScriptCallbackBudgetSeconds, &error))
    return true;
  auto* component = static_cast<LuaComponent*>(get_script_state_owner(state));
  if (component && script_state_stopped(state))
    component->reportScriptError(juce_text(script_state_stop_error(state)));
  else if (component && !error.empty())
    component->reportScriptError(juce_text(error));
  return false;
}

void LuaComponent::repaintArea(int x, int y, int width, int height) {
  repaint(x, y, width, height);
  if (owner_) owner_->repaintNotification(x, y, width, height);
}

// Just stores the request. mouseUp carries it out as its last act, so the component is not deleted
// under a running mouse callback.
void LuaComponent::deferDestroy(void (*destroy)(void*), void* argument) {
  deferred_destroy_ = destroy;
  deferred_argument_ = argument;
}

void LuaComponent::useDefaultRenderingEngine() {
  // There is no peer until the component is in a window on the desktop; before that the call does
  // nothing.
  if (juce::ComponentPeer* peer = getPeer()) peer->setCurrentRenderingEngine(0);
}

void LuaComponent::setTimerInterval(double seconds) { restart_timer_grid(timer_, seconds, now_ms()); }

// The cursor changes at once, and the stored shape makes getMouseCursor give the same answer when
// the framework asks again later.
void LuaComponent::showScriptCursor(juce::MouseCursor::StandardCursorType shape) {
  script_cursor_ = juce::MouseCursor(shape);
  juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(*script_cursor_);
}

juce::MouseCursor LuaComponent::getMouseCursor() {
  return script_cursor_ ? *script_cursor_ : juce::Component::getMouseCursor();
}

void LuaComponent::enableUnboundedMouseDrag() {
  // The event pointer is set while callMouse runs, so this works from inside a mouse callback and
  // does nothing elsewhere.
  if (!current_mouse_event_) return;
  const juce::Point<int> start = current_mouse_event_->getEventRelativeTo(this).getPosition();
  drag_start_x_ = start.x;
  drag_start_y_ = start.y;
  // Cancels a restore left over from an earlier drag, which would otherwise move the cursor at the
  // next tick, in the middle of this one.
  cursor_restore_pending_ = false;
  current_mouse_event_->source.enableUnboundedMouseMovement(true);
  unbounded_drag_ = true;
}

void LuaComponent::startDraggingWindow() {
  // The window's own mouse handling is reached through the component it is.
  juce::Component* window = findParentComponentOfClass<TempDialogWindow>();
  if (!window || !current_mouse_event_) return;
  // The window gets the press in its own coordinates, as if it had been clicked itself. From here
  // mouseDrag goes to the window instead of the script, until mouseUp hands over the release.
  window->mouseDown(current_mouse_event_->getEventRelativeTo(window));
  dragged_window_ = window;
}

// The script hears the new size first, and the dialog changes only if that callback exists and
// succeeds. The dialog then grows or shrinks about its centre and is pushed back onto its display.
void LuaComponent::resizeDialog(int width, int height, const int rgba[4]) {
  auto* dialog = findParentComponentOfClass<juce::DialogWindow>();
  if (!dialog || !state_) return;
  {
    const juce::ScopedLock guard(lock_);
    const int top = lua_gettop(state_);
    if (!getGuiCallback(state_, "windowSizeChanged")) return;
    lua_pushinteger(state_, width);
    lua_pushinteger(state_, height);
    const bool ran = callScript(state_, 2, 0);
    if (!ran) std::printf("Error calling windowSizeChanged: %s", lua_component_error_text(state_));
    lua_settop(state_, top);
    if (!ran) return;
  }
  // One negative component is enough to keep the present background.
  if (rgba[0] >= 0 && rgba[1] >= 0 && rgba[2] >= 0 && rgba[3] >= 0)
    dialog->setBackgroundColour(juce::Colour(static_cast<juce::uint8>(rgba[0]),
                                             static_cast<juce::uint8>(rgba[1]),
                                             static_cast<juce::uint8>(rgba[2]),
                                             static_cast<juce::uint8>(rgba[3])));
  juce::Component* content = dialog->getContentComponent();
  // Half the size difference, taken before the content changes. Going from 400 to 300 wide gives
  // 50, which moves the dialog right by 50 and keeps its centre; going to 500 gives -50.
  const int dx = content ? (content->getWidth() - width) / 2 : 0;
  const int dy = content ? (content->getHeight() - height) / 2 : 0;
  dialog->setContentComponentSize(width, height);
  juce::Rectangle<int> bounds = dialog->getBounds().translated(dx, dy);
  // A dialog whose screen position the window system has not confirmed yet lies on no display:
  // it is kept on the main one.
  const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
  const juce::Displays::Display* display = displays.getDisplayForRect(dialog->getScreenBounds());
  if (!display) display = displays.getPrimaryDisplay();
  if (display) {
    const juce::Rectangle<int> area = display->totalArea;
    const int over_x = bounds.getRight() - area.getRight();
    const int over_y = bounds.getBottom() - area.getBottom();
    // The right edge is corrected first and the left edge has the last word. With an area from 0
    // to 1920, a right edge at 1950 moves the dialog 30 to the left, but one wider than the
    // display ends at x 0.
    bounds.setX(std::max(over_x >= 1 ? bounds.getX() - over_x : bounds.getX(), area.getX()));
    bounds.setY(std::max(over_y >= 1 ? bounds.getY() - over_y : bounds.getY(), area.getY()));
  }
  dialog->setTopLeftPosition(bounds.getPosition());
}

// Framework events ------------------------------------------------------------------------------

void LuaComponent::paint(juce::Graphics& graphics) {
  if (!state_) return;
  const juce::ScopedLock guard(lock_);
  const int top = lua_gettop(state_);
  bool drawn = false;
  if (getGuiCallback(state_, "onPaint")) {
    const juce::Rectangle<int> clip = graphics.getClipBounds();
    lua_pushinteger(state_, clip.getX());
    lua_pushinteger(state_, clip.getY());
    lua_pushinteger(state_, clip.getWidth());
    lua_pushinteger(state_, clip.getHeight());
    // A list that fails part way has drawn what came before the error.
    drawn = callScript(state_, 4, 1);
    // Both failures are read from the top of the stack. If the call succeeded and the command list
    // failed, drawn stays true, and the problem appears as a band over the partial drawing.
    if (!drawn || !execute_command_list(state_, graphics, text_images_)) reportErrorOnStack();
    lua_settop(state_, top);
    // Runs the timer code right after the first drawing instead of waiting for the next tick. The
    // flag is cleared first, so a paint caused by that call does not do it again.
    if (first_paint_) {
      first_paint_ = false;
      timerCallback();
    }
  }
  lua_settop(state_, top);
  // Comes last so that the text lies over the script's drawing and includes a problem reported
  // during this same paint.
  if (!problems_.isEmpty()) paintProblems(graphics, drawn);
}

// In place of a drawing that failed or never came, or as a band over the foot of one, as tall as
// its text needs.
void LuaComponent::paintProblems(juce::Graphics& graphics, bool over_drawing) {
  const juce::Font font(kProblemFontHeight);
  const juce::String text = shownProblems();
  const int width = getWidth() - 2 * kProblemMargin;
  juce::GlyphArrangement natural;
  // A trial layout at full width and without horizontal squeezing, used to learn how tall the
  // wrapped text is. The margins are added to its bottom edge.
  natural.addFittedText(font, text, 0.0f, 0.0f, static_cast<float>(width),
                        kProblemFontHeight * kProblemLinesMeasured, juce::Justification::topLeft,
                        kProblemLinesMeasured, 1.0f);
  const int needed = static_cast<int>(std::ceil(natural.getBoundingBox(0, -1, true).getBottom())) +
                     2 * kProblemMargin;
  juce::Rectangle<int> area = getLocalBounds();
  if (over_drawing) {
    // The band never exceeds the component; text that needs more has to fit the lines available.
    area = area.removeFromBottom(std::min(needed, getHeight()));
  } else {
    graphics.fillAll(kProblemBackground);
  }
  graphics.setColour(kProblemPanel);
  graphics.fillRect(area.reduced(kProblemMargin / 2));
  const juce::Rectangle<int> inside = area.reduced(kProblemMargin);
  graphics.setColour(kProblemText);
  graphics.setFont(font);
  // The line limit is whole font heights: 50 pixels inside at 13 each allow 3 lines, and a very
  // small window still gets 1.
  graphics.drawFittedText(text, inside, juce::Justification::topLeft,
                          std::max(1, inside.getHeight() / static_cast<int>(kProblemFontHeight)),
                          1.0f);
}

// The script receives the character or nil, the key's name or nil, and the modifiers, six values
// in all. True tells the framework the key was used; a missing callback, an error or a false
// result lets it travel on.
bool LuaComponent::keyPressed(const juce::KeyPress& key) {
  if (!state_) return false;
  const juce::ScopedLock guard(lock_);
  const int top = lua_gettop(state_);
  bool used = false;
  if (getGuiCallback(state_, "onKeyPressed")) {
    const juce::juce_wchar character = key.getTextCharacter();
    if (character != 0)
      lua_pushstring(state_, juce::String::charToString(character).toRawUTF8());
    else
      lua_pushnil(state_);
    if (const char* name = key_name(as_typed_on_its_keyboard(key, getPeer() != nullptr)))
      lua_pushstring(state_, name);
    else
      lua_pushnil(state_);
    push_modifiers(state_, key.getModifiers());
    if (callScript(state_, 2 + kModifierArguments, 1))
      used = lua_toboolean(state_, -1) != 0;
    else
      reportErrorOnStack();
  }
  lua_settop(state_, top);
  return used;
}

// Arguments go in the order position, button and clicks, wheel, modifiers, with the middle groups
// optional. A move passes 2 + 4 = 6 values, a press 2 + 2 + 4 = 8 and a wheel turn 2 + 3 + 4 = 9.
void LuaComponent::callMouse(const char* name, const juce::MouseEvent& event, bool with_button,
                             const float* wheel) {
  // Makes the event available to functions the script calls, such as enableUnboundedMouseDrag. The
  // previous pointer returns on leaving, which matters when one mouse event arrives inside
  // another's callback.
  const juce::ScopedValueSetter<const juce::MouseEvent*> current(current_mouse_event_, &event);
  const juce::ScopedLock guard(lock_);
  const int top = lua_gettop(state_);
  if (getGuiCallback(state_, name)) {
    const juce::Point<int> at = event.getEventRelativeTo(this).getPosition();
    lua_pushinteger(state_, at.x);
    lua_pushinteger(state_, at.y);
    int count = 2;
    if (with_button) {
      // With both buttons down the right one is reported.
      lua_pushinteger(state_, event.mods.isRightButtonDown() ? kRightButton : kLeftButton);
      lua_pushinteger(state_, event.getNumberOfClicks());
      count += 2;
    }
    if (wheel) {
      lua_pushnumber(state_, wheel[0] * wheel_step_);
      lua_pushnumber(state_, wheel[1] * wheel_step_);
      lua_pushboolean(state_, false);
      count += 3;
    }
    // Asks for the keys held at this moment, not those recorded with the event.
    push_modifiers(state_, juce::ModifierKeys::getCurrentModifiersRealtime());
    if (!callScript(state_, count + kModifierArguments, kMouseResults))
      reportErrorOnStack();
  }
  lua_settop(state_, top);
}

void LuaComponent::mouseMove(const juce::MouseEvent& event) {
  if (state_) callMouse("onMouseMove", event, false, nullptr);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& event) {
  if (dragged_window_)
    dragged_window_->mouseDrag(event.getEventRelativeTo(dragged_window_));
  else if (state_)
    callMouse("onMouseDrag", event, false, nullptr);
}

void LuaComponent::mouseDown(const juce::MouseEvent& event) {
  // A press of the middle button alone does not reach the script.
  if (state_ && (event.mods.isLeftButtonDown() || event.mods.isRightButtonDown()))
    callMouse("onMouseDown", event, true, nullptr);
}

void LuaComponent::mouseUp(const juce::MouseEvent& event) {
  if (!state_) return;
  unbounded_drag_ = false;
  // Cleared before the window handles the release, so code run from there no longer sees a window
  // drag in progress.
  if (juce::Component* window = std::exchange(dragged_window_, nullptr))
    window->mouseUp(event.getEventRelativeTo(window));
  // The framework keeps the released button in the event's modifiers, so this test works on a
  // release too.
  if (event.mods.isLeftButtonDown() || event.mods.isRightButtonDown())
    callMouse("onMouseUp", event, true, nullptr);
  // Both are -1 when no unbounded drag began. The cursor itself is put back by restoreCursor on a
  // later timer tick.
  if (drag_start_x_ >= 0 && drag_start_y_ >= 0) cursor_restore_pending_ = true;
  // The destruction deletes this component: nothing may touch it afterwards.
  if (deferred_destroy_) deferred_destroy_(deferred_argument_);
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& event,
                                  const juce::MouseWheelDetails& wheel) {
  const float increments[2] = {wheel.deltaX, wheel.deltaY};
  if (state_) callMouse("onMouseWheel", event, false, increments);
}

// For events whose callback result and ordinary errors are ignored. Lookup failures and an
// exhausted budget still show, because getGuiCallback and callWithinBudget report those
// themselves.
void LuaComponent::callQuietly(const char* name, const int* arguments, int count) {
  if (!state_) return;
  const juce::ScopedLock guard(lock_);
  const int top = lua_gettop(state_);
  if (getGuiCallback(state_, name)) {
    for (int i = 0; i < count; ++i) lua_pushinteger(state_, arguments[i]);
    callScript(state_, count, 1);
  }
  lua_settop(state_, top);
}

void LuaComponent::focusGained(FocusChangeType) { callQuietly("onFocusGained", nullptr, 0); }

void LuaComponent::focusLost(FocusChangeType) { callQuietly("onFocusLost", nullptr, 0); }

void LuaComponent::resized() {
  const int size[2] = {getWidth(), getHeight()};
  callQuietly("windowSizeChanged", size, 2);
}

// Timer -----------------------------------------------------------------------------------------

void LuaComponent::restoreCursor() {
  if (!cursor_restore_pending_ || drag_start_x_ < 0 || drag_start_y_ < 0) return;
  // The start was stored relative to the component and its screen position is added now, so the
  // cursor lands on the same spot of the component even if the window has moved.
  juce::Desktop::setMousePosition(getScreenPosition() + juce::Point<int>(drag_start_x_, drag_start_y_));
  drag_start_x_ = -1;
  drag_start_y_ = -1;
  cursor_restore_pending_ = false;
}

void LuaComponent::timerCallback() {
  if (!state_) return;
  restoreCursor();
  // The grid stands still under a modal dialog of this component's script: the calls owed meanwhile
  // are paid off afterwards, four a tick.
  if (running_dialog_) return;
  const double start = now_ms();
  const unsigned dialogs = dialogs_run_;
  // With 4 calls due, an interval of 20 ms and 12 ms a call, the second starts at 12 ms, but the
  // third would start at 24 ms and is not made.
  const int calls = take_due_timer_calls(timer_, start);
  // A call beyond the first only while the tick is within one interval: calls that take longer
  // cannot catch up, and each may take its whole budget (or fail just short of it).
  for (int i = 0; i < calls && (i == 0 || now_ms() - start < timer_.interval); ++i) {
    // Taken anew for each call, so another thread waiting for the lock can get in between two of
    // them.
    const juce::ScopedLock guard(lock_);
    const int top = lua_gettop(state_);
    const bool found = getGuiCallback(state_, "onTimer");
    if (found && !callScript(state_, 0, 0)) reportErrorOnStack();
    lua_settop(state_, top);
    if (!found) break;
  }
  // The framework posts the timer's event again while a tick runs past 300 ms, and its event loop
  // runs that at once: a tick redelivered so makes no call, or the host's idle would never end.
  // A dialog's time is not the calls' (its calls are paid off afterwards).
  const double end = now_ms();
  // In the example above the tick took 24 ms, more than the 20 ms interval, so the calls still
  // owed are dropped. A changed dialogs_run_ means a dialog ran meanwhile, and then they are kept.
  if (calls > 0 && dialogs == dialogs_run_ && end - start > timer_.interval)
    drop_timer_backlog(timer_, end);
}
