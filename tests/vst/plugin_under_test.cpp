// Loading the plug-in library and pointing it at a support folder.
#include "tests/vst/plugin_under_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

// The resonator's fundamental at pitch 0 (note 60) with the example's settings.
constexpr double kExampleBase = 261.62;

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
  fs::create_directory_symlink(folder, programs / "Orvane" / "Kestrelmoor");
  // The 64-bit library's support path names the first, the 32-bit library's the second.
  setenv("PROGRAMFILES(X86)", programs.c_str(), 1);
  setenv("PROGRAMFILES", programs.c_str(), 1);
  setenv("KESTREL_EXAMPLE_SUPPORT", example_support_folder().c_str(), 1);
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

double example_frequency(int note) { return kExampleBase * std::pow(2.0, (note - 60) / 12.0); }
