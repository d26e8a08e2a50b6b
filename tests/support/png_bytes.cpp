// PNG files made byte by byte.
#include "tests/support/png_bytes.h"

#include <zlib.h>

std::string two_bytes(unsigned value) {
  // High byte first: 0x1234 gives 0x12, 0x34.
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string four_bytes(unsigned long value) {
  return two_bytes(static_cast<unsigned>(value >> 16 & 0xFFFF)) +
         two_bytes(static_cast<unsigned>(value & 0xFFFF));
}

std::string png_chunk(const std::string& type, const std::string& data) {
  // The CRC covers type and data, while the length counts the data alone: IEND has length 0 but a
  // CRC over its four letters.
  const std::string body = type + data;
  return four_bytes(data.size()) + body +
         four_bytes(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                          static_cast<uInt>(body.size())));
}

std::string png_of(unsigned width, unsigned height, int depth, int colour,
                   const std::string& rows, const std::string& chunks) {
  // compressBound gives the worst case to allocate; compress then puts the real size in packed,
  // and the string is cut to it.
  uLongf packed = compressBound(static_cast<uLong>(rows.size()));
  std::string deflated(packed, '\0');
  compress(reinterpret_cast<Bytef*>(deflated.data()), &packed,
           reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  deflated.resize(packed);
  // 13 bytes: two sizes of four, depth, colour type, then zeros for compression, filter and
  // interlace methods.
  const std::string header = four_bytes(width) + four_bytes(height) + static_cast<char>(depth) +
                             static_cast<char>(colour) + std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + chunks +
         png_chunk("IDAT", deflated) + png_chunk("IEND", "");
}

std::string compressed_text_chunk(const std::string& type, size_t inflated) {
  // One repeated letter deflates to very little, so a small file carries a text of any chosen
  // size.
  const std::string text(inflated, 'a');
  uLongf packed = compressBound(static_cast<uLong>(text.size()));
  std::string deflated(packed, '\0');
  compress2(reinterpret_cast<Bytef*>(deflated.data()), &packed,
            reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
  deflated.resize(packed);
  // The explicit lengths keep the embedded zero bytes, at which a plain literal would end.
  const std::string head = type == "iTXt" ? std::string("Comment\0\1\0\0\0", 12)
                                          : std::string("Comment\0\0", 9);
  return png_chunk(type, head + deflated);
}

std::string grey_pixel_png(const std::string& chunks) {
  // Filter byte 0 (none), then the one 8-bit sample.
  return png_of(1, 1, 8, 0, std::string("\0\x80", 2), chunks);
}
