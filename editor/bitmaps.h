// The bitmap functions of platformGUI (create, load, save, crop, render a command list onto one,
// the process-wide named cache) and the methods of bitmap objects beyond their size and format.
// Sizes and files are outside input: every refusal is a script error or a false result.
#pragma once

#include <lua.hpp>

#include <cstddef>

// The pixels the process-wide named cache (addCachedBitmap) may hold, for every editor together;
// an entry past it is refused with a script error.
inline constexpr size_t kBitmapCacheBytes = size_t{128} << 20;

int create_bitmap(lua_State* state);
int load_png_file(lua_State* state);
int load_png_string(lua_State* state);
int save_png_file(lua_State* state);
int crop_bitmap(lua_State* state);
int render_gc_on_bitmap(lua_State* state);
int add_cached_bitmap(lua_State* state);
int get_cached_bitmap(lua_State* state);

int bitmap_clone(lua_State* state);
int bitmap_copy_alpha_channel(lua_State* state);
int bitmap_invert_alpha_channel(lua_State* state);
int bitmap_editable(lua_State* state);
int bitmap_clear(lua_State* state);
