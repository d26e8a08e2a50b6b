// Script-supplied graphics command lists into the editor's executor, drawn onto a small image.
// Input: up to 64 operations, each an opcode byte (most pick a known opcode), an item count and
// that many items, each a kind byte and its value: numbers (small, huge, NaN, infinite), texts,
// nil, truth values, tables of numbers, bitmap objects with and without image, font objects.
// Nothing may crash or hang; the stack and the drawing state come back as they were.
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "editor/fonts.h"
#include "editor/freetype_look_and_feel.h"
#include "editor/freetype_typeface.h"
#include "editor/graphics_commands.h"
#include "editor/script_objects.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

constexpr int kMaxOperations = 64;
constexpr int kMaxItems = 20;
constexpr int kSide = 64;
constexpr int kOpcodes[] = {0,   10,  20,  30,  100, 110, 120, 150, 160, 200, 210,
                            220, 250, 251, 260, 261, 270, 300, 310, 410, 500};

void push_item(lua_State* state, FuzzInput& input) {
  switch (input.byte() % 10) {
    case 0: lua_pushnil(state); return;
    case 1: lua_pushboolean(state, input.byte() & 1); return;
    case 2: lua_pushlstring(state, input.field().data(), 0); return;
    case 3: {
      const std::string text = input.field();
      lua_pushlstring(state, text.data(), text.size());
      return;
    }
    case 4: {
      const int count = input.byte() % 9;
      lua_createtable(state, count, 0);
      for (int i = 1; i <= count; ++i) {
        lua_pushnumber(state, input.number());
        lua_rawseti(state, -2, i);
      }
      return;
    }
    case 5: lua_getglobal(state, input.byte() % 2 ? "mask" : "picture"); return;
    case 6: lua_getglobal(state, "empty"); return;
    case 7: lua_getglobal(state, input.byte() % 2 ? "font" : "hollow"); return;
    default: lua_pushnumber(state, input.number()); return;
  }
}

void push_list(lua_State* state, FuzzInput& input) {
  lua_newtable(state);
  for (int op = 1; op <= kMaxOperations && input.more(); ++op) {
    const uint8_t pick = input.byte();
    const int items = input.byte() % kMaxItems;
    lua_newtable(state);
    const int opcode = pick < 240 ? kOpcodes[pick % std::size(kOpcodes)] : pick;
    lua_pushinteger(state, opcode);
    lua_rawseti(state, -2, 1);
    for (int item = 2; item <= items; ++item) {
      push_item(state, input);
      lua_rawseti(state, -2, item);
    }
    lua_rawseti(state, -2, op);
  }
}

constexpr const char* kFontFile = KESTREL_DEJAVU_FONTS "/DejaVuSansMono.ttf";

// Without the font every text would draw nothing, and the run would pass untried.
bool font_installed() {
  if (std::filesystem::is_regular_file(kFontFile)) return true;
  std::fprintf(stderr, "%s is missing: install Debian's fonts-dejavu-core\n", kFontFile);
  return false;
}

struct Harness {
  juce::ScopedJuceInitialiser_GUI framework;
  FreetypeLookAndFeel look;
  lua_State* state = luaL_newstate();
  TextImageCache cache;

  Harness() {
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    register_bitmap_metatable(state);
    register_font_metatable(state);
    juce::Image mask(juce::Image::SingleChannel, 8, 8, true);
    mask.clear({0, 0, 4, 8}, juce::Colours::white);
    push_bitmap_object(state, mask);
    lua_setglobal(state, "mask");
    push_bitmap_object(state, juce::Image(juce::Image::ARGB, 4, 4, true));
    lua_setglobal(state, "picture");
    push_bitmap_object(state, juce::Image());
    lua_setglobal(state, "empty");
    read_program_font_folder(KESTREL_DEJAVU_FONTS);
    push_font_object(state, juce::Font(KESTREL_DEJAVU_FONTS "|DejaVu Sans Mono", 12.0f, 0));
    lua_setglobal(state, "font");
    push_empty_font_object(state);
    lua_setglobal(state, "hollow");
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!font_installed()) std::exit(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  lua_State* state = harness.state;
  FuzzInput input(data, size);
  push_list(state, input);
  const int top = lua_gettop(state);
  juce::Image image(juce::Image::ARGB, kSide, kSide, true);
  {
    juce::Graphics graphics(image);
    if (!execute_command_list(state, graphics, harness.cache)) {
      fuzz_check(lua_isstring(state, -1), "an error is a message");
      lua_pop(state, 1);
    }
    fuzz_check(lua_gettop(state) == top, "the executor leaves the stack as it found it");
    fuzz_check(graphics.getClipBounds() == juce::Rectangle<int>(0, 0, kSide, kSide),
               "the clip comes back");
    graphics.setColour(juce::Colours::blue);
    graphics.fillAll();
  }
  fuzz_check(image.getPixelAt(kSide - 1, kSide - 1) == juce::Colours::blue, "the state comes back");
  lua_settop(state, 0);
  lua_gc(state, LUA_GCCOLLECT, 0);
  return 0;
}
