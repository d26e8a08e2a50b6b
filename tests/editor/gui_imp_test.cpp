// The editor implementation interface inside a program that runs the framework itself (as the
// stand-alone does): a window of its own, its script state and lock, and a destruction that
// leaves the program's framework running; moved into a host's window and out again, its title
// and its versions.
#include "tests/editor/editor_rig.h"

#include "editor/gui_imp.h"
#include "tests/support/tree_paths.h"
#include "tests/support/x11/host_window.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_environment.h"

namespace {

TEST(GuiImp, OwnWindowWithoutParentAndTheProgramsFrameworkStays) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  // The start script requires the example's app from its support folder, where the editor's
  // scripts read.
  const EnvironmentSetting folder("KESTREL_SUPPORT", KESTREL_EXAMPLE_SUPPORT);
  const std::string support = std::string(KESTREL_EXAMPLE_SUPPORT) + "/support.lua";
  ZubGUIImp* imp = gui_imp_create(support.c_str(), nullptr, 0, 0, kGuiImpTakesKeys, nullptr);
  ASSERT_NE(imp, nullptr);
  lua_State* state = gui_imp_get_lua_state(imp);
  ASSERT_NE(state, nullptr);
  gui_imp_lock(imp);
  gui_imp_lock(imp);  // re-entrant
  EXPECT_EQ(luaL_dostring(state, "return platformGUI.getWindowSize()"), 0);
  EXPECT_EQ(lua_tointeger(state, -2), 480);  // the example's default size
  lua_settop(state, 0);
  gui_imp_unlock(imp);
  gui_imp_unlock(imp);
  juce::Component* window = imp->component();
  EXPECT_TRUE(window->isOnDesktop());
  EXPECT_GE(window->getScreenX(), 20);
  gui_imp_destroy(imp);
  EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
  EXPECT_EQ(gui_imp_get_lua_state(nullptr), nullptr);
  gui_imp_lock(nullptr);
  gui_imp_destroy(nullptr);
}

TEST(GuiImp, MovesIntoAndOutOfAParentWindow) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  HostWindow parent(300, 200);
  ASSERT_TRUE(parent.valid());
  ZubGUIImp* imp = gui_imp_create(nullptr, nullptr, 100, 80, kGuiImpTakesKeys, nullptr);
  ASSERT_NE(imp, nullptr);
  EXPECT_NE(gui_imp_native_window(imp), nullptr);
  EXPECT_EQ(parent.childCount(), 0);
  gui_imp_attach(imp, parent.handle());
  EXPECT_EQ(parent.childCount(), 1);
  EXPECT_TRUE(imp->component()->isVisible());
  gui_imp_detach(imp);
  EXPECT_EQ(parent.childCount(), 0);
  EXPECT_FALSE(imp->component()->isVisible());
  EXPECT_TRUE(imp->component()->isOnDesktop());
  gui_imp_attach(imp, parent.handle());
  EXPECT_EQ(parent.childCount(), 1);
  gui_imp_set_title(imp, "Kestrelmoor \xe2\x9c\x93");
  EXPECT_EQ(imp->component()->getName(), juce::String::fromUTF8("Kestrelmoor \xe2\x9c\x93"));
  gui_imp_destroy(imp);
  EXPECT_EQ(parent.childCount(), 0);
  gui_imp_attach(nullptr, parent.handle());
  gui_imp_detach(nullptr);
  gui_imp_set_title(nullptr, "x");
  EXPECT_EQ(gui_imp_native_window(nullptr), nullptr);
}

TEST(GuiImp, Versions) {
  EXPECT_STREQ(gui_imp_interface_version(), "#1.#0.#4");
  EXPECT_EQ(gui_imp_interface_build(), 4);
  EXPECT_EQ(gui_imp_interface_version_code(), 16777220);
  EXPECT_GT(std::string(gui_imp_build_date()).size(), 10u);
}

}  // namespace
