// Default creation texts of catalogue types, as the synth writes them.
#include "tests/support/creation_text.h"

#include "modular/type_repository.h"

std::string default_creation_text(const ZUBModuleTypeUse& type, const char* name, int rate) {
  return creation_text(creation_opening(type), rate, 1024, creation_defaults(type).c_str(), name);
}
