// One row a type, kept in key order: the catalogue's help texts stay as they are, and these lines
// stand beside them in the reference.
#include "catalogue/reference_notes.h"

#include <cstring>
#include <iterator>

namespace {

struct ReferenceNote {
  const char* key;
  const char* text;
};

const ReferenceNote kNotes[] = {
    {"noise_damper",
     "A noise strike for a damper: it strikes when its trigger rises and again when the trigger "
     "or the gate falls, unless the sustain pedal of its channel is down."},
};

}  // namespace

const char* reference_note(const char* key) {
  if (!key) return nullptr;
  for (const ReferenceNote& note : kNotes)
    if (std::strcmp(note.key, key) == 0) return note.text;
  return nullptr;
}
