// Debug output sink and tracer detection on Linux.
#include "platform/debug_sink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
debug_sink current_sink = nullptr;
void* current_context = nullptr;
}  // namespace

void debug_output(const char* text) {
  // With no sink installed, the text falls through to standard error.
  if (current_sink) {
    current_sink(text, current_context);
    return;
  }
  std::fputs(text, stderr);
  // The flush puts the text out at once, even if standard error was given a buffer.
  std::fflush(stderr);
}

void set_debug_sink(debug_sink sink, void* context) {
  current_sink = sink;
  current_context = context;
}

bool debugger_attached() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof line, status)) {
    // The label takes 10 characters and strtol skips the blank after it: "TracerPid:", a tab and
    // "1234" give 1234. The kernel writes 0 when nothing traces the process.
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return tracer != 0;
}
