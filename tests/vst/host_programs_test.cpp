// The plug-in library as other programs see it: its dynamic symbol table holds the three entries
// and imports no Lua (its own is bound within it, naming no system module folder), the copy users
// install has no debug information and Lua's notice beside it, and Ardour, when installed, finds
// that copy a stereo instrument with our id and renders a session that plays it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "platform/sanitizers.h"
#include "tests/support/peers.h"
#include "tests/support/signal.h"
#include "tests/support/test_environment.h"
#include "tests/support/tree_paths.h"
#include "tests/support/wav.h"
#include "tests/vst/plugin_under_test.h"

namespace fs = std::filesystem;

namespace {

// Ardour's programs for this build's architecture. The headless session tool is started as its
// ardour7-lua wrapper starts it, with the folders of this copy of Ardour; its data and
// configuration are the architecture-independent ones of the system's Ardour.
const std::string kArdourLibraries = peer_path("/usr/lib/ardour7");
const std::string kArdourScanner = kArdourLibraries + "/ardour-vst-scanner";
const std::string kArdourLua = kArdourLibraries + "/luasession";
const std::string kArdourFolders = " ARDOUR_DATA_PATH=/usr/share/ardour7"
                                   " ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=" +
                                   kArdourLibraries + " VAMP_PATH=" + kArdourLibraries + "/vamp";
constexpr int kRenderAttempts = 8;

std::string command_output(const std::string& command) {
  std::string text;
  std::FILE* pipe = open_command_pipe(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  close_command_pipe(pipe);
  return text;
}

std::set<std::string> symbols(const char* listing) {
  std::set<std::string> names;
  std::istringstream lines(command_output(std::string("nm -D ") + listing + " " +
                                          plugin_library_path()));
  for (std::string line; std::getline(lines, line);)
    names.insert(line.substr(line.find_last_of(' ') + 1));
  return names;
}

TEST(PluginLibrary, ExportsOnlyItsEntriesAndImportsNoLua) {
  const std::set<std::string> defined = symbols("--defined-only");
  EXPECT_EQ(defined, (std::set<std::string>{"VSTPluginMain", "main", "luaopen_libzub_mime_core"}));
  for (const std::string& name : symbols("--undefined-only")) {
    EXPECT_NE(name.rfind("lua", 0), 0u) << name;
    EXPECT_NE(name.rfind("luaL_", 0), 0u) << name;
  }
}

// Section names and sizes of a library, as objdump lists them.
std::map<std::string, unsigned long> sections(const std::string& library) {
  std::map<std::string, unsigned long> sizes;
  std::istringstream lines(command_output("objdump -h " + library));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int index;
    std::string name, size;
    if (fields >> index >> name >> size) sizes[name] = std::stoul(size, nullptr, 16);
  }
  return sizes;
}

// What users install is the build's library without its debug information: the same code and
// data, no debug section. The build's own library keeps them for debugging.
TEST(PluginLibrary, InstalledCopyIsTheCodeWithoutDebugInformation) {
  const std::map<std::string, unsigned long> built = sections(plugin_library_path());
  const std::map<std::string, unsigned long> installed = sections(KESTREL_EXAMPLE_VST_LIBRARY);
  ASSERT_TRUE(built.contains(".text"));
  for (const char* name : {".text", ".rodata", ".data", ".dynsym"})
    EXPECT_EQ(installed.at(name), built.at(name)) << name;
  for (const auto& [name, size] : installed) EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
  if (KESTREL_DEBUG_INFO) {
    EXPECT_TRUE(built.contains(".debug_info"));
  }
}

// The private Lua's own module search defaults name no folder, so none of the system's module
// folders (Debian's /usr/local/share/lua/5.1/, /usr/lib/<multiarch>/lua/5.1/ and the others).
TEST(PluginLibrary, NamesNoSystemModuleFolder) {
  const std::string code = file_text(KESTREL_EXAMPLE_VST_LIBRARY);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code.find("/lua/5.1/"), std::string::npos);
}

// The plug-in folder carries Lua's copyright notice as the source package gives it.
TEST(PluginLibrary, TheFolderCarriesLuasNotice) {
  const std::string notice = file_text(KESTREL_EXAMPLE_VST_LUA_NOTICE);
  EXPECT_EQ(fs::path(KESTREL_EXAMPLE_VST_LUA_NOTICE).parent_path(),
            fs::path(KESTREL_EXAMPLE_VST_LIBRARY).parent_path());
  EXPECT_NE(notice.find("Copyright (C) 1994-2012 Lua.org, PUC-Rio."), std::string::npos);
  EXPECT_EQ(notice, file_text(KESTREL_LUA51_NOTICE));
}

// A home folder of its own for Ardour, with the plug-in as users install it and the example in
// a plug-in folder, and the note generator among Ardour's scripts.
class ArdourHome {
public:
  // A folder of its own: test runs of other build trees on this machine use the same test.
  ArdourHome() : root_(folder_.path()) {
    fs::create_directories(plugins());
    fs::create_directories(root_ / "home/.config/ardour7/scripts");
    fs::create_directories(output());
    fs::copy_file(KESTREL_EXAMPLE_VST_LIBRARY, plugins() / "kestrelmoor_vst.so");
    // Ardour trusts its scan of a library only when the scan is newer than the file.
    fs::last_write_time(plugins() / "kestrelmoor_vst.so",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::create_directory_symlink(example_support_folder(), plugins() / "Kestrelmoor");
    fs::copy_file(fixtures() / "kestrel_test_notes.lua",
                  root_ / "home/.config/ardour7/scripts/kestrel_test_notes.lua");
    // Ardour processes with all cores but one; on a two-core machine that is a single process
    // thread, where the 32-bit headless session corrupts its heap creating a MIDI track in
    // nearly every run. Two process threads whatever the machine.
    fs::copy_file(fixtures() / "config", root_ / "home/.config/ardour7/config");
  }
  // Runs the command with this home, Ardour's libraries and the plug-in folder; its exit code.
  int run(const std::string& command) const {
    const std::string line = "cd " + root_.string() + " && env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME" +
                             " HOME=" + (root_ / "home").string() + " LD_LIBRARY_PATH=" +
                             kArdourLibraries + kArdourFolders + " LXVST_PATH=" + plugins().string() +
                             " KESTREL_RENDER_PLUGIN=Kestrelmoor KESTREL_RENDER_FOLDER=" +
                             output().string() + " timeout 300 " + command + " >> log.txt 2>&1";
    return std::system(line.c_str());
  }
  // Ardour 7's headless session corrupts its heap in about one run in four, whatever plug-in the
  // track holds (a double free at the track's creation, in the export or at the close): a render
  // that ends so is run again.
  bool renderSession() const {
    const std::string command =
        kArdourLua + " " + (fixtures() / "render_session.lua").string();
    for (int attempt = 0; attempt < kRenderAttempts; ++attempt) {
      fs::remove_all(output());
      fs::create_directories(output());
      if (run(command) == 0) return true;
    }
    return false;
  }
  std::string log() const { return file_text(root_ / "log.txt"); }
  // The scanner's cache record of the library.
  std::string scanRecord() const {
    for (const auto& entry : fs::directory_iterator(root_ / "home/.cache/ardour7/vst")) {
      const std::string text = file_text(entry.path());
      if (text.find("kestrelmoor_vst.so") != std::string::npos) return text;
    }
    return {};
  }
  fs::path plugins() const { return root_ / "plugins"; }
  fs::path output() const { return root_ / "out"; }
  static fs::path fixtures() { return fs::path(KESTREL_TEST_FIXTURES) / "ardour"; }

private:
  TemporaryFolder folder_;
  fs::path root_;
};

TEST(Ardour, ScansAStereoInstrumentAndRendersASessionThatPlaysIt) {
  if (!fs::exists(kArdourScanner) || !fs::exists(kArdourLua))
    GTEST_SKIP() << "Ardour is not installed";
  // The sanitizer's runtime must start with the program: a plug-in built with it loads only into
  // a program built with it.
  if (KESTREL_THREAD_SANITIZER) GTEST_SKIP() << "Ardour cannot load a ThreadSanitizer plug-in";
  ArdourHome home;
  ASSERT_EQ(home.run(kArdourScanner + " -f " +
                     (home.plugins() / "kestrelmoor_vst.so").string()),
            0)
      << home.log();
  const std::string record = home.scanRecord();
  for (const char* attribute : {"id=\"1265857585\"", "name=\"Kestrelmoor\"", "creator=\"Orvane\"",
                                "category=\"Instrument\"", "n_inputs=\"0\"", "n_outputs=\"2\"",
                                "is_instrument=\"1\"", "can_process_replace=\"1\"",
                                "has_editor=\"1\""})
    EXPECT_NE(record.find(attribute), std::string::npos) << attribute << "\n" << record;

  ASSERT_TRUE(home.renderSession()) << home.log();
  std::vector<std::vector<float>> channels;
  int rate = 0;
  ASSERT_TRUE(read_wav((home.output() / "render.wav").string(), channels, rate)) << home.log();
  ASSERT_EQ(channels.size(), 2u);
  ASSERT_GT(channels[0].size(), static_cast<size_t>(rate));
  EXPECT_GT(peak_level(channels[0]), 0.05);
  EXPECT_GT(rms(channels[0], 0, rate), 0.005);
  // Middle C struck every half second: its pitch is in the render.
  const auto peaks = spectral_peaks(channels[0], rate, 30, -50);
  const SpectralPeak* peak = nearest_peak(peaks, example_frequency(60));
  ASSERT_NE(peak, nullptr);
  EXPECT_NEAR(cents_between(peak->frequency, example_frequency(60)), 0, 10);
}

}  // namespace
