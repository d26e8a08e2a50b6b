// Bounded copies of texts across the VST 2 boundary, where the other side's buffer has only the
// size the interface documents (or the capacity a request names).
#pragma once

#include <cstddef>

// Writes at most maxLength characters of text and a terminator (maxLength + 1 bytes at most);
// a null text writes the empty text. Nothing is written to a null buffer.
void write_vst_text(char* buffer, const char* text, size_t maxLength);

// For requests that name the buffer's capacity in bytes (a float on the vendor requests): at
// most capacity - 1 characters and the terminator. A capacity below 1, or one that is not a
// finite number, writes nothing and answers false.
bool copy_text_within(char* buffer, double capacity, const char* text);

// strncpy's contract made explicit: exactly size bytes, the text cut to size and padded with
// zero bytes (no terminator when the text fills them all).
void copy_text_padded(char* buffer, const char* text, size_t size);
