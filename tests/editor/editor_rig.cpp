// The editor rig: a virtual display of our own, the framework and the editor look-and-feel
// around the whole program, and the command-list state.
#include "tests/editor/editor_rig.h"

#include "editor/fonts.h"
#include "editor/freetype_look_and_feel.h"
#include "editor/freetype_typeface.h"
#include "editor/script_objects.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_failures.h"
#include "tests/support/tree_paths.h"
#include "tests/support/x11/virtual_display.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

// Last: its macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace {

// Googletest runs SetUp before the first test and TearDown after the last, so all tests share one
// display and one framework.
class EditorEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The display comes first, so that an X server is there when JUCE connects; the look-and-feel
    // comes last because it is a JUCE object.
    display_ = std::make_unique<VirtualDisplay>();
    framework_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    look_ = std::make_unique<FreetypeLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(look_.get());
  }
  void TearDown() override {
    // Undoes SetUp in reverse. The default is cleared first so that JUCE is not left with a
    // look-and-feel about to be destroyed, and the framework goes while its display still exists.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    look_.reset();
    framework_.reset();
    display_.reset();
  }
  // Valid only between SetUp and TearDown, since display_ is null outside them.
  bool has_display() const { return display_->running(); }

 private:
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework_;
  std::unique_ptr<FreetypeLookAndFeel> look_;
};

// Registered during static initialisation, before the tests run. Googletest owns and deletes the
// object, so this pointer is only borrowed.
EditorEnvironment* environment =
    static_cast<EditorEnvironment*>(testing::AddGlobalTestEnvironment(new EditorEnvironment));

}  // namespace

std::string fixture_path(const std::string& relative) {
  // The environment variable, when set, wins over the path compiled in; whether the file exists is
  // not checked here.
  const char* root = std::getenv("KESTREL_FIXTURES");
  return std::string(root ? root : KESTREL_TEST_FIXTURES) + "/" + relative;
}

std::string editor_support_path() { return fixture_path("editor") + "/support.lua"; }

namespace {

// The program's APPDATA, set before any test makes a script state.
struct DataRoot {
  DataRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel_data_XXXXXX");
    // mkdtemp writes the final name over the X characters in place, so it needs a writable string.
    path = mkdtemp(pattern.data());
    // The 1 replaces an APPDATA already set, which keeps test files out of the user's own folder.
    setenv("APPDATA", path.c_str(), 1);
  }
  // Runs at program exit and removes everything the scripts wrote.
  ~DataRoot() { std::filesystem::remove_all(path); }
  std::string path;
};
const DataRoot data_root;

}  // namespace

std::string script_data_file(const std::string& name) {
  const std::filesystem::path data = std::filesystem::path(data_root.path) / "Orvane" /
                                     "Kestrelmoor" / "data";
  // Makes missing parents too and accepts folders already there, so repeated calls are fine; the
  // file itself is not made.
  std::filesystem::create_directories(data);
  return (data / name).string();
}

std::string dejavu_font_file(const char* file) {
  const std::string path = std::string(KESTREL_DEJAVU_FONTS) + "/" + file;
  if (!std::filesystem::is_regular_file(path))
    ADD_FAILURE() << path << " is missing: install Debian's fonts-dejavu-core (./setup does)";
  return path;
}

// A DejaVu family's regular face is its name without spaces: "DejaVu Sans Mono" is
// DejaVuSansMono.ttf.
std::string fixture_font_name(const char* family) {
  std::string file(family);
  // True only for names that begin with DejaVu; other families skip the file check, so a test may
  // name one that is not installed.
  if (file.rfind("DejaVu", 0) == 0) {
    std::erase(file, ' ');
    // Called only for the test failure it records when the file is missing; the path is dropped.
    dejavu_font_file((file + ".ttf").c_str());
  }
  read_program_font_folder(KESTREL_DEJAVU_FONTS);
  return std::string(KESTREL_DEJAVU_FONTS) + "|" + family;
}

bool display_available() { return environment->has_display(); }

ScriptRig::ScriptRig() : state_(luaL_newstate()) {
  luaL_openlibs(state_);
  register_bitmap_metatable(state_);
  register_font_metatable(state_);
  lua_register(state_, "createFont", guarded_native<create_font>);
  lua_register(state_, "measureText", guarded_native<measure_text>);
  lua_pushstring(state_, fixture_font_name().c_str());
  lua_setglobal(state_, "fixtureFont");
}

ScriptRig::~ScriptRig() { lua_close(state_); }

void ScriptRig::run(const std::string& chunk) {
  // Values that a successful chunk returns stay on the stack, which is why paint measures from the
  // height it finds instead of from zero.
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
    // Copied before the stack is cut back, because Lua owns the text and may collect it once
    // popped.
    const std::string message = lua_tostring(state_, -1);
    lua_settop(state_, top);
    return "bad chunk: " + message;
  }
  std::string error;
  if (!execute_command_list(state_, graphics, cache_)) {
    error = lua_tostring(state_, -1);
    lua_pop(state_, 1);
  }
  // Exactly the list itself should remain. An expression that gives two values, or none, fails
  // here as well.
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
  // Does not end the test, so the caller still gets the image, with whatever was drawn before the
  // error.
  EXPECT_EQ(error, "") << list_expression;
  return image;
}

std::string script_text(lua_State* state, const std::string& expression) {
  luaL_dostring(state, ("return tostring(" + expression + ")").c_str());
  // After a script error the message is on top instead of the result, so it is what the caller
  // gets as the text.
  const char* text = lua_tostring(state, -1);
  std::string value = text ? text : "";
  lua_settop(state, 0);
  return value;
}

juce::MouseEvent mouse_at(juce::Component& component, float x, float y, juce::ModifierKeys mods,
                          int clicks) {
  // One time and one position serve for both the event and its mouse-down, so the event by itself
  // shows no drag distance.
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, now, {x, y}, now, clicks, false);
}

// Connects to the display named by DISPLAY. If that fails the pointer is null, and the other
// methods do nothing or answer false or -1.
ScreenPointer::ScreenPointer() : display_(XOpenDisplay(nullptr)) {}

ScreenPointer::~ScreenPointer() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void ScreenPointer::move(juce::Point<int> screen) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  XTestFakeMotionEvent(display, DefaultScreen(display), screen.x, screen.y, CurrentTime);
  // Waits until the server has processed the request; the editor still has to run its message loop
  // to receive the event.
  XSync(display, False);
}

void ScreenPointer::press(bool down) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  // Button 1 is the left one. The request has no position, so it acts wherever the last move left
  // the pointer.
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XSync(display, False);
}

void ScreenPointer::type(unsigned long keysym) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  // Only the key is looked up and no modifier is held, so a symbol that needs Shift arrives as the
  // key's unshifted one.
  const KeyCode key = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  XSync(display, False);
}

bool ScreenPointer::isOver(juce::Component& component) {
  auto* display = static_cast<Display*>(display_);
  juce::ComponentPeer* peer = component.getPeer();
  if (!display || !peer) return false;
  Window root = 0, child = 0;
  int x = 0, y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y,
                &mask);
  // child is the root's direct child under the pointer, or None over bare desktop, so this matches
  // only a peer window that sits directly on the root.
  return child == reinterpret_cast<Window>(peer->getNativeHandle());
}

double ScreenPointer::cursorInk() {
  auto* display = static_cast<Display*>(display_);
  int event_base = 0, error_base = 0, major = 1, minor = 0;
  // The server answers cursor requests only to a client that has told its version.
  if (!display || !XFixesQueryExtension(display, &event_base, &error_base) ||
      !XFixesQueryVersion(display, &major, &minor))
    return -1.0;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) return -1.0;
  double sum = 0.0;
  // Pixels are ARGB values held in unsigned longs, so the mask drops any bits above the alpha
  // byte. An opaque pixel adds 255, and a fully transparent cursor sums to 0, distinct from the -1
  // of a failure.
  for (int i = 0; i < cursor->width * cursor->height; ++i) sum += (cursor->pixels[i] >> 24) & 0xff;
  XFree(cursor);
  return sum;
}

// Colour does not matter: ten opaque pixels give 2550, whether black or white.
double ink(const juce::Image& image) {
  double sum = 0.0;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) sum += image.getPixelAt(x, y).getAlpha();
  return sum;
}

bool same_pixels(const juce::Image& a, const juce::Image& b) {
  // Sizes must match first, as the loops run over the bounds of a alone.
  if (a.getBounds() != b.getBounds()) return false;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
  return true;
}

namespace {
// A Lua hook is a plain function without user data, so the count has to be global;
// count_budget_looks resets it for each run.
int g_budget_looks = 0;
void count_look(lua_State*, lua_Debug*) { ++g_budget_looks; }
}  // namespace

int count_budget_looks(lua_State* state, const std::string& chunk, std::string* error) {
  constexpr double kUnreachedSeconds = 3600;
  g_budget_looks = 0;
  // The budget calls the hook it found at each of its looks.
  lua_sethook(state, count_look, LUA_MASKCOUNT, 1);
  int status = 0;
  {
    // The inner scope ends the budget before the hook is removed below, so the hook it found is in
    // place for its whole life.
    const ScriptTimeBudget budget(state, kUnreachedSeconds);
    status = luaL_dostring(state, chunk.c_str());
  }
  lua_sethook(state, nullptr, 0, 0);
  if (status != 0) {
    // Copied before the pop. A chunk that succeeds leaves the caller's string as it was.
    if (error) *error = lua_tostring(state, -1);
    lua_pop(state, 1);
  }
  return g_budget_looks;
}
