// Image files of the editor scripts: PNG or JPEG pictures decoded only after their header's size
// was checked, and PNG bytes of a bitmap.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr int kLargestImageSide = 16384;
// The reason decode_image gives for a side beyond kLargestImageSide.
inline constexpr const char* kImageTooLarge = "Image is too large!";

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

// Decodes PNG or JPEG bytes. False, with the reason, for data that is no picture of a known
// format, has a side of 0 or beyond kLargestImageSide, or does not decode.
bool decode_image(const void* data, size_t size, juce::Image& image, std::string& reason);
