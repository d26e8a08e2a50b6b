// The catalogue's entry points: every category in its fixed order, and the extra types of the
// synth builder.
#include "catalogue/categories.h"
#include "modular/type_repository.h"

void register_all_module_types(ZUBTypeRepositoryFill& repository) {
  // Scripts list the categories in the order of these calls, so moving a line changes what they
  // see.
  register_default_types(repository);
  register_generator_types(repository);
  register_resonator_types(repository);
  register_filter_types(repository);
  register_envelope_types(repository);
  register_effect_types(repository);
  register_in_out_types(repository);
  register_logic_types(repository);
  register_sequencer_types(repository);
  register_mixer_types(repository);
  register_routing_types(repository);
  register_midi_types(repository);
}

ZUBModuleTypeFill* register_custom_module_type(ZUBTypeRepositoryFill& repository, const char* key,
                                               ModuleCreator creator) {
  ZUBModuleTypeFill* type = repository.category("Lua Synth Custom Modules")->addModuleType(key);
  // A key that is already taken leaves here before titles or creator are touched, so the refused
  // call sets nothing.
  if (!type) return nullptr;
  // The key doubles as both titles: "fuzz" gives "fuzz", "fuzz", "Extra module".
  type->setTitles(key, key, "Extra module");
  type->setCreator(creator);
  return type;
}
