// The editor rig: an Xvfb display of our own (the server picks a free display number), the
// framework and the editor look-and-feel around the whole program, and the command-list state.
#include "tests/editor/editor_rig.h"

#include "editor/fonts.h"
#include "editor/freetype_look_and_feel.h"
#include "editor/script_objects.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kDisplayStartTimeoutMs = 10000;

// Starts Xvfb and answers its display number, or -1.
int start_display(pid_t& server) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const std::string fd = std::to_string(pipe_ends[1]);
  const char* arguments[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", nullptr};
  server = fork();
  if (server == 0) {
    // The server ends with the test program, however the program ends; its own output would
    // hold the test's output pipe open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null_device = open("/dev/null", O_WRONLY);
    dup2(null_device, 1);
    dup2(null_device, 2);
    close(pipe_ends[0]);
    execvp("Xvfb", const_cast<char* const*>(arguments));
    _exit(127);
  }
  const int spawned = server > 0 ? 0 : -1;
  close(pipe_ends[1]);
  int display = -1;
  pollfd wait_for{pipe_ends[0], POLLIN, 0};
  char text[16] = {};
  if (spawned == 0 && poll(&wait_for, 1, kDisplayStartTimeoutMs) == 1 &&
      read(pipe_ends[0], text, sizeof text - 1) > 0)
    display = std::atoi(text);
  close(pipe_ends[0]);
  if (spawned == 0 && display < 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  return spawned == 0 ? display : -1;
}

// The virtual display runs no window manager: the framework's requests about manager-only
// properties fail there, and Xlib's default handler would end the program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class EditorEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    display_ = start_display(server_);
    if (display_ >= 0) {
      setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
      XSetErrorHandler(ignore_x_error);
    }
    framework_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    look_ = std::make_unique<FreetypeLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(look_.get());
  }
  void TearDown() override {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    look_.reset();
    framework_.reset();
    if (display_ < 0) return;
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  bool has_display() const { return display_ >= 0; }

 private:
  int display_ = -1;
  pid_t server_ = 0;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework_;
  std::unique_ptr<FreetypeLookAndFeel> look_;
};

EditorEnvironment* environment =
    static_cast<EditorEnvironment*>(testing::AddGlobalTestEnvironment(new EditorEnvironment));

}  // namespace

std::string fixture_path(const std::string& relative) {
  const char* root = std::getenv("KESTREL_FIXTURES");
  return std::string(root ? root : KESTREL_TEST_FIXTURES) + "/" + relative;
}

std::string fixture_font_name(const char* family) {
  return fixture_path("editor/fonts") + "|" + family;
}

bool display_available() { return environment->has_display(); }

ScriptRig::ScriptRig() : state_(luaL_newstate()) {
  luaL_openlibs(state_);
  register_bitmap_metatable(state_);
  register_font_metatable(state_);
  lua_register(state_, "createFont", create_font);
  lua_register(state_, "measureText", measure_text);
  lua_pushstring(state_, fixture_font_name().c_str());
  lua_setglobal(state_, "fixtureFont");
}

ScriptRig::~ScriptRig() { lua_close(state_); }

void ScriptRig::run(const std::string& chunk) {
  if (luaL_dostring(state_, chunk.c_str()) != 0) {
    ADD_FAILURE() << lua_tostring(state_, -1);
    lua_pop(state_, 1);
  }
}

void ScriptRig::set_bitmap(const char* name, const juce::Image& image) {
  push_bitmap_object(state_, image);
  lua_setglobal(state_, name);
}

std::string ScriptRig::paint(juce::Graphics& graphics, const std::string& list_expression) {
  const int top = lua_gettop(state_);
  if (luaL_dostring(state_, ("return " + list_expression).c_str()) != 0) {
    const std::string message = lua_tostring(state_, -1);
    lua_settop(state_, top);
    return "bad chunk: " + message;
  }
  std::string error;
  if (!execute_command_list(state_, graphics, cache_)) {
    error = lua_tostring(state_, -1);
    lua_pop(state_, 1);
  }
  EXPECT_EQ(lua_gettop(state_), top + 1) << "the executor changed the stack";
  lua_settop(state_, top);
  return error;
}

std::string ScriptRig::paint(juce::Image& image, const std::string& list_expression) {
  juce::Graphics graphics(image);
  return paint(graphics, list_expression);
}

juce::Image ScriptRig::painted(const std::string& list_expression, int width, int height) {
  juce::Image image(juce::Image::ARGB, width, height, true);
  const std::string error = paint(image, list_expression);
  EXPECT_EQ(error, "") << list_expression;
  return image;
}

juce::MouseEvent mouse_at(juce::Component& component, float x, float y, juce::ModifierKeys mods,
                          int clicks) {
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, now, {x, y}, now, clicks, false);
}

double ink(const juce::Image& image) {
  double sum = 0.0;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) sum += image.getPixelAt(x, y).getAlpha();
  return sum;
}

bool same_pixels(const juce::Image& a, const juce::Image& b) {
  if (a.getBounds() != b.getBounds()) return false;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
  return true;
}
