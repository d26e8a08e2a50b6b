// The utf8 table: UTF-8 file names through open, dir, stat, rename and remove; the logical
// name order; case mapping; the special environment names; processes without a shell; the
// desktop opener; and the built-ins it replaces.
#include <fstream>

#include "platform/process.h"
#include "platform/utf8_text.h"
#include "script/runtime/libzub.h"
#include "script/runtime/script_files.h"
#include "script_test.h"

namespace fs = std::filesystem;

namespace {

// The files live in the data folder, where scripts write; the user trusts the instrument's
// folder, so that its scripts may run programs.
class Utf8Library : public ScriptTest {
 protected:
  // Gives a plain path the same path() call the TemporaryFolder members have, so the tests write
  // folder_.path() and instrument_.path() alike. It owns nothing: the folder itself lies under the
  // fixture's settings folder.
  struct DataFolder {
    fs::path folder;
    const fs::path& path() const { return folder; }
  };
  // The order matters. The base set-up installs the debug sink, the data folder and the trust
  // entry are written next, and only then does the state start, with a support path inside the
  // folder just trusted. start() also empties debugOutput_, so a test sees only the output its own
  // chunks cause.
  void SetUp() override {
    ScriptTest::SetUp();
    folder_.folder = dataFolder();
    trust(instrument_.path().string());
    start((instrument_.path() / "support.lua").c_str());
    // Lua keeps its own copy of the string. Chunks reach the folder through this global and add
    // the '/' themselves.
    lua_pushstring(state_, folder_.path().c_str());
    lua_setglobal(state_, "folder");
  }
  TemporaryFolder instrument_;
  DataFolder folder_;
};

// Lua's escapes are decimal and the expected text's are hexadecimal: \195\164 is C3 A4 and
// \226\153\170 is E2 99 AA, so both spell the same file name.
TEST_F(Utf8Library, NonAsciiFileNamesLiveAFullLife) {
  // The listed name is taken before the rename, so it is the original one. stat gives no value for
  // a missing file, and comparing the call with nil turns that into one boolean, which keeps the
  // later results at their positions.
  const LuaValueList r = eval(
      "local name = folder .. '/Kl\\195\\164nge \\226\\153\\170.txt'\n"
      "local f = assert(utf8.open(name, 'w')) f:write('hello') assert(f:close())\n"
      "local files, folders = utf8.dir(folder)\n"
      "local listed = files[1]\n"
      "local s = utf8.stat(name)\n"
      "local moved = name .. '.bak'\n"
      "assert(utf8.rename(name, moved))\n"
      "local back = utf8.open(moved):read('*a')\n"
      "assert(utf8.remove(moved))\n"
      "return listed, #files, #folders, files.root, s.type, s.size, back, utf8.stat(moved) == nil,"
      " type(s.modificationTime), type(s.accesTime), type(s.creationTime)");
  // Stops on an error, because the checks below index eleven results that a failed chunk would not
  // have returned.
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.values[0].text, "Kl\xC3\xA4nge \xE2\x99\xAA.txt");
  EXPECT_EQ(r.values[1].number, 1);
  EXPECT_EQ(r.values[2].number, 0);
  EXPECT_EQ(r.values[3].text, folder_.path().string() + "/");
  EXPECT_EQ(r.values[4].text, "regular");
  // The five bytes of 'hello': the handle was closed before stat, so the text had been flushed.
  EXPECT_EQ(r.values[5].number, 5);
  EXPECT_EQ(r.values[6].text, "hello");
  EXPECT_TRUE(r.values[7].flag);
  for (int i = 8; i <= 10; ++i) EXPECT_EQ(r.values[i].text, "number");
}

TEST_F(Utf8Library, DirSeparatesFoldersAndReportsMissingOnes) {
  fs::create_directory(folder_.path() / "sub");
  std::ofstream(folder_.path() / "a.txt") << "x";
  // The folder is passed with a trailing slash here and without one in the last call. The final
  // select counts what dir returns on success: the two tables and no error code.
  const LuaValueList listed = eval("local f, d = utf8.dir(folder .. '/') return #f, #d, d[1], "
                                   "f[1], d.root, select('#', utf8.dir(folder))");
  ASSERT_FALSE(listed.error);
  EXPECT_EQ(listed.values[0].number, 1);
  EXPECT_EQ(listed.values[1].number, 1);
  EXPECT_EQ(listed.values[2].text, "sub");
  EXPECT_EQ(listed.values[3].text, "a.txt");
  // A path given with its slash does not get a second one.
  EXPECT_EQ(listed.values[4].text, folder_.path().string() + "/");
  EXPECT_EQ(listed.values[5].number, 2);
  EXPECT_EQ(text("return utf8.stat(folder).type"), "directory");

  // A missing folder still answers two tables, both empty, and the first still has its root, so a
  // script can loop over them without a check. The failure shows only in the third value, the
  // errno code.
  const LuaValueList missing = eval("local f, d, code = utf8.dir(folder .. '/none') "
                                    "return #f, #d, f.root, code");
  EXPECT_EQ(missing.values[0].number, 0);
  EXPECT_EQ(missing.values[1].number, 0);
  EXPECT_EQ(missing.values[2].text, folder_.path().string() + "/none/");
  EXPECT_EQ(missing.values[3].number, ENOENT);
}

TEST_F(Utf8Library, FailuresFollowTheFileLibraryConvention) {
  const LuaValueList r = eval("return utf8.open(folder .. '/none/x', 'r')");
  // Checks the count before indexing: a failed open answers three values, the last two being the
  // message and the errno code.
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_EQ(r.values[0].type, LuaValue::kOtherType);
  EXPECT_EQ(r.values[1].text, folder_.path().string() + "/none/x: No such file or directory");
  EXPECT_EQ(r.values[2].number, ENOENT);
  // The message names the path moved from, not the one moved to.
  EXPECT_EQ(text("local _, m = utf8.rename(folder .. '/a', folder .. '/b') return m"),
            folder_.path().string() + "/a: No such file or directory");
  EXPECT_EQ(number("return select('#', utf8.remove(folder .. '/a'))"), 3);
  // stat differs from open, rename and remove: it answers nothing at all on failure. Counting with
  // select tells this from a returned nil, which would count as one.
  EXPECT_EQ(number("return select('#', utf8.stat(folder .. '/a'))"), 0);
  // A wrong argument type raises an error, while a failing file operation returns its reason.
  EXPECT_TRUE(eval("utf8.open({})").error);
  EXPECT_TRUE(truth("return utf8.open(folder .. '/' .. 12, 'w') ~= nil"));  // numbers convert
}

// A folder is not a file to open or remove, and a rename never replaces the name it moves to.
TEST_F(Utf8Library, FileCallsLeaveFoldersAndExistingNamesAlone) {
  fs::create_directory(folder_.path() / "sub");
  std::ofstream(folder_.path() / "old.txt") << "old";
  std::ofstream(folder_.path() / "new.txt") << "new";
  const std::string sub = (folder_.path() / "sub").string();
  const LuaValueList opened = eval("return utf8.open(folder .. '/sub')");
  ASSERT_EQ(opened.values.size(), 3u);
  // rfind with position 0 tests only whether the text starts with this prefix, so whatever follows
  // it in the message is left open.
  EXPECT_EQ(opened.values[1].text.rfind(sub + ": not a regular file", 0), 0u)
      << opened.values[1].text;
  EXPECT_EQ(opened.values[2].number, EINVAL);
  EXPECT_EQ(number("return select('#', utf8.remove(folder .. '/sub'))"), 3);
  EXPECT_TRUE(fs::is_directory(sub));
  const LuaValueList renamed = eval("return utf8.rename(folder .. '/old.txt', folder .. '/new.txt')");
  ASSERT_EQ(renamed.values.size(), 3u);
  // Again the source path is named, although the name that exists already is the target.
  EXPECT_EQ(renamed.values[1].text, folder_.path().string() + "/old.txt: File exists");
  // Reading new.txt first and old.txt second gives "new" and then "old", which shows that neither
  // file was moved or overwritten.
  EXPECT_EQ(text("return utf8.open(folder .. '/new.txt'):read('*a') .. "
                 "utf8.open(folder .. '/old.txt'):read('*a')"),
            "newold");
  // The same source moves once the target name is free, also into another folder.
  EXPECT_TRUE(truth("return utf8.rename(folder .. '/old.txt', folder .. '/sub/moved.txt')"));
  EXPECT_TRUE(fs::exists(folder_.path() / "sub" / "moved.txt"));
}

TEST_F(Utf8Library, HandlesAreTheInterpretersFiles) {
  // The handle from utf8.open is passed to the standard io.close and io.type, which accept only
  // the interpreter's own file objects. Reading a closed file raises an error, so that read runs
  // inside pcall and its false is returned.
  const LuaValueList r = eval(
      "local name = folder .. '/lines.txt'\n"
      "local f = utf8.open(name, 'w') f:write('one\\ntwo\\n') f:close()\n"
      "local n = 0 for line in utf8.open(name):lines() do n = n + 1 end\n"
      "local g = utf8.open(name) local closed = io.close(g)\n"
      "local ok = pcall(function() return g:read('*l') end)\n"
      "return n, io.type(g), closed, ok");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.values[0].number, 2);
  EXPECT_EQ(r.values[1].text, "closed file");
  EXPECT_TRUE(r.values[2].flag);
  EXPECT_FALSE(r.values[3].flag);
  // A pipe's read waits on the command as long as it likes: no script gets one.
  EXPECT_NE(text("return select(2, pcall(utf8.popen, 'echo piped'))")
                .find("running programs is refused"),
            std::string::npos);
  // Writing to a command is refused like reading from one, even though this fixture's instrument
  // folder is trusted.
  EXPECT_TRUE(eval("return utf8.popen('cat > ' .. folder .. '/w.txt', 'wb')").error);
}

TEST_F(Utf8Library, LogicalOrderAndCaseMapping) {
  EXPECT_TRUE(truth("return utf8.less('take2', 'take10')"));
  EXPECT_FALSE(truth("return utf8.less('take10', 'take2')"));
  // less is strict: names that differ only in case compare equal, so neither comes before the
  // other.
  EXPECT_FALSE(truth("return utf8.less('Same', 'same')"));
  // Digits count as a number and case is ignored, so 1, 2, 10 order the three b names, where a
  // plain byte order would put B2 first and b10 before b2.
  EXPECT_EQ(text("local t = {'b10', 'B2', 'a', 'b1'} utf8.sort(t) return table.concat(t, ' ')"),
            "a b1 B2 b10");
  // The method call on 'xyz' finds upper through the string table, so it covers the replaced
  // built-in as well as the utf8 name.
  EXPECT_EQ(text("return utf8.upper('abc') .. ('xyz'):upper() .. string.lower('QR')"), "ABCXYZqr");
  // In a010 and a10 both digit runs read as ten, so they tie. Accented and Greek letters tie with
  // their other case, but an accented e sorts after a plain one.
  const struct {
    const char* a;
    const char* b;
    int order;
  } orders[] = {{"a2", "a10", -1}, {"a010", "a10", 0},  {"file", "File", 0},
                {"a", "ab", -1},   {"x9y", "x9z", -1},  {"99", "100", -1},
                {"b", "A", 1},     {"\xC3\xA9", "e", 1}, {"\xFF", "\xFE", 1},
                {"\xC3\x89lan", "\xC3\xA9lan", 0}, {"\xCE\x91", "\xCE\xB1", 0}};
  // The result must be exactly -1, 0 or 1; its sign alone would not pass.
  for (const auto& o : orders) EXPECT_EQ(logical_compare(o.a, o.b), o.order) << o.a << " " << o.b;
  // A C++ hex escape takes in the hex digits that follow it. The z ends this one; a letter from a
  // to f in its place would become part of the escape.
  EXPECT_EQ(utf8_upper("a\xFFz"), "A\xFFZ");  // invalid bytes pass through
}

TEST_F(Utf8Library, SpecialEnvironmentNames) {
  // On Linux this link points at the running test program, so the expected folder and file name
  // hold wherever the tests are built.
  const fs::path program = fs::canonical("/proc/self/exe");
  // The special names match in either case, as the mixed spellings in these calls show.
  EXPECT_EQ(text("return utf8.getenv('modulepath')"), program.parent_path().string());
  EXPECT_EQ(text("return utf8.getenv('MODULENAME')"), program.filename().string());
  EXPECT_EQ(text("return os.getenv('ModuleBaseName')"), "");  // the program has no extension
  {
    EnvironmentSetting programFiles("PROGRAMFILES(X86)", "/fixture/programs");
    EXPECT_EQ(text("return os.getenv('programfiles(x86)')"), "/fixture/programs");
  }
  // With the variable unset, the answer falls back to the install prefix.
  unsetenv("PROGRAMFILES");
  EXPECT_EQ(text("return utf8.getenv('PROGRAMFILES')"), KESTREL_INSTALL_PREFIX_FOR_TESTS);
  {
    // APPDATA must be unset for the configuration folder to be used. The trailing slash given here
    // is dropped from the answer, and once APPDATA is set below it takes precedence.
    EnvironmentSetting config("XDG_CONFIG_HOME", "/fixture/config/");
    unsetenv("APPDATA");
    EXPECT_EQ(text("return utf8.getenv('APPDATA')"), "/fixture/config");
    EXPECT_EQ(text("return utf8.getuserdatapath()"), "/fixture/config");
    EnvironmentSetting appData("APPDATA", "/fixture/appdata");
    EXPECT_EQ(text("return utf8.getenv('appdata')"), "/fixture/appdata");
    EXPECT_EQ(text("return utf8.getuserdatapath()"), "/fixture/appdata");
  }
  EnvironmentSetting ordinary("KESTREL_ORDINARY", "value");
  EXPECT_EQ(text("return utf8.getenv('KESTREL_ORDINARY')"), "value");
  // Ordinary names are matched with their exact case, unlike the special ones, and an unknown name
  // answers no value instead of nil.
  EXPECT_EQ(number("return select('#', utf8.getenv('kestrel_ordinary'))"), 0);
  EXPECT_EQ(number("return select('#', utf8.getenv('KESTREL_NOT_SET_ANYWHERE'))"), 0);
}

// A script reads no other variable of the user's: whatever it holds could go into a saved state.
TEST_F(Utf8Library, OtherEnvironmentVariablesAnswerNothing) {
  EnvironmentSetting token("GITHUB_TOKEN", "ghp_secret");
  EnvironmentSetting home("HOME", "/home/musician");
  EnvironmentSetting debugging("ZUB_IS_DEBUGGING", "1");
  // Some of these may be set on the machine running the tests and others not; the answer has to be
  // the same either way. Both function names are tried because scripts can reach the lookup
  // through either.
  for (const char* name : {"GITHUB_TOKEN", "HOME", "USER", "PATH", "LD_PRELOAD", "kestrel_x"}) {
    for (const char* function : {"os.getenv", "utf8.getenv"}) {
      EXPECT_EQ(number(std::string("return select('#', ") + function + "('" + name + "'))"), 0)
          << function << " " << name;
    }
  }
  EXPECT_EQ(text("return os.getenv('ZUB_IS_DEBUGGING')"), "1");
  // Path expansion keeps to the same limit: the reference stays in the text as written.
  EXPECT_EQ(expand_environment_parts("$(GITHUB_TOKEN)/x"), "$(GITHUB_TOKEN)/x");
}

TEST_F(Utf8Library, FoldersAndTheCurrentDirectory) {
  // Taken before the chunks run, to be compared with the process's folder after the chdir call.
  const fs::path before = fs::current_path();
  EXPECT_TRUE(truth("return utf8.mkdir(folder .. '/made')"));
  // Making a folder that exists answers false without raising an error, which truth() would report
  // as a failure.
  EXPECT_FALSE(truth("return utf8.mkdir(folder .. '/made')"));
  EXPECT_EQ(text("return utf8.pwd()"), before.string());
  // The current folder is the whole host's.
  const LuaValueList message =
      eval("local ok, e = pcall(utf8.chdir, folder .. '/made') return e");
  // Told at the line that called it, through pcall.
  EXPECT_EQ(message.values[0].text,
            "[string \"local arg = {...};...\"]:2: utf8.chdir: changes the whole host process, "
            "not the script's state");
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(Utf8Library, ExecuteRunsProgramsWithoutAShell) {
  EXPECT_EQ(number("return utf8.execute('true')"), 0);
  // The answer is the exit code itself. A shell runs here only because the command names sh as its
  // program, and the quotes keep "exit 3" one argument.
  EXPECT_EQ(number("return os.execute('sh -c \"exit 3\"')"), 3);
  EXPECT_EQ(number("return select('#', utf8.execute())"), 0);
  // Shell syntax reaches the program as plain arguments.
  const std::string marker = (folder_.path() / "marker").string();
  // A shell would end echo at the semicolon and then run touch, creating the marker. Without one,
  // echo merely receives those words.
  eval("utf8.execute('echo hi; touch " + marker + "')");
  EXPECT_FALSE(fs::exists(marker));
  const LuaValueList missing = eval("return utf8.execute('kestrel-no-such-program --flag')");
  ASSERT_EQ(missing.values.size(), 2u);
  EXPECT_EQ(missing.values[0].type, LuaValue::kOtherType);
  EXPECT_EQ(missing.values[1].number, ENOENT);
  // Comparing the whole captured output also shows that the earlier calls in this test wrote
  // nothing to the debug sink.
  EXPECT_EQ(debugOutput_, "CreateProcessW failed.kestrel-no-such-program --flag\n");
  // The socket library makes this process ignore SIGPIPE; a child must not inherit that.
  EXPECT_EQ(eval("return utf8.execute('sh -c \"kill -PIPE $$\"')").values[0].type,
            LuaValue::kOtherType);
}

TEST(CommandLine, SplitsLikeTheWindowsRuntime) {
  // Backslashes are special only before a quote. Three and a quote give one backslash and a
  // literal quote; two and a quote give one backslash and open a quoted part, so the blank in "b
  // c" does not split. An empty pair of quotes is an empty argument, and a blank line has no
  // arguments.
  const struct {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog a  b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"two words\"", {"C:\\Program Files\\x.exe", "two words"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\b \"\"", {"a\\b", ""}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

// Replaces the desktop's opener with a fixture script and reads back what reached it, so that no
// real application is started.
class DesktopOpener : public Utf8Library {
 protected:
  void SetUp() override {
    Utf8Library::SetUp();
    set_shell_opener(fixture_folder("bin/record_open.sh").c_str());
  }
  void TearDown() override {
    // The opener is set through a free function and not on the script state, so closing the state
    // would not undo it.
    set_shell_opener(nullptr);
    Utf8Library::TearDown();
  }
  // Reads the whole record; a file that was never written gives an empty string.
  std::string recorded() {
    std::ifstream in(record_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Members are initialised in the order they are declared: the folder must exist before the path
  // is built from it, and the path before it goes into the environment.
  TemporaryFolder records_;
  std::string record_ = (records_.path() / "opened").string();
  EnvironmentSetting recordSetting_{"KESTREL_OPEN_RECORD", record_};
};

TEST_F(DesktopOpener, FilesGoToTheOpenerAsOneArgument) {
  EXPECT_FALSE(truth("return utf8.launch('/music/my song; rm -rf x.wav', '--ignored')"));
  EXPECT_TRUE(truth("return utf8.reveal('/music/a folder')"));
  EXPECT_TRUE(eval("utf8.launch('/music/x.wav', {})").error);
  // Two lines for three calls: the one with a table as its argument failed before reaching the
  // opener. The blanks and the semicolon arrive intact, and '--ignored' is not passed on.
  EXPECT_EQ(recorded(), "/music/my song; rm -rf x.wav\n/music/a folder\n");
  EnvironmentSetting fail("KESTREL_OPEN_FAIL", "1");
  EXPECT_FALSE(truth("return utf8.reveal('/music')"));
}

TEST_F(Utf8Library, BuiltInsAreReplacedAndLoadfileReadsText) {
  // Lua compares functions by identity, so each pair must be the very same function under two
  // names.
  for (const char* pair : {"io.open == utf8.open",
                           "os.getenv == utf8.getenv", "os.execute == utf8.execute",
                           "os.remove == utf8.remove", "os.rename == utf8.rename",
                           "loadfile == utf8.loadfile", "string.upper == utf8.upper",
                           "string.lower == utf8.lower"})
    EXPECT_TRUE(truth(std::string("return ") + pair)) << pair;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // chunk loads it.
  std::ofstream(folder_.path() / "chunk.lua") << "return 6 * 7";
  std::ofstream(folder_.path() / "broken.lua") << "return return";
  EXPECT_EQ(number("return loadfile(folder .. '/chunk.lua')()"), 42);
  // A syntax error comes back as a second value and is not raised.
  EXPECT_EQ(text("local f, e = loadfile(folder .. '/broken.lua') return type(e)"), "string");
  EXPECT_EQ(text("local f, e = loadfile(folder .. '/none.lua') return e"),
            folder_.path().string() + "/none.lua: No such file or directory");
  const LuaValueList unreadable = eval("return loadfile(folder)");
  ASSERT_FALSE(unreadable.error);
  // loadfile answers two values on failure, without the errno code that open adds as a third.
  ASSERT_EQ(unreadable.values.size(), 2u);
  EXPECT_EQ(unreadable.values[0].type, LuaValue::kOtherType);
  EXPECT_EQ(unreadable.values[1].text.rfind(folder_.path().string() + ": not a regular file", 0),
            0u);
}

// loadfile reads as every script file is read, at most 16 MB: a file one byte longer is refused
// with the reason, before its text is compiled (it read the whole file, up to the memory cap).
TEST_F(Utf8Library, LoadfileReadsAtMostSixteenMegabytes) {
  // Two dashes, the filler and the newline make the limit less 8 bytes. "return 7" adds 8 and
  // lands exactly on the limit; the trailing blank in the other file makes it one byte longer.
  const std::string comment = "--" + std::string(kMostScriptFileBytes - 11, 'x') + "\n";
  std::ofstream(folder_.path() / "at.lua") << comment << "return 7";
  std::ofstream(folder_.path() / "past.lua") << comment << "return 7 ";
  EXPECT_EQ(number("return loadfile(folder .. '/at.lua')()"), 7);
  // tostring is needed because Lua cannot concatenate nil, and it shows that no function came back
  // with the reason.
  EXPECT_EQ(text("local f, e = loadfile(folder .. '/past.lua') return tostring(f) .. ' ' .. e"),
            "nil " + folder_.path().string() + "/past.lua: larger than the 16 MB a script file "
            "may have");
}

}  // namespace
