// Creating a module by type key, with an error text naming the type when that fails.
#pragma once

#include <string>

class ZUBTypeRepositoryUse;
struct ModuleRecord;

// The new record, or null with `error` set: an unknown key, a type whose module is not built
// yet (listed without a creator), or a creator that refused the creation text.
ModuleRecord* create_registered_module(const ZUBTypeRepositoryUse& repository, const char* key,
                                       const char* creationText, std::string& error);
