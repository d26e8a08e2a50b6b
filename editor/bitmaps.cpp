// Bitmaps from sizes and raw rows, from PNG or JPEG files and bytes, PNG output that replaces the
// file, and the alpha-channel methods.
#include "editor/bitmaps.h"

#include "editor/image_files.h"
#include "editor/lua_component.h"
#include "editor/script_objects.h"

#include <string>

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

bool save_png(const juce::Image& image, const char* path) {
  juce::MemoryBlock bytes;
  if (!encode_png(image, bytes)) return false;
  std::unique_ptr<juce::FileOutputStream> stream = replacing_stream(path);
  if (!stream || !stream->write(bytes.getData(), bytes.getSize())) return false;
  stream->flush();
  return stream->getStatus().wasOk();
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

Loaded push_file(lua_State* state, const char* path) {
  juce::MemoryBlock contents;
  const juce::File file(juce::String::fromUTF8(path));
  if (!file.existsAsFile() || !file.loadFileAsData(contents)) return Loaded::kUnreadable;
  return push_decoded(state, contents.getData(), contents.getSize());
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
  push_bitmap_object(state, image);
  return 1;
}

int load_png_file(lua_State* state) {
  LuaComponent::fromScriptState(state);
  const char* path = luaL_checkstring(state, 1);
  switch (push_file(state, path)) {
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
  lua_pushboolean(state, image && save_png(*image, path));
  return 1;
}

int bitmap_clone(lua_State* state) {
  const juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  push_bitmap_object(state, image->createCopy());
  return 1;
}

int bitmap_copy_alpha_channel(lua_State* state) {
  const juce::Image* image = alpha_bitmap(state);
  if (!image) return 0;
  // A conversion to the same format would share the pixels.
  push_bitmap_object(state, image->getFormat() == juce::Image::SingleChannel
                                ? image->createCopy()
                                : image->convertedToFormat(juce::Image::SingleChannel));
  return 1;
}

int bitmap_invert_alpha_channel(lua_State* state) {
  juce::Image* image = alpha_bitmap(state);
  if (image) for_each_alpha(*image, [](uint8_t& alpha) { alpha = static_cast<uint8_t>(255 - alpha); });
  return 0;
}
