// The script library guiutil: font creation and text measurement as in platformGUI, and custom
// typefaces copied glyph by glyph from a font and saved in the framework's typeface format.
#pragma once

#include <lua.hpp>

inline constexpr const char* kCustomTypefaceMetatable = "LuaComponent.customTypeface";

extern "C" int luaopen_guiutil(lua_State* state);
