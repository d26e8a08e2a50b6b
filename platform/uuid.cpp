// Version 4 UUIDs drawn from the kernel's random source (std::random_device reads it on Linux).
#include "platform/uuid.h"

#include <cstdint>
#include <random>

// Fills sixteen bytes from four random words, forces the version into the high half of byte 6 and
// the variant into the top two bits of byte 8 (leaving 0x80 to 0xBF), then prints them as
// hexadecimal.
std::string uuid_v4_text() {
  std::random_device source;
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t word = source();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}
