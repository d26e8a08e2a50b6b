// Script userdata of the editor: bitmap objects and font objects, each holding one framework
// object or none, freed by its metatable's __gc.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

inline constexpr const char* kBitmapMetatable = "LuaComponent.bitmap";
inline constexpr const char* kFontMetatable = "LuaComponent.font";

struct t_bitmap_object {
  juce::Image* image;  // null: the object holds no bitmap
  size_t charged;      // its pixels' bytes, charged to the state's memory cap while it lives
};

struct t_font_object {
  juce::Font* font;  // null: the object holds no font
};

// Both registrars leave the stack as it was; registering twice keeps the first metatable.
void register_bitmap_metatable(lua_State* state);
void register_font_metatable(lua_State* state);

// Pushes a new object holding a copy of the framework object (an invalid image: none). A
// bitmap's pixels are charged to the state's memory cap (script_memory.h) while the object
// holds them: std::bad_alloc past the cap.
void push_bitmap_object(lua_State* state, const juce::Image& image);
// A new image for a script of the state, its pixels charged while they are made (the object
// that takes them charges them again): std::bad_alloc past the cap or when they cannot be had.
juce::Image new_script_image(lua_State* state, juce::Image::PixelFormat format, int width,
                             int height, bool clear = true);
void push_font_object(lua_State* state, const juce::Font& font);
// Pushes an object holding none; the caller fills it before anything can raise again.
t_font_object* push_empty_font_object(lua_State* state);
