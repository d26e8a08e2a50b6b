// The libzub package: its tables and package.loaded entries, the timing and debugging globals,
// uuid, zlib and the socket and MIME cores.
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "script_test.h"
#include "script/runtime/libzub.h"

namespace {

// Each test starts with the interpreter running and the package's tables already in place as
// globals. Most checks are made in Lua, where comparing two tables tests that they are the same
// object and not merely alike.
class Libzub : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    start();
  }
};

TEST_F(Libzub, TablesAreGatheredAndRegisteredUnderTheirNames) {
  for (const char* name : {"utf8", "crypto", "zlib", "uuid", "socket", "mime"}) {
    const std::string n = name;
    EXPECT_TRUE(truth("return libzub." + n + " == " + n)) << name;
  }
  // These four are registered under two names, the bare one and the one with the package prefix.
  // The socket and MIME cores are registered only under their full core names, so the bare entries
  // must stay nil.
  for (const char* name : {"utf8", "crypto", "zlib", "uuid"}) {
    const std::string n = name;
    EXPECT_TRUE(truth("return package.loaded." + n + " == " + n)) << name;
    EXPECT_TRUE(truth("return package.loaded['libzub." + n + "'] == " + n)) << name;
  }
  EXPECT_TRUE(truth("return package.loaded['libzub.socket.core'] == socket"));
  EXPECT_TRUE(truth("return package.loaded['libzub.mime.core'] == mime"));
  EXPECT_TRUE(truth("return package.loaded.socket == nil and package.loaded.mime == nil"));
  EXPECT_EQ(text("return type(socket.tcp)"), "function");
  EXPECT_EQ(text("return (socket._VERSION:match('^LuaSocket'))"), "LuaSocket");
}

TEST_F(Libzub, OpeningTwiceKeepsTheSameTables) {
  // The global holds the first table, so that the comparison after the second opening is one of
  // identity.
  eval("firstCrypto = crypto");
  open_libzub_core(state_);
  // The opener is called straight from C++ here, so it must leave nothing behind on the stack.
  EXPECT_EQ(lua_gettop(state_), 0);
  EXPECT_TRUE(truth("return crypto == firstCrypto and package.loaded['libzub.crypto'] == crypto"));
  EXPECT_TRUE(truth("return package.loaded.socket == nil"));
}

TEST_F(Libzub, FixedGlobals) {
  EXPECT_EQ(text("return c_traceback()"), "traceback not supported on Windows");
  EXPECT_FALSE(truth("return isDebugBuild()"));
  EXPECT_EQ(number("return getBitness()"), sizeof(void*) * 8);
  // Only the growth of the clock is checked, so the test depends neither on its unit nor on how
  // exact the sleep is.
  EXPECT_GT(number("local a = timestamp(); msleep(2); return timestamp() - a"), 0.0);
  EXPECT_TRUE(eval("msleep('soon')").error);
}

TEST_F(Libzub, IsDebuggingFollowsTheEnvironmentVariable) {
  // A value inherited from the shell would make the first check fail. An attached debugger would
  // do so too, hence the skip.
  unsetenv("ZUB_IS_DEBUGGING");
  if (debugger_attached()) GTEST_SKIP() << "a debugger is attached";
  EXPECT_FALSE(truth("return isDebugging()"));
  EnvironmentSetting set("ZUB_IS_DEBUGGING", "");
  EXPECT_TRUE(truth("return isDebugging()"));
}

TEST_F(Libzub, DebugPrintSendsOneTabSeparatedLine) {
  // Every value is followed by a tab, the last one included, and the newline closes the line. When
  // __tostring fails, its error text is sent instead, without tab or newline; level 0 keeps the
  // script position out of that text. An error value that is a table has no text, so a fixed one
  // is sent.
  struct {
    const char* call;
    const char* sent;
  } cases[] = {
      {"debugPrint()", "\n"},
      {"debugPrint(nil, false)", "nil\tfalse\t\n"},
      {"debugPrint('a', 1.5, true)", "a\t1.5\ttrue\t\n"},
      {"debugPrint(setmetatable({}, {__tostring = function() error('no text', 0) end}))",
       "no text"},
      {"debugPrint(setmetatable({}, {__tostring = function() error({}) end}))",
       "error in debug_print"},
  };
  for (const auto& c : cases) {
    // Output from the previous case would otherwise be compared as well.
    debugOutput_.clear();
    EXPECT_FALSE(eval(c.call).error) << c.call;
    EXPECT_EQ(debugOutput_, c.sent) << c.call;
  }
}

TEST_F(Libzub, UuidsAreRandomVersionFourTexts) {
  const std::string a = text("return uuid.generate()");
  // The fixed positions read below need the full length.
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_NE(std::string("0123456789abcdef").find(a[i]), std::string::npos) << a;
    }
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
  // the two top bits are 10, which leaves only 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  const std::string hex = text("return uuid.generateHex()");
  // The 36 characters less the four hyphens.
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find('-'), std::string::npos);
  EXPECT_NE(hex, text("return uuid.generateHex()"));
}

TEST_F(Libzub, ZlibRoundTripsWithEitherWrapper) {
  // The long inputs span several of the 64 KB pieces the compressor counts its work by, and stay
  // far inside a callback's budget on a busy machine.
  const char* inputs[] = {"''", "'short text'", "('abc' .. string.char(0)):rep(50000)",
                          "(function() local t = {} for i = 1, 30000 do t[i] = "
                          "string.char(i % 251) .. i end return table.concat(t) end)()"};
  for (const char* input : inputs) {
    for (const char* gzip : {"false", "true"}) {
      // The comparison is made inside Lua, so long texts and zero bytes need not cross into C++.
      // The allowance of 40 bytes covers the wrapper and the block headers when a short input does
      // not shrink. decompress is not told which wrapper was used and has to recognise it.
      const std::string chunk = std::string("local s = ") + input +
                                " local c = zlib.compress(s, " + gzip +
                                ") return zlib.decompress(c) == s, #c <= #s + 40, #s";
      const LuaValueList r = eval(chunk);
      ASSERT_FALSE(r.error) << input;
      EXPECT_TRUE(r.values[0].flag) << input << " gzip " << gzip;
      EXPECT_TRUE(r.values[1].flag) << input;
    }
  }
  EXPECT_EQ(text("return zlib.compress('')"), "");
  EXPECT_EQ(text("return zlib.decompress('')"), "");
  // 1F 8B are the two bytes that open every gzip stream.
  EXPECT_EQ(number("return zlib.compress('x', true):byte(1)"), 0x1F);
  EXPECT_EQ(number("return zlib.compress('x', true):byte(2)"), 0x8B);
  // Five full pieces of 64 KB and 17 bytes more, 327697 in all, so the last piece is a partial
  // one.
  EXPECT_EQ(number("return #zlib.decompress(zlib.compress(('z'):rep(65536 * 5 + 17)))"),
            65536 * 5 + 17);
}

TEST_F(Libzub, ZlibFailuresAreScriptErrorsWithZlibsCode) {
  // zlib's -3 stands for damaged data and -5 for no further progress: with its last 8 bytes cut
  // off, the stream runs out of input before its end.
  struct {
    const char* chunk;
    const char* message;
  } cases[] = {
      {"zlib.decompress('this is not a zlib stream')", "zlib inflate error -3"},
      {"local c = zlib.compress(('abc'):rep(1000)) zlib.decompress(c:sub(1, #c - 8))",
       "zlib inflate error -5"},
  };
  for (const auto& c : cases) {
    // The chunk may hold several statements, so it is wrapped in a function for pcall, which turns
    // the error into an ordinary pair of results.
    const LuaValueList r = eval(std::string("local ok, e = pcall(function() ") + c.chunk +
                                " end) return ok, e");
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_FALSE(r.values[0].flag) << c.chunk;
    // The message is searched for rather than compared, which leaves room for a script position in
    // front of it.
    EXPECT_NE(r.values[1].text.find(c.message), std::string::npos) << r.values[1].text;
  }
}

// An interpreter heap that refuses to grow past its limit.
struct LimitedHeap {
  // The bytes handed out and not yet freed, kept up to date by limited_allocate.
  size_t used;
  size_t limit;
};

// Follows Lua's allocator contract: a new size of zero frees the block, and a null result for a
// larger size tells Lua that memory has run out.
void* limited_allocate(void* context, void* block, size_t old_size, size_t new_size) {
  auto* heap = static_cast<LimitedHeap*>(context);
  if (new_size == 0) {
    std::free(block);
    heap->used -= old_size;
    return nullptr;
  }
  // Only growth can be refused, since Lua counts on shrinking to succeed. With 4194204 bytes used
  // under a limit of 4194304, growing a block from 50 to 200 bytes needs 150 more and is turned
  // down. The old block stays valid and counted.
  if (new_size > old_size && heap->used + new_size - old_size > heap->limit) return nullptr;
  void* grown = std::realloc(block, new_size);
  // A failed realloc leaves the old block as it was, so the count must not move then.
  if (grown) heap->used = heap->used + new_size - old_size;
  return grown;
}

// The stream's state is released by the collector (leak checkers see it), and the script sees
// an ordinary error.
TEST(ZlibMemory, RunningOutOfMemoryMidStreamIsAScriptError) {
  // 16 MB of zeros pack into a small fraction of the 4 MB heap, so the input fits while the
  // unpacked text cannot, and memory runs out during inflation.
  const std::vector<Bytef> zeros(16 << 20, 0);
  std::vector<Bytef> packed(compressBound(zeros.size()));
  // compress2 reads the buffer's capacity from this variable and writes the packed length back.
  // The vector keeps its full size, so only packedSize tells how much to push.
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9), Z_OK);
  LimitedHeap heap{0, 4 << 20};
  lua_State* state = lua_newstate(limited_allocate, &heap);
  luaL_openlibs(state);
  luaopen_libzub_zlib(state);
  // Clears what the openers left, so that the two results below stand at indices 1 and 2.
  lua_settop(state, 0);
  ASSERT_EQ(luaL_loadstring(state, "return pcall(zlib.decompress, ...)"), 0);
  lua_pushlstring(state, reinterpret_cast<const char*>(packed.data()), packedSize);
  // The outer call succeeds because the pcall inside the script catches the error and returns
  // false with Lua's own message.
  ASSERT_EQ(lua_pcall(state, 1, 2, 0), 0);
  EXPECT_FALSE(lua_toboolean(state, 1));
  EXPECT_STREQ(lua_tostring(state, 2), "not enough memory");
  lua_settop(state, 0);
  // The same interpreter must still be able to compress and decompress after the failure.
  EXPECT_EQ(luaL_dostring(state, "return zlib.decompress(zlib.compress('again'))"), 0);
  EXPECT_STREQ(lua_tostring(state, -1), "again");
  // Closing frees the remaining blocks through limited_allocate, so heap has to outlive the state.
  lua_close(state);
}

// An instrument's scripts reach no network: the socket core keeps its clock and its waits only.
TEST_F(Libzub, SocketCoreMakesNoSockets) {
  // The functions exist, as the type check on socket.tcp shows, but calling them raises an error.
  for (const char* call : {"socket.tcp()", "socket.udp()", "socket.connect('127.0.0.1', 9)",
                           "socket.dns.toip('localhost')"})
    EXPECT_TRUE(eval(std::string("return ") + call).error) << call;
  // Told at the line that called it, through pcall.
  EXPECT_TRUE(truth("return select(2, pcall(socket.tcp)):find("
                    "'^%[string \".-%]:%d+: socket.tcp: the network is not offered to scripts$') "
                    "== 1"));
  EXPECT_EQ(text("return type(socket.gettime())"), "number");
}

TEST_F(Libzub, MimeCoreEncodes) {
  // The extra parentheses keep only the first result. Three bytes make exactly four Base64
  // characters, so no padding appears.
  EXPECT_EQ(text("return (mime.b64('abc'))"), "YWJj");
  EXPECT_EQ(text("return (mime.unb64('YWJj'))"), "abc");
}

TEST(LibzubExport, MimeOpenerIsExportedUnderItsPackageName) {
  lua_State* state = luaL_newstate();
  // Lua's loader derives this C name from "libzub.mime.core" by turning the dots into underscores.
  // The opener is called directly in a bare state and must return one value, the table.
  ASSERT_EQ(luaopen_libzub_mime_core(state), 1);
  lua_getfield(state, -1, "b64");
  EXPECT_TRUE(lua_isfunction(state, -1));
  lua_close(state);
}

}  // namespace
