// Diagnostic lines for the standard output or standard error from threads that must not wait
// (the audio thread): a line is copied into a ring without a lock, and a writer thread of its own
// writes the ring out only as fast as the streams take it without blocking, so a host whose
// output is a pipe nobody reads never stops a block. A line that finds the ring full is dropped
// and counted.
#pragma once

#include <cstdint>

// Starts the writer, once per process; from a thread that may wait (a module's creation). Lines
// posted before it, or without a thread to run it, wait in the ring.
void diagnostic_lines_start();

// From any thread: no lock, no allocation, no system call. The text is cut at
// kDiagnosticLineLength characters; the stream is the standard output's or standard error's
// descriptor.
constexpr int kDiagnosticLineLength = 119;
constexpr int kDiagnosticOutput = 1, kDiagnosticErrors = 2;
void diagnostic_line(const char* text, int stream = kDiagnosticOutput);
// The text, the number in decimal, then the tail: "Setting bit pattern to ", 5, "\n".
void diagnostic_line_number(const char* text, int number, const char* tail);

// Lines dropped so far for a full ring.
uint64_t diagnostic_lines_dropped();
