// guiutil: its opener, custom typeface objects and their methods addGlyphs and save.
#include "editor/gui_util.h"
#include "editor/juce_text.h"

#include "editor/fonts.h"
#include "editor/gui_framework.h"
#include "editor/script_objects.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_natives.h"

#include <cmath>
#include <cstdio>

namespace {

// Characters are 16-bit codes.
constexpr double kCharacterCodes = 65536.0;

struct t_custom_typeface_object {
  juce::CustomTypeface* typeface;  // holds one reference; null once collected
};

const juce::Font& checked_font(lua_State* state, int index) {
  auto* object = static_cast<t_font_object*>(luaL_checkudata(state, index, kFontMetatable));
  if (!object->font) luaL_argerror(state, index, "bad font");
  return *object->font;
}

juce::CustomTypeface& checked_typeface(lua_State* state) {
  auto* object = static_cast<t_custom_typeface_object*>(
      luaL_checkudata(state, 1, kCustomTypefaceMetatable));
  if (!object->typeface) luaL_argerror(state, 1, "bad typeface");
  return *object->typeface;
}

juce::CustomTypeface* new_custom_typeface(const char* name, const juce::Font& font) {
  juce::Typeface::Ptr typeface(new juce::CustomTypeface());
  auto* custom = static_cast<juce::CustomTypeface*>(typeface.get());
  custom->setCharacteristics(juce_text(name), font.getAscent(), false, false, ' ');
  custom->incReferenceCount();
  return custom;
}

int create_custom_typeface(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  const juce::Font& font = checked_font(state, 2);
  auto* object = static_cast<t_custom_typeface_object*>(
      lua_newuserdata(state, sizeof(t_custom_typeface_object)));
  object->typeface = nullptr;
  luaL_getmetatable(state, kCustomTypefaceMetatable);
  lua_setmetatable(state, -2);
  object->typeface = new_custom_typeface(name, font);
  return 1;
}

int character_range(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::fmax(0.0, std::fmin(kCharacterCodes, value)));
}

void copy_glyphs(juce::CustomTypeface& typeface, const juce::Font& font, int start, int count) {
  typeface.addGlyphsFromOtherTypeface(*font.getTypefacePtr(), static_cast<juce::juce_wchar>(start),
                                      count);
}

int add_glyphs(lua_State* state) {
  juce::CustomTypeface& typeface = checked_typeface(state);
  const juce::Font& font = checked_font(state, 2);
  const double n = luaL_checknumber(state, 3);
  int start = 0;
  int count = character_range(n);
  if (lua_gettop(state) >= 4) {
    start = character_range(n) & 0xFFFF;
    count = std::min(character_range(luaL_checknumber(state, 4)),
                     static_cast<int>(kCharacterCodes) - start);
  }
  copy_glyphs(typeface, font, start, count);
  return 0;
}

// Writes the typeface into the open file and closes it.
void write_typeface(juce::CustomTypeface& typeface, std::FILE* file) {
  juce::MemoryOutputStream stream;
  typeface.writeToStream(stream);
  std::fwrite(stream.getData(), 1, stream.getDataSize(), file);
  std::fclose(file);
}

int save(lua_State* state) {
  juce::CustomTypeface& typeface = checked_typeface(state);
  const char* path = luaL_checkstring(state, 2);
  if (std::FILE* file = open_script_file_or_raise(state, "typeface:save", path, "wb"))
    write_typeface(typeface, file);
  return 0;
}

int collect_typeface(lua_State* state) {
  auto* object = static_cast<t_custom_typeface_object*>(
      luaL_checkudata(state, 1, kCustomTypefaceMetatable));
  if (object->typeface) object->typeface->decReferenceCount();
  object->typeface = nullptr;
  return 0;
}

void register_custom_typeface_metatable(lua_State* state) {
  if (luaL_newmetatable(state, kCustomTypefaceMetatable)) {
    static const luaL_Reg methods[] = {
        {"addGlyphs", guarded_native<add_glyphs>}, {"save", guarded_native<save>}, {"__gc", guarded_native<collect_typeface>}, {nullptr, nullptr}};
    luaL_register(state, nullptr, methods);
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
  }
  lua_pop(state, 1);
}

}  // namespace

extern "C" int luaopen_guiutil(lua_State* state) {
  acquire_gui_framework();
  static const luaL_Reg functions[] = {{"measureText", guarded_native<measure_text>},
                                       {"createFont", guarded_native<create_font>},
                                       {"createCustomTypeface", guarded_native<create_custom_typeface>},
                                       {nullptr, nullptr}};
  luaL_register(state, "guiutil", functions);
  register_font_metatable(state);
  register_custom_typeface_metatable(state);
  seal_script_state(state);
  return 1;
}
