// Bitmaps from sizes and raw rows, from PNG or JPEG files and bytes, PNG output that replaces the
// file, and the alpha-channel methods.
#include "editor/bitmaps.h"

#include "editor/graphics_commands.h"
#include "editor/image_files.h"
#include "editor/image_resampler.h"
#include "editor/lua_component.h"
#include "editor/script_objects.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char* const kFormatNames[] = {"single", "rgb", "rgba", nullptr};
const juce::Image::PixelFormat kFormats[] = {juce::Image::SingleChannel, juce::Image::RGB,
                                             juce::Image::ARGB};
const int kBytesPerPixel[] = {1, 3, 4};

// The image of a bitmap object argument, or null when the object holds none.
juce::Image* bitmap_at(lua_State* state, int index) {
  return static_cast<t_bitmap_object*>(luaL_checkudata(state, index, kBitmapMetatable))->image;
}

int checked_side(lua_State* state, int index) {
  const lua_Number side = luaL_checknumber(state, index);
  if (!(side >= 1 && side <= kLargestImageSide))
    luaL_error(state, "Bitmap sides must be between 1 and %d.", kLargestImageSide);
  return static_cast<int>(side);
}

// Writes the picture into the open file and closes it.
bool save_png(const juce::Image& image, std::FILE* file) {
  juce::MemoryBlock bytes;
  const bool written = encode_png(image, bytes) &&
                       std::fwrite(bytes.getData(), 1, bytes.getSize(), file) == bytes.getSize();
  return std::fclose(file) == 0 && written;
}

enum class Loaded { kBitmap, kUnreadable, kInvalid, kTooLarge };

// Pushes the decoded bitmap. Its C++ objects are gone when it returns, so the caller may raise.
Loaded push_decoded(lua_State* state, const void* bytes, size_t size) {
  juce::Image image;
  std::string reason;
  if (!decode_image(bytes, size, image, reason))
    return reason == kImageTooLarge ? Loaded::kTooLarge : Loaded::kInvalid;
  push_bitmap_object(state, image);
  return Loaded::kBitmap;
}

// The open file's picture; the file is closed.
Loaded push_file(lua_State* state, std::FILE* file, const char* path) {
  std::string contents, error;
  if (!file || !read_open_script_file(state, file, path, SIZE_MAX, contents, error))
    return Loaded::kUnreadable;
  return push_decoded(state, contents.data(), contents.size());
}

// Every alpha byte (or coverage value) through the function, in place.
template <class Change>
void for_each_alpha(juce::Image& image, Change change) {
  juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      uint8_t* pixel = data.getPixelPointer(x, y);
      if (image.getFormat() == juce::Image::SingleChannel) change(*pixel);
      else {
        auto* argb = reinterpret_cast<juce::PixelARGB*>(pixel);
        uint8_t alpha = argb->getAlpha();
        change(alpha);
        argb->setARGB(alpha, argb->getRed(), argb->getGreen(), argb->getBlue());
      }
    }
}

juce::Image* alpha_bitmap(lua_State* state) {
  juce::Image* image = bitmap_at(state, 1);
  if (image && image->getFormat() == juce::Image::RGB) luaL_error(state, "Image has no alpha channel.");
  return image;
}

// The named entries, editable marks, info texts and cached bitmaps shared by every editor of the
// process; cached pixels live until the program ends.
struct t_bitmap_cache {
  std::mutex lock;
  std::map<std::string, juce::Image> entries;
  std::map<const juce::ImagePixelData*, bool> editable;
  std::map<std::string, std::string> info;
  std::vector<juce::Image> cached;
};

t_bitmap_cache& bitmap_cache() {
  static t_bitmap_cache cache;
  return cache;
}

// The component of a state, or null (a state of its own, as tests and harnesses make).
LuaComponent* owning_component(lua_State* state) {
  return static_cast<LuaComponent*>(get_script_state_owner(state));
}

void push_editable(lua_State* state, const juce::Image& image) {
  LuaComponent::fromScriptState(state)->markEditable(image);
  push_bitmap_object(state, image);
}

const char kNotEditable[] = "Expected editable bitmap object created with createBitmap.";

// The visible (alpha not 0) pixels' bounds; empty when there is none.
juce::Rectangle<int> visible_bounds(const juce::Image& image) {
  const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
  int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x)
      if (reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y))->getAlpha() != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1,
                                                                    bottom - top + 1);
}

void draw_scaled(juce::Image& target, const juce::Image& source) {
  juce::Graphics graphics(target);
  graphics.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
  graphics.drawImage(source, 0, 0, target.getWidth(), target.getHeight(), 0, 0,
                     source.getWidth(), source.getHeight());
}

// Brings the picture drawn at 1/scale of the bitmap's resolution to the bitmap's size.
juce::Image brought_to_size(const juce::Image& drawn, const juce::Image& bitmap, double scale,
                            const char* filter, float gamma) {
  const int width = bitmap.getWidth(), height = bitmap.getHeight();
  if (scale == 0.5 || scale == 0.25) {
    juce::Image source = drawn;
    if (scale == 0.25) {
      source = juce::Image(bitmap.getFormat(), 2 * width, 2 * height, true);
      draw_scaled(source, drawn);
    }
    juce::Image result(bitmap.getFormat(), width, height, true);
    draw_scaled(result, source);
    return result;
  }
  return resample_image(drawn, width, height, filter, gamma);
}

// Executes the list (stack top) onto the bitmap; false with the error message pushed. Its C++
// objects are gone when it returns, so the caller may raise.
bool render_list(lua_State* state, juce::Image& bitmap, double scale, const char* filter,
                 float gamma) {
  TextImageCache& cache = LuaComponent::fromScriptState(state)->textImageCache();
  if (scale == 1.0) {
    juce::Graphics graphics(bitmap);
    return execute_command_list(state, graphics, cache);
  }
  juce::Image drawn(bitmap.getFormat(), static_cast<int>(std::ceil(bitmap.getWidth() / scale)),
                    static_cast<int>(std::ceil(bitmap.getHeight() / scale)), true);
  {
    juce::Graphics graphics(drawn);
    if (!execute_command_list(state, graphics, cache)) return false;
  }
  const juce::Image sized = brought_to_size(drawn, bitmap, scale, filter, gamma);
  juce::Graphics graphics(bitmap);
  graphics.drawImageAt(sized, 0, 0);
  return true;
}

}  // namespace

int create_bitmap(lua_State* state) {
  LuaComponent::fromScriptState(state);
  const int width = checked_side(state, 1);
  const int height = checked_side(state, 2);
  const int format = luaL_checkoption(state, 3, nullptr, kFormatNames);
  const int bytes_per_pixel = kBytesPerPixel[format];
  size_t length = 0;
  const char* bytes = lua_isnoneornil(state, 4) ? nullptr : luaL_checklstring(state, 4, &length);
  const size_t expected = static_cast<size_t>(width) * height * bytes_per_pixel;
  if (bytes && length != expected)
    return luaL_error(state, "Data size is %d, expected %d (width * height * %d byte per pixel)",
                      static_cast<int>(length), static_cast<int>(expected), bytes_per_pixel);
  juce::Image image(kFormats[format], width, height, true);
  if (bytes) fill_image_rows(image, reinterpret_cast<const uint8_t*>(bytes), bytes_per_pixel);
  push_editable(state, image);
  return 1;
}

int load_png_file(lua_State* state) {
  LuaComponent::fromScriptState(state);
  const char* path = luaL_checkstring(state, 1);
  std::FILE* file = open_script_file_or_raise(state, "platformGUI.loadPNGFile", path, "rb");
  switch (push_file(state, file, path)) {
    case Loaded::kBitmap: return 1;
    case Loaded::kUnreadable: return luaL_error(state, "Could not open PNG file: %s", path);
    case Loaded::kTooLarge: return luaL_error(state, "%s", kImageTooLarge);
    default: return luaL_error(state, "PNG file %s is not valid.", path);
  }
}

int load_png_string(lua_State* state) {
  LuaComponent::fromScriptState(state);
  size_t length = 0;
  const char* bytes = luaL_checklstring(state, 1, &length);
  switch (push_decoded(state, bytes, length)) {
    case Loaded::kBitmap: return 1;
    case Loaded::kTooLarge: return luaL_error(state, "%s", kImageTooLarge);
    default: return luaL_error(state, "Provided PNG data is not valid.");
  }
}

int save_png_file(lua_State* state) {
  const juce::Image* image = bitmap_at(state, 1);
  const char* path = luaL_checkstring(state, 2);
  std::FILE* file =
      image ? open_script_file_or_raise(state, "platformGUI.savePNGFile", path, "wb") : nullptr;
  lua_pushboolean(state, file && save_png(*image, file));
  return 1;
}

int bitmap_clone(lua_State* state) {
  const juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  push_editable(state, image->createCopy());
  return 1;
}

int bitmap_copy_alpha_channel(lua_State* state) {
  const juce::Image* image = alpha_bitmap(state);
  if (!image) return 0;
  // A conversion to the same format would share the pixels.
  push_editable(state, image->getFormat() == juce::Image::SingleChannel
                           ? image->createCopy()
                           : image->convertedToFormat(juce::Image::SingleChannel));
  return 1;
}

int bitmap_invert_alpha_channel(lua_State* state) {
  juce::Image* image = alpha_bitmap(state);
  if (image) for_each_alpha(*image, [](uint8_t& alpha) { alpha = static_cast<uint8_t>(255 - alpha); });
  return 0;
}

int bitmap_editable(lua_State* state) {
  const juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  const LuaComponent* component = owning_component(state);
  lua_pushboolean(state, component && component->isEditable(*image));
  return 1;
}

int bitmap_clear(lua_State* state) {
  juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  const LuaComponent* component = owning_component(state);
  if (!component || !component->isEditable(*image))
    return luaL_error(state, "image:Clear() can only be called on editable images.");
  image->clear(image->getBounds());
  return 0;
}

int crop_bitmap(lua_State* state) {
  LuaComponent::fromScriptState(state);
  const juce::Image* image = bitmap_at(state, 1);
  if (!image || image->getFormat() != juce::Image::ARGB)
    return luaL_error(state, "cropBitmap: bitmap must be in RGBA format.");
  const juce::Rectangle<int> visible = visible_bounds(*image);
  if (visible.isEmpty()) return 0;
  if (visible == image->getBounds()) {
    lua_pushvalue(state, 1);
  } else {
    juce::Image cropped(juce::Image::ARGB, visible.getWidth(), visible.getHeight(), true);
    {
      juce::Graphics graphics(cropped);
      graphics.drawImageAt(*image, -visible.getX(), -visible.getY());
    }
    push_editable(state, cropped);
  }
  for (int value : {visible.getX(), visible.getY(), visible.getWidth(), visible.getHeight()})
    lua_pushinteger(state, value);
  return 5;
}

int render_gc_on_bitmap(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  juce::Image* image = bitmap_at(state, 2);
  if (!image || !component->isEditable(*image)) return luaL_argerror(state, 2, kNotEditable);
  const double scale = luaL_optnumber(state, 3, 1.0);
  const char* filter = luaL_optstring(state, 4, "lanczos4");
  const float gamma = static_cast<float>(luaL_optnumber(state, 5, 1.0));
  // A picture drawn at 1/scale must still be a bitmap.
  if (!(scale > 0.0) || std::ceil(image->getWidth() / scale) > kLargestImageSide ||
      std::ceil(image->getHeight() / scale) > kLargestImageSide)
    return luaL_error(state, "renderGCOnBitmap: scale %f gives no bitmap.", scale);
  // The filter name stays valid: the string is kept in the registry for the call.
  lua_pushvalue(state, 4);
  const int filter_reference = luaL_ref(state, LUA_REGISTRYINDEX);
  lua_settop(state, 1);
  const bool drawn = render_list(state, *image, scale, filter, gamma);
  luaL_unref(state, LUA_REGISTRYINDEX, filter_reference);
  if (!drawn) return lua_error(state);
  return 0;
}

int add_cached_bitmap(lua_State* state) {
  const LuaComponent* component = LuaComponent::fromScriptState(state);
  const char* name = luaL_checkstring(state, 1);
  luaL_checkany(state, 2);
  const juce::Image* image = lua_isnil(state, 2) ? nullptr : bitmap_at(state, 2);
  const char* info = luaL_optstring(state, 3, nullptr);
  t_bitmap_cache& cache = bitmap_cache();
  const std::lock_guard<std::mutex> locked(cache.lock);
  const juce::Image entry = image ? *image : juce::Image();
  cache.entries[name] = entry;
  if (entry.isValid()) {
    cache.cached.push_back(entry);
    cache.editable[entry.getPixelData()] = component->isEditable(entry);
  }
  if (info) cache.info[name] = info;
  return 0;
}

int get_cached_bitmap(lua_State* state) {
  LuaComponent* component = LuaComponent::fromScriptState(state);
  const char* name = luaL_checkstring(state, 1);
  juce::Image entry;
  bool found = false, editable = false, has_info = false;
  std::string info;
  {
    t_bitmap_cache& cache = bitmap_cache();
    const std::lock_guard<std::mutex> locked(cache.lock);
    const auto at = cache.entries.find(name);
    found = at != cache.entries.end();
    if (found) {
      entry = at->second;
      editable = entry.isValid() && cache.editable[entry.getPixelData()];
      const auto text = cache.info.find(name);
      has_info = text != cache.info.end();
      if (has_info) info = text->second;
    }
  }
  if (!found) return 0;
  if (editable) component->markEditable(entry);
  if (entry.isValid()) push_bitmap_object(state, entry);
  else lua_pushnil(state);
  if (has_info) lua_pushlstring(state, info.data(), info.size());
  else lua_pushnil(state);
  lua_pushboolean(state, true);
  return 3;
}
