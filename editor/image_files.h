// Image files of the editor scripts: PNG or JPEG pictures decoded only after their header's size
// was checked, and PNG bytes of a bitmap.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "script/runtime/script_input_bounds.h"

inline constexpr int kLargestImageSide = static_cast<int>(kBitmapSideBound.most);
// The reason decode_image gives for a side beyond kLargestImageSide.
inline constexpr const char* kImageTooLarge = "Image is too large!";

// The bytes a bitmap's pixels take as the framework keeps them: rows padded to 4 bytes.
inline size_t image_bytes(juce::Image::PixelFormat format, int width, int height) {
  const size_t pixel = format == juce::Image::ARGB ? 4 : format == juce::Image::RGB ? 3 : 1;
  return ((pixel * static_cast<size_t>(std::max(width, 1)) + 3) & ~size_t{3}) *
         static_cast<size_t>(std::max(height, 1));
}
inline size_t image_bytes(const juce::Image& image) {
  return image.isValid() ? image_bytes(image.getFormat(), image.getWidth(), image.getHeight()) : 0;
}

// A new image; std::bad_alloc when its pixels cannot be had (the framework then gives an image
// without pixels rather than an exception, and the first write would crash).
juce::Image checked_image(juce::Image::PixelFormat format, int width, int height, bool clear);

// Premultiplied alpha as the bitmaps keep it, both ways.
inline uint8_t premultiplied(int colour, int alpha) {
  if (alpha == 255) return static_cast<uint8_t>(colour);
  return alpha == 0 ? 0 : static_cast<uint8_t>((colour * alpha + 127) >> 8);
}
inline uint8_t unpremultiplied(int colour, int alpha) {
  if (alpha == 255) return static_cast<uint8_t>(colour);
  return alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255, colour * 255 / alpha));
}

// Rows of raw pixels top to bottom without padding: 1 byte (single), 3 (red, green, blue) or 4
// (red, green, blue, premultiplied alpha) per pixel.
void fill_image_rows(juce::Image& image, const uint8_t* bytes, int bytes_per_pixel);

// The bitmap as PNG bytes with 8-bit samples: RGB, RGBA with colour divided back by alpha, and
// single-channel bitmaps as white of their coverage. False when the encoder fails.
bool encode_png(const juce::Image& image, juce::MemoryBlock& out);

// The decoder's work, row by row: a PNG's rows as they inflate, and a progressive JPEG's, which
// decodes the whole picture once a scan. count may throw (the budget's stop), which decode_image
// passes on once the decoder is gone.
class DecodeWork {
 public:
  virtual void count(size_t bytes) = 0;

 protected:
  ~DecodeWork() = default;
};

// Decodes PNG or JPEG bytes. False, with the reason, for data that is no picture of a known
// format, has a side of 0 or beyond kLargestImageSide, a JPEG of more than kJpegScansBound
// scans, a PNG chunk besides its pixels longer than kPngChunkBound, or does not decode (libpng's
// memory past the script's cap among the reasons). Each row a PNG inflates, and each row of
// blocks a JPEG scan decodes, counts as the work of a pass over its bytes.
bool decode_image(const void* data, size_t size, juce::Image& image, std::string& reason,
                  DecodeWork* work = nullptr);
// The width and height a PNG or JPEG header gives; false for data that is neither.
bool picture_size(const void* data, size_t size, uint32_t& width, uint32_t& height);
