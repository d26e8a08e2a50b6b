// Default creation texts of catalogue types, as the synth writes them.
#include "tests/support/creation_text.h"

#include <sstream>

#include "modular/type_repository.h"
#include "platform/numbers.h"

std::string default_creation_text(const ZUBModuleTypeUse& type, const char* name) {
  std::ostringstream text;
  text << "44100 1024";
  for (uint32_t i = 2; i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(i);
    if (constant->isFloat()) text << ' ' << number_text(constant->floatDefault());
    else text << ' ' << constant->intDefault();
  }
  text << ' ' << name;
  return text.str();
}
