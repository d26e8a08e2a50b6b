// Support folders made for one graph.
#include "tests/vst/graph_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_environment.h"
#include "tests/vst/plugin_under_test.h"

namespace {

namespace fs = std::filesystem;

// Turns one test's voice wiring into a playable support folder: the graph script is composed as
// text here, then set among copies of the plucked example's other scripts. The voice code goes in
// verbatim after the helpers and constants it may use, and must itself add a module called
// 'voice', which the output line refers to.
std::string graph_text(const std::string &voiceLua, bool timeSaver) {
  std::ostringstream lua;
  lua << "local instrument = require 'instrument'\n"
         "local graph = {}\n"
         "function graph.createLuaSynth(g)\n"
         "  instrument.addKeyboard(g, 2 / 12)\n"
         "  local function gate(m, i) g.connectMonoToPoly('keys', 1, 3, m, i) end\n"
         "  local function pitch(m, i) g.connectMonoToPoly('keys', 2, 3, m, i) end\n"
         "  local function velocity(m, i) g.connectMonoToPoly('keys', 3, 3, m, i) end\n"
         "  g.add('one', 'constant', '1')\n"
         "  g.add('loud', 'constant', '0.8')\n"
         "  g.add('breath', 'constant', '1.05')\n"
      << (timeSaver ? "  g.beginPolyTimeSaver()\n" : "") << "  " << voiceLua << "\n"
      << (timeSaver ? "  g.endPolyTimeSaver()\n" : "")
      << "  instrument.addOutput(g, 'voice')\n"
         "end\n"
         "return graph\n";
  return lua.str();
}

}  // namespace

std::string graph_support_folder(const std::string &name, const std::string &voiceLua,
                                 double volumeDb, bool timeSaver) {
  const fs::path plucked = fs::path(example_support_folder()) / ".." / "plucked";
  // A folder of this process's own: another run of the same test on the machine (a second build's
  // suite) makes one of the same name.
  static const TemporaryFolder processFolder;
  const fs::path folder = processFolder.path() / name;
  // A second call with the same name starts from nothing; otherwise copy_file would throw on the
  // files already there.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto &entry : fs::directory_iterator(plucked)) {
    const std::string file = entry.path().filename();
    if (file == "kestrelmoor_graph.lua" || file == "kestrelmoor_params.lua") continue;
    // Links are resolved first, so the folder holds real files; a subdirectory in the example
    // would make copy_file throw.
    fs::copy_file(fs::canonical(entry.path()), folder / file);
  }
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the path is returned.
  std::ofstream(folder / "kestrelmoor_graph.lua") << graph_text(voiceLua, timeSaver);
  // A volumeDb of -14 gives volumeControl(-14), the table's single row.
  std::ofstream(folder / "kestrelmoor_params.lua")
      << "local instrument = require 'instrument'\nreturn { instrument.volumeControl("
      << volumeDb << ") }\n";
  return folder.string();
}
