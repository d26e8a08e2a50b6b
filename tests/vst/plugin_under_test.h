// The plug-in library as a host sees it: loaded once by dlopen, its support scripts found through
// the program-files folder the test points at (the example instrument or a fixture folder), and
// each instance driven through the test host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_environment.h"
#include "tests/support/vst2/test_host.h"

// The folders a test can give its instance.
std::string example_support_folder();
// Fixture scripts of the plug-in tests, which fall back on the example for the rest.
std::string fixture_support_folder();
// The built library.
const char* plugin_library_path();
vst_plugin_entry plugin_entry();

// Makes <temporary>/Orvane/Kestrelmoor stand for the folder and points the program-files
// variable at it, so the next instances start their scripts from there (once per change). A
// fixture folder stands there copied, with the scripts its own fall back on copied into it.
void use_support_folder(const std::string& folder);
// That folder, its links resolved.
std::string support_folder_in_use();

// A data folder of the test's own (the instrument data folder under a temporary APPDATA), where
// the fixture scripts may write their logs.
class ScriptDataFolder {
 public:
  // The file's path there; the folder is made.
  std::string file(const char* name) const {
    const std::filesystem::path data = root_.path() / "Orvane" / "Kestrelmoor" / "data";
    std::filesystem::create_directories(data);
    return (data / name).string();
  }

 private:
  TemporaryFolder root_;
  EnvironmentSetting appData_{"APPDATA", root_.path().string()};
};

struct PluginUnderTest {
  explicit PluginUnderTest(const std::string& supportFolder = example_support_folder(),
                           VstHostSettings settings = {});
  ~PluginUnderTest();
  PluginUnderTest(const PluginUnderTest&) = delete;
  PluginUnderTest& operator=(const PluginUnderTest&) = delete;

  bool created() const { return host.effect() != nullptr; }
  t_vst_effect* effect() const { return host.effect(); }

  VstTestHost host;
};

// What the fixture scripts' zub_env_setup logs of each script state that starts while
// KESTREL_PATHS_LOG names a file, one line per state.
struct StartedScriptState {
  std::string kind;      // "engine", "plug-in" (the controller and parameter states) or "editor"
  std::string path;      // package.path
  std::string cpath;     // package.cpath
  std::string required;  // what a require of socket.unix, only in the system's folders, answered
};
std::vector<StartedScriptState> started_script_states(const std::string& log);
// The state searches the fixture and example support folders for modules, and nothing else.
void expect_only_support_folders_searched(const StartedScriptState& state);

// The left and right tracks of a rendered run.
using Tracks = std::vector<std::vector<float>>;
// The frequency of the example instrument's resonator for a note.
double example_frequency(int note);
