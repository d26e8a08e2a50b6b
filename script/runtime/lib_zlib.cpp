// Script table zlib: whole-buffer compression and decompression with the zlib or gzip wrapper.
// Written without C++ objects in the frames, because its errors are raised from them.
#include <zlib.h>

#include <climits>
#include <cstring>

#include "script/runtime/libzub.h"
#include "script/runtime/lua_support.h"

namespace {

constexpr int zlib_window = 15;
constexpr int gzip_window = 31;
// Window bits with automatic detection of the zlib or gzip header.
constexpr int detect_window = 47;
constexpr size_t inflate_piece = 65536;
// The stack holds at most this many pieces before they are joined.
constexpr int pieces_before_join = 20;

int zlib_compress(lua_State* state) {
  size_t length = 0;
  const char* data = luaL_checklstring(state, 1, &length);
  const int gzip = lua_toboolean(state, 2);
  if (length == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  if (length > UINT_MAX) return luaL_error(state, "zlib deflate error %d", Z_BUF_ERROR);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  int code = deflateInit2(&stream, 9, Z_DEFLATED, gzip ? gzip_window : zlib_window, 8,
                          Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return luaL_error(state, "zlib initialization error %d", code);
  const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
  // A userdata, so that the buffer is collected whatever happens next.
  auto* out = static_cast<Bytef*>(lua_newuserdata(state, bound));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(bound);
  code = deflate(&stream, Z_FINISH);
  const size_t produced = bound - stream.avail_out;
  deflateEnd(&stream);
  if (code != Z_STREAM_END) return luaL_error(state, "zlib deflate error %d", code);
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
  if (length > UINT_MAX) return luaL_error(state, "zlib inflate error %d", Z_BUF_ERROR);
  auto* area = static_cast<Bytef*>(lua_newuserdata(state, inflate_piece));
  const int base = lua_gettop(state);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  int code = inflateInit2(&stream, detect_window);
  if (code != Z_OK) return luaL_error(state, "zlib initialization error %d", code);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  do {
    stream.next_out = area;
    stream.avail_out = static_cast<uInt>(inflate_piece);
    code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) {
      inflateEnd(&stream);
      return luaL_error(state, "zlib inflate error %d", code);
    }
    lua_pushlstring(state, reinterpret_cast<const char*>(area), inflate_piece - stream.avail_out);
    if (lua_gettop(state) - base >= pieces_before_join) lua_concat(state, pieces_before_join);
  } while (code != Z_STREAM_END);
  inflateEnd(&stream);
  lua_concat(state, lua_gettop(state) - base);
  return 1;
}

const luaL_Reg zlib_functions[] = {
    {"compress", zlib_compress}, {"decompress", zlib_decompress}, {nullptr, nullptr}};

}  // namespace

int luaopen_libzub_zlib(lua_State* state) {
  return register_library(state, "zlib", zlib_functions, nullptr);
}
