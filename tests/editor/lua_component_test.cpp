// The editor component on a virtual display: its fixture script paints every opcode and text in
// the fixture typeface, and answers mouse, wheel, key, focus, size and timer events.
#include "tests/editor/editor_rig.h"

#include "editor/lua_component.h"
#include "editor/platform_gui.h"
#include "editor/script_objects.h"
#include "script/runtime/script_state.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>

// Last: its macros would rename words of the headers above.
#include <X11/keysym.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// Puts the fixture folder at the front of package.path, so its fixture_editor is found ahead of a
// module of the same name elsewhere. The long brackets keep Lua from reading a backslash in the
// path as an escape.
std::string start_script() {
  return "package.path = [[" + fixture_path("editor") +
         "/?.lua;]] .. package.path require 'fixture_editor'";
}

// Builds an editor on the fixture script. The defines are Lua assignments, such as "FAIL_PAINT =
// true", that choose what the script does. A width or height of 0 lets the script's defaults
// decide.
std::unique_ptr<LuaComponent> open_editor(const std::string& defines = "", int width = 400,
                                          int height = 300) {
  // The space after the closing brackets parts the font assignment from the defines, since both
  // travel as one chunk of Lua.
  const std::string environment = "FIXTURE_FONT=[[" + fixture_font_name() + "]] " + defines;
  return std::make_unique<LuaComponent>(editor_support_path().c_str(), environment.c_str(),
                                        start_script().c_str(), width, height);
}

// Runs a chunk in the component's state; answers the error text, empty when it ran.
std::string run_in(LuaComponent& editor, const std::string& chunk) {
  lua_State* state = editor.scriptState();
  if (luaL_dostring(state, chunk.c_str()) == 0) return "";
  // The text is copied before the pop, because the pointer from lua_tostring belongs to the Lua
  // string and is good only while that string stays reachable.
  const std::string message = lua_tostring(state, -1);
  lua_pop(state, 1);
  return message;
}

// Evaluates an expression and answers its last result as a number. Whatever is not a number
// answers 0, booleans and error texts included, so callers turn a boolean into a number with "and
// 1 or 0".
double number_in(LuaComponent& editor, const char* expression) {
  lua_State* state = editor.scriptState();
  luaL_dostring(state, (std::string("return ") + expression).c_str());
  const double value = lua_tonumber(state, -1);
  // Clears the whole stack, not just the result, so an expression with several results leaves
  // nothing behind for the next helper.
  lua_settop(state, 0);
  return value;
}

// The events the script recorded since the last call.
Events take_events(LuaComponent& editor) {
  lua_State* state = editor.scriptState();
  Events events;
  // The table stays at index -1 throughout the loop: each turn pushes one entry and pops it again,
  // so both the length and the next entry are read from the right place.
  lua_getglobal(state, "events");
  for (int i = 1; i <= static_cast<int>(lua_objlen(state, -1)); ++i) {
    lua_rawgeti(state, -1, i);
    events.push_back(lua_tostring(state, -1));
    lua_pop(state, 1);
  }
  lua_settop(state, 0);
  // A fresh table replaces the old one, so the script has to record through the global name; a
  // table it had kept in a local would no longer be seen here.
  luaL_dostring(state, "events = {}");
  return events;
}

const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys kRight(juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys kMiddle(juce::ModifierKeys::middleButtonModifier);

// Base of the tests that need a display. A skip in SetUp keeps the test body from running, so a
// machine without Xvfb reports skipped tests and not failures.
class EditorComponent : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
  }
};

// Stands in for the owner of the editor and keeps each repaint area in the order it arrives.
class RepaintLog : public BigHackForCarbon {
 public:
  void repaintNotification(int x, int y, int width, int height) override {
    areas.push_back(juce::Rectangle<int>(x, y, width, height));
  }
  std::vector<juce::Rectangle<int>> areas;
};

TEST_F(EditorComponent, DefaultSizeRules) {
  // A width of 0 asks the script, which sets no DEFAULT_WIDTH here, so the fallback of 200 is used
  // while the given height of 300 stands.
  EXPECT_EQ(open_editor("", 0, 300)->getBounds(), juce::Rectangle<int>(0, 0, 200, 300));
  EXPECT_EQ(open_editor("DEFAULT_WIDTH = 320 DEFAULT_HEIGHT = 240", 0, 0)->getBounds(),
            juce::Rectangle<int>(0, 0, 320, 240));
  // The width of 500 is given, so the text in DEFAULT_WIDTH does no harm; only the height of 0 is
  // looked up, and becomes 50.
  EXPECT_EQ(open_editor("DEFAULT_WIDTH = 'wide' DEFAULT_HEIGHT = 50", 500, 0)->getBounds(),
            juce::Rectangle<int>(0, 0, 500, 50));
  EXPECT_EQ(open_editor("DEFAULT_WIDTH = 320", -4, 300)->getBounds(),
            juce::Rectangle<int>(0, 0, 200, 300))
      << "only a size of exactly 0 asks the script";
  testing::internal::CaptureStderr();
  // With no support script, no environment and a start script that does not compile, nothing can
  // supply a size, so both sides fall back to 200.
  LuaComponent broken(nullptr, nullptr, "this is not a script", 0, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(broken.getBounds(), juce::Rectangle<int>(0, 0, 200, 200));
}

// A start script that fails leaves a window that shows its error (not an empty box) and tells
// the standard error, with the support folder it started from; so does a support script that
// is missing.
TEST_F(EditorComponent, StartFailuresAreShownAndReported) {
  const TemporaryFolder folder;
  // Names a file that is never created, so that loading the support script fails while its folder
  // does exist.
  const std::string support = folder.path().string() + "/support.lua";
  const struct {
    const char* support;
    const char* start;
    const char* told;
  } cases[] = {
      {nullptr, "this is not a script", "Error: [string \"this is not a script\"]:1: '=' expected"},
      {nullptr, "local t = nil\nreturn t.size", ":2: attempt to index local 't' (a nil value)"},
      {support.c_str(), "", "support.lua: No such file or directory"},
  };
  // Each failure has to be told twice with the same words: on the standard error, and in the text
  // the window shows, which is also the component's name.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    LuaComponent broken(c.support, nullptr, c.start, 300, 200);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find(c.told), std::string::npos) << reported;
    EXPECT_NE(broken.shownProblems().toStdString().find(c.told), std::string::npos)
        << broken.shownProblems();
    EXPECT_EQ(broken.getName(), broken.shownProblems());
    EXPECT_GT(ink(broken.createComponentSnapshot(broken.getLocalBounds())), 0.0) << c.start;
    // Only the case with a support script has a folder to report; the null cases would have
    // nothing to compare.
    if (c.support) {
      EXPECT_NE(reported.find("Kestrelmoor: support folder " + folder.path().string() + "\n"),
                std::string::npos)
          << reported;
    }
  }
}

TEST_F(EditorComponent, OnTheDesktopPaintsEveryOpcodeAndText) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  juce::Image mask(juce::Image::SingleChannel, 8, 8, true);
  // Columns 0 to 3 become opaque and 4 to 7 stay clear. The checks at x 341 and 346 further down
  // lie five pixels apart, one on each side of that edge.
  mask.clear({0, 0, 4, 8}, juce::Colours::white);
  // The push leaves the bitmap on the Lua stack and lua_setglobal takes it off again under its
  // name. Both bitmaps are set before the window is shown, so that the first paint can already
  // find them.
  push_bitmap_object(editor->scriptState(), mask);
  lua_setglobal(editor->scriptState(), "maskBitmap");
  juce::Image picture(juce::Image::ARGB, 2, 2, true);
  picture.clear(picture.getBounds(), juce::Colours::yellow);
  push_bitmap_object(editor->scriptState(), picture);
  lua_setglobal(editor->scriptState(), "pictureBitmap");
  editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
  editor->useDefaultRenderingEngine();
  editor->setVisible(true);
  // The window system needs a moment of event handling to bring up the window before a repaint of
  // it means anything.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  editor->repaint();
  // Paints at once instead of waiting for the event loop, so the paint counter can be checked on
  // the next line. The peer exists only because addToDesktop was called above.
  editor->getPeer()->performAnyPendingRepaintsNow();
  EXPECT_GT(number_in(*editor, "paintCalls"), 0) << "the window was painted";
  // The snapshot paints once more into an image, so the pixels can be read without reading the
  // screen back.
  const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
  EXPECT_EQ(shot.getPixelAt(5, 5), juce::Colour(255, 0, 0));
  EXPECT_EQ(shot.getPixelAt(7, 5), juce::Colour(0, 255, 0));
  EXPECT_EQ(shot.getPixelAt(300, 250), juce::Colour(20, 22, 26)) << "the excluded rectangle";
  EXPECT_EQ(shot.getPixelAt(285, 235), juce::Colours::white);
  EXPECT_EQ(shot.getPixelAt(341, 241), juce::Colour(0, 200, 255)) << "inside the mask";
  EXPECT_EQ(shot.getPixelAt(346, 241), juce::Colour(20, 22, 26)) << "outside the mask";
  EXPECT_EQ(shot.getPixelAt(162, 242), juce::Colour(255, 0, 255));
  EXPECT_EQ(shot.getPixelAt(205, 245), juce::Colours::yellow);
  double title_ink = 0.0;
  for (int y = 8; y < 32; ++y)
    for (int x = 100; x < 300; ++x) title_ink += shot.getPixelAt(x, y).getBrightness();
  EXPECT_GT(title_ink, 100.0) << "the centred title in the fixture typeface";
  // The window paint and the snapshot drew the same script, yet one cached text image remains: the
  // second drawing adds no new entry.
  EXPECT_EQ(editor->textImageCache().size(), 1u);
}

TEST_F(EditorComponent, MouseButtonsClicksAndWheel) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  // Throws away what was recorded while the editor was opened, so that the comparison below holds
  // just the events of this test.
  take_events(*editor);
  // A recorded press reads: kind, x, y, button, clicks, then the flags. The left button is 1 and
  // the right one 2, so this double click becomes "down 10 20 1 2".
  editor->mouseDown(mouse_at(*editor, 10, 20, kLeft, 2));
  editor->mouseDrag(mouse_at(*editor, 12, 22, kLeft));
  editor->mouseUp(mouse_at(*editor, 12, 22, kLeft, 2));
  editor->mouseDown(mouse_at(*editor, 5, 6, kRight));
  editor->mouseUp(mouse_at(*editor, 5, 6, kRight));
  // The middle button is pressed and released to show that it reaches the script as nothing at
  // all: the expected list has no line for it.
  editor->mouseDown(mouse_at(*editor, 5, 6, kMiddle));
  editor->mouseUp(mouse_at(*editor, 5, 6, kMiddle));
  editor->mouseMove(mouse_at(*editor, 30, 40, {}));
  juce::MouseWheelDetails wheel{};
  // The wheel movement is scaled by 128 before the script gets it: 0.25 becomes 32 and -0.5
  // becomes -64, with the horizontal value first.
  wheel.deltaX = 0.25f;
  wheel.deltaY = -0.5f;
  editor->mouseWheelMove(mouse_at(*editor, 1, 2, {}), wheel);
  EXPECT_EQ(take_events(*editor),
            (Events{"down 10 20 1 2 false false false false", "drag 12 22 false false false false",
                    "up 12 22 1 2 false false false false", "down 5 6 2 1 false false false false",
                    "up 5 6 2 1 false false false false", "move 30 40 false false false false",
                    "wheel 1 2 32 -64 false false false false false"}));
}

TEST_F(EditorComponent, KeysByName) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  take_events(*editor);
  // A recorded key reads: character, name, then the flags, with nil for a character or name that
  // is absent. The delete key of the number pad carries no character and is named plain "delete".
  EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::numberPadDelete)));
  // Ctrl sets two flags, the second and the fourth, because on this platform the framework treats
  // ctrl as the command key too.
  EXPECT_TRUE(editor->keyPressed(
      juce::KeyPress(juce::KeyPress::F5Key, juce::ModifierKeys::ctrlModifier, 0)));
  EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, {}, ' ')));
  // The callback runs and records the key, but the answer is false, so a key the script does not
  // use can go on to others.
  EXPECT_FALSE(editor->keyPressed(juce::KeyPress('a', juce::ModifierKeys::shiftModifier, 'A')))
      << "the script uses only named keys";
  EXPECT_FALSE(editor->keyStateChanged(true));
  EXPECT_EQ(take_events(*editor),
            (Events{"key nil delete false false false false", "key nil F5 false true false true",
                    "key   space false false false false", "key A nil true false false false"}));
  // Without a callback the same F5 that was accepted above is declined.
  run_in(*editor, "callbacks.onKeyPressed = nil");
  EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::F5Key)));
}

TEST_F(EditorComponent, FocusAndSizeChanges) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  take_events(*editor);
  editor->setSize(250, 260);
  editor->focusGained(juce::Component::focusChangedDirectly);
  editor->focusLost(juce::Component::focusChangedDirectly);
  // The replacement callback fails on purpose: the resize has to get through it, and no second
  // size event may appear in the list.
  run_in(*editor, "callbacks.windowSizeChanged = function() error('silent') end");
  editor->setSize(100, 100);
  EXPECT_EQ(take_events(*editor), (Events{"size 250 260", "focus gained", "focus lost"}));
}

TEST_F(EditorComponent, UnboundedDragAndCursorRestore) {
  std::unique_ptr<LuaComponent> editor = open_editor("DRAG_UNBOUNDED = true");
  editor->addToDesktop(0);
  editor->setTopLeftPosition(100, 100);
  editor->setVisible(true);
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  // The press is kept in a variable because its input source is needed again after the release.
  const juce::MouseEvent down = mouse_at(*editor, 40, 30, kLeft);
  editor->mouseDown(down);
  EXPECT_TRUE(editor->unboundedDragEnabled());
  // The name is not a valid shape, so an empty error text proves that the call returned before it
  // read its argument. The same call after the drag, further down, does raise an error.
  EXPECT_EQ(run_in(*editor, "platformGUI.setMouseCursor('no such shape')"), "")
      << "ignored during an unbounded drag";
  editor->mouseUp(mouse_at(*editor, 200, 30, kLeft));
  // The framework ends the source's unbounded mode at a real button release.
  down.source.enableUnboundedMouseMovement(false);
  EXPECT_FALSE(editor->unboundedDragEnabled());
  EXPECT_EQ(number_in(*editor, "platformGUI.isUnboundedMouseDragEnabled() and 1 or 0"), 0);
  // Moves the pointer well away, so that its return can only come from the timer tick that
  // follows.
  juce::Desktop::setMousePosition({5, 5});
  editor->timerCallback();
  // The pointer goes back to where the button went down, 40, 30 in the editor, and not to the
  // release point at 200, 30.
  EXPECT_EQ(juce::Desktop::getMousePosition(), editor->getScreenPosition() + juce::Point<int>(40, 30));
  juce::Desktop::setMousePosition({5, 5});
  editor->timerCallback();
  EXPECT_EQ(juce::Desktop::getMousePosition(), juce::Point<int>(5, 5)) << "restored only once";
  EXPECT_NE(run_in(*editor, "platformGUI.setMouseCursor('no such shape')").find("invalid option"),
            std::string::npos);
  for (const char* shape : {"normal", "wait", "hidden", "caret", "copy", "crosshair", "updown",
                            "leftright", "updownleftright", "finger", "hand"})
    EXPECT_EQ(run_in(*editor, std::string("platformGUI.setMouseCursor('") + shape + "')"), "");
}

// Lets the framework deliver events until the script has recorded one that begins with the
// prefix, at most two seconds; true when it did.
bool heard(LuaComponent& editor, const std::string& prefix) {
  // A hundred rounds of 20 ms make up the two seconds; a round that finds the event ends the wait
  // early.
  for (int wait = 0; wait < 100; ++wait) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // Each round takes all recorded events, and those around a match are dropped with it. Tests
    // must therefore wait for events in the order in which they happen.
    for (const std::string& event : take_events(editor))
      if (event.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Builds the start of a recorded event. The closing space ends the last number, so "move 5 6 "
// does not match an event at 5, 60.
std::string at(const char* kind, int x, int y) {
  return std::string(kind) + " " + std::to_string(x) + " " + std::to_string(y) + " ";
}

// An editor on the desktop under the display's own pointer.
class EditorUnderThePointer : public EditorComponent {
 protected:
  // Called by each test and not by SetUp, so that a test can pass its own defines before the
  // script starts.
  void open(const std::string& defines = "") {
    editor = open_editor(defines);
    editor->addToDesktop(0);
    editor->setTopLeftPosition(100, 100);
    editor->setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  }
  // Turns a point in the editor into a point on the display, which is what the pointer needs.
  juce::Point<int> screen(int x, int y) const {
    return editor->getScreenPosition() + juce::Point<int>(x, y);
  }
  std::unique_ptr<LuaComponent> editor;
  ScreenPointer pointer;
};

// The fixture shows the resize arrows over its left half and hides the pointer over its right.
TEST_F(EditorUnderThePointer, ThePointerKeepsTheShapeTheScriptSets) {
  open();
  ASSERT_GE(pointer.cursorInk(), 0.0) << "the display tells no cursor";
  // Moves the pointer, waits until the script has handled the move, then gives the display another
  // 20 ms to take up the new shape before it is measured.
  auto cursor_ink_at = [&](int x, int y) {
    pointer.move(screen(x, y));
    EXPECT_TRUE(heard(*editor, at("move", x, y))) << "no move to " << x << ", " << y;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return pointer.cursorInk();
  };
  const double arrows = cursor_ink_at(50, 60);
  EXPECT_GT(arrows, 0.0);
  EXPECT_EQ(cursor_ink_at(300, 60), 0.0) << "hidden, and still hidden after the move was handled";
  // A second point in the right half shows that a further move within it does not bring the
  // pointer back.
  EXPECT_EQ(cursor_ink_at(310, 70), 0.0);
  EXPECT_EQ(cursor_ink_at(60, 70), arrows);
  // The qualified call goes straight to the base class and so passes by any override in the
  // editor.
  EXPECT_EQ(editor->juce::Component::getMouseCursor(), juce::MouseCursor())
      << "the component's own cursor is left alone";
}

// The framework here reports these keys as the main keyboard's '+', soft hyphen, '*' and '/'.
TEST_F(EditorUnderThePointer, NumberPadKeysByTheirOwnNames) {
  open();
  pointer.move(screen(30, 30));
  // Typed keys go to the component with the keyboard focus, so the focus has to be settled before
  // the first key is sent.
  editor->grabKeyboardFocus();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  take_events(*editor);
  // An empty text marks a key that is typed but not waited for. The first Num Lock makes pad key 1
  // arrive as the digit, and the second makes the same key arrive as "end" and puts the lock back.
  // The main keyboard's minus and 1 must come without a pad name.
  for (const auto& [keysym, heard_as] :
       std::vector<std::pair<unsigned long, std::string>>{
           {XK_KP_Add, "key + numberPadAdd "}, {XK_KP_Subtract, "key - numberPadSubtract "},
           {XK_KP_Multiply, "key * numberPadMultiply "}, {XK_KP_Divide, "key / numberPadDivide "},
           {XK_minus, "key - nil "}, {XK_Num_Lock, ""}, {XK_KP_1, "key 1 numberPad1 "},
           {XK_KP_Decimal, "key . numberPadDecimalPoint "}, {XK_1, "key 1 nil "},
           {XK_Num_Lock, ""}, {XK_KP_1, "key nil end "}}) {
    pointer.type(keysym);
    if (!heard_as.empty()) {
      EXPECT_TRUE(heard(*editor, heard_as)) << heard_as;
    }
  }
}

TEST_F(EditorUnderThePointer, AnUnboundedDragHidesThePointerAndBringsItBack) {
  open("DRAG_UNBOUNDED = true");
  pointer.move(screen(60, 50));
  ASSERT_TRUE(heard(*editor, at("move", 60, 50)));
  pointer.press(true);
  EXPECT_TRUE(heard(*editor, at("down", 60, 50)));
  EXPECT_TRUE(editor->unboundedDragEnabled());
  pointer.move(screen(70, 200));
  // Only the kind of event is compared, as the position during an unbounded drag need not match
  // the place the pointer was sent to.
  EXPECT_TRUE(heard(*editor, "drag "));
  EXPECT_EQ(pointer.cursorInk(), 0.0) << "hidden while the drag runs";
  pointer.press(false);
  EXPECT_TRUE(heard(*editor, "up "));
  EXPECT_FALSE(editor->unboundedDragEnabled());
  // The pointer is put back by a later timer tick and not by the release itself, so the position
  // is polled for up to two seconds.
  for (int wait = 0; wait < 100 && juce::Desktop::getMousePosition() != screen(60, 50); ++wait)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(juce::Desktop::getMousePosition(), screen(60, 50)) << "back where the drag began";
}

TEST_F(EditorComponent, UnboundedDragOnlyInsideAMouseCallback) {
  std::unique_ptr<LuaComponent> editor = open_editor("DRAG_FROM_TIMER = true");
  run_in(*editor, "platformGUI.setTimerInterval(0.001)");
  // Five milliseconds are well over the interval of one, so the tick below is sure to have a call
  // due.
  juce::Thread::sleep(5);
  editor->timerCallback();
  // Proves that the callback ran and had its chance to start a drag; without this the next check
  // could pass for nothing.
  EXPECT_GT(number_in(*editor, "timerCalls"), 0);
  EXPECT_FALSE(editor->unboundedDragEnabled());
  // The same request from a chunk run outside all callbacks is turned down as well.
  run_in(*editor, "platformGUI.enableUnboundedMouseDrag()");
  EXPECT_FALSE(editor->unboundedDragEnabled());
}

TEST_F(EditorComponent, TimerCallsFollowTheInterval) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  run_in(*editor, "platformGUI.setTimerInterval(0.05)");
  // At 0.05 seconds a call, 520 ms hold about ten calls. The range of 7 to 11 leaves room for a
  // busy machine but still catches a timer that runs at the wrong rate.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(520);
  const double calls = number_in(*editor, "timerCalls");
  EXPECT_GE(calls, 7);
  EXPECT_LE(calls, 11);
  run_in(*editor, "platformGUI.setTimerInterval('soon')");
  juce::MessageManager::getInstance()->runDispatchLoopUntil(120);
  EXPECT_EQ(number_in(*editor, "timerCalls"), calls) << "a text that is no number stops the calls";
  // The timer runs again but has no callback, so the counter must stay where it was.
  run_in(*editor, "platformGUI.setTimerInterval(0.01) callbacks.onTimer = nil");
  juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
  EXPECT_EQ(number_in(*editor, "timerCalls"), calls);
}

TEST_F(EditorComponent, TimerBacklogWaitsOutAModalDialogAndIsPaidFourCallsATick) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  juce::Component dialog;
  run_in(*editor, "platformGUI.setTimerInterval(0.01)");
  editor->setRunningDialog(&dialog);
  // At 10 ms a call, about twelve calls fall due here. The event loop does not run in this test,
  // so ticks come only from the direct calls and the counts are exact.
  juce::Thread::sleep(120);
  editor->timerCallback();
  EXPECT_EQ(number_in(*editor, "timerCalls"), 0) << "no calls while the dialog runs";
  editor->setRunningDialog(nullptr);
  editor->timerCallback();
  // The calls held back by the dialog are not lost, but one tick makes at most four: 4 now, 8
  // after the next, with the rest still owed.
  EXPECT_EQ(number_in(*editor, "timerCalls"), 4);
  editor->timerCallback();
  EXPECT_EQ(number_in(*editor, "timerCalls"), 8) << "over ten calls were owed";
}

// Calls slower than the interval cannot catch up: a tick makes no call beyond the first once it
// has taken its interval, and what it held up is not owed, so that calls that each fail just
// short of their budget (a memory error) cannot hold the host's idle call for ever.
TEST_F(EditorComponent, ATickOfSlowTimerCallsMakesNoCatchUpCalls) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  // The counter goes up before the error, so failed calls count too. The loop has to burn
  // processor time, as os.clock measures that and not the time of day; each call takes 30 ms,
  // three times the interval.
  run_in(*editor, "callbacks.onTimer = function() timerCalls = timerCalls + 1 "
                  "local start = os.clock() while os.clock() - start < 0.03 do end "
                  "error('slow and failing') end "
                  "platformGUI.setTimerInterval(0.01)");
  juce::Thread::sleep(120);
  editor->timerCallback();
  EXPECT_EQ(number_in(*editor, "timerCalls"), 1) << "four calls were due";
  // The framework's event loop runs a tick it posted again during a slow one at once.
  editor->timerCallback();
  EXPECT_EQ(number_in(*editor, "timerCalls"), 1) << "what the slow call held up is not owed";
  // Twice the interval makes one call due again, which shows that the slow call dropped its
  // backlog but did not stop the timer.
  juce::Thread::sleep(20);
  editor->timerCallback();
  EXPECT_EQ(number_in(*editor, "timerCalls"), 2);
}

// A dialog's time inside a tick is not the calls': what was owed meanwhile is paid off after it.
LuaComponent* dialog_caller = nullptr;
int run_a_dialog(lua_State*) {
  juce::Component dialog;
  dialog_caller->setRunningDialog(&dialog);
  juce::Thread::sleep(120);
  dialog_caller->setRunningDialog(nullptr);
  return 0;
}

TEST_F(EditorComponent, ATickThatRanADialogKeepsItsBacklog) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  dialog_caller = editor.get();
  lua_register(editor->scriptState(), "runADialog", run_a_dialog);
  run_in(*editor, "callbacks.onTimer = function() timerCalls = timerCalls + 1 "
                  "if timerCalls == 1 then runADialog() end end "
                  "platformGUI.setTimerInterval(0.01)");
  // Only one interval of 10 ms has passed, so the first tick owes a single call, the one that runs
  // the dialog.
  juce::Thread::sleep(15);
  editor->timerCallback();
  EXPECT_EQ(number_in(*editor, "timerCalls"), 1);
  editor->timerCallback();
  // The 120 ms in the dialog left about twelve calls owed, and this tick pays four of them: 1 plus
  // 4 is 5. Had the time counted as a slow call's, the backlog would have been dropped.
  EXPECT_EQ(number_in(*editor, "timerCalls"), 5) << "over ten calls were owed";
  dialog_caller = nullptr;
}

TEST_F(EditorComponent, OnlyTheFirstPaintRunsTheTimer) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  run_in(*editor, "platformGUI.setTimerInterval(0.01)");
  juce::Thread::sleep(30);
  // The snapshot paints, and as no tick has come before, that paint runs the timer itself. About
  // three calls are due after 30 ms, within the limit of four.
  editor->createComponentSnapshot(editor->getLocalBounds());
  const double calls = number_in(*editor, "timerCalls");
  EXPECT_GE(calls, 1) << "no framework tick has come yet";
  EXPECT_LE(calls, 4);
  juce::Thread::sleep(30);
  // Just as much time has passed, but this is a later paint, so the calls now due are left for a
  // tick.
  editor->createComponentSnapshot(editor->getLocalBounds());
  EXPECT_EQ(number_in(*editor, "timerCalls"), calls);
}

// A callback's error is told once on the standard error and shown in the window: in place of a
// drawing that failed, over the foot of one that was made. Paint runs again.
TEST_F(EditorComponent, PaintErrorsAreToldShownAndPaintRunsAgain) {
  std::unique_ptr<LuaComponent> editor = open_editor("FAIL_PAINT = true");
  testing::internal::CaptureStderr();
  const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
  editor->createComponentSnapshot(editor->getLocalBounds());
  const std::string printed = testing::internal::GetCapturedStderr();
  // The text holds the line of the error in the fixture script, so lines added or removed above it
  // there change what is expected here.
  const std::string told = "fixture_editor.lua:65: paint failed on purpose";
  EXPECT_NE(printed.find("Error: "), std::string::npos) << printed;
  // The first and the last place of the text are the same when it occurs once, but also when it is
  // absent; the next check rules the latter out.
  EXPECT_EQ(printed.find(told + "\n"), printed.rfind(told + "\n")) << "told once: " << printed;
  EXPECT_NE(printed.find(told + "\n"), std::string::npos) << printed;
  EXPECT_NE(editor->shownProblems().toStdString().find(told), std::string::npos);
  EXPECT_GT(ink(shot), 0.0) << "the window shows the error";
  // Both snapshots called the script, so a failed paint does not switch painting off.
  EXPECT_EQ(number_in(*editor, "paintCalls"), 2);
  // The script reads these globals at each paint, so the same editor can move from a failing
  // callback to a faulty drawing list.
  run_in(*editor, "FAIL_PAINT = false BAD_PAINT_LIST = true");
  testing::internal::CaptureStderr();
  const juce::Image partly = editor->createComponentSnapshot(editor->getLocalBounds());
  const std::string list_error = testing::internal::GetCapturedStderr();
  EXPECT_NE(list_error.find("expected justification integer 1, 2 or 3)\n"), std::string::npos)
      << list_error;
  EXPECT_EQ(partly.getPixelAt(5, 5), juce::Colour(255, 0, 0)) << "the list up to the error";
  EXPECT_NE(partly.getPixelAt(5, partly.getHeight() - 5), juce::Colour(255, 0, 0))
      << "the errors over its foot";
}

TEST_F(EditorComponent, RedrawAreasReachTheOwner) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  RepaintLog log;
  editor->setOwner(&log);
  // Only a full set of four numbers names an area; with three or none the whole editor, 400 by
  // 300, is redrawn.
  run_in(*editor, "platformGUI.redraw(1, 2, 3, 4) platformGUI.redraw(1, 2, 3) platformGUI.redraw()");
  EXPECT_EQ(log.areas, (std::vector<juce::Rectangle<int>>{
                           {1, 2, 3, 4}, {0, 0, 400, 300}, {0, 0, 400, 300}}));
  EXPECT_NE(run_in(*editor, "platformGUI.redraw(1, 2, 'x', 4)").find("number expected"),
            std::string::npos);
  EXPECT_EQ(number_in(*editor, "select(2, platformGUI.getWindowSize())"), 300);
  EXPECT_EQ(number_in(*editor, "platformGUI.hasHighDPIScreen() and 1 or 0"), 0);
  EXPECT_EQ(run_in(*editor, "platformGUI.forceOnTop(true) platformGUI.enableHighDPIMode(1)"), "");
}

TEST_F(EditorComponent, WindowSizeChangesOnlyInsideADialog) {
  std::unique_ptr<LuaComponent> editor = open_editor();
  take_events(*editor);
  run_in(*editor, "platformGUI.setWindowSize(300, 200)");
  EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 400, 300));
  EXPECT_TRUE(take_events(*editor).empty()) << "not even windowSizeChanged";
  EXPECT_EQ(run_in(*editor, "platformGUI.setWindowSize('wide')"), "")
      << "nor are its arguments read";
  juce::DialogWindow dialog("dialog", juce::Colours::black, true, false);
  dialog.setUsingNativeTitleBar(false);
  // The dialog shows the editor without owning it, so the unique_ptr remains the one that deletes
  // it. The second argument fits the dialog to the editor's size.
  dialog.setContentNonOwned(editor.get(), true);
  dialog.setTopLeftPosition(100, 100);
  // The dialog keeps its centre: x goes from 100 to 100 + (400 - 200) / 2 = 200, and y to 100 +
  // (300 - 200) / 2 = 150. The last value of -1 leaves the background colour alone, while 255
  // below applies it.
  run_in(*editor, "platformGUI.setWindowSize(200, 200, 255, 0, 0, -1)");
  EXPECT_EQ(dialog.getX(), 200);
  EXPECT_EQ(dialog.getY(), 150);
  EXPECT_EQ(editor->getWidth(), 200);
  EXPECT_EQ(dialog.getBackgroundColour(), juce::Colours::black);
  run_in(*editor, "platformGUI.setWindowSize(200, 200, 255, 0, 0, 255)");
  EXPECT_EQ(dialog.getBackgroundColour(), juce::Colour(255, 0, 0));
  dialog.setTopLeftPosition(10, 10);
  // Keeping the centre would put the left edge at 10 + (200 - 2000) / 2 = -890, so it is held at 0
  // instead.
  run_in(*editor, "platformGUI.setWindowSize(2000, 200)");
  EXPECT_EQ(dialog.getX(), 0) << "the left edge stays on the monitor";
  // Takes the editor out of the dialog while both still exist.
  dialog.clearContentComponent();
}

TEST_F(EditorComponent, WillCloseAndDeferredDestruction) {
  // The script writes where scripts may: a file in the data folder.
  const std::string log = script_data_file("will_close_" + std::to_string(getpid()) + ".txt");
  // A file left by an earlier run with the same number could otherwise pass for the output of this
  // one.
  std::filesystem::remove(log);
  testing::internal::CaptureStdout();
  // The reset destroys the editor at once, and its destruction runs willClose; the file is read
  // only after that.
  open_editor("WILL_CLOSE_LOG = [[" + log + "]]").reset();
  open_editor("FAIL_CLOSE = true").reset();
  const std::string printed = testing::internal::GetCapturedStdout();
  std::ifstream written(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "willClose ran\n");
  // An error in willClose is printed on the standard output, unlike paint errors, which go to the
  // standard error.
  EXPECT_NE(printed.find("Error calling callbacks.willClose: "), std::string::npos);
  EXPECT_NE(printed.find("close failed on purpose"), std::string::npos);

  // The pointer is released because the function given to deferDestroy does the deleting from here
  // on; a unique_ptr would delete the editor a second time.
  LuaComponent* editor = open_editor().release();
  editor->deferDestroy([](void* component) { delete static_cast<LuaComponent*>(component); },
                       editor);
  testing::internal::CaptureStdout();
  editor->mouseDown(mouse_at(*editor, 1, 1, kLeft));
  // The editor has to outlive the press for this release to reach it. The pointer is not used
  // after this line, since the editor may be gone by then.
  editor->mouseUp(mouse_at(*editor, 1, 1, kLeft));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("willClose"), std::string::npos);
}

TEST(PlatformGui, NeedsAnEditorComponent) {
  // A state made without an editor: the functions are registered and can be called, but have no
  // window to act on.
  lua_State* state = new_owned_script_state(nullptr);
  luaL_openlibs(state);
  register_platform_gui(state);
  for (const char* call : {"platformGUI.redraw()", "platformGUI.setTimerInterval(1)",
                           "platformGUI.getWindowSize()", "platformGUI.setMouseCursor('hand')"}) {
    ASSERT_NE(luaL_dostring(state, call), 0) << call;
    // The whole message is compared, so it must come without the chunk name and line that Lua's
    // own errors carry in front.
    EXPECT_STREQ(lua_tostring(state, -1), "No GUI is associated to this Lua state.") << call;
    lua_settop(state, 0);
  }
  // This function needs no editor and so works in the same state.
  ASSERT_EQ(luaL_dostring(state, "return platformGUI.isDebugBuild()"), 0);
  EXPECT_FALSE(lua_toboolean(state, -1));
  close_script_state(state);
}

TEST(PlatformGui, HoldsExactlyItsFunctions) {
  lua_State* state = luaL_newstate();
  register_platform_gui(state);
  // The sets are compared as a whole, so a function added to the table fails this test just as a
  // missing one does, until the list is brought into line.
  const std::set<std::string> expected = {
      "redraw", "loadPNGFile", "loadPNGString", "savePNGFile", "getCachedBitmap",
      "addCachedBitmap", "cropBitmap", "createBitmap", "renderGCOnBitmap", "setTextFieldFont",
      "setTextFieldOrigin", "moveTextFieldCaret", "showTextField", "getTextFieldOwner",
      "stopTextField", "cancelTextField", "setTextFieldColors", "selectAllTextField",
      "saveTextFieldEditState", "restoreTextFieldEditState", "setTextFieldReadOnly",
      "getTextFieldText", "setTimerInterval", "isDebugBuild", "setWindowSize", "getWindowSize",
      "showModalDialog", "closeModalDialog", "startDraggingWindow", "measureText", "createFont",
      "enableUnboundedMouseDrag", "isUnboundedMouseDragEnabled", "forceOnTop", "setMouseCursor",
      "dragFile", "showFileOpenDialog", "hasHighDPIScreen", "enableHighDPIMode"};
  std::set<std::string> found;
  lua_getglobal(state, "platformGUI");
  // lua_next needs the previous key to go on, so each turn pops only the value. Reading the key
  // with lua_tostring is right only for string keys, as it would convert a number in place and
  // upset the traversal.
  for (lua_pushnil(state); lua_next(state, -2) != 0; lua_pop(state, 1)) {
    EXPECT_TRUE(lua_iscfunction(state, -1)) << lua_tostring(state, -2);
    found.insert(lua_tostring(state, -2));
  }
  EXPECT_EQ(found, expected);
  // The one remaining value is the table fetched above; the finished traversal has already taken
  // its last key away.
  EXPECT_EQ(lua_gettop(state), 1) << "the registration leaves nothing behind";
  lua_close(state);
}

}  // namespace
