// Shared libraries through the dynamic loader.
#include "platform/library.h"

#include <dlfcn.h>

t_library* library_open(const char* path, std::string* error) {
  void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle && error) {
    // dlerror describes the latest failure of the loader. With a null path dlopen was not called,
    // so an older message could turn up; the fixed text is used instead.
    const char* reason = path ? dlerror() : nullptr;
    *error = reason ? reason : "the library could not be loaded";
  }
  return static_cast<t_library*>(handle);
}

void* library_symbol(t_library* library, const char* name) {
  return library && name ? dlsym(library, name) : nullptr;
}

void library_close(t_library* library) {
  if (library) dlclose(library);
}
