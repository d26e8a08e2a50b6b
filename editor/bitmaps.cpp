// Bitmaps from sizes and raw rows, from PNG or JPEG files and bytes, PNG output that replaces the
// file, and the alpha-channel methods.
#include "editor/bitmaps.h"

#include "editor/graphics_commands.h"
#include "editor/image_files.h"
#include "editor/image_resampler.h"
#include "editor/lua_component.h"
#include "editor/script_objects.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_input_bounds.h"
#include "script/runtime/script_memory.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Backs the script functions that make, load, save, copy, crop, clear and cache bitmaps, and the
// one that renders a command list onto a bitmap. A script function checks its arguments, has
// helpers build or decode a juce::Image, and pushes it as a bitmap object. Pixel work is reported
// through count_native_bytes, so that large pictures use up the script's budget. Helpers that hold
// C++ objects report failure by a return value, and the caller raises the Lua error once those
// objects are gone. Two kinds of state outlive a call: the editable marks kept by each
// LuaComponent, and one process-wide named cache behind a mutex.
const char* const kFormatNames[] = {"single", "rgb", "rgba", nullptr};
// Runs parallel to kFormatNames and kBytesPerPixel, because the index luaL_checkoption returns
// picks from both tables: "rgba" is 2, which gives ARGB and 4 bytes. A new format needs an entry
// at the same place in all three.
const juce::Image::PixelFormat kFormats[] = {juce::Image::SingleChannel, juce::Image::RGB,
                                             juce::Image::ARGB};
// The layout of the script's raw data, which need not be the pixel stride of the image it fills.
const int kBytesPerPixel[] = {1, 3, 4};

// The image of a bitmap object argument, or null when the object holds none.
juce::Image* bitmap_at(lua_State* state, int index) {
  // An argument of another type raises here, so a null result only ever means a bitmap object
  // without an image.
  return static_cast<t_bitmap_object*>(luaL_checkudata(state, index, kBitmapMetatable))->image;
}

int checked_side(lua_State* state, int index) {
  const lua_Number side = luaL_checknumber(state, index);
  // Written as a negated range test so that a NaN, which fails every comparison, is refused too.
  if (!(side >= 1 && side <= kLargestImageSide))
    luaL_error(state, "Bitmap sides must be between 1 and %d.", kLargestImageSide);
  // Fractions are cut off after the range test: 1.9 becomes 1, while 0.5 has already been refused.
  return static_cast<int>(side);
}

// Writes the picture into the open file and closes it.
bool save_png(const juce::Image& image, std::FILE* file) {
  juce::MemoryBlock bytes;
  // The whole picture is encoded in memory first, so a failed encoding writes no bytes; a short
  // fwrite, as on a full disk, counts as failure.
  const bool written = encode_png(image, bytes) &&
                       std::fwrite(bytes.getData(), 1, bytes.getSize(), file) == bytes.getSize();
  // fclose stands first in the condition so that it runs even after a failed write. Its own result
  // matters as well, since buffered bytes may only reach the disk at the close.
  return std::fclose(file) == 0 && written;
}

// Carries the outcome past the destructors to the function that raises. kUnreadable comes from
// push_file alone; the others come from push_decoded.
enum class Loaded { kBitmap, kUnreadable, kInvalid, kTooLarge, kTooManyScans, kChunkTooLong };

// The decoder's work past its size, counted against the budget.
class CountedDecode final : public DecodeWork {
 public:
  explicit CountedDecode(lua_State* state) : state_(state) {}
  void count(size_t bytes) override { count_native_bytes(state_, bytes); }

 private:
  lua_State* state_;
};

// Every row of the image through the function (its y and first byte), each row counted as the
// native's work: the budget stops a loop over a big bitmap inside the call.
template <class Row>
void for_each_row(lua_State* state, juce::Image& image, juce::Image::BitmapData::ReadWriteMode mode,
                  Row row) {
  juce::Image::BitmapData data(image, mode);
  for (int y = 0; y < image.getHeight(); ++y) {
    // Counted before the row is handled, so an exhausted budget stops the loop ahead of the work.
    // The line stride includes any padding at the end of a row.
    count_native_bytes(state, static_cast<size_t>(data.lineStride));
    row(y, data.getLinePointer(y));
  }
}

// Pushes the decoded bitmap. Its C++ objects are gone when it returns, so the caller may raise.
Loaded push_decoded(lua_State* state, const void* bytes, size_t size) {
  juce::Image image;
  std::string reason;
  uint32_t width = 0, height = 0;
  // The size is read before anything is decoded, so the cost can be charged in advance. The side
  // limits also keep the casts to int below in range. A picture that fails here is charged for its
  // input bytes alone, and decode_image then gives the reason for refusing it.
  const bool sized = picture_size(bytes, size, width, height) && width <= kLargestImageSide &&
                     height <= kLargestImageSide;
  const size_t pixels = sized ? image_bytes(juce::Image::ARGB, static_cast<int>(width),
                                            static_cast<int>(height))
                              : 0;
  {
    // The decoder's rows and the image it fills, counted as a copy of each.
    const ScriptMemoryCharge room(state, 2 * pixels);
    // Charges the encoded input plus two ARGB pictures, whatever pixel format the file really has.
    count_native_bytes(state, size + 2 * pixels);
    CountedDecode work(state);
    if (!decode_image(bytes, size, image, reason, &work)) {
      // The decoder reports its refusal as text, so the cases are told apart by comparing whole
      // strings. The bound messages must be built with a null name here, exactly as the decoder
      // builds them, or they fall through to kInvalid.
      if (reason == kImageTooLarge) return Loaded::kTooLarge;
      if (reason == script_bound_refusal(nullptr, kJpegScansBound)) return Loaded::kTooManyScans;
      return reason == script_bound_refusal(nullptr, kPngChunkBound) ? Loaded::kChunkTooLong
                                                                     : Loaded::kInvalid;
    }
  }
  // The temporary charge has gone out of scope by now; only the finished image is left to hand
  // over.
  push_bitmap_object(state, image);
  return Loaded::kBitmap;
}

// A picture past a decoder's bound (its scans or a chunk).
int raise_past_bound(lua_State* state, const char* name, Loaded loaded) {
  // Any value other than kTooManyScans gets the chunk message, so callers pass only the two bound
  // results.
  push_text(state, script_bound_refusal(
                       name, loaded == Loaded::kTooManyScans ? kJpegScansBound : kPngChunkBound));
  return raise_at_script_position(state);
}

// The open file's picture; the file is closed.
Loaded push_file(lua_State* state, std::FILE* file, const char* path) {
  std::string contents, error;
  if (!file || !read_open_script_file(state, file, path, SIZE_MAX, contents, error))
    return Loaded::kUnreadable;
  // The contents string outlives the call, so the byte pointer stays valid throughout the
  // decoding.
  return push_decoded(state, contents.data(), contents.size());
}

// Every alpha byte (or coverage value) through the function, in place.
template <class Change>
void for_each_alpha(lua_State* state, juce::Image& image, Change change) {
  // In a single-channel image the byte is itself the coverage, so it is changed directly. Any
  // other format is read as four-byte ARGB, which is why alpha_bitmap turns RGB images away first.
  const bool single = image.getFormat() == juce::Image::SingleChannel;
  for_each_row(state, image, juce::Image::BitmapData::readWrite, [&](int, uint8_t* line) {
    for (int x = 0; x < image.getWidth(); ++x) {
      if (single) {
        change(line[x]);
        continue;
      }
      auto* argb = reinterpret_cast<juce::PixelARGB*>(line) + x;
      uint8_t alpha = argb->getAlpha();
      change(alpha);
      // The colour bytes go back exactly as they were stored; they are not rescaled to the new
      // alpha.
      argb->setARGB(alpha, argb->getRed(), argb->getGreen(), argb->getBlue());
    }
  });
}

juce::Image* alpha_bitmap(lua_State* state) {
  juce::Image* image = bitmap_at(state, 1);
  // Only RGB raises. An object without an image comes back as null, and the callers then return
  // without touching any pixels.
  if (image && image->getFormat() == juce::Image::RGB) luaL_error(state, "Image has no alpha channel.");
  return image;
}

struct t_cached_bitmap {
  juce::Image image;
  // Editable marks belong to a component, so the flag travels with the entry and lets the editor
  // that fetches it set its own mark. Copying the juce::Image shares its pixels instead of
  // duplicating them.
  bool editable = false;
};

// The named entries and info texts shared by every editor of the process. Its pixels are held to
// kBitmapCacheBytes: an entry a name replaces gives its pixels back.
struct t_bitmap_cache {
  // Guards entries, info and bytes together; hold it for any access to them.
  std::mutex lock;
  std::map<std::string, t_cached_bitmap> entries;
  std::map<std::string, std::string> info;
  // The sum of image_bytes over the entries, which must change together with the map.
  size_t bytes = 0;
};

t_bitmap_cache& bitmap_cache() {
  // Built on first use; the language makes that initialisation happen once even when several
  // threads arrive together.
  static t_bitmap_cache cache;
  return cache;
}

// Enters the bitmap under the name (and its info text, when given); false, nothing changed, when
// its pixels would take the cache past its bound.
bool cache_bitmap(const std::string& name, const t_cached_bitmap& entry, const char* info) {
  t_bitmap_cache& cache = bitmap_cache();
  const std::lock_guard<std::mutex> locked(cache.lock);
  const auto old = cache.entries.find(name);
  const size_t freed = old == cache.entries.end() ? 0 : image_bytes(old->second.image);
  // Takes off the replaced entry before adding the new one: with 100 in the cache, an old entry of
  // 30 and a new one of 50, the total is 120. The old size is already part of cache.bytes, so the
  // unsigned subtraction does not wrap.
  const size_t bytes = cache.bytes - freed + image_bytes(entry.image);
  if (bytes > kBitmapCacheBytes) return false;
  cache.entries[name] = entry;
  cache.bytes = bytes;
  // Without a new text, an earlier text under the same name stays and goes with the replacement
  // bitmap.
  if (info) cache.info[name] = info;
  return true;
}

// The component of a state, or null (a state of its own, as tests and harnesses make).
LuaComponent* owning_component(lua_State* state) {
  // The owner is stored without a type, so this cast holds only while script states are owned by a
  // LuaComponent.
  return static_cast<LuaComponent*>(get_script_state_owner(state));
}

void push_editable(lua_State* state, const juce::Image& image) {
  LuaComponent::fromScriptState(state)->markEditable(image);
  push_bitmap_object(state, image);
}

const char kNotEditable[] = "Expected editable bitmap object created with createBitmap.";

// The visible (alpha not 0) pixels' bounds; empty when there is none.
juce::Rectangle<int> visible_bounds(lua_State* state, juce::Image& image) {
  // The starting bounds are inside out, so the first visible pixel replaces all four, and right
  // still at -1 afterwards means that none was found.
  int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
  for_each_row(state, image, juce::Image::BitmapData::readOnly, [&](int y, uint8_t* line) {
    for (int x = 0; x < image.getWidth(); ++x)
      if (reinterpret_cast<const juce::PixelARGB*>(line)[x].getAlpha() != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  });
  // Both edges are inclusive, hence the + 1: visible columns 3 to 7 give a width of 5.
  return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1,
                                                                    bottom - top + 1);
}

void draw_scaled(juce::Image& target, const juce::Image& source) {
  juce::Graphics graphics(target);
  graphics.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
  graphics.drawImage(source, 0, 0, target.getWidth(), target.getHeight(), 0, 0,
                     source.getWidth(), source.getHeight());
}

// Brings the picture drawn at 1/scale of the bitmap's resolution to the bitmap's size; each
// scaling counted as a pass over what it reads and writes.
juce::Image brought_to_size(lua_State* state, const juce::Image& drawn, const juce::Image& bitmap,
                            double scale, const char* filter, float gamma) {
  const int width = bitmap.getWidth(), height = bitmap.getHeight();
  const juce::Image::PixelFormat format = bitmap.getFormat();
  // Both values are exact in binary, so comparing with == is reliable. These scales are reduced by
  // halvings and ignore filter and gamma: a 100 by 50 bitmap at 0.25 is drawn at 400 by 200,
  // brought to 200 by 100, then to 100 by 50.
  if (scale == 0.5 || scale == 0.25) {
    // Shares the pixels of drawn. Assigning the intermediate image below replaces only this
    // handle, and drawn keeps its own picture.
    juce::Image source = drawn;
    if (scale == 0.25) {
      source = new_script_image(state, format, 2 * width, 2 * height);
      count_native_bytes(state, image_bytes(drawn) + image_bytes(source));
      draw_scaled(source, drawn);
    }
    juce::Image result = new_script_image(state, format, width, height);
    count_native_bytes(state, image_bytes(source) + image_bytes(result));
    draw_scaled(result, source);
    return result;
  }
  const ScriptMemoryCharge room(state, image_bytes(format, width, height));
  // resample_image is not given the state, so its result and its work are charged here before it
  // runs.
  count_native_bytes(state, image_bytes(drawn) + image_bytes(format, width, height));
  return resample_image(drawn, width, height, filter, gamma);
}

// Executes the list (stack top) onto the bitmap; false with the error message pushed. Its C++
// objects are gone when it returns, so the caller may raise.
bool render_list(lua_State* state, juce::Image& bitmap, double scale, const char* filter,
                 float gamma) {
  TextImageCache& cache = LuaComponent::fromScriptState(state)->textImageCache();
  // At full scale the list draws straight onto the bitmap, so a list that fails partway may
  // already have changed it. At other scales a failure returns before the bitmap is touched.
  if (scale == 1.0) {
    juce::Graphics graphics(bitmap);
    return execute_command_list(state, graphics, cache);
  }
  // Rounded up so that a partial pixel still has room: a width of 100 at scale 0.75 is 133.3 and
  // becomes 134. The caller has already checked that these sides stay within the limit, which the
  // casts rely on.
  juce::Image drawn = new_script_image(state, bitmap.getFormat(),
                                       static_cast<int>(std::ceil(bitmap.getWidth() / scale)),
                                       static_cast<int>(std::ceil(bitmap.getHeight() / scale)));
  const ScriptMemoryCharge held(state, image_bytes(drawn));
  {
    // The inner scope ends the drawing context before the finished picture is read for scaling.
    juce::Graphics graphics(drawn);
    if (!execute_command_list(state, graphics, cache)) return false;
  }
  const juce::Image sized = brought_to_size(state, drawn, bitmap, scale, filter, gamma);
  juce::Graphics graphics(bitmap);
  // Composites over what the bitmap already holds, so transparent parts of the picture let the
  // earlier content show.
  graphics.drawImageAt(sized, 0, 0);
  return true;
}

}  // namespace

int create_bitmap(lua_State* state) {
  LuaComponent::fromScriptState(state);
  const int width = checked_side(state, 1);
  const int height = checked_side(state, 2);
  // There is no default, so a missing or unknown format name raises.
  const int format = luaL_checkoption(state, 3, nullptr, kFormatNames);
  const int bytes_per_pixel = kBytesPerPixel[format];
  size_t length = 0;
  const char* bytes = lua_isnoneornil(state, 4) ? nullptr : luaL_checklstring(state, 4, &length);
  // Widening the first factor makes the whole product a size_t. A 3 by 2 "rgb" bitmap expects 18
  // bytes, with no padding between rows.
  const size_t expected = static_cast<size_t>(width) * height * bytes_per_pixel;
  if (bytes && length != expected)
    return luaL_error(state, "Data size is %d, expected %d (width * height * %d byte per pixel)",
                      static_cast<int>(length), static_cast<int>(expected), bytes_per_pixel);
  // No image is allocated until the arguments and the data length have passed their checks.
  juce::Image image = new_script_image(state, kFormats[format], width, height);
  if (bytes) {
    count_native_bytes(state, length);
    fill_image_rows(image, reinterpret_cast<const uint8_t*>(bytes), bytes_per_pixel);
  }
  push_editable(state, image);
  return 1;
}

int load_png_file(lua_State* state) {
  LuaComponent::fromScriptState(state);
  const char* path = luaL_checkstring(state, 1);
  std::FILE* file = open_script_file_or_raise(state, "platformGUI.loadPNGFile", path, "rb");
  // By the time this returns, only plain pointers and an enum remain here, so the raises below
  // skip no destructor.
  const Loaded loaded = push_file(state, file, path);
  switch (loaded) {
    case Loaded::kBitmap: return 1;
    case Loaded::kUnreadable: return luaL_error(state, "Could not open PNG file: %s", path);
    case Loaded::kTooLarge: return luaL_error(state, "%s", kImageTooLarge);
    case Loaded::kTooManyScans:
    case Loaded::kChunkTooLong: return raise_past_bound(state, "loadPNGFile", loaded);
    default: return luaL_error(state, "PNG file %s is not valid.", path);
  }
}

int load_png_string(lua_State* state) {
  LuaComponent::fromScriptState(state);
  size_t length = 0;
  const char* bytes = luaL_checklstring(state, 1, &length);
  const Loaded loaded = push_decoded(state, bytes, length);
  // There is no kUnreadable case because push_decoded never returns it; the default stands for
  // kInvalid.
  switch (loaded) {
    case Loaded::kBitmap: return 1;
    case Loaded::kTooLarge: return luaL_error(state, "%s", kImageTooLarge);
    case Loaded::kTooManyScans:
    case Loaded::kChunkTooLong: return raise_past_bound(state, "loadPNGString", loaded);
    default: return luaL_error(state, "Provided PNG data is not valid.");
  }
}

int save_png_file(lua_State* state) {
  const juce::Image* image = bitmap_at(state, 1);
  const char* path = luaL_checkstring(state, 2);
  // An object without an image opens no file, so the path is left alone and the script gets false.
  std::FILE* file =
      image ? open_script_file_or_raise(state, "platformGUI.savePNGFile", path, "wb") : nullptr;
  lua_pushboolean(state, file && save_png(*image, file));
  return 1;
}

// A copy of the image's pixels, counted row by row.
juce::Image counted_copy(lua_State* state, juce::Image& image) {
  juce::Image copy = new_script_image(state, image.getFormat(), image.getWidth(),
                                      image.getHeight(), false);
  juce::Image::BitmapData target(copy, juce::Image::BitmapData::writeOnly);
  // Covers the pixels without the row padding, because the two images may have different line
  // strides. The pixel stride is the same for both, as the copy has the source's format.
  const size_t row_bytes = static_cast<size_t>(image.getWidth()) * target.pixelStride;
  for_each_row(state, image, juce::Image::BitmapData::readOnly, [&](int y, uint8_t* line) {
    std::memcpy(target.getLinePointer(y), line, row_bytes);
  });
  return copy;
}

int bitmap_clone(lua_State* state) {
  juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  // The clone is editable even when its source is not, which is how a script gets a changeable
  // copy of a loaded picture.
  push_editable(state, counted_copy(state, *image));
  return 1;
}

int bitmap_copy_alpha_channel(lua_State* state) {
  juce::Image* image = alpha_bitmap(state);
  if (!image) return 0;
  // Single-channel pixels are already the coverage, so a plain copy is the answer.
  if (image->getFormat() == juce::Image::SingleChannel) {
    push_editable(state, counted_copy(state, *image));
    return 1;
  }
  juce::Image alpha = new_script_image(state, juce::Image::SingleChannel, image->getWidth(),
                                       image->getHeight(), false);
  juce::Image::BitmapData target(alpha, juce::Image::BitmapData::writeOnly);
  for_each_row(state, *image, juce::Image::BitmapData::readOnly, [&](int y, uint8_t* line) {
    // A single-channel pixel takes one byte, so x indexes the output row directly.
    uint8_t* out = target.getLinePointer(y);
    for (int x = 0; x < image->getWidth(); ++x)
      out[x] = reinterpret_cast<const juce::PixelARGB*>(line)[x].getAlpha();
  });
  push_editable(state, alpha);
  return 1;
}

int bitmap_invert_alpha_channel(lua_State* state) {
  juce::Image* image = alpha_bitmap(state);
  // Works in place: 0 becomes 255 and 200 becomes 55, and a second call restores the first state.
  if (image)
    for_each_alpha(state, *image, [](uint8_t& alpha) { alpha = static_cast<uint8_t>(255 - alpha); });
  return 0;
}

int bitmap_editable(lua_State* state) {
  const juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  const LuaComponent* component = owning_component(state);
  // A state without an owning component answers false instead of raising.
  lua_pushboolean(state, component && component->isEditable(*image));
  return 1;
}

int bitmap_clear(lua_State* state) {
  juce::Image* image = bitmap_at(state, 1);
  if (!image) return 0;
  const LuaComponent* component = owning_component(state);
  // Without an owning component there are no editable marks to consult, so the call is refused.
  if (!component || !component->isEditable(*image))
    return luaL_error(state, "image:Clear() can only be called on editable images.");
  const size_t row_bytes = image_bytes(image->getFormat(), image->getWidth(), 1);
  for_each_row(state, *image, juce::Image::BitmapData::writeOnly,
               [row_bytes](int, uint8_t* line) { std::memset(line, 0, row_bytes); });
  return 0;
}

int crop_bitmap(lua_State* state) {
  LuaComponent::fromScriptState(state);
  juce::Image* image = bitmap_at(state, 1);
  if (!image || image->getFormat() != juce::Image::ARGB)
    return luaL_error(state, "cropBitmap: bitmap must be in RGBA format.");
  const juce::Rectangle<int> visible = visible_bounds(state, *image);
  // A fully transparent bitmap returns no values at all, which a script sees as nil.
  if (visible.isEmpty()) return 0;
  if (visible == image->getBounds()) {
    // With nothing to trim, the same object is returned, not a copy, so it keeps its editable
    // state and shares later changes.
    lua_pushvalue(state, 1);
  } else {
    juce::Image cropped =
        new_script_image(state, juce::Image::ARGB, visible.getWidth(), visible.getHeight());
    count_native_bytes(state, image_bytes(cropped));
    {
      juce::Graphics graphics(cropped);
      // The negative offset moves the visible corner to the origin: bounds starting at (3, 2) draw
      // the source at (-3, -2), and the rest falls outside the cropped image.
      graphics.drawImageAt(*image, -visible.getX(), -visible.getY());
    }
    push_editable(state, cropped);
  }
  for (int value : {visible.getX(), visible.getY(), visible.getWidth(), visible.getHeight()})
    lua_pushinteger(state, value);
  // The bitmap followed by x, y, width and height.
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
  // luaL_ref pops the pushed copy. A nil filter yields LUA_REFNIL, which luaL_unref ignores.
  const int filter_reference = luaL_ref(state, LUA_REGISTRYINDEX);
  // Leaves the command list, argument 1, on top of the stack, where render_list expects it.
  lua_settop(state, 1);
  const bool drawn = render_list(state, *image, scale, filter, gamma);
  // Released before the result is tested, so a list that failed gives up its reference too. The
  // error message stays on top of the stack for lua_error.
  luaL_unref(state, LUA_REGISTRYINDEX, filter_reference);
  if (!drawn) return lua_error(state);
  return 0;
}

int add_cached_bitmap(lua_State* state) {
  const LuaComponent* component = LuaComponent::fromScriptState(state);
  const char* name = luaL_checkstring(state, 1);
  // A missing argument is refused, but an explicit nil is accepted and caches an entry without an
  // image.
  luaL_checkany(state, 2);
  const juce::Image* image = lua_isnil(state, 2) ? nullptr : bitmap_at(state, 2);
  const char* info = luaL_optstring(state, 3, nullptr);
  bool cached = false;
  {
    const t_cached_bitmap entry{image ? *image : juce::Image(),
                                image && component->isEditable(*image)};
    cached = cache_bitmap(name, entry, info);
  }
  // The entry is gone before the raise, which would skip its destructor.
  if (!cached)
    return luaL_error(state, "addCachedBitmap: the bitmap cache holds at most %d MB.",
                      static_cast<int>(kBitmapCacheBytes >> 20));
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
    // Everything is copied out under the lock and pushed after its release. A Lua call can raise
    // and skip the guard's destructor, which would leave the mutex locked for every editor.
    const std::lock_guard<std::mutex> locked(cache.lock);
    const auto at = cache.entries.find(name);
    found = at != cache.entries.end();
    if (found) {
      entry = at->second.image;
      editable = entry.isValid() && at->second.editable;
      const auto text = cache.info.find(name);
      has_info = text != cache.info.end();
      if (has_info) info = text->second;
    }
  }
  // An unknown name returns nothing, whereas a name cached with nil returns nil, its info text or
  // nil, and true. The third value tells the two apart.
  if (!found) return 0;
  // Marks the shared image for this component, which may not be the one that cached it.
  if (editable) component->markEditable(entry);
  if (entry.isValid()) push_bitmap_object(state, entry);
  else lua_pushnil(state);
  if (has_info) lua_pushlstring(state, info.data(), info.size());
  else lua_pushnil(state);
  lua_pushboolean(state, true);
  return 3;
}
