// The example instrument's editor script: it opens at the instrument's default size, paints its
// title and knobs, and its knobs follow drags, the wheel, double-clicks and parameter changes.
#include "tests/editor/editor_rig.h"

#include "editor/lua_component.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/script_capability_walk.h"
#include "tests/support/test_environment.h"
#include "tests/support/tree_paths.h"

namespace {

// The example folder is the editor's support folder, as the plug-in starts it, and the only one
// its scripts read in.
std::unique_ptr<LuaComponent> open_example() {
  const EnvironmentSetting folder("KESTREL_SUPPORT", KESTREL_EXAMPLE_SUPPORT);
  const std::string support = std::string(KESTREL_EXAMPLE_SUPPORT) + "/support.lua";
  return std::make_unique<LuaComponent>(support.c_str(), nullptr, "require 'app'", 0, 0);
}

double value_of(LuaComponent& editor, int knob) {
  lua_State* state = editor.scriptState();
  if (luaL_dostring(state, "return callbacks.onPaint()") != 0) {
    ADD_FAILURE() << lua_tostring(state, -1);
    lua_settop(state, 0);
    return -1.0;
  }
  // The third operation of a knob is its value arc; its end angle tells the value.
  lua_rawgeti(state, -1, 3 + 6 * (knob - 1) + 3);
  lua_rawgeti(state, -1, 12);
  const double angle = lua_tonumber(state, -1);
  lua_settop(state, 0);
  return (angle + 2.35) / 4.7;
}

const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);

class ExampleEditor : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
    editor = open_example();
  }
  std::unique_ptr<LuaComponent> editor;
};

// The editor's state, with platformGUI, guiutil and the objects they make, and the stack of its
// paint callback: nothing a script reaches lies outside the capability table.
TEST_F(ExampleEditor, NoScriptReachesAFunctionOutsideTheTable) {
  lua_State* state = editor->scriptState();
  ASSERT_EQ(luaL_dostring(state,
                          "OBJECTS = {platformGUI.createBitmap(1, 1, 'rgba', '\\0\\0\\0\\0'), "
                          "platformGUI.createFont('Sans', 0, 10)} "
                          "local paint = callbacks.onPaint STACK = {} "
                          "callbacks.onPaint = function(...) for level = 0, 40 do "
                          "local info = debug.getinfo(level, 'f') if not info then break end "
                          "STACK[#STACK + 1] = info.func or false end return paint(...) end"),
            0)
      << lua_tostring(state, -1);
  editor->createComponentSnapshot(editor->getLocalBounds());
  EXPECT_GT(script_text(state, "#STACK"), "0");
  std::string unadmitted;
  for (const std::string& path : ScriptCapabilityWalk(state).unadmitted())
    unadmitted += "\n  " + path;
  EXPECT_EQ(unadmitted, "");
}

TEST_F(ExampleEditor, OpensAtTheInstrumentsSizeAndPaintsItsKnobs) {
  EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 480, 240));
  const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
  EXPECT_GT(ink(shot), 0.0);
  const juce::Colour track = shot.getPixelAt(74 + 42, 70 + 2);
  EXPECT_GT(track.getBrightness(), shot.getPixelAt(74 + 42, 70 + 42 + 30).getBrightness() - 1.0f);
  double title = 0.0;
  for (int y = 14; y < 40; ++y)
    for (int x = 160; x < 320; ++x) title += shot.getPixelAt(x, y).getBrightness();
  EXPECT_GT(title, 50.0) << "the title";
  EXPECT_GE(editor->textImageCache().size(), 7u) << "title, three labels and three values";
}

TEST_F(ExampleEditor, KnobsFollowDragWheelAndDoubleClick) {
  const double start = value_of(*editor, 1);
  editor->mouseDown(mouse_at(*editor, 116, 112, kLeft));
  editor->mouseDrag(mouse_at(*editor, 116, 62, kLeft));
  EXPECT_NEAR(value_of(*editor, 1), start + 0.25, 1e-6);
  editor->mouseUp(mouse_at(*editor, 116, 62, kLeft));
  juce::MouseWheelDetails wheel{};
  wheel.deltaY = 1.0f;
  editor->mouseWheelMove(mouse_at(*editor, 116, 112, kLeft), wheel);
  EXPECT_NEAR(value_of(*editor, 1), start + 0.25 + 128.0 / 2000, 1e-6);
  editor->mouseDown(mouse_at(*editor, 116, 112, kLeft, 2));
  EXPECT_NEAR(value_of(*editor, 1), start, 1e-6) << "a double-click gives the default";
  editor->mouseUp(mouse_at(*editor, 116, 112, kLeft, 2));
}

TEST_F(ExampleEditor, ParameterChangesMoveTheKnobs) {
  lua_State* state = editor->scriptState();
  // Changes come in the parameter's own units: 1.4 dB is 0.9 of the volume's -40 .. 6 dB.
  luaL_dostring(state, "callbacks.parameterChanged(3, 1.4)");
  EXPECT_NEAR(value_of(*editor, 3), 0.9, 1e-6);
}

}  // namespace
