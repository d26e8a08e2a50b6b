// Header checks read only the bytes there are (a PNG's IHDR, a JPEG's first frame marker); the
// decoders report every library error as a failure: libpng and libjpeg each with an error
// handler that jumps back out of a function holding no C++ objects, and each counting the rows
// it decodes.
#include "editor/image_files.h"

#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <exception>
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

// Whether every chunk but the pixels' holds at most kPngChunkBound bytes (libpng fails a longer
// one too, without saying why); read only as far as the bytes go.
bool png_chunks_within_bound(const uint8_t* bytes, size_t size) {
  for (size_t at = sizeof kPngSignature; at + 8 <= size;) {
    const uint32_t length = big_endian(bytes + at, 4);
    if (length > kPngChunkBound.most && std::memcmp(bytes + at + 4, "IDAT", 4) != 0) return false;
    at += size_t{12} + length;
  }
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

// libpng is a shared library that the link's wrap of malloc does not reach: it takes its memory
// (its state, zlib's, every chunk's) through these, charged to the script whose call decodes.
png_voidp charged_png_allocate(png_structp, png_alloc_size_t bytes) {
  return script_c_allocate(bytes);
}
void charged_png_free(png_structp, png_voidp block) { script_c_free(block); }

// libpng's state for one picture, read from memory; freed whatever happened. Only the chunks that
// make the pixels are read (IHDR, PLTE, tRNS, IDAT): every other one, text and profiles among
// them, is skipped unread, so that no compressed chunk is inflated and none is kept.
class PngReader {
 public:
  PngReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fail, silent, nullptr,
                                    charged_png_allocate, charged_png_free);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (!info_) return;
    png_set_read_fn(png_, this, read);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_user_limits(png_, kLargestImageSide, kLargestImageSide);
    png_set_chunk_malloc_max(png_, kPngChunkBound.most);
    // 1 keeps no ancillary chunk (0 would keep any number).
    png_set_chunk_cache_max(png_, 1);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_structp png() const { return info_ ? png_ : nullptr; }
  png_infop info() const { return info_; }

 private:
  [[noreturn]] static void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void silent(png_structp, png_const_charp) {}
  static void read(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > reader->size_ - reader->at_) png_error(png, "the picture ends early");
    std::memcpy(out, reader->bytes_ + reader->at_, length);
    reader->at_ += length;
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
};

struct t_png_shape {
  uint32_t width, height;
  int channels;  // 3 or 4 once transformed
  int passes;
};

// Reads the header and sets the transforms to 8-bit RGB or RGBA rows (a palette and gray
// expanded, transparency as alpha). No C++ object lives here, so the error jump skips none.
bool read_png_header(const PngReader& reader, t_png_shape& shape) {
  png_structp png = reader.png();
  if (!png || setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, reader.info());
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  shape.passes = png_set_interlace_handling(png);
  png_read_update_info(png, reader.info());
  shape.width = png_get_image_width(png, reader.info());
  shape.height = png_get_image_height(png, reader.info());
  shape.channels = png_get_channels(png, reader.info());
  return (shape.channels == 3 || shape.channels == 4) &&
         png_get_rowbytes(png, reader.info()) == size_t{shape.width} * shape.channels;
}

// The rows of a PNG being read, and what the count threw.
struct t_png_rows {
  const PngReader* reader;
  t_png_shape shape;
  uint8_t* out;
  DecodeWork* work;
  std::exception_ptr stop;
};

// Every row of every pass into out, each counted as the work of its bytes; false when the count
// threw (its exception kept).
bool read_every_png_row(t_png_rows& rows) {
  const size_t row_bytes = size_t{rows.shape.width} * rows.shape.channels;
  for (int pass = 0; pass < rows.shape.passes; ++pass)
    for (uint32_t y = 0; y < rows.shape.height; ++y) {
      if (rows.work) {
        try {
          rows.work->count(row_bytes);
        } catch (...) {
          rows.stop = std::current_exception();
          return false;
        }
      }
      png_read_row(rows.reader->png(), rows.out + y * row_bytes, nullptr);
    }
  return true;
}

// False when libpng fails or the count threw. No C++ object lives here.
bool read_png_rows(t_png_rows* rows) {
  if (setjmp(png_jmpbuf(rows->reader->png()))) return false;
  return read_every_png_row(*rows);
}

bool decode_png(const uint8_t* bytes, size_t size, juce::Image& image, DecodeWork* work) {
  std::vector<uint8_t> pixels;
  t_png_shape shape{};
  {
    const PngReader reader(bytes, size);
    if (!read_png_header(reader, shape)) return false;
    pixels.resize(size_t{shape.width} * shape.height * shape.channels);
    t_png_rows rows{&reader, shape, pixels.data(), work, nullptr};
    const bool read = read_png_rows(&rows);
    if (rows.stop) std::rethrow_exception(rows.stop);
    if (!read) return false;
  }
  const bool alpha = shape.channels == 4;
  if (alpha)
    for (size_t at = 0; at + 4 <= pixels.size(); at += 4)
      for (int c = 0; c < 3; ++c) pixels[at + c] = premultiplied(pixels[at + c], pixels[at + 3]);
  image = checked_image(alpha ? juce::Image::ARGB : juce::Image::RGB,
                        static_cast<int>(shape.width), static_cast<int>(shape.height), false);
  fill_image_rows(image, pixels.data(), alpha ? 4 : 3);
  return true;
}

// The decoder's error handler and progress monitor, and what they found. Plain data: the jumps
// out of libjpeg skip no destructor.
struct t_jpeg_run {
  jpeg_error_mgr manager;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  DecodeWork* work;
  std::exception_ptr* stop;  // the work's exception, passed on once the decoder is gone
  size_t row_bytes;          // a row of blocks' pixel bytes
  bool absorbing;            // inside jpeg_start_decompress, which reads every scan
  bool too_many_scans;
};

void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<t_jpeg_run*>(info->err)->jump, 1);
}
void jpeg_silent(j_common_ptr) {}

// Called before each row of blocks the decoder reads (and each marker): each scan decodes the
// whole picture again, so the scans are bounded and each row's work counted.
void jpeg_progress(j_common_ptr common) {
  auto* run = reinterpret_cast<t_jpeg_run*>(common->err);
  const auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number > static_cast<int>(kJpegScansBound.most)) {
    run->too_many_scans = true;
    std::longjmp(run->jump, 1);
  }
  if (!run->absorbing || !run->work) return;
  bool stopped = false;
  try {
    run->work->count(run->row_bytes);
  } catch (...) {
    *run->stop = std::current_exception();
    stopped = true;
  }
  if (stopped) std::longjmp(run->jump, 1);
}

// Red, green, blue rows into out (width x height x 3 bytes). No C++ object lives here, so the
// error jump skips no destructor.
bool decode_jpeg_rows(const uint8_t* bytes, size_t size, uint8_t* out, uint32_t width,
                      uint32_t height, t_jpeg_run& run) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&run.manager);
  run.manager.error_exit = jpeg_fail;
  run.manager.output_message = jpeg_silent;
  jpeg_create_decompress(&info);
  // libjpeg takes its memory from the system: its large working arrays (a progressive image's
  // coefficients) are held to what the script's cap leaves, past which it fails the image (0
  // would be no bound at all).
  info.mem->max_memory_to_use = static_cast<long>(
      std::clamp<std::size_t>(script_charging_room(), 1, static_cast<std::size_t>(LONG_MAX)));
  if (setjmp(run.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  run.progress.progress_monitor = jpeg_progress;
  info.progress = &run.progress;
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  run.row_bytes = static_cast<size_t>(width) * static_cast<size_t>(info.num_components) *
                  static_cast<size_t>(DCTSIZE * info.max_v_samp_factor);
  run.absorbing = true;
  jpeg_start_decompress(&info);
  run.absorbing = false;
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
                 juce::Image& image, std::string& reason, DecodeWork* work) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  std::exception_ptr stop;
  t_jpeg_run run{};
  run.work = work;
  run.stop = &stop;
  const bool decoded = decode_jpeg_rows(bytes, size, pixels.data(), width, height, run);
  if (stop) std::rethrow_exception(stop);
  if (run.too_many_scans) reason = script_bound_refusal(nullptr, kJpegScansBound);
  if (!decoded) return false;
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

bool decode_image(const void* data, size_t size, juce::Image& image, std::string& reason,
                  DecodeWork* work) {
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
  if (png && !png_chunks_within_bound(bytes, size)) {
    reason = script_bound_refusal(nullptr, kPngChunkBound);
    return false;
  }
  const bool decoded = png ? decode_png(bytes, size, image, work)
                           : decode_jpeg(bytes, size, width, height, image, reason, work);
  if (!decoded && reason.empty()) reason = "the picture does not decode";
  return decoded;
}
