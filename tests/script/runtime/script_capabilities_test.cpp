// The capability table: nothing a script reaches is outside it, and what it refuses or bounds
// holds, call by call.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/threads.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_state.h"
#include "script_test.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/script_capability_walk.h"

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += "\n  " + path;
  return text;
}

class Capabilities : public ScriptTest {
 protected:
  // An instrument folder of its own, with one file to read and a link out of it.
  void SetUp() override {
    ScriptTest::SetUp();
    const fs::path product = programs_.path() / "Orvane" / "Kestrelmoor";
    fs::create_directories(product);
    std::ofstream(product / "support.lua") << "SUPPORT_RAN = true\n";
    std::ofstream(product / "notes.txt") << "inside\n";
    std::ofstream(outside_.path() / "secret.txt") << "secret\n";
    fs::create_symlink(outside_.path() / "secret.txt", product / "link.txt");
    mkfifo((product / "fifo").c_str(), 0600);
    product_ = product.string();
  }

  void startInstrument() {
    start(kSupportScriptPath);
    define("INSIDE", product_);
    define("OUTSIDE", outside_.path().string());
    define("DATA", dataFolder());
  }

  void define(const char* name, const std::string& value) {
    lua_pushstring(state_, value.c_str());
    lua_setglobal(state_, name);
  }

  // The chunk's error (empty when it ran) and how long it took, under a budget of that length.
  std::string run(const std::string& chunk, double budget, double* seconds = nullptr) {
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    if (luaL_loadstring(state_, chunk.c_str()) != 0 ||
        call_script_within(state_, 0, 0, budget) != 0) {
      error = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "(not a text)";
      lua_pop(state_, 1);
    }
    if (seconds)
      *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return error;
  }

  TemporaryFolder programs_;
  TemporaryFolder outside_;
  EnvironmentSetting programFiles_{kProgramFilesVariable, programs_.path().string()};
  std::string product_;
};

TEST_F(Capabilities, EveryEntryIsNamedOnceAndSaysWhy) {
  size_t count = 0;
  const ScriptCapability* entries = script_capabilities(count);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(names.insert(entries[i].name).second) << entries[i].name;
    EXPECT_GT(std::strlen(entries[i].why), 8u) << entries[i].name;
    EXPECT_EQ(find_script_capability(entries[i].name), &entries[i]);
  }
}

// An entry shows what bounds it and then the bounds of its inputs, in the words its refusals use,
// each with what it bounds.
TEST_F(Capabilities, EntriesShowTheBoundsOfTheirInputs) {
  size_t count = 0;
  const ScriptCapability* entries = script_capabilities(count);
  size_t bounded = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string shown = shown_script_capability(entries[i]);
    EXPECT_EQ(shown.rfind(entries[i].why, 0), 0u) << entries[i].name;
    for (const ScriptInputBound* bound : entries[i].inputs) {
      if (!bound) continue;
      ++bounded;
      EXPECT_NE(shown.find("; " + script_bound_text(*bound)), std::string::npos) << entries[i].name;
      ASSERT_NE(bound->bounds, nullptr) << entries[i].name;
      EXPECT_NE(shown.find(std::string(" (bounds ") + bound->bounds + ")"), std::string::npos)
          << entries[i].name;
    }
  }
  EXPECT_GE(bounded, 20u);
  EXPECT_EQ(shown_script_capability(*find_script_capability("crypto.times")),
            "counts its work; an operand: at most 16384 bits (bounds one step of the arithmetic)");
}

// A state as every owner starts it, one sealed twice (the editor opens its libraries before the
// start-up), one on a memory pool (the audio thread's), one the user trusts: a script reaches
// no C function that the table did not admit.
TEST_F(Capabilities, NoScriptReachesAFunctionOutsideTheTable) {
  const struct {
    const char* kind;
    bool twice;
    bool pooled;
    bool trusted;
  } kinds[] = {
      {"started", false, false, false},
      {"opened twice", true, false, false},
      {"pooled", false, true, false},
      {"trusted", false, false, true},
  };
  for (const auto& kind : kinds) {
    if (kind.trusted) trust(product_);
    state_ = kind.pooled ? new_owned_script_state_pooled(this) : new_owned_script_state(this);
    if (kind.twice) open_script_libraries(state_);
    bootstrap_script_state(state_, kSupportScriptPath, kProductDefinesText);
    EXPECT_TRUE(truth("return SUPPORT_RAN")) << kind.kind;
    ScriptCapabilityWalk walk(state_);
    EXPECT_EQ(joined(walk.unadmitted()), "") << kind.kind;
    EXPECT_GT(walk.functionsSeen(), 200u) << kind.kind;
    close_script_state(state_);
    state_ = nullptr;
  }
}

// A library registered later seals the state again: what the scripts hold by then (a module's
// own table of natives, a global of their own) keeps working.
TEST_F(Capabilities, SealingAgainKeepsWhatScriptsHold) {
  startInstrument();
  eval("M = {find = string.find, sleep = socket.sleep} package.loaded.mine = {rep = string.rep} "
       "gsubAlias = string.gsub");
  seal_script_state(state_);
  EXPECT_EQ(number("return M.find('abc', 'c')"), 3);
  EXPECT_EQ(text("return package.loaded.mine.rep('a', 2) .. gsubAlias('x', 'x', 'y')"), "aay");
  EXPECT_TRUE(eval("return os.execute('true')").error);
}

// Each refused capability, with the error that says why, told at the line that tried it; each
// bounded wait, with its bound.
TEST_F(Capabilities, RefusedCallsSayWhy) {
  startInstrument();
  const struct {
    const char* call;
    const char* error;
  } rows[] = {
      {"os.execute('true')", "os.execute: running programs is refused"},
      {"io.popen('true')", "io.popen: running programs is refused"},
      {"utf8.execute('true')", "running programs is refused"},
      {"utf8.popen('true')", "running programs is refused"},
      {"utf8.launch('x')", "utf8.launch: running programs is refused"},
      {"utf8.reveal('x')", "utf8.reveal: running programs is refused"},
      {"package.loadlib('libc.so.6', 'pause')", "package.loadlib: native code is not loaded"},
      {"os.exit(3)", "os.exit: ends the host"},
      {"os.setlocale('C')", "os.setlocale: changes the whole host process"},
      {"os.tmpname()", "scripts write only in the instrument's data folder"},
      {"io.tmpfile()", "scripts write only in the instrument's data folder"},
      {"socket.tcp()", "socket.tcp: the network is not offered to scripts"},
      {"socket.udp()", "socket.udp: the network is not offered to scripts"},
      {"socket.dns.toip('localhost')", "the network is not offered to scripts"},
      {"io.read()", "io.read: the host's standard streams are not offered"},
      {"io.write('x')", "io.write: the host's standard streams are not offered"},
      {"io.input()", "io.input: the host's standard streams are not offered"},
      {"io.output()", "io.output: the host's standard streams are not offered"},
      {"io.lines()", "io.lines: a file name is needed"},
      {"debug.debug()", "debug.debug: an interactive prompt"},
      {"debug.getregistry()", "debug.getregistry: the registry"},
      {"debug.sethook()", "debug.sethook: the hook carries the script's time budget"},
      {"utf8.chdir('/')", "utf8.chdir: changes the whole host process"},
      {"dofile('/dev/zero')", "/dev/zero: outside the instrument's folders"},
      {"dofile('/dev/stdin')", "outside the instrument's folders"},
      {"dofile(INSIDE .. '/fifo')", "fifo: not a regular file"},
      {"dofile(OUTSIDE .. '/secret.txt')", "secret.txt: outside the instrument's folders"},
      {"dofile(INSIDE .. '/../../../' .. OUTSIDE .. '/secret.txt')", "outside the instrument"},
      {"dofile(INSIDE .. '/link.txt')", "link.txt: outside the instrument's folders"},
      {"package.path = '/dev/zero' require 'x'", "outside the instrument's folders"},
      {"io.lines(OUTSIDE .. '/secret.txt')", "secret.txt: outside the instrument's folders"},
      {"utf8.dir(OUTSIDE)", "utf8.dir: " },
      {"utf8.stat('/etc/passwd')", "utf8.stat: /etc/passwd: outside the instrument's folders"},
      {"utf8.mkdir(INSIDE .. '/made')", "utf8.mkdir: "},
  };
  for (const auto& row : rows) {
    const std::string error = run(row.call, 1.0);
    EXPECT_NE(error.find(row.error), std::string::npos) << row.call << "\n  " << error;
    EXPECT_EQ(error.rfind("[string \"", 0), 0u) << row.call << "\n  " << error;
    EXPECT_NE(error.find("\"]:1: "), std::string::npos) << row.call << "\n  " << error;
  }
}

// What a script is answered where it may not go: nothing is read, written, moved or removed.
TEST_F(Capabilities, FilesOutsideAnswerWhyAndStayUntouched) {
  startInstrument();
  const struct {
    const char* chunk;
    const char* answer;
  } rows[] = {
      {"return select(2, io.open('/etc/passwd'))", "/etc/passwd: outside the instrument's folders"},
      {"return select(2, io.open(OUTSIDE .. '/secret.txt'))", "outside the instrument's folders"},
      {"return select(2, io.open(INSIDE .. '/link.txt'))", "outside the instrument's folders"},
      {"return select(2, io.open(INSIDE .. '/fifo'))", "not a regular file"},
      {"return select(2, io.open(INSIDE .. '/notes.txt', 'w'))", "scripts write only in"},
      {"return select(2, io.open(OUTSIDE .. '/new.txt', 'w'))", "scripts write only in"},
      {"return select(2, os.remove(OUTSIDE .. '/secret.txt'))", "scripts write only in"},
      {"return select(2, os.rename(OUTSIDE .. '/secret.txt', DATA .. '/s'))", "write only in"},
      {"return select(2, os.rename(DATA .. '/x', OUTSIDE .. '/s'))", "write only in"},
      {"return io.stdin == nil and io.stdout == nil and io.stderr == nil and 'gone'", "gone"},
      {"return io.open(INSIDE .. '/notes.txt'):read('*l')", "inside"},
      {"local f = io.open(DATA .. '/w.txt', 'w') f:write('kept') f:close() "
       "return io.open(DATA .. '/w.txt'):read('*a')",
       "kept"},
      {"for line in io.lines(INSIDE .. '/notes.txt') do return line end", "inside"},
      // A handle's __index is its methods, not its metatable, where a __gc would run unbounded.
      {"local f = io.open(INSIDE .. '/notes.txt') return tostring(f.__index) .. tostring(f.__gc)",
       "nilnil"},
      {"return tostring(pcall(function() return debug.getinfo(2, 'f').func end))", "true"},
      {"return tostring(select(2, pcall(function() return debug.getinfo(2, 'f').func end)))",
       "nil"},
      {"return tostring(debug.getinfo(1, 'f').func ~= nil)", "true"},
  };
  for (const auto& row : rows)
    EXPECT_NE(text(row.chunk).find(row.answer), std::string::npos) << row.chunk;
  EXPECT_TRUE(fs::exists(outside_.path() / "secret.txt"));
  EXPECT_FALSE(fs::exists(outside_.path() / "new.txt"));
}

// A refusal says what holds where the script runs: a pipe is refused in a folder the user trusts
// too, and a write beside the instrument's own files is outside the data folder, where writes go.
TEST_F(Capabilities, RefusalsSayWhatHoldsWhereTheScriptRuns) {
  const struct {
    bool trusted;
    const char* chunk;
    const char* says;
    const char* never;
  } rows[] = {
      {true, "return select(2, pcall(io.popen, 'true'))", "io.popen: running programs is refused",
       "unless the user trusts"},
      {true, "return select(2, pcall(utf8.popen, 'true'))", "running programs is refused",
       "unless the user trusts"},
      {false, "return select(2, pcall(os.execute, 'true'))", "unless the user trusts its folder",
       "offered in no folder"},
      {false, "return select(2, io.open(INSIDE .. '/notes.txt', 'w'))",
       "notes.txt: outside the data folder (scripts write only in the data folder",
       "outside the instrument's folders"},
      {false, "return select(2, os.remove(INSIDE .. '/notes.txt'))", "outside the data folder",
       "outside the instrument's folders"},
      {false, "return select(2, io.open(INSIDE .. '/notes.txt', 'a'))", "outside the data folder",
       "outside the instrument's folders"},
  };
  for (const bool trusted : {false, true}) {
    if (trusted) trust(product_);
    startInstrument();
    for (const auto& row : rows) {
      if (row.trusted != trusted) continue;
      const std::string answer = text(row.chunk);
      EXPECT_NE(answer.find(row.says), std::string::npos) << row.chunk << "\n  " << answer;
      EXPECT_EQ(answer.find(row.never), std::string::npos) << row.chunk << "\n  " << answer;
    }
    close_script_state(state_);
    state_ = nullptr;
  }
  EXPECT_TRUE(fs::exists(fs::path(product_) / "notes.txt"));
}

int refuse_allocations(lua_State* state) {
  refuse_allocations_on_this_thread(lua_toboolean(state, 1));
  return 0;
}

// The chunk loaders are C++ that makes texts: where the system's memory runs out inside one, the
// script gets Lua's memory error (a C++ exception through Lua's C frames ended the host).
TEST_F(Capabilities, AChunkLoaderOutOfMemoryRaisesAScriptError) {
  startInstrument();
  lua_register(state_, "refuseAllocations", refuse_allocations);
  const char* const rows[] = {
      "dofile(INSIDE .. '/notes.txt')",
      "package.path = INSIDE .. '/?.txt' require 'notes'",
      "loadfile(INSIDE .. '/notes.txt')",
  };
  for (const char* row : rows) {
    const std::string answer = text(std::string("refuseAllocations(true) local ok, e = pcall(function() ") +
                                    row + " end) refuseAllocations(false) return tostring(ok) .. ' ' .. e");
    EXPECT_EQ(answer, "false not enough memory") << row;
  }
}

// Waits end at the budget's deadline: each row's wait is far longer than its budget.
TEST_F(Capabilities, WaitsEndAtTheDeadline) {
  trust(product_);
  startInstrument();
  const char* const rows[] = {
      "socket.sleep(10)",
      "while true do socket.sleep(0.01) end",
      "socket.select(nil, nil, 10)",
      "while true do socket.select(nil, nil, 0.01) end",
      "msleep(10000)",
      "os.execute('sleep 10')",
      "while true do os.execute('sleep 0.05') end",
  };
  for (const char* row : rows) {
    double seconds = 0;
    run(row, 0.2, &seconds);
    EXPECT_LT(seconds, 0.6 * run_slowdown()) << row;
  }
}

}  // namespace
