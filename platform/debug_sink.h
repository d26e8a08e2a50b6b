// The debugger output of the scripts and the question whether a debugger watches the process.
// Text goes to standard error unless a test or a front end installs its own sink.
#pragma once

typedef void (*debug_sink)(const char* text, void* context);

// Sends one text as it stands (no line break added).
void debug_output(const char* text);
// Null restores standard error. Install before any script state runs.
void set_debug_sink(debug_sink sink, void* context);
// True when a tracer (a debugger) is attached to the process.
bool debugger_attached();
