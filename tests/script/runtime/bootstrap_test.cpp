// State start-up: libraries, print, defines, the stand-alone flag, the support script (its
// precompiled form first) with zub_env_setup, and the development tree before or after it.
#include <fstream>

#include "script/runtime/libzub.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_memory.h"
#include "script_test.h"

namespace fs = std::filesystem;

namespace {

// An installed product under a temporary program-files folder.
class SupportFolder {
 public:
  // Each form decides what lies beside the modules folder: support.lua alone, support.lua with
  // support.lbin, a support.lua that raises, or no support script at all. Failing still uses the
  // name support.lua, so start-up finds it like the real one and fails while running it, not while
  // looking for it.
  enum Form { TextOnly, PrecompiledAndText, Failing, Missing };

  // The member initialisers point the program-files variable at the temporary folder, and the body
  // then fills that folder. An object of this class therefore has to exist before a state is
  // started or a support path is expanded, and has to outlive both.
  explicit SupportFolder(Form form) : programFiles_(kProgramFilesVariable, folder_.path()) {
    const fs::path fixtures = fixture_folder("support");
    const fs::path product = folder_.path() / "Orvane" / "Kestrelmoor";
    fs::create_directories(product);
    // Without the recursive option this copies just the files directly inside modules; a folder
    // nested there would need copy_options::recursive, as the development tree copy further down
    // uses.
    fs::copy(fixtures / "Orvane" / "Kestrelmoor" / "modules", product / "modules");
    if (form == TextOnly || form == PrecompiledAndText)
      fs::copy_file(fixtures / "Orvane" / "Kestrelmoor" / "support.lua", product / "support.lua");
    if (form == Failing) fs::copy_file(fixtures / "failing_support.lua", product / "support.lua");
    // The binary is compiled from a different source than support.lua, so the SUPPORT_FORM global
    // tells which of the two ran: "precompiled" or "text".
    if (form == PrecompiledAndText)
      precompile(fixtures / "precompiled_support.lua", product / "support.lbin");
  }

 private:
  // The writer lua_dump calls for each piece of the chunk. The last argument is the stream passed
  // to lua_dump, and returning 0 tells it to go on with the next piece.
  static int write_chunk(lua_State*, const void* bytes, size_t size, void* file) {
    static_cast<std::ofstream*>(file)->write(static_cast<const char*>(bytes), size);
    return 0;
  }

  // The interpreter's own dump, as luac writes it.
  static void precompile(const fs::path& source, const fs::path& target) {
    // A bare state without libraries is enough here, since the source is compiled but not run.
    lua_State* compiler = luaL_newstate();
    // Loading leaves the compiled function on top of the stack, which is where lua_dump takes it
    // from.
    ASSERT_EQ(luaL_loadfile(compiler, source.c_str()), 0);
    // The stream closes when this function returns, so support.lbin is complete by the time the
    // constructor ends and a test can start its state.
    std::ofstream out(target, std::ios::binary);
    lua_dump(compiler, write_chunk, &out);
    lua_close(compiler);
  }

  // The order of these two members matters: programFiles_ is initialised from folder_.path(), so
  // folder_ has to be declared first. Destruction runs the other way round, so the setting goes
  // before the folder it names.
  TemporaryFolder folder_;
  EnvironmentSetting programFiles_;
};

// The development root and the environment belong to the process, not to a Lua state, so this
// fixture puts both into a known condition before each test. The helpers then read globals of the
// current state to tell which start-up route was taken.
class Startup : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // A flag inherited from the shell that runs the tests would put the development tree first and
    // change the result of the support script tests.
    unsetenv("ZUB_LOAD_FROM_BUILD_DIRECTORY");
    set_development_root(fixture_folder("dev_tree").c_str());
  }
  void TearDown() override {
    // The root is set without naming a state, so it would otherwise remain in force for tests that
    // run later in the same process.
    set_development_root(nullptr);
    ScriptTest::TearDown();
  }

  bool usesDevelopmentTree() { return truth("return DEV_ROOT ~= nil"); }
  // tostring turns an unset global into the string "nil", so a test can compare against "nil" to
  // show that no support script ran.
  std::string supportForm() { return text("return tostring(SUPPORT_FORM)"); }
  bool envSetupDone() { return truth("return ENV_SETUP_DONE == true"); }
};

// The six search templates of the fixture development tree.
std::string development_templates() {
  // The order is part of the expectation: the product's own gui, synth and shared folders come
  // before the common ones under src/lua, so a product module wins over a common one of the same
  // name. The closing semicolon lets further templates follow directly.
  const std::string root = fixture_folder("dev_tree");
  const std::string tree = root + "/products/kestrelmoor/lua";
  return tree + "/gui/?.lua;" + tree + "/synth/?.lua;" + tree + "/shared/?.lua;" + root +
         "/src/lua/gui/?.lua;" + root + "/src/lua/synth/?.lua;" + root + "/src/lua/shared/?.lua;";
}

TEST_F(Startup, EveryStateHasTheLibrariesDefinesAndFlags) {
  start(nullptr, "PRODUCT_DIRECTORY=[[kestrelmoor]] STANDARD_VERSION=true plugInFormat='VST'");
  for (const char* name : {"string", "table", "io", "os", "math", "debug", "package", "utf8",
                           "crypto", "zlib", "uuid", "socket", "mime", "libzub"})
    EXPECT_EQ(text(std::string("return type(") + name + ")"), "table") << name;
  EXPECT_EQ(text("return PRODUCT_DIRECTORY"), "kestrelmoor");
  EXPECT_TRUE(truth("return STANDARD_VERSION"));
  EXPECT_EQ(text("return plugInFormat"), "VST");
  // These two compare function identity: the standard names must hold the very same functions as
  // debugPrint and utf8.open, not wrappers that behave alike.
  EXPECT_TRUE(truth("return print == debugPrint"));
  EXPECT_TRUE(truth("return io.open == utf8.open"));
  EXPECT_FALSE(usesDevelopmentTree());  // no support path: start-up ends before the tree
}

// No script reaches a userdata's metatable, where a finaliser could be put: each chunk answers
// true. Tables, strings and plain proxies keep the interpreter's behaviour.
TEST_F(Startup, NoScriptGetsAFinaliser) {
  start();
  // An open file is a userdata with a metatable of its own, which makes it the case to guard. It
  // is kept in a global because the chunks below run one by one and share nothing but globals.
  eval("HANDLE = io.open([[" + dataFolder() + "/handle]], 'w')");
  // In standard Lua, newproxy(true) makes a userdata with a fresh metatable and newproxy(proxy)
  // shares an existing one, so either would give a script a place for __gc; both must raise.
  // Reading a file's metatable gives false rather than an error. The table chunks must go on
  // working, including the rule that a __metatable field hides the table from getmetatable but not
  // from debug.getmetatable.
  const char* const chunks[] = {
      "return type(newproxy()) == 'userdata' and getmetatable(newproxy(false)) == nil",
      "return not pcall(newproxy, true)",
      "return not pcall(newproxy, newproxy())",
      "return getmetatable(HANDLE) == false and debug.getmetatable(HANDLE) == false",
      "return not pcall(debug.setmetatable, newproxy(), { __gc = print })",
      "return not pcall(debug.setmetatable, HANDLE, nil) and io.type(HANDLE) == 'file'",
      "return not pcall(debug.getregistry)",
      "local mt = {} return getmetatable(setmetatable({}, mt)) == mt",
      "return getmetatable(setmetatable({}, { __metatable = 'kept' })) == 'kept'",
      "local mt = { __metatable = 'kept' } return debug.getmetatable(setmetatable({}, mt)) == mt",
      "return getmetatable('').__index == string",
      "local t = {} return debug.setmetatable(t, { __index = { x = 1 } }) and t.x == 1",
      "local f = function() end return debug.setmetatable(f, nil) and debug.getmetatable(f) == nil",
      "return not pcall(getmetatable)",
  };
  for (const char* chunk : chunks) EXPECT_TRUE(truth(chunk)) << chunk;
}

// The debug library keeps what scripts find their way with, and refuses the hook that carries
// the budgets and whatever C code reads without a check (a C function's upvalues, as in Lua).
TEST_F(Startup, TheDebugLibraryRefusesWhatCCodeReliesOn) {
  start();
  eval("HANDLE = io.open([[" + dataFolder() + "/handle]], 'w')");
  // Stack levels explain the sort chunks: level 1 is the comparison function and level 2 is
  // table.sort itself, so debug.getlocal or debug.setlocal at level 2 would reach the C function's
  // own stack slots. Level 0 is debug.getlocal, a C function too. For upvalues of C functions,
  // such as the iterator from string.gmatch, the answer is nil instead of an error. The later
  // chunks show that the same calls still work on Lua functions, for example setting upvalue x
  // from 1 to 2 and seeing f() return 2.
  const char* const chunks[] = {
      "return not pcall(debug.sethook) and not pcall(debug.sethook, print, 'l')",
      "return not pcall(debug.sethook, coroutine.create(function() end))",
      "return select(2, pcall(debug.sethook)):find('time budget') ~= nil",
      "return not pcall(debug.getfenv, HANDLE) and not pcall(debug.setfenv, HANDLE, {})",
      "return not pcall(debug.getfenv, io.close) and not pcall(debug.setfenv, io.close, {})",
      "return not pcall(debug.getfenv, newproxy())",
      "return debug.getupvalue(string.gmatch('a', '.'), 1) == nil",
      "return debug.setupvalue(coroutine.wrap(function() end), 1, 0) == nil",
      "return not pcall(table.sort, {2, 1}, function(a, b) debug.setlocal(2, 1, 0) end)",
      "return not pcall(table.sort, {2, 1}, function(a, b) debug.getlocal(2, 1) end)",
      "return not pcall(debug.getlocal, 0, 1)",
      "local function f() return debug.getinfo(1, 'Sl') end "
      "return f().what == 'Lua' and f().currentline > 0",
      "local t = debug.traceback('here') "
      "return t:sub(1, 4) == 'here' and t:find('stack traceback:', 1, true) ~= nil",
      "local e = {} local f = function() end debug.setfenv(f, e) return debug.getfenv(f) == e",
      "return debug.getfenv(coroutine.create(function() end)) == _G",
      "local x = 1 local f = function() return x end "
      "return debug.getupvalue(f, 1) == 'x' and debug.setupvalue(f, 1, 2) == 'x' and f() == 2",
      "local function f(a) local name, value = debug.getlocal(1, 1) "
      "return name, value, debug.setlocal(1, 1, 3), a end "
      "local name, value, set, a = f(1) return name == 'a' and value == 1 and set == 'a' and a == 3",
      "local co = coroutine.create(function(v) coroutine.yield() end) coroutine.resume(co, 7) "
      "return select(2, debug.getlocal(co, 1, 1)) == 7",
  };
  for (const char* chunk : chunks) EXPECT_TRUE(truth(chunk)) << chunk;
}

TEST_F(Startup, ScriptLoadersRefuseBinaryChunksAndKeepText) {
  start();
  // WRITE writes a file in the data folder; BINARY is a precompiled chunk that would answer 7.
  eval("FOLDER = [[" + dataFolder() + "]] package.path = FOLDER .. '/?.lua' "
       "function WRITE(name, text) local f = io.open(FOLDER .. '/' .. name, 'wb') f:write(text) "
       "f:close() return FOLDER .. '/' .. name end "
       "BINARY = string.dump(function() return 7 end) "
       "function REFUSED(ok, message) return not ok and "
       "message:find('binary chunks are not loaded from scripts', 1, true) ~= nil end");
  // Every loader is tried with the same binary chunk. The '#!/bin/lua' case matters because file
  // loading skips a first line starting with '#', so the check has to look at what follows that
  // line. The skipped line still counts, hence the error at hashed.lua:2. For load, the reader's
  // pieces are joined until it returns an empty string or nil: 'return ', '4', '0' and '' give the
  // chunk 'return 40', which answers 40.
  const char* const chunks[] = {
      "return REFUSED(pcall(loadstring, BINARY))",
      "local b = BINARY return REFUSED(pcall(load, function() local p = b b = nil return p end))",
      "return REFUSED(pcall(loadfile, WRITE('dumped.lua', BINARY)))",
      "return REFUSED(pcall(dofile, WRITE('hashed.lua', '#!/bin/lua\\n' .. BINARY)))",
      "return REFUSED(pcall(dofile, WRITE('dumped.lua', BINARY)))",
      "WRITE('dumped_module.lua', BINARY) return REFUSED(pcall(require, 'dumped_module'))",
      "return loadstring('return 1 + 1')() == 2 and loadstring('return ...', '=x')(3) == 3",
      "local f, e = loadstring('return +', '=typed') return f == nil and e:find('typed') == 1",
      "local parts = {'return ', '4', '0', ''} local i = 0 "
      "return load(function() i = i + 1 return parts[i] end)() == 40",
      "return select(2, load(function() return {} end)):find('must return a string') ~= nil",
      "return loadfile(WRITE('text.lua', 'return 5'))() == 5",
      "return select(2, pcall(dofile, WRITE('hashed.lua', '#!/bin/lua\\nerror(\"here\")')))"
      ":find('hashed.lua:2: here', 1, true) ~= nil",
      // Told at the line that called dofile (through pcall).
      "return select(2, pcall(dofile, FOLDER .. '/missing.lua'))"
      ":find('^%[string \".-%]:%d+: cannot open') == 1",
      "local a, b = dofile(WRITE('pair.lua', 'return 1, 2')) return a == 1 and b == 2",
      "return select(2, pcall(dofile)):find('string expected', 1, true) ~= nil",
      "WRITE('text_module.lua', 'return {name = ...}') return require('text_module').name == "
      "'text_module'",
      "return select(2, pcall(require, 'nowhere')):find('no file', 1, true) ~= nil",
  };
  for (const char* chunk : chunks) EXPECT_TRUE(truth(chunk)) << chunk;
}

TEST_F(Startup, PrintGoesToTheDebuggerOutput) {
  start();
  eval("print('level', 3)");
  // A tab follows each argument, the last one included, whereas the standard print puts tabs just
  // between arguments.
  EXPECT_EQ(debugOutput_, "level\t3\t\n");
}

TEST_F(Startup, DefinesErrorsAreDroppedAndTheStackIsLeftAlone) {
  // The state is made by hand instead of through start(), so that a value can be put on its stack
  // before start-up runs.
  state_ = new_owned_script_state(nullptr);
  lua_pushliteral(state_, "mine");
  // These defines compile but raise when run, while the ones in the second call do not even
  // compile. Both routes must leave the stack at the one value pushed above, and the support path
  // here names no file, so that failure has to clean up after itself too.
  bootstrap_script_state(state_, "/nowhere/support.lua", "error('bad defines')");
  EXPECT_EQ(lua_gettop(state_), 1);
  bootstrap_script_state(state_, nullptr, "this is not lua");
  EXPECT_EQ(lua_gettop(state_), 1);
  EXPECT_STREQ(lua_tostring(state_, 1), "mine");
}

TEST_F(Startup, StandaloneFlagIsReadAtEachStartUp) {
  start();
  EXPECT_FALSE(truth("return ZUB_IS_STANDALONE"));
  EXPECT_EQ(text("return type(ZUB_IS_STANDALONE)"), "boolean");
  close_script_state(state_);
  // The flag is set without naming a state, and the first state has already taken its value from
  // it. Seeing the change therefore needs a second start-up.
  set_standalone_flag();
  start();
  EXPECT_TRUE(truth("return ZUB_IS_STANDALONE"));
}

TEST_F(Startup, TextSupportScriptRunsAndRequiresTheEnvironmentSetup) {
  SupportFolder product(SupportFolder::TextOnly);
  start(kSupportScriptPath);
  EXPECT_EQ(supportForm(), "text");
  EXPECT_TRUE(envSetupDone());
  EXPECT_FALSE(usesDevelopmentTree());
}

TEST_F(Startup, PrecompiledSupportScriptIsPreferredInATrustedFolder) {
  SupportFolder product(SupportFolder::PrecompiledAndText);
  // The folder name is expanded through the program-files variable, so this has to come after the
  // product is set up, and before start(), which decides between the two forms.
  trust(support_script_folder(kSupportScriptPath));
  start(kSupportScriptPath);
  EXPECT_EQ(supportForm(), "precompiled");
  EXPECT_TRUE(envSetupDone());
}

// Precompiled chunks run unchecked: elsewhere the text form runs, and the standard error says so.
TEST_F(Startup, PrecompiledSupportScriptIsPassedOverUnlessTrusted) {
  SupportFolder product(SupportFolder::PrecompiledAndText);
  testing::internal::CaptureStderr();
  start(kSupportScriptPath);
  // Taking the captured text ends the capture, so messages from the expectations below reach the
  // real standard error again.
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(supportForm(), "text");
  EXPECT_TRUE(envSetupDone());
  EXPECT_NE(told.find("support.lbin passed over"), std::string::npos) << told;
  EXPECT_NE(told.find("trusted-folders"), std::string::npos) << told;
}

TEST_F(Startup, FailingOrMissingSupportFallsBackToTheDevelopmentTree) {
  // A form streamed into a failure message prints as its number: 2 for Failing, 3 for Missing.
  for (const SupportFolder::Form form : {SupportFolder::Failing, SupportFolder::Missing}) {
    SupportFolder product(form);
    start(kSupportScriptPath);
    EXPECT_TRUE(usesDevelopmentTree()) << form;
    EXPECT_FALSE(envSetupDone()) << form;
    close_script_state(state_);
    // Clearing the pointer keeps the closed state from being taken for a live one in the next turn
    // or in TearDown.
    state_ = nullptr;
  }
}

TEST_F(Startup, UnexpandedFolderNameMeansNoSupportScript) {
  // A complete product is installed, so a missing file cannot be the reason that no support script
  // runs; the unresolved variable in the path is.
  SupportFolder product(SupportFolder::TextOnly);
  unsetenv("KESTREL_NO_SUCH_FOLDER");
  start("$(KESTREL_NO_SUCH_FOLDER)\\Orvane\\Kestrelmoor\\support.lua");
  EXPECT_EQ(supportForm(), "nil");
  EXPECT_TRUE(usesDevelopmentTree());
}

TEST_F(Startup, BuildDirectoryFlagPutsTheDevelopmentTreeFirst) {
  SupportFolder product(SupportFolder::TextOnly);
  EnvironmentSetting flag("ZUB_LOAD_FROM_BUILD_DIRECTORY", "1");
  start(kSupportScriptPath);
  EXPECT_EQ(supportForm(), "nil");
  EXPECT_FALSE(envSetupDone());
  const std::string root = fixture_folder("dev_tree");
  const std::string templates = development_templates();
  // Just the front of the path is compared, because this test is about the tree's templates coming
  // first. The exact whole path is checked in
  // OnlyTheFoldersTheSupportScriptOrTheTreeNameAreSearched.
  EXPECT_EQ(text("return package.path").substr(0, templates.size()), templates);
  EXPECT_EQ(text("return DEV_ROOT"), root);
  EXPECT_EQ(text("return PRODUCT_ROOT"), root + "/products/kestrelmoor");
  EXPECT_TRUE(truth("return require('platform').fromDevelopmentTree"));
}

TEST_F(Startup, EmptyBuildDirectoryFlagKeepsTheSupportScriptFirst) {
  SupportFolder product(SupportFolder::TextOnly);
  // A variable that is set but empty counts as no flag, while "1" and "yes" in the neighbouring
  // tests both count as one.
  EnvironmentSetting flag("ZUB_LOAD_FROM_BUILD_DIRECTORY", "");
  start(kSupportScriptPath);
  EXPECT_EQ(supportForm(), "text");
  EXPECT_FALSE(usesDevelopmentTree());
}

TEST_F(Startup, DevelopmentTreeNeedsItsMarkersItsRootAndTheProductName) {
  SupportFolder product(SupportFolder::TextOnly);
  // The flag asks for the tree first, so each case shows the tree being turned down and start-up
  // going on to the support script, which is why supportForm() must be "text" every time.
  EnvironmentSetting flag("ZUB_LOAD_FROM_BUILD_DIRECTORY", "yes");
  struct {
    std::string root;
    const char* defines;
    const char* why;
  } cases[] = {
      {fixture_folder("incomplete_tree"), kProductDefinesText, "a marker file is missing"},
      {"", kProductDefinesText, "the root is empty"},
      {fixture_folder("dev_tree"), nullptr, "PRODUCT_DIRECTORY is undefined"},
  };
  for (const auto& c : cases) {
    set_development_root(c.root.c_str());
    start(kSupportScriptPath, c.defines);
    EXPECT_FALSE(usesDevelopmentTree()) << c.why;
    // A tree that is turned down must leave nothing behind: DEV_ROOT unset is not enough, its
    // templates must be absent from the search path as well. The fourth argument of find makes it
    // a plain text search.
    EXPECT_EQ(text("return package.path:find('products', 1, true) and 'tree' or 'plain'"),
              "plain")
        << c.why;
    EXPECT_EQ(supportForm(), "text") << c.why;
    close_script_state(state_);
    state_ = nullptr;
  }
}

TEST_F(Startup, DevelopmentRootMayUseBackslashes) {
  std::string root = fixture_folder("dev_tree");
  for (char& c : root)
    if (c == '/') c = '\\';
  set_development_root(root.c_str());
  state_ = new_owned_script_state(nullptr);
  // With no support path, start-up ends before it looks at the tree, so the next line's direct
  // call is what tries the root.
  bootstrap_script_state(state_, nullptr, kProductDefinesText);
  EXPECT_TRUE(try_development_tree(state_));
  EXPECT_EQ(lua_gettop(state_), 0);
  // The root comes back with forward slashes although it was given with backslashes.
  EXPECT_EQ(text("return DEV_ROOT"), fixture_folder("dev_tree").string());
}

TEST_F(Startup, DevelopmentRootIsTakenLiterally) {
  TemporaryFolder folder;
  // The name holds what would be altered if it were pasted into Lua source: quotes, a newline, and
  // a digit right after the newline. Written as the decimal escape \10, the newline would join the
  // following 1 and be read as \101, the letter e.
  const fs::path root = folder.path() / "build\n1 \"x\"";
  fs::copy(fixture_folder("dev_tree"), root, fs::copy_options::recursive);
  set_development_root(root.c_str());
  start(nullptr);
  EXPECT_TRUE(try_development_tree(state_));
  EXPECT_EQ(text("return DEV_ROOT"), root.string());
}

// The system's module folders, as the interpreter's defaults or LUA_PATH and LUA_CPATH name them,
// are never searched: LuaSocket's socket.unix is installed only there.
TEST_F(Startup, OnlyTheFoldersTheSupportScriptOrTheTreeNameAreSearched) {
  SupportFolder product(SupportFolder::TextOnly);
  // The package library reads LUA_PATH and LUA_CPATH when it is opened, and ';;' stands for its
  // built-in default path. Both variables must be set before start() for the test to show that
  // they have no effect.
  EnvironmentSetting path("LUA_PATH", "/usr/share/lua/5.1/?.lua;;");
  EnvironmentSetting cpath("LUA_CPATH", "/usr/lib/x86_64-linux-gnu/lua/5.1/?.so;;");
  const struct {
    const char* buildDirectory;
    std::string path;
  } cases[] = {
      {"", std::string(std::getenv(kProgramFilesVariable)) + "/Orvane/Kestrelmoor/modules/?.lua;"},
      {"1", development_templates()},
  };
  for (const auto& c : cases) {
    EnvironmentSetting flag("ZUB_LOAD_FROM_BUILD_DIRECTORY", c.buildDirectory);
    start(kSupportScriptPath);
    // The whole path is compared, not just its front, so any extra template fails the test. The
    // empty cpath means that no folder is searched for C modules.
    EXPECT_EQ(text("return package.path"), c.path);
    EXPECT_EQ(text("return package.cpath"), "");
    // The pattern keeps the message up to its first colon and drops the list of places tried,
    // which differs between the two cases.
    EXPECT_EQ(text("local _, e = pcall(require, 'socket.unix') return (e:match('^[^:]*'))"),
              "module 'socket.unix' not found");
    close_script_state(state_);
    state_ = nullptr;
  }
}

// What the user is told of a support script that cannot run: its own error with its file and
// line, or the file that is missing; nothing when the development tree stands in.
TEST_F(Startup, TheSupportScriptsFailureIsKeptWithItsFileAndLine) {
  struct {
    SupportFolder::Form form;
    bool developmentTree;
    const char* told;
  } cases[] = {
      {SupportFolder::Failing, false, "/Orvane/Kestrelmoor/support.lua:3: support script failed"},
      {SupportFolder::Missing, false, "/Orvane/Kestrelmoor/support.lua: No such file or directory"},
      {SupportFolder::Failing, true, ""},
  };
  for (const auto& c : cases) {
    SupportFolder product(c.form);
    set_development_root(c.developmentTree ? fixture_folder("dev_tree").c_str() : nullptr);
    // Start-up is called directly here because the test needs to pass its own ScriptFailures to
    // collect the error.
    state_ = new_owned_script_state(nullptr);
    ScriptFailures failures;
    bootstrap_script_state(state_, kSupportScriptPath, kProductDefinesText, &failures);
    EXPECT_EQ(lua_gettop(state_), 0);
    // An empty expected text stands for no failure at all: the support script raised, but the
    // development tree took over and so nothing is kept for the user.
    if (*c.told == '\0') {
      EXPECT_TRUE(failures.empty()) << failures.first();
    } else {
      EXPECT_NE(failures.first().find(c.told), std::string::npos) << failures.first();
      // The path in the message must be the expanded one, since a leftover "$(" would name a file
      // that the user cannot look up.
      EXPECT_EQ(failures.first().find("$("), std::string::npos) << failures.first();
    }
    close_script_state(state_);
    state_ = nullptr;
  }
}

// The support script is read as every script file is (at most 16 MB) and compiled inside a
// call, under the state's memory cap and the start's time budget: the program compiled it
// outside every call, where neither holds (a 60 MB support.lua took 13-15 s of the 5 s start
// budget and 665 MB).
TEST_F(Startup, TheSupportScriptIsReadAndCompiledWithinTheBounds) {
  SupportFolder product(SupportFolder::TextOnly);
  const fs::path support =
      fs::path(std::getenv(kProgramFilesVariable)) / "Orvane" / "Kestrelmoor" / "support.lua";
  // Neither runs: what they cost is their compile.
  std::string constants = "local function unused() return {";
  // Each string is different, so the compiler cannot share them. Under the 8 MB cap of this case
  // there are about 42 bytes for each of the 200,000 strings, too few for a string object and its
  // place among the function's constants.
  for (int i = 0; i < 200000; ++i) constants += "'k" + std::to_string(i) + "',";
  constants += "} end\n";
  std::string statements = "local function unused() ";
  // The shift binds tighter than the comparison, so this makes 3 * 1,048,576 = 3,145,728
  // statements. At 4 bytes each they take 12 MB, which is under the 16 MB file limit, so the text
  // does reach the compiler and it is the time budget that stops it.
  for (int i = 0; i < 3 << 20; ++i) statements += "a=1 ";
  statements += "end\n";
  // A stop or refusal in the compile names no line: the failure is its text alone.
  const struct {
    // The first case is a single comment of 17 MB, just past the limit, so the size alone must
    // refuse it; the other two are small enough to be read and fail in the compile.
    std::string text;
    std::size_t cap;
    // In seconds; 0 stands for the ordinary start budget, kScriptStartBudgetSeconds.
    double budget;
    std::string told;
  } cases[] = {
      {"--" + std::string(std::size_t{17} << 20, 'x') + "\n", kScriptMemoryCapBytes, 0,
       support.string() + ": larger than the 16 MB a script file may have"},
      {constants, std::size_t{8} << 20, 0, "not enough memory"},
      {statements, kScriptMemoryCapBytes, 0.2, "the script ran longer than 0.2 s and was stopped"},
  };
  set_development_root(nullptr);
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the replaced support.lua is
    // complete before start-up reads it.
    std::ofstream(support, std::ios::binary) << c.text;
    state_ = new_owned_script_state(nullptr, c.cap);
    ScriptFailures failures;
    {
      // The budget is tied to state_, so the inner block ends it before the state is closed below.
      // It has to be in place before start-up begins, because it is meant to cover the compile.
      const ScriptTimeBudget budget(state_, c.budget > 0 ? c.budget : kScriptStartBudgetSeconds);
      bootstrap_script_state(state_, kSupportScriptPath, kProductDefinesText, &failures);
    }
    EXPECT_EQ(failures.first(), c.told);
    EXPECT_LE(script_memory_used(state_), c.cap) << c.told;
    close_script_state(state_);
    state_ = nullptr;
  }
}

TEST_F(Startup, TheSupportFolderIsAPathOfThisSystem) {
  const TemporaryFolder programs;
  EnvironmentSetting programFiles("PROGRAMFILES(X86)", programs.path());
  unsetenv("KESTREL_NO_SUCH_FOLDER");
  // The variable's own name contains parentheses, so the expansion must match the outer pair
  // instead of stopping at the first ')'. The result also has its backslashes turned into slashes
  // and the file name removed.
  EXPECT_EQ(support_script_folder("$(PROGRAMFILES(X86))\\Orvane\\Kestrelmoor\\support.lua"),
            programs.path().string() + "/Orvane/Kestrelmoor");
  // An unset variable is left as written rather than replaced by nothing, which would turn the
  // rest into a path from the root, "/x".
  EXPECT_EQ(support_script_folder("$(KESTREL_NO_SUCH_FOLDER)/x/support.lua"),
            "$(KESTREL_NO_SUCH_FOLDER)/x");
  // The text has three opening parentheses and two closing ones, so the first "$(" finds no
  // partner and stays as it is. Scanning then goes on behind it, and the complete inner part is
  // still expanded.
  EXPECT_EQ(expand_environment_parts("$(unbalanced/$(PROGRAMFILES(X86))"),
            "$(unbalanced/" + programs.path().string());
}

}  // namespace
