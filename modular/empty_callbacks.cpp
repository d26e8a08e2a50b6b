// The callbacks that do nothing but release what a message owns or read past a saved block.
#include "modular/empty_callbacks.h"

#include "modular/state_text.h"

void tick_nothing(ModuleRecord*) {}

int accept_every_message(ModuleRecord*, t_parameter_message* message) {
  message_release_text(message);
  return 0;
}

int write_nothing(ModuleRecord*, std::ostream&, const char*) { return 0; }

int load_state_skipping(ModuleRecord*, std::istream& stream) { return skip_state_block(stream); }
