// Header checks read only the bytes there are (a PNG's IHDR, a JPEG's first frame marker); the
// decoders report every library error as a failure: libpng's simplified interface, and libjpeg
// with an error handler that jumps back out of a function holding no C++ objects.
#include "editor/image_files.h"

#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "script/runtime/script_allocations.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, chunk length, "IHDR", width and height.
constexpr size_t kPngHeaderBytes = 24;

uint32_t big_endian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool png_size(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height) {
  if (size < kPngHeaderBytes || std::memcmp(bytes, kPngSignature, 8) != 0 ||
      std::memcmp(bytes + 12, "IHDR", 4) != 0)
    return false;
  width = big_endian(bytes + 16, 4);
  height = big_endian(bytes + 20, 4);
  return true;
}

// Start-of-frame markers C0..CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic).
bool is_frame_marker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool jpeg_size(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height) {
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return false;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t length = big_endian(bytes + at + 2, 2);
    if (is_frame_marker(marker)) {
      if (at + 9 > size || length < 7) return false;
      height = big_endian(bytes + at + 5, 2);
      width = big_endian(bytes + at + 7, 2);
      return true;
    }
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

bool decode_png(const uint8_t* bytes, size_t size, juce::Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes, size)) return false;
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  if (alpha)
    for (size_t at = 0; at + 4 <= pixels.size(); at += 4)
      for (int c = 0; c < 3; ++c) pixels[at + c] = premultiplied(pixels[at + c], pixels[at + 3]);
  image = checked_image(alpha ? juce::Image::ARGB : juce::Image::RGB, static_cast<int>(png.width),
                        static_cast<int>(png.height), false);
  fill_image_rows(image, pixels.data(), alpha ? 4 : 3);
  return true;
}

struct t_jpeg_error {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<t_jpeg_error*>(info->err)->jump, 1); }
void jpeg_silent(j_common_ptr) {}

// Red, green, blue rows into out (width x height x 3 bytes). No C++ object lives here, so the
// error jump skips no destructor.
bool decode_jpeg_rows(const uint8_t* bytes, size_t size, uint8_t* out, uint32_t width,
                      uint32_t height) {
  jpeg_decompress_struct info;
  t_jpeg_error error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.output_message = jpeg_silent;
  jpeg_create_decompress(&info);
  // libjpeg takes its memory from the system: its large working arrays (a progressive image's
  // coefficients) are held to what the script's cap leaves, past which it fails the image (0
  // would be no bound at all).
  info.mem->max_memory_to_use = static_cast<long>(
      std::clamp<std::size_t>(script_charging_room(), 1, static_cast<std::size_t>(LONG_MAX)));
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_width != width || info.output_height != height || info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + static_cast<size_t>(info.output_scanline) * width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool decode_jpeg(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height,
                 juce::Image& image) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  if (!decode_jpeg_rows(bytes, size, pixels.data(), width, height)) return false;
  image = checked_image(juce::Image::RGB, static_cast<int>(width), static_cast<int>(height), false);
  fill_image_rows(image, pixels.data(), 3);
  return true;
}

// The bitmap's pixels as 8-bit RGB or straight RGBA rows.
std::vector<uint8_t> png_rows(const juce::Image& image, bool rgb) {
  const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
  std::vector<uint8_t> rows;
  rows.reserve(static_cast<size_t>(image.getWidth()) * image.getHeight() * (rgb ? 3 : 4));
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const uint8_t* pixel = data.getPixelPointer(x, y);
      if (image.getFormat() == juce::Image::SingleChannel) {
        rows.insert(rows.end(), {255, 255, 255, pixel[0]});
        continue;
      }
      if (rgb) {
        const auto* p = reinterpret_cast<const juce::PixelRGB*>(pixel);
        rows.insert(rows.end(), {p->getRed(), p->getGreen(), p->getBlue()});
        continue;
      }
      const auto* p = reinterpret_cast<const juce::PixelARGB*>(pixel);
      const int a = p->getAlpha();
      rows.insert(rows.end(), {unpremultiplied(p->getRed(), a), unpremultiplied(p->getGreen(), a),
                               unpremultiplied(p->getBlue(), a), static_cast<uint8_t>(a)});
    }
  return rows;
}

}  // namespace

void fill_image_rows(juce::Image& image, const uint8_t* bytes, int bytes_per_pixel) {
  juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const uint8_t* in = bytes + (static_cast<size_t>(y) * image.getWidth() + x) * bytes_per_pixel;
      uint8_t* out = data.getPixelPointer(x, y);
      if (bytes_per_pixel == 1) *out = in[0];
      else if (bytes_per_pixel == 3)
        reinterpret_cast<juce::PixelRGB*>(out)->setARGB(255, in[0], in[1], in[2]);
      else reinterpret_cast<juce::PixelARGB*>(out)->setARGB(in[3], in[0], in[1], in[2]);
    }
}

bool encode_png(const juce::Image& image, juce::MemoryBlock& out) {
  const bool rgb = image.getFormat() == juce::Image::RGB;
  const std::vector<uint8_t> rows = png_rows(image, rgb);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.getWidth());
  png.height = static_cast<png_uint_32>(image.getHeight());
  png.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), 0, nullptr)) return false;
  out.setSize(size);
  return png_image_write_to_memory(&png, out.getData(), &size, 0, rows.data(), 0, nullptr) != 0;
}

juce::Image checked_image(juce::Image::PixelFormat format, int width, int height, bool clear) {
  // The bitmap object that keeps the image charges its pixels for as long as it lives.
  const ScriptChargingPause charged_by_its_object;
  juce::Image image(format, width, height, clear);
  if (juce::Image::BitmapData(image, juce::Image::BitmapData::readOnly).data == nullptr)
    throw std::bad_alloc();
  return image;
}

bool picture_size(const void* data, size_t size, uint32_t& width, uint32_t& height) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return bytes && (png_size(bytes, size, width, height) || jpeg_size(bytes, size, width, height));
}

bool decode_image(const void* data, size_t size, juce::Image& image, std::string& reason) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t width = 0, height = 0;
  const bool png = bytes && png_size(bytes, size, width, height);
  if (!png && !(bytes && jpeg_size(bytes, size, width, height))) {
    reason = "not a PNG or JPEG picture";
    return false;
  }
  if (width == 0 || height == 0 || width > kLargestImageSide || height > kLargestImageSide) {
    reason = width == 0 || height == 0 ? "the picture has no pixels" : kImageTooLarge;
    return false;
  }
  const bool decoded =
      png ? decode_png(bytes, size, image) : decode_jpeg(bytes, size, width, height, image);
  if (!decoded) reason = "the picture does not decode";
  return decoded;
}
