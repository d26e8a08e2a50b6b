// Script table zlib: whole-buffer compression and decompression with the zlib or gzip wrapper.
// Written without C++ objects in the frames, because its errors are raised from them. Both work
// in pieces, each counted for the time budget; the output is a Lua string buffer, which the
// state's memory cap bounds.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "cmake/lua51_natives.h"
#include "script/runtime/libzub.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/script_natives.h"

namespace {

constexpr int kZlibWindow = 15;
constexpr int kGzipWindow = 31;
// Window bits with automatic detection of the zlib or gzip header.
constexpr int kDetectWindow = 47;
// Input bytes compressed between two counts; compressing at level 9 is slow work per byte.
constexpr size_t kDeflatePiece = 65536;
constexpr size_t kDeflateWorkPerByte = 4;

// A zlib stream inside a userdata whose collector ends it: a memory error raised while the
// output is built then cannot leak zlib's state.
struct t_stream_box {
  z_stream stream;
  int (*end)(z_streamp);  // null once ended or before it starts
};

void end_stream(t_stream_box* box) {
  if (box->end) box->end(&box->stream);
  box->end = nullptr;
}

// zlib's state is charged to the script's cap; past it zlib answers Z_MEM_ERROR.
voidpf charged_zalloc(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return script_c_allocate(static_cast<std::size_t>(items) * size);
}
void charged_zfree(voidpf, voidpf block) { script_c_free(block); }

// zlib's failure as a script error; its memory refused (past the cap) is Lua's own memory error.
int raise_zlib_error(lua_State* state, const char* what, int code) {
  if (code == Z_MEM_ERROR) kestrel_lua_memory_error(state);
  return luaL_error(state, "zlib %s error %d", what, code);
}

int collect_stream(lua_State* state) {
  end_stream(static_cast<t_stream_box*>(lua_touserdata(state, 1)));
  return 0;
}

t_stream_box* new_stream_box(lua_State* state) {
  auto* box = static_cast<t_stream_box*>(lua_newuserdata(state, sizeof(t_stream_box)));
  std::memset(box, 0, sizeof *box);
  box->stream.zalloc = charged_zalloc;
  box->stream.zfree = charged_zfree;
  if (luaL_newmetatable(state, "libzub.zlib.stream")) {
    lua_pushcfunction(state, collect_stream);
    lua_setfield(state, -2, "__gc");
  }
  lua_setmetatable(state, -2);
  return box;
}

int zlib_compress(lua_State* state) {
  size_t length = 0;
  const char* data = luaL_checklstring(state, 1, &length);
  const int gzip = lua_toboolean(state, 2);
  if (length == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  if (length > UINT_MAX) return raise_zlib_error(state, "deflate", Z_BUF_ERROR);
  t_stream_box* box = new_stream_box(state);
  z_stream& stream = box->stream;
  int code = deflateInit2(&stream, 9, Z_DEFLATED, gzip ? kGzipWindow : kZlibWindow, 8,
                          Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return raise_zlib_error(state, "initialization", code);
  box->end = deflateEnd;
  const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
  // A userdata, so that the buffer is collected whatever happens next.
  auto* out = static_cast<Bytef*>(lua_newuserdata(state, bound));
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(bound);
  // Fed in pieces without a flush between them: the output is the one-call output.
  size_t at = 0;
  do {
    const size_t piece = std::min(kDeflatePiece, length - at);
    count_native_bytes(state, piece * kDeflateWorkPerByte);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + at));
    stream.avail_in = static_cast<uInt>(piece);
    at += piece;
    code = deflate(&stream, at == length ? Z_FINISH : Z_NO_FLUSH);
  } while (at < length && code == Z_OK);
  const size_t produced = bound - stream.avail_out;
  end_stream(box);
  if (code != Z_STREAM_END) return raise_zlib_error(state, "deflate", code);
  lua_pushlstring(state, reinterpret_cast<const char*>(out), produced);
  return 1;
}

int zlib_decompress(lua_State* state) {
  size_t length = 0;
  const char* data = luaL_checklstring(state, 1, &length);
  if (length == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  if (length > UINT_MAX) return raise_zlib_error(state, "inflate", Z_BUF_ERROR);
  t_stream_box* box = new_stream_box(state);
  z_stream& stream = box->stream;
  int code = inflateInit2(&stream, kDetectWindow);
  if (code != Z_OK) return raise_zlib_error(state, "initialization", code);
  box->end = inflateEnd;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  // Lua's string buffer joins its pieces as it grows, in time proportional to the output.
  luaL_Buffer output;
  luaL_buffinit(state, &output);
  do {
    stream.next_out = reinterpret_cast<Bytef*>(luaL_prepbuffer(&output));
    stream.avail_out = static_cast<uInt>(LUAL_BUFFERSIZE);
    code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) {
      end_stream(box);
      return raise_zlib_error(state, "inflate", code);
    }
    luaL_addsize(&output, LUAL_BUFFERSIZE - stream.avail_out);
    count_native_bytes(state, LUAL_BUFFERSIZE);
  } while (code != Z_STREAM_END);
  end_stream(box);
  luaL_pushresult(&output);
  return 1;
}

const luaL_Reg kZlibFunctions[] = {
    {"compress", guarded_native<zlib_compress>}, {"decompress", guarded_native<zlib_decompress>}, {nullptr, nullptr}};

}  // namespace

int luaopen_libzub_zlib(lua_State* state) {
  return register_library(state, "zlib", kZlibFunctions, nullptr);
}
