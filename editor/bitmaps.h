// The bitmap functions of platformGUI (create, load, save) and the pixel methods of bitmap
// objects (Clone, CopyAlphaChannel, InvertAlphaChannel). Sizes and files are outside input:
// every refusal is a script error or a false result.
#pragma once

#include <lua.hpp>

int create_bitmap(lua_State* state);
int load_png_file(lua_State* state);
int load_png_string(lua_State* state);
int save_png_file(lua_State* state);

int bitmap_clone(lua_State* state);
int bitmap_copy_alpha_channel(lua_State* state);
int bitmap_invert_alpha_channel(lua_State* state);
