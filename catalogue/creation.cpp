// Creating a module by type key through the type's creator.
#include "catalogue/creation.h"

#include "modular/type_repository.h"

ModuleRecord* create_registered_module(const ZUBTypeRepositoryUse& repository, const char* key,
                                       const char* creationText, std::string& error) {
  const ZUBModuleTypeUse* type = repository.findModuleType(key);
  // A std::string must not be built from a null pointer, so a null key is named "(null)" in the
  // error texts.
  std::string name = key ? key : "(null)";
  if (!type) {
    error = "Unknown module type: " + name;
    return nullptr;
  }
  if (!type->creator()) {
    error = "Module type " + name + " is listed but its module is not built";
    return nullptr;
  }
  // Null creation text reaches the creator as an empty string. On success `error` keeps its
  // earlier contents, so callers must test the returned record, not the text.
  ModuleRecord* record = type->create(creationText ? creationText : "");
  if (!record)
    error = "Module type " + name + " could not be created from \"" +
            (creationText ? creationText : "") + "\"";
  return record;
}
