// PNG files made byte by byte (chunks, their CRCs, deflated rows and texts), for the decoders'
// tests and for scripts that load images built to strain them.
#pragma once

#include <cstddef>
#include <string>

// The value's big-endian bytes.
std::string two_bytes(unsigned value);
std::string four_bytes(unsigned long value);

std::string png_chunk(const std::string& type, const std::string& data);

// A PNG of the colour type and depth whose rows (each its filter byte first) are given, with the
// chunks given before its pixels (PLTE, tRNS).
std::string png_of(unsigned width, unsigned height, int depth, int colour,
                   const std::string& rows, const std::string& chunks = "");

// A chunk of the type holding a keyword and a text of that many bytes deflated: zTXt, or iTXt
// with its compression flag, method and two empty tags.
std::string compressed_text_chunk(const std::string& type, size_t inflated);

// A grey 1 x 1 PNG of value 0x80 with the chunks before its pixels.
std::string grey_pixel_png(const std::string& chunks);
