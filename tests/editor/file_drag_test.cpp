// The outgoing drag of a file: started from a mouse-down the pointer really made, the editor's
// window offers the file as a URI list while the button is held, and dragFile returns with the
// release. Without a held button it returns at once.
#include "tests/editor/editor_rig.h"

#include "editor/lua_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// What a drop target asks of the drag's owner: the offered files, read from the selection.
class DropTarget {
 public:
  explicit DropTarget(Display* display)
      : display_(display),
        window_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)),
        selection_(XInternAtom(display, "XdndSelection", False)),
        uri_list_(XInternAtom(display, "text/uri-list", False)),
        property_(XInternAtom(display, "KESTREL_DROP", False)) {}
  ~DropTarget() { XDestroyWindow(display_, window_); }

  bool dragging() { return XGetSelectionOwner(display_, selection_) != 0; }
  void ask() {
    XConvertSelection(display_, selection_, uri_list_, property_, window_, CurrentTime);
    XFlush(display_);
  }
  // The answer once it has come, else empty.
  std::string answer() {
    XEvent event;
    if (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::string text = "(none)";
    if (event.xselection.property != 0 &&
        XGetWindowProperty(display_, window_, property_, 0, 4096, True, AnyPropertyType, &type,
                           &format, &count, &left, &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return text;
  }

 private:
  Display* display_;
  Window window_;
  Atom selection_, uri_list_, property_;
};

// A person pressing over the editor's window once the pointer is over it, and releasing once a
// drop target has read the offer.
struct PressReadRelease : juce::Timer {
  explicit PressReadRelease(juce::Component& editor)
      : editor(editor),
        at(editor.getScreenPosition() + juce::Point<int>(40, 40)),
        target(static_cast<Display*>(pointer.display())) {}
  void timerCallback() override {
    const int stage = step++;
    if (stage == 0) pointer.move(at);
    if (!pressed && stage > 0 && pointer.isOver(editor)) {
      modal_at_press = juce::Component::getNumCurrentlyModalComponents();
      pointer.press(true);
      pressed = true;
      return;
    }
    if (pressed && offered.empty() && target.dragging()) {
      saw_drag = true;
      if (!asked) target.ask();
      asked = true;
      offered = target.answer();
    }
    if (!offered.empty() || stage > kGiveUpSteps) {
      pointer.move(at + juce::Point<int>(30, 30));
      pointer.press(false);
      stopTimer();
    }
  }
  // 30 s: under valgrind on a loaded machine the drag can take seconds to reach the server.
  static constexpr int kGiveUpSteps = 1500;
  juce::Component& editor;
  juce::Point<int> at;
  bool pressed = false;
  bool saw_drag = false;
  int modal_at_press = -1;
  ScreenPointer pointer;
  DropTarget target;
  int step = 0;
  bool asked = false;
  std::string offered;
};

// What a drop target is offered while a person drags from an editor whose press drags the path.
std::string offered_for(const std::string& path) {
  const std::string start = "callbacks = {onMouseDown = function() down = true "
                            "platformGUI.dragFile([[" + path + "]]) ended = true end}";
  auto editor = std::make_unique<LuaComponent>(nullptr, nullptr, start.c_str(), 120, 80);
  editor->addToDesktop(0);
  editor->setTopLeftPosition(200, 150);
  editor->setVisible(true);
  juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
  PressReadRelease person(*editor);
  person.startTimer(20);
  for (int waited = 0; waited < 35000 && script_text(editor->scriptState(), "ended") != "true";
       waited += 20)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(script_text(editor->scriptState(), "ended"), "true") << path;
  if (person.offered.empty())
    ADD_FAILURE() << path << ": pressed " << person.pressed << ", drag seen " << person.saw_drag
                  << ", modal " << person.modal_at_press << ", down "
                  << script_text(editor->scriptState(), "down");
  return person.offered;
}

// Files the editor's scripts may hand out, in the data folder D: the target is offered the file
// the system opens for the path, by its real name. With a link L to a/b/c, D/L/../../../k.mid is
// D/k.mid, while as text (".." taking off the name before it) it is a file two folders above D.
TEST(FileDrag, OffersTheFileJudgedUntilTheButtonIsReleased) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  const std::filesystem::path data =
      std::filesystem::path(script_data_file("kestrel song.mid")).parent_path();
  std::filesystem::create_directories(data / "a/b/c");
  std::error_code ignored;
  std::filesystem::create_directory_symlink("a/b/c", data / "L", ignored);
  std::filesystem::create_symlink("kestrel song.mid", data / "alias", ignored);
  std::ofstream(data / "kestrel song.mid") << "MThd";
  std::ofstream(data.parent_path().parent_path() / "k.mid") << "outside";
  std::ofstream(data / "k.mid") << "MThd";
  const struct {
    std::string path, offered;
  } rows[] = {
      {(data / "kestrel song.mid").string(), (data / "kestrel song.mid").string()},
      {(data / "L/../../../k.mid").string(), (data / "k.mid").string()},
      {(data / "alias").string(), (data / "kestrel song.mid").string()},
  };
  for (const auto& row : rows) EXPECT_EQ(offered_for(row.path), "file://" + row.offered);
}

TEST(FileDrag, WithoutAHeldButtonReturnsAtOnce) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  auto editor = std::make_unique<LuaComponent>(nullptr, nullptr, "callbacks = {}", 50, 50);
  lua_State* state = editor->scriptState();
  const std::string drag = "platformGUI.dragFile([[" + script_data_file("x.mid") + "]])";
  ASSERT_EQ(luaL_dostring(state, drag.c_str()), 0);
  EXPECT_NE(luaL_dostring(state, "platformGUI.dragFile()"), 0) << "the path is required";
}

// What a script may not hand out raises before any drag: a folder, a file outside.
TEST(FileDrag, RefusesWhatAScriptMayNotHandOut) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  auto editor = std::make_unique<LuaComponent>(nullptr, nullptr, "callbacks = {}", 50, 50);
  lua_State* state = editor->scriptState();
  const std::string folder = std::filesystem::path(script_data_file("x.mid")).parent_path();
  const struct {
    std::string path;
    const char* error;
  } refused[] = {
      {folder, "not a regular file"},
      {"/etc/passwd", "outside the instrument's folders"},
  };
  for (const auto& row : refused) {
    const std::string chunk = "platformGUI.dragFile([[" + row.path + "]])";
    ASSERT_NE(luaL_dostring(state, chunk.c_str()), 0) << row.path;
    EXPECT_NE(std::string(lua_tostring(state, -1)).find(std::string("platformGUI.dragFile: ") +
                                                        row.path + ": " + row.error),
              std::string::npos)
        << lua_tostring(state, -1);
    lua_pop(state, 1);
  }
}

}  // namespace
