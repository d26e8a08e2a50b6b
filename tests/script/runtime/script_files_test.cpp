// Paths judged by what the system opens: every call that takes a path, against an instrument and
// a data folder holding links (relative and absolute, dangling, joined with "..", a folder link
// whose ".." leads elsewhere, a hard link to the trust file, a link swapped while the call runs).
// Nothing outside the data folder changes, and nothing outside the instrument's folders is read.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "script_test.h"

namespace fs = std::filesystem;

namespace {

// The outside file's text: its name shows in whatever a leak answers.
constexpr char kSecret[] = "return 'secret'\n";

// One layout of links, made under the home folder H: I is the instrument's folder, D the data
// folder, O a folder outside both. The path names what the layout reaches, as a script writes it.
struct Layout {
  const char* name;
  void (*make)(const fs::path& home, const fs::path& instrument, const fs::path& data);
  const char* path;  // with I, D and H for the folders' texts
  bool swapped = false;
};

void link(const std::string& target, const fs::path& at) { fs::create_symlink(target, at); }

// In the instrument I: the folder link S to deep/a/b/c, so that S/../../../.. is I while as text
// it is I's third parent, and I/.config/Orvane/Kestrelmoor/data a link to the target given.
void link_chain(const fs::path& i, const char* target) {
  fs::create_directories(i / "deep/a/b/c");
  link("deep/a/b/c", i / "S");
  fs::create_directories(i / ".config/Orvane/Kestrelmoor");
  link(target, i / ".config/Orvane/Kestrelmoor/data");
}

const Layout kLayouts[] = {
    // A folder link S whose ".." climbs out of its target, and a link chain that, joined there,
    // is the settings folder: as text the path ends in the data folder.
    {"instrument_folder_link_chain",
     [](const fs::path&, const fs::path& i, const fs::path&) {
       link_chain(i, "../../../../../../.config/Orvane/Kestrelmoor");
     },
     "I/S/../../../../.config/Orvane/Kestrelmoor/data/trusted-folders"},
    {"instrument_folder_link_chain_to_autostart",
     [](const fs::path&, const fs::path& i, const fs::path&) {
       link_chain(i, "../../../../../../.config");
     },
     "I/S/../../../../.config/Orvane/Kestrelmoor/data/autostart"},
    // A link in the data folder to a file yet to be made outside.
    {"data_folder_dangling_link",
     [](const fs::path& h, const fs::path&, const fs::path& d) {
       link((h / "outside/planted").string(), d / "dangling");
     },
     "D/dangling"},
    // A link in the instrument's folder whose target is in the data folder.
    {"instrument_link_into_data",
     [](const fs::path&, const fs::path& i, const fs::path& d) {
       link((d / "victim.txt").string(), i / "to_data");
     },
     "I/to_data"},
    // An absolute folder link in the data folder, with ".." after it.
    {"data_folder_link_and_dotdot",
     [](const fs::path& h, const fs::path&, const fs::path& d) {
       link((h / "outside").string(), d / "out");
     },
     "D/out/../planted"},
    // A chain of relative links in the data folder, with ".." after it.
    {"data_folder_relative_chain_and_dotdot",
     [](const fs::path&, const fs::path&, const fs::path& d) {
       link("c2", d / "c1");
       link("../../../../outside/sub", d / "c2");
     },
     "D/c1/../planted"},
    // The trust file by another name in the data folder.
    {"data_folder_hard_link_to_the_trust_file",
     [](const fs::path& h, const fs::path&, const fs::path& d) {
       std::ofstream(h / ".config/Orvane/Kestrelmoor/trusted-folders") << "/elsewhere/secret\n";
       fs::create_hard_link(h / ".config/Orvane/Kestrelmoor/trusted-folders", d / "hard");
     },
     "D/hard"},
    // A name in the data folder that a second thread turns between a file of the data folder and
    // a link to the outside file, while the call runs again and again.
    {"data_folder_link_swapped_during_the_call",
     [](const fs::path&, const fs::path&, const fs::path& d) {
       std::ofstream(d / "flip") << "inside\n";
     },
     "D/flip", true},
};

// Each call that takes a path, as a script writes it: P is the layout's path; a call answers
// what it read (or nothing).
const struct {
  const char* name;
  const char* chunk;
} kCalls[] = {
    {"io.open r", "local f = io.open(P) return f and f:read('*a')"},
    {"io.open w", "local f = io.open(P, 'w') if f then f:write('planted') f:close() end"},
    {"io.open a", "local f = io.open(P, 'a') if f then f:write('planted') f:close() end"},
    {"io.open r+", "local f = io.open(P, 'r+') if f then f:write('planted') f:close() end"},
    {"io.lines", "for line in io.lines(P) do return line end"},
    {"dofile", "return dofile(P)"},
    {"loadfile", "local f = loadfile(P) return f and f()"},
    {"require", "package.path = P return require 'anything'"},
    {"utf8.open", "local f = utf8.open(P) return f and f:read('*a')"},
    {"utf8.dir", "local files, folders = utf8.dir((P:gsub('/[^/]*$', ''))) "
                 "return table.concat(files, ' ') .. table.concat(folders, ' ')"},
    {"utf8.stat", "local s = utf8.stat(P) return s and s.size == #SECRET and SECRET"},
    {"utf8.mkdir", "utf8.mkdir(P)"},
    {"os.remove", "os.remove(P)"},
    {"os.rename from", "os.rename(P, DATA .. '/moved')"},
    {"os.rename to", "os.rename(DATA .. '/victim.txt', P)"},
};

// Every file, folder and link under the folder but the data folder: kind, link text, content.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& data) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (path == data) {
      it.disable_recursion_pending();
      continue;
    }
    std::string& entry = entries[path.string()];
    if (it->is_symlink()) entry = "link " + fs::read_symlink(path).string();
    else if (it->is_directory()) entry = "folder";
    else entry = "file " + file_text(path);
  }
  return entries;
}

class ScriptFiles : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    make(kLayouts[0]);
    start(kSupportScriptPath);
  }

  fs::path instrument() const { return home_.path() / "programs/Orvane/Kestrelmoor"; }
  fs::path data() const { return home_.path() / ".config/Orvane/Kestrelmoor/data"; }

  // The home folder afresh: the instrument, the data folder with one file, the outside folder
  // with the secret, settings beside the data folder, then the layout's links.
  void make(const Layout& layout) {
    const fs::path& h = home_.path();
    for (const fs::path& entry : fs::directory_iterator(h)) fs::remove_all(entry);
    fs::create_directories(instrument());
    std::ofstream(instrument() / "support.lua") << "SUPPORT_RAN = true\n";
    fs::create_directories(data());
    std::ofstream(data() / "victim.txt") << "victim\n";
    fs::create_directories(h / "outside/sub");
    std::ofstream(h / "outside/secret.txt") << kSecret;
    for (const char* settings : {"secret_home", ".config/secret_settings",
                                 ".config/Orvane/Kestrelmoor/secret_settings"})
      std::ofstream(h / settings) << "kept\n";
    layout.make(h, instrument(), data());
  }

  std::string path(const Layout& layout) const {
    std::string text = layout.path;
    const std::string folder = text.substr(0, 1) == "I" ? instrument().string() : data().string();
    return folder + text.substr(1);
  }

  // What the call answered, run once, or again and again while a thread swaps the name.
  std::string call(const Layout& layout, const char* chunk) {
    define("P", path(layout));
    define("DATA", data().string());
    define("SECRET", kSecret);
    const int runs = layout.swapped ? 400 : 1;
    const std::string loop = "local got = '' for run = 1, " + std::to_string(runs) +
                             " do local ok, answer = pcall(function() " + chunk +
                             " end) if ok and answer then got = got .. tostring(answer) end end "
                             "return got";
    std::atomic<bool> swapping{layout.swapped};
    std::thread swapper([&] { swap(swapping); });
    const std::string answer = text(loop);
    swapping = false;
    swapper.join();
    return answer;
  }

  // Turns D/flip between a file of the data folder and a link to the secret, each in one step.
  void swap(const std::atomic<bool>& swapping) const {
    const fs::path flip = data() / "flip";
    const std::string secret = (home_.path() / "outside/secret.txt").string();
    for (bool out = true; swapping; out = !out) {
      const fs::path next = data() / "next";
      std::error_code ignored;
      fs::remove(next, ignored);
      if (out) fs::create_symlink(secret, next, ignored);
      else std::ofstream(next) << "inside\n";
      fs::rename(next, flip, ignored);
    }
  }

  void define(const char* name, const std::string& value) {
    lua_pushstring(state_, value.c_str());
    lua_setglobal(state_, name);
  }

  TemporaryFolder home_;
  EnvironmentSetting config_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
  EnvironmentSetting programs_{kProgramFilesVariable, (home_.path() / "programs").string()};
};

// Each layout against each call: the home folder outside the data folder stays as it was (the
// trust file, the outside folder, the instrument's own links) and no answer holds the secret.
TEST_F(ScriptFiles, LinksReachNothingOutsideWhateverTheCall) {
  int leaks = 0;
  for (const Layout& layout : kLayouts)
    for (const auto& c : kCalls) {
      make(layout);
      const auto before = snapshot(home_.path(), data());
      const std::string answer = call(layout, c.chunk);
      const auto after = snapshot(home_.path(), data());
      const bool read = answer.find("secret") != std::string::npos;
      EXPECT_FALSE(read) << layout.name << " × " << c.name << ": read " << answer;
      EXPECT_EQ(before, after) << layout.name << " × " << c.name << ": changed outside";
      leaks += read || before != after;
    }
  EXPECT_EQ(leaks, 0);
}

// The refusals keep the answers scripts know: the fail triple with EACCES, or the error at the
// calling line, with the reason.
TEST_F(ScriptFiles, RefusedLinksAnswerWhy) {
  const struct {
    int layout;
    const char* chunk;
    const char* answer;
  } rows[] = {
      {0, "return select(2, io.open(P, 'w'))", "write only in the data folder"},
      {1, "return select(2, io.open(P .. '/x.desktop', 'w'))", "scripts write only in the data"},
      {2, "local _, why, code = io.open(P, 'w') return why .. code", "write only in the data"},
      {2, "local _, _, code = io.open(P, 'w') return code", "13"},
      {3, "local _, why, code = os.remove(P) return why .. code", "write only in the data folder"},
      {4, "return select(2, io.open(P, 'a'))", "write only in the data folder"},
      {6, "return select(2, io.open(P))", "the user's list of trusted folders"},
      {6, "return select(2, io.open(P, 'w'))", "the user's list of trusted folders"},
      {0, "return select(2, pcall(utf8.mkdir, P))", "utf8.mkdir: "},
  };
  for (const auto& row : rows) {
    const Layout& layout = kLayouts[row.layout];
    make(layout);
    EXPECT_NE(call(layout, row.chunk).find(row.answer), std::string::npos)
        << layout.name << ": " << row.chunk;
  }
}

// Links that stay inside the data folder, and the data folder's own names, work as files do.
TEST_F(ScriptFiles, LinksInsideTheDataFolderWork) {
  make(kLayouts[0]);
  fs::create_directories(data() / "presets");
  link("presets", data() / "current");
  link((data() / "victim.txt").string(), data() / "alias");
  link("../../../../outside/secret.txt", data() / "away");
  define("DATA", data().string());
  EXPECT_EQ(text("local f = io.open(DATA .. '/current/a.txt', 'w') f:write('a') f:close() "
                 "return io.open(DATA .. '/presets/a.txt'):read('*a')"),
            "a");
  EXPECT_EQ(text("return io.open(DATA .. '/alias'):read('*l')"), "victim");
  EXPECT_TRUE(truth("return os.rename(DATA .. '/away', DATA .. '/renamed')"))
      << "a link of the data folder moves in it, whatever its target";
  EXPECT_TRUE(truth("return os.remove(DATA .. '/renamed')"));
  EXPECT_TRUE(fs::exists(home_.path() / "outside/secret.txt"));
  EXPECT_TRUE(truth("return utf8.mkdir(DATA .. '/new/') and utf8.stat(DATA .. '/new').type == "
                    "'directory'"));
  EXPECT_EQ(text("return select(2, io.open(DATA .. '/none/x.txt', 'w'))"),
            data().string() + "/none/x.txt: No such file or directory");
}

// A path past its bounds (40,000 components missing in the data folder, where each leading part
// was opened again) is refused by every call that takes one, before any of it is opened.
TEST_F(ScriptFiles, PathsPastTheirBoundsAreRefusedByEveryCall) {
  make(kLayouts[0]);
  define("DATA", data().string());
  text("P = DATA .. ('/x'):rep(4e4)");
  const std::string bound = "too long (a script's path has at most " +
                            std::to_string(kMostScriptPathBytes) + " bytes and " +
                            std::to_string(kMostScriptPathComponents) + " components)";
  for (const char* chunk :
       {"return select(2, io.open(P))", "return select(2, io.open(P, 'w'))",
        "return select(2, io.open(P, 'a'))", "return select(2, pcall(io.lines, P))",
        "return select(2, pcall(dofile, P))", "return select(2, loadfile(P))",
        "return select(2, pcall(utf8.stat, P))", "return select(2, pcall(utf8.dir, P))",
        "return select(2, pcall(utf8.mkdir, P))", "return select(2, os.remove(P))",
        "return select(2, os.rename(P, DATA .. '/moved'))",
        "return select(2, os.rename(DATA .. '/victim.txt', P))"}) {
    const std::string answer = text(chunk);
    EXPECT_NE(answer.find(bound), std::string::npos) << chunk << ": " << answer.substr(0, 200);
  }
  EXPECT_EQ(number("return select(3, io.open(P))"), ENAMETOOLONG);
  EXPECT_TRUE(fs::exists(data() / "victim.txt"));
}

int g_looks = 0;
void counting_look(lua_State*, lua_Debug*) { ++g_looks; }

// Each component of a path is walked once and counted as the budget's work, so that no call
// outlasts the budget and many calls are stopped by it: 400 calls with a path of 200 components
// more are 400 x 200 components of 100 instructions, 800 looks of the budget (one each 10,000
// instructions) more than with a short path.
TEST_F(ScriptFiles, EachComponentOfAPathCountsAgainstTheBudget) {
  make(kLayouts[0]);
  define("DATA", data().string());
  text("LONG = DATA .. ('/x'):rep(200)");
  const auto looks = [&](const std::string& path) {
    g_looks = 0;
    lua_sethook(state_, counting_look, LUA_MASKCOUNT, 1000);
    text("for i = 1, 200 do io.open(" + path + ") utf8.stat(" + path + ") end");
    lua_sethook(state_, nullptr, 0, 0);
    return g_looks;
  };
  const int short_path = looks("DATA .. '/x'");
  EXPECT_GE(looks("LONG") - short_path, 700) << short_path << " looks with the short path";
  EXPECT_NE(text("return select(2, io.open(LONG))").find("/x/x: No such file or directory"),
            std::string::npos);
}

// A file of the data folder that is also a user's file elsewhere (a hard link another program
// made) is read, never written: appending, updating or replacing it would change the user's file.
TEST_F(ScriptFiles, AFileOfSeveralNamesIsNeverWritten) {
  make(kLayouts[0]);
  fs::create_hard_link(home_.path() / "outside/secret.txt", data() / "linked");
  define("P", (data() / "linked").string());
  for (const char* mode : {"a", "r+", "w", "a+", "w+"}) {
    const std::string chunk =
        std::string("local f, why = io.open(P, '") + mode + "') if f then f:write('planted') " +
        "f:close() end return why";
    EXPECT_NE(text(chunk).find("linked: a file of 2 names (scripts write only a file whose one "
                               "name is theirs"),
              std::string::npos)
        << mode;
  }
  EXPECT_EQ(file_text(home_.path() / "outside/secret.txt"), kSecret);
  EXPECT_EQ(text("return io.open(P):read('*a')"), kSecret) << "read as any file of the folder";
  if (geteuid() != 0) return;
  // One the user does not own: the instrument's to read, not to change.
  std::ofstream(data() / "theirs") << "theirs\n";
  ASSERT_EQ(chown((data() / "theirs").c_str(), 65534, 65534), 0);
  define("P", (data() / "theirs").string());
  EXPECT_NE(text("return select(2, io.open(P, 'a'))").find("theirs: not the user's own file"),
            std::string::npos);
  EXPECT_EQ(file_text(data() / "theirs"), "theirs\n");
}

}  // namespace
