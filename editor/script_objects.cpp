// Bitmap and font userdata: creation, metatables and collection.
#include "editor/script_objects.h"

#include "editor/bitmaps.h"
#include "editor/image_files.h"
#include "editor/lua_component.h"
#include "script/runtime/script_memory.h"
#include "script/runtime/script_state.h"
#include "script/runtime/script_natives.h"

#include <memory>

namespace {

// Frees what push_bitmap_object gave the userdata: the image handle and the memory charge. A
// script can also reach this as a method, because the metatable is its own __index, so the object
// must survive a second run. Clearing both fields ensures that: the later run deletes null and
// releases 0 bytes.
int collect_bitmap(lua_State* state) {
  auto* object = static_cast<t_bitmap_object*>(luaL_checkudata(state, 1, kBitmapMetatable));
  // Pixels about to be freed leave the editable set: a later bitmap may reuse their address.
  auto* component = static_cast<LuaComponent*>(get_script_state_owner(state));
  // juce::Image is a counted handle to shared pixels. A count of 1 means this object is the last
  // holder; at 2 or more the pixels live on elsewhere and must stay editable. This has to run
  // before the handle is given up, since forgetEditable looks the pixels up through it.
  if (component && object->image && object->image->getReferenceCount() == 1)
    component->forgetEditable(*object->image);
  // Takes ownership only after luaL_checkudata, which may raise; the image is deleted when the
  // function returns.
  std::unique_ptr<juce::Image> owned(object->image);
  object->image = nullptr;
  release_script_memory(state, object->charged);
  object->charged = 0;
  return 0;
}

// Fonts carry no memory charge, so only the heap copy is deleted. An object that never received a
// font holds null, and deleting that does nothing.
int collect_font(lua_State* state) {
  auto* object = static_cast<t_font_object*>(luaL_checkudata(state, 1, kFontMetatable));
  std::unique_ptr<juce::Font> owned(object->font);
  object->font = nullptr;
  return 0;
}

// The image of argument 1, or null when it holds none (the methods then return nothing).
juce::Image* bitmap_argument(lua_State* state) {
  // Raises for anything but a bitmap userdata. The image is null when the object was made from an
  // invalid image or has already been collected.
  auto* object = static_cast<t_bitmap_object*>(luaL_checkudata(state, 1, kBitmapMetatable));
  return object->image;
}

int bitmap_width(lua_State* state) {
  const juce::Image* image = bitmap_argument(state);
  if (!image) return 0;
  lua_pushinteger(state, image->getWidth());
  return 1;
}

int bitmap_height(lua_State* state) {
  const juce::Image* image = bitmap_argument(state);
  if (!image) return 0;
  lua_pushinteger(state, image->getHeight());
  return 1;
}

// Every format other than RGB and ARGB is reported as "single", so a format added to the library
// would also fall under that name.
const char* format_name(juce::Image::PixelFormat format) {
  if (format == juce::Image::RGB) return "rgb";
  if (format == juce::Image::ARGB) return "rgba";
  return "single";
}

int bitmap_pixel_format(lua_State* state) {
  const juce::Image* image = bitmap_argument(state);
  if (!image) return 0;
  lua_pushstring(state, format_name(image->getFormat()));
  return 1;
}

}  // namespace

void register_bitmap_metatable(lua_State* state) {
  // luaL_newmetatable pushes the table in either case but returns 0 when the name is already
  // registered, so a repeated call adds nothing and only pops.
  if (luaL_newmetatable(state, kBitmapMetatable)) {
    static const luaL_Reg methods[] = {{"__gc", guarded_native<collect_bitmap>},
                                       {"PixelFormat", guarded_native<bitmap_pixel_format>},
                                       {"Width", guarded_native<bitmap_width>},
                                       {"Height", guarded_native<bitmap_height>},
                                       {"Clone", guarded_native<bitmap_clone>},
                                       {"CopyAlphaChannel", guarded_native<bitmap_copy_alpha_channel>},
                                       {"InvertAlphaChannel", guarded_native<bitmap_invert_alpha_channel>},
                                       {"Editable", guarded_native<bitmap_editable>},
                                       {"Clear", guarded_native<bitmap_clear>},
                                       {nullptr, nullptr}};
    luaL_register(state, nullptr, methods);
    // The metatable serves as its own __index, which is how bitmap:Width() finds its function.
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
  }
  lua_pop(state, 1);
}

// Sets no __index: a font has no methods and scripts can only hand it back to library functions.
void register_font_metatable(lua_State* state) {
  if (luaL_newmetatable(state, kFontMetatable)) {
    lua_pushcfunction(state, collect_font);
    lua_setfield(state, -2, "__gc");
  }
  lua_pop(state, 1);
}

void push_bitmap_object(lua_State* state, const juce::Image& image) {
  auto* object = static_cast<t_bitmap_object*>(lua_newuserdata(state, sizeof(t_bitmap_object)));
  // New userdata memory is uninitialised, so both fields are set before the metatable is attached;
  // from then on collect_bitmap may read them.
  object->image = nullptr;
  object->charged = 0;
  luaL_getmetatable(state, kBitmapMetatable);
  lua_setmetatable(state, -2);
  if (!image.isValid()) return;
  // The charge comes before the image is stored and is recorded only once it has gone through, so
  // collection never gives back memory that was not charged.
  charge_script_memory(state, image_bytes(image));
  object->charged = image_bytes(image);
  // Copying a juce::Image shares its pixels instead of duplicating them. The userdata owns this
  // handle until collect_bitmap deletes it.
  object->image = std::make_unique<juce::Image>(image).release();
}

juce::Image new_script_image(lua_State* state, juce::Image::PixelFormat format, int width,
                             int height, bool clear) {
  // The charge is computed from the format and dimensions alone, so it is made before
  // checked_image allocates any pixels.
  const ScriptMemoryCharge room(state, image_bytes(format, width, height));
  return checked_image(format, width, height, clear);
}

// Leaves the userdata on the stack and returns its address, which stays valid only while the
// script state still references the object. The null font makes it collectable before the caller
// fills it.
t_font_object* push_empty_font_object(lua_State* state) {
  auto* object = static_cast<t_font_object*>(lua_newuserdata(state, sizeof(t_font_object)));
  object->font = nullptr;
  luaL_getmetatable(state, kFontMetatable);
  lua_setmetatable(state, -2);
  return object;
}

void push_font_object(lua_State* state, const juce::Font& font) {
  push_empty_font_object(state)->font = std::make_unique<juce::Font>(font).release();
}
