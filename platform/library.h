// Shared libraries loaded by path at run time and the symbols they export: how the hosts of our
// plug-in interface (tests, stand-alone, adapter) bind a plug-in library's entry.
#pragma once

#include <string>

struct t_library;

// Resolves every symbol at once and keeps the library's symbols to itself. Null when it cannot
// be loaded; error (when given) then holds the system's reason.
t_library* library_open(const char* path, std::string* error);
// Null when the library does not export the name.
void* library_symbol(t_library* library, const char* name);
// Accepts null.
void library_close(t_library* library);
