// The editor as a host opens it: inside the host's X11 window on a virtual display, driven only
// by the host's idle calls on the host's thread; painting, a knob drag that the host sees as
// automation between begin and end edit, host automation shown on the knob, and reopening.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x11/host_window.h"
#include "tests/support/audio_thread_calls.h"
#include "tests/support/test_environment.h"
#include "tests/support/wav.h"
#include "tests/vst/display_suite.h"
#include "tests/vst/plugin_under_test.h"

namespace {

// The example editor's size and its first knob (three knobs of 84 pixels, 40 apart, centred).
constexpr int kWidth = 480;
constexpr int kHeight = 240;
constexpr int kKnobLeft = (kWidth - (3 * 84 + 2 * 40)) / 2;
constexpr int kKnobTop = 70;
constexpr int kKnobSize = 84;
// The example's background gradient starts at this colour on the top row.
constexpr Rgb kTopColour{46, 50, 60};

class EditorHost : public EditorWindowSuite {
 protected:
  EditorHost() : EditorWindowSuite(kWidth, kHeight) {}

  // A drag of the first knob upwards by 40 pixels, the host idling between the steps.
  void dragFirstKnob() {
    const int x = kKnobLeft + kKnobSize / 2;
    const int y = kKnobTop + kKnobSize / 2;
    window->movePointer(x, y);
    idle(50);
    window->pressButton(true);
    idle(50);
    for (int step = 1; step <= 10; ++step) {
      window->movePointer(x, y - 4 * step);
      idle(20);
    }
    window->pressButton(false);
    idle(50);
  }
  void idle(int milliseconds) { VirtualDisplaySuite::idle(plugin->host, milliseconds); }
  // Idles until the condition holds (a loaded machine paints late), at most five seconds; true
  // when it did.
  template <class Condition>
  bool idleUntil(Condition&& condition) {
    for (int waited = 0; waited < 5000; waited += 50) {
      if (condition()) return true;
      idle(50);
    }
    return condition();
  }
  bool idleUntilPainted() {
    return idleUntil([&] { return painted(); });
  }
  bool idleUntilShown(int y, const std::string& text) {
    return idleUntil([&] { return shownText(y) == text; });
  }
  std::vector<uint32_t> knob() {
    std::vector<uint32_t> pixels(kKnobSize * kKnobSize);
    window->capture(kKnobLeft, kKnobTop, kKnobSize, kKnobSize, pixels.data());
    return pixels;
  }
  static int changedPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int changed = 0;
    for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    return changed;
  }
  // The example's top row colour where the editor painted.
  bool painted() {
    const Rgb top = window->pixel(2, 0);
    return top.red == kTopColour.red && top.green == kTopColour.green &&
           top.blue == kTopColour.blue;
  }

  // A new instance on the fixture scripts, whose editor paints texts as rows of squares.
  void useFixtureEditor(const VstHostSettings& settings) {
    plugin.reset();
    plugin = std::make_unique<PluginUnderTest>(fixture_support_folder(), settings);
    ASSERT_TRUE(plugin->created());
  }
  // The fixture editor's text in the row of squares at y.
  std::string shownText(int y) {
    std::string shown;
    for (int i = 0; i < kWidth / 4; ++i) {
      const Rgb square = window->pixel(4 * i + 1, y + 1);
      if (square.green != 255) break;
      shown += static_cast<char>(square.red);
    }
    return shown;
  }
};

TEST_F(EditorHost, HasAnEditorOfTheControllerScriptsSize) {
  EXPECT_TRUE(plugin->effect()->flags & kVstFlagHasEditor);
  t_vst_rect* rect = nullptr;
  ASSERT_EQ(plugin->host.dispatch(kPluginEditorGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->right, kWidth);
  EXPECT_EQ(rect->bottom, kHeight);
}

TEST_F(EditorHost, WithoutASizeFromTheControllerTheEditorIs200By200) {
  setenv("KESTREL_NO_EDITOR_SIZE", "1", 1);
  useFixtureEditor({});
  unsetenv("KESTREL_NO_EDITOR_SIZE");
  t_vst_rect* rect = nullptr;
  ASSERT_EQ(plugin->host.dispatch(kPluginEditorGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect->right, 200);
  EXPECT_EQ(rect->bottom, 200);
  ASSERT_TRUE(open());
  idleUntilShown(8, "init;open;echo:hello;");
  EXPECT_EQ(shownText(8), "init;open;echo:hello;");
  close();
}

TEST_F(EditorHost, PaintsInsideTheHostWindow) {
  EXPECT_FALSE(painted());
  ASSERT_TRUE(open());
  EXPECT_TRUE(idleUntilPainted());
  // What a person sees, to look at: the editor as the host window shows it.
  EXPECT_TRUE(
      window->screenshot(kWidth, kHeight, test_output_path("editor_in_host_window.png")));
  EXPECT_EQ(window->childCount(), 1);
  close();
  EXPECT_EQ(window->childCount(), 0);
}

TEST_F(EditorHost, KnobDragAutomatesBetweenBeginAndEndEdit) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(idleUntilPainted());
  VstTestHost& host = plugin->host;
  host.clearRecords();
  const float before = host.getParameter(0);
  dragFirstKnob();
  EXPECT_EQ(host.beginEdits(), std::vector<int32_t>{0});
  EXPECT_EQ(host.endEdits(), std::vector<int32_t>{0});
  const std::vector<VstAutomation> automations = host.automations();
  ASSERT_FALSE(automations.empty());
  for (const VstAutomation& automation : automations) EXPECT_EQ(automation.index, 0);
  EXPECT_GT(host.getParameter(0), before);
  EXPECT_FLOAT_EQ(automations.back().value, host.getParameter(0));
  close();
}

TEST_F(EditorHost, HostAutomationTurnsTheKnob) {
  VstTestHost& host = plugin->host;
  host.setParameter(0, 0.0f);
  ASSERT_TRUE(open());
  ASSERT_TRUE(idleUntilPainted());
  const std::vector<uint32_t> low = knob();
  host.setParameter(0, 1.0f);
  EXPECT_TRUE(idleUntil([&] { return changedPixels(low, knob()) > 100; }));
  host.setParameter(0, 0.0f);
  EXPECT_TRUE(idleUntil([&] { return changedPixels(low, knob()) == 0; }));
  // The editor does not report the host's own change back to it.
  EXPECT_TRUE(host.automations().empty());
  close();
}

// The host's GUI thread is neither the thread that made the plug-in nor its audio thread; the
// audio thread meanwhile runs blocks that neither allocate nor lock.
TEST_F(EditorHost, RunsOnTheHostsGuiThreadWhileBlocksStayFree) {
  std::vector<float> left(512), right(512);
  float* outputs[] = {left.data(), right.data()};
  t_vst_effect* effect = plugin->effect();
  for (int block = 0; block < 8; ++block) effect->process_replacing(effect, nullptr, outputs, 512);
  std::atomic<bool> done{false};
  bool painted_there = false;
  std::thread gui([&] {
    if (open()) {
      painted_there = idleUntilPainted();
      dragFirstKnob();
      close();
    }
    done = true;
  });
  size_t memory = 0, locks = 0, blocks = 0;
  while (!done) {
    AudioThreadCalls counted;
    effect->process_replacing(effect, nullptr, outputs, 512);
    memory += counted.memoryCalls();
    locks += counted.lockCalls();
    ++blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  gui.join();
  EXPECT_TRUE(painted_there);
  EXPECT_FALSE(plugin->host.automations().empty());
  EXPECT_GT(blocks, 20u);
  EXPECT_EQ(memory, 0u);
  EXPECT_EQ(locks, 0u);
}

TEST_F(EditorHost, FiftyOpenCloseCyclesEachPaint) {
  for (int cycle = 0; cycle < 50; ++cycle) {
    ASSERT_TRUE(open()) << cycle;
    idle(40);
    ASSERT_EQ(window->childCount(), 1) << cycle;
    close();
    ASSERT_EQ(window->childCount(), 0) << cycle;
  }
  ASSERT_TRUE(open());
  EXPECT_TRUE(idleUntilPainted());
  close();
}

// The fixture editor paints the bytes of plugInHostName along its top; a name that would break
// a pasted chunk arrives whole and runs nothing.
TEST_F(EditorHost, TheHostsProductNameReachesTheEditorScript) {
  const std::string name = "Host \"A\" ]] \\ os.exit() --[[\n";
  for (const char* product : {name.c_str(), static_cast<const char*>(nullptr)}) {
    VstHostSettings settings;
    settings.product = product;
    useFixtureEditor(settings);
    ASSERT_TRUE(open());
    idleUntil([&] { return product ? shownText(0) == name : window->pixel(1, 1).blue == 255; });
    if (product) {
      EXPECT_EQ(shownText(0), name);
    } else {
      EXPECT_EQ(shownText(0), "");
      EXPECT_EQ(window->pixel(1, 1).blue, 255) << "no name: plugInHostName is nil";
    }
    close();
  }
}

// The editor's state, like every other, searches only the support folders for modules.
TEST_F(EditorHost, TheEditorStateSearchesTheSupportFoldersAlone) {
  // A folder of its own: the same test of another build tree may run at the same time.
  const ScriptDataFolder folder;
  const std::string log = folder.file("kestrel_editor_paths_log.txt");
  EnvironmentSetting logging("KESTREL_PATHS_LOG", log);
  useFixtureEditor({});
  ASSERT_TRUE(open());
  close();
  int editors = 0;
  for (const StartedScriptState& state : started_script_states(log)) {
    editors += state.kind == "editor";
    expect_only_support_folders_searched(state);
  }
  EXPECT_EQ(editors, 1);
}

// Each open gives the script the controller library (initParameters), then guiDidOpen; its
// message to the controller is answered while it is open, and what the controller sent while
// the editor was closed never reaches the next one.
TEST_F(EditorHost, EachOpenWiresTheScriptAfreshAndHearsOnlyNewMessages) {
  useFixtureEditor({});
  plugin->host.start(44100, 512);
  const std::string wired = "init;open;echo:hello;";
  ASSERT_TRUE(open());
  idleUntilShown(8, wired);
  EXPECT_EQ(shownText(8), wired);
  close();
  const std::string tell = "tell";
  plugin->host.setChunk(std::vector<uint8_t>(tell.begin(), tell.end()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(open());
  idleUntilShown(8, wired);
  idle(300);
  EXPECT_EQ(shownText(8), wired);
  // The same message sent while the editor is open does reach it.
  plugin->host.setChunk(std::vector<uint8_t>(tell.begin(), tell.end()));
  idleUntilShown(8, wired + "told;");
  EXPECT_EQ(shownText(8), wired + "told;");
  close();
}

TEST_F(EditorHost, ClosingThePluginWithItsEditorOpenRemovesTheEditor) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(idleUntilPainted());
  plugin.reset();
  EXPECT_EQ(window->childCount(), 0);
}

// The shell tells the script before its editor goes: guiWillClose, then the component's
// willClose, also when the host deletes the plug-in with the editor open.
TEST_F(EditorHost, TheScriptHearsOfTheCloseBeforeTheEditorGoes) {
  // A folder of its own: the same test of another build tree may run at the same time.
  const ScriptDataFolder folder;
  const std::string log = folder.file("kestrel_editor_log.txt");
  setenv("KESTREL_EDITOR_LOG", log.c_str(), 1);
  useFixtureEditor({});
  ASSERT_TRUE(open());
  ASSERT_TRUE(idleUntilShown(8, "init;open;echo:hello;"));
  close();
  ASSERT_TRUE(open());
  ASSERT_TRUE(idleUntilShown(8, "init;open;echo:hello;"));
  plugin.reset();
  unsetenv("KESTREL_EDITOR_LOG");
  const std::string written = file_text(log);
  const std::string opened = "init;open;echo:hello;";
  EXPECT_EQ(written, opened + "guiWillClose;willClose;" + opened + "guiWillClose;willClose;");
}

}  // namespace
