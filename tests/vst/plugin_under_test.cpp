// Loading the plug-in library and pointing it at a support folder.
#include "tests/vst/plugin_under_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dsp/constants.h"
#include "tests/support/tree_paths.h"

namespace {

// The resonator's fundamental at pitch 0 (note 60) with the example's settings.
constexpr double kExampleBase = kMiddleCHzTwoPlaces;

// A folder of this process's own, removed when the program ends.
struct TemporaryRoot {
  TemporaryRoot() {
    char pattern[] = "/tmp/kestrel-vst-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
  }
  ~TemporaryRoot() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::string temporary_root() {
  static const TemporaryRoot root;
  return root.path;
}

}  // namespace

std::string example_support_folder() { return KESTREL_EXAMPLE_SUPPORT; }

std::string fixture_support_folder() { return std::string(KESTREL_TEST_FIXTURES) + "/vst"; }

const char* plugin_library_path() { return KESTREL_VST_LIBRARY; }

vst_plugin_entry plugin_entry() {
  static VstLibrary library(plugin_library_path());
  return library.entry();
}

namespace {

std::string product_in_use;

// An instrument's scripts read only inside its own folder: the folder is copied there (its links
// followed), with a copy of the folder its support script links to in "instrument" (the faults'
// minimal instrument, which their scripts fall back on as INSTRUMENT_FOLDER) and of the example
// in "example" (KESTREL_EXAMPLE_SUPPORT, which the plug-in fixtures fall back on).
void copy_instrument(const std::filesystem::path& folder, const std::filesystem::path& product) {
  namespace fs = std::filesystem;
  fs::create_directories(product);
  fs::copy(folder, product, fs::copy_options::recursive);
  std::error_code none;
  const fs::path support = fs::canonical(folder / "support.lua", none);
  if (!none) fs::copy(support.parent_path(), product / "instrument", fs::copy_options::recursive);
  fs::copy(example_support_folder(), product / "example", fs::copy_options::recursive);
}

}  // namespace

std::string support_folder_in_use() { return product_in_use; }

void use_support_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  // A support folder set in the caller's environment would take the place of the test's.
  unsetenv("KESTREL_SUPPORT");
  static std::string current;
  if (folder == current) return;
  current = folder;
  static int next = 0;
  const fs::path programs = fs::path(temporary_root()) / std::to_string(next++);
  fs::create_directories(programs / "Orvane");
  const fs::path product = programs / "Orvane" / "Kestrelmoor";
  // The example instrument and folders that do not exist stand there as a link.
  const bool fixture = fs::is_directory(folder) &&
                       fs::canonical(folder) != fs::canonical(example_support_folder());
  if (fixture)
    copy_instrument(folder, product);
  else
    fs::create_directory_symlink(folder, product);
  product_in_use = fs::weakly_canonical(product).string();
  // The 64-bit library's support path names the first, the 32-bit library's the second.
  setenv("PROGRAMFILES(X86)", programs.c_str(), 1);
  setenv("PROGRAMFILES", programs.c_str(), 1);
  setenv("KESTREL_EXAMPLE_SUPPORT",
         fixture ? (product_in_use + "/example").c_str() : example_support_folder().c_str(), 1);
}

PluginUnderTest::PluginUnderTest(const std::string& supportFolder, VstHostSettings settings)
    : host(std::move(settings)) {
  use_support_folder(supportFolder);
  vst_plugin_entry entry = plugin_entry();
  EXPECT_NE(entry, nullptr) << plugin_library_path();
  if (entry) host.create(entry);
}

PluginUnderTest::~PluginUnderTest() {
  if (host.effect()) host.close();
}

std::vector<StartedScriptState> started_script_states(const std::string& log) {
  std::vector<StartedScriptState> states;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    StartedScriptState state;
    std::getline(fields, state.kind, '\t');
    std::getline(fields, state.path, '\t');
    std::getline(fields, state.cpath, '\t');
    std::getline(fields, state.required);
    states.push_back(state);
  }
  return states;
}

void expect_only_support_folders_searched(const StartedScriptState& state) {
  namespace fs = std::filesystem;
  const fs::path fixture = fs::canonical(support_folder_in_use());
  const fs::path example = fs::canonical(std::getenv("KESTREL_EXAMPLE_SUPPORT"));
  const std::string suffix = "/?.lua";
  std::istringstream templates(state.path);
  int searched = 0;
  for (std::string entry; std::getline(templates, entry, ';');) {
    if (entry.empty()) continue;
    ++searched;
    const bool lua = entry.size() > suffix.size() &&
                     entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
    std::error_code unknown;
    const fs::path folder =
        lua ? fs::canonical(entry.substr(0, entry.size() - suffix.size()), unknown) : fs::path();
    EXPECT_TRUE(folder == fixture || folder == example) << state.kind << ": " << entry;
  }
  EXPECT_GT(searched, 0) << state.kind;
  EXPECT_EQ(state.cpath, "") << state.kind;
  EXPECT_EQ(state.required.rfind("module 'socket.unix' not found", 0), 0u)
      << state.kind << ": " << state.required;
}

double example_frequency(int note) { return kExampleBase * std::pow(2.0, (note - 60) / 12.0); }
